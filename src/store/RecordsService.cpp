#include "store/RecordsService.h"

#include <utility>

#include "store/Store.h"

namespace qx71::store {
namespace {

class Service final : public IRecords {
  public:
    Service(Store store, std::string url) : store_(std::move(store)), url_(std::move(url)) {}

    std::string where() const override { return url_; }
    bool spooling() const override { return spooling_; }
    std::string lastError() const override { return lastError_; }

    Result<std::string> startRun(const Run& run) override { return note(store_.startRun(run)); }
    Result<std::string> endRun(const RunEnd& end) override { return note(store_.endRun(end)); }
    Result<std::string> addUnit(const Unit& unit) override { return note(store_.addUnit(unit)); }
    Result<std::string> addPoint(const Point& point) override {
        return note(store_.addPoint(point));
    }
    Result<std::string> attemptWrite(const Write& write) override {
        return note(store_.attemptWrite(write));
    }
    Result<std::string> completeWrite(const WriteOutcome& outcome) override {
        return note(store_.completeWrite(outcome));
    }
    Result<std::string> addDocument(const Document&) override {
        return note(Result<std::string>(Status::Fail("documents are not kept yet")));
    }
    Result<std::string> allocateCertificate(const std::string& runId, const std::string& bench,
                                            const std::string& hardware,
                                            const std::string& day) override {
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
    Result<std::optional<Document>> document(const std::string&) override {
        return Status::Fail("documents are not kept yet");
    }
    Result<ChainReport> verify() override { return store_.verify(); }
    Result<SyncReport> sync() override { return SyncReport{}; }

  private:
    template <class T>
    Result<T> note(Result<T> r) {
        if (!r)
            lastError_ = r.error();
        return r;
    }

    Store store_;
    std::string url_;
    bool spooling_ = false;
    std::string lastError_;
};

}  // namespace

std::unique_ptr<IRecords> OpenRecordsService(const std::string& url, const std::string&,
                                             std::string& error) {
    auto store = Store::Open(url);
    if (!store) {
        error = store.error();
        return nullptr;
    }
    return std::make_unique<Service>(std::move(*store), url);
}

}  // namespace qx71::store
