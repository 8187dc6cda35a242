#include "store/RecordsService.h"

#include <optional>
#include <utility>

#include "store/Location.h"
#include "store/Spool.h"
#include "store/Store.h"

namespace qx71::store {
namespace {

class Service final : public IRecords {
  public:
    Service(Store store, std::string url, const std::string& spoolDir)
        : store_(std::move(store)), url_(std::move(url)) {
        if (!spoolDir.empty())
            spool_.emplace(spoolDir, url_);
    }

    // What the spool holds for this store goes first, unless another process is forwarding it
    // right now (then that one does).
    void forwardSpool() {
        if (!spool_)
            return;
        opening_.spoolPath = spool_->path();
        auto forwarded = spool_->forward(store_, false);
        if (!forwarded) {
            opening_.problems.push_back(forwarded.error());
            return;
        }
        opening_ = forwarded->report;
        // The store failed meanwhile: this session's rows queue up behind the ones left.
        if (!forwarded->storeError.empty()) {
            lastError_ = forwarded->storeError;
            spooling_ = true;
        }
    }

    std::string where() const override { return PrintableUrl(url_); }
    bool spooling() const override { return spooling_; }
    std::string lastError() const override { return lastError_; }

    Result<std::string> startRun(const Run& run) override { return append(run); }
    Result<std::string> endRun(const RunEnd& end) override { return append(end); }
    Result<std::string> addUnit(const Unit& unit) override { return append(unit); }
    Result<std::string> addPoint(const Point& point) override { return append(point); }
    Result<std::string> attemptWrite(const Write& write) override { return append(write); }
    Result<std::string> completeWrite(const WriteOutcome& outcome) override {
        return append(outcome);
    }
    Result<std::string> addDocument(const Document& document) override { return append(document); }

    Result<std::string> allocateCertificate(const std::string& runId, const std::string& bench,
                                            const std::string& hardware,
                                            const std::string& day) override {
        // The run's rows wait in the spool: a number given now would name a run the store does
        // not hold.
        if (spooling_)
            return Status::Unavailable(
                "no certificate number while the records store cannot take this run's rows "
                "(they are kept in the spool " +
                spool_->path() + "): " + lastError_);
        return note(store_.allocateCertificate(runId, bench, hardware, day));
    }

    Result<std::vector<RunRecord>> runs(const RunFilter& filter) override {
        return store_.runs(filter);
    }
    Result<std::vector<Point>> points(const std::string& runId) override {
        return store_.points(runId);
    }
    Result<std::vector<WriteRecord>> writes(const std::string& runId) override {
        return store_.writes(runId);
    }
    Result<std::vector<Unit>> units(const std::string& hardware) override {
        return store_.units(hardware);
    }
    Result<std::vector<RunPoints>> unitHistory(const std::string& hardware) override {
        return store_.unitHistory(hardware);
    }
    Result<std::optional<RunRecord>> runByCertificate(const std::string& number) override {
        return store_.runByCertificate(number);
    }
    Result<std::optional<Document>> document(const std::string& number) override {
        return store_.document(number);
    }
    Result<ChainReport> verify() override { return store_.verify(); }

    Result<SyncReport> sync() override {
        if (!spool_)
            return SyncReport{};
        // A connection of its own: the one the session began with may have broken with the
        // server.
        auto fresh = Store::Open(url_);
        if (!fresh) {
            lastError_ = fresh.error();
            return fresh.status().Within("the rows of the spool " + spool_->path() +
                                         " stay there: ");
        }
        auto forwarded = spool_->forward(*fresh, true);
        if (!forwarded)
            return forwarded.status();
        store_ = std::move(*fresh);
        if (forwarded->storeError.empty()) {
            spooling_ = false;
        } else {
            lastError_ = forwarded->storeError;
        }
        return forwarded->report;
    }

    SyncReport forwardedAtOpen() const override { return opening_; }

  private:
    // The row to the store; when the store cannot be reached or written, to the spool instead,
    // and from then on every row of the session (their order kept).
    Result<std::string> append(SpoolRow row) {
        if (auto s = std::visit([](const auto& r) { return Validate(r); }, row); !s)
            return s;
        // Its id and time fixed before the first try: should the store have kept the row after
        // all (a commit whose answer was lost), the spool's copy is the same row, taken as
        // already stored when forwarded.
        Complete(row);
        std::string storeFailure = lastError_;
        if (!spooling_) {
            auto stored = AppendTo(store_, row);
            if (stored || !stored.status().unavailable())
                return note(std::move(stored));
            storeFailure = lastError_ = stored.error();
            if (!spool_)
                return stored;
        }
        if (auto s = spool_->append(row); !s) {
            lastError_ = storeFailure + "; the spool cannot keep the row either: " + s.error();
            return Status::Unavailable(lastError_);
        }
        spooling_ = true;
        return RowId(row);
    }

    template <class T>
    Result<T> note(Result<T> r) {
        if (!r)
            lastError_ = r.error();
        return r;
    }

    Store store_;
    std::string url_;
    std::optional<Spool> spool_;
    bool spooling_ = false;
    std::string lastError_;
    SyncReport opening_;
};

}  // namespace

std::unique_ptr<IRecords> OpenRecordsService(const std::string& url, const std::string& spoolDir,
                                             std::string& error) {
    auto store = Store::Open(url);
    if (!store) {
        error = store.error();
        return nullptr;
    }
    auto service = std::make_unique<Service>(std::move(*store), url, spoolDir);
    service->forwardSpool();
    return service;
}

}  // namespace qx71::store
