#pragma once
// The records store of a test that runs qx71ctl's commands in-process: a SQLite file of the
// test's own, opened for each command as the program opens it through its store module.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/RecordsService.h"

namespace qx71 {

// The opener for ToolContext::openRecords: every command's rows go to url, whatever it names.
inline auto RecordsAt(std::string url) {
    return [url](const std::string&, const std::string& spoolDir, std::string& error) {
        return store::OpenRecordsService(url, spoolDir, error);
    };
}

// One store kept open for many commands (each command's opener hands out a view of it), so that a
// test that runs thousands of commands does not open the database thousands of times.
class SharedRecords : public store::IRecords {
  public:
    explicit SharedRecords(std::shared_ptr<store::IRecords> r) : r_(std::move(r)) {}
    std::string where() const override { return r_->where(); }
    bool spooling() const override { return r_->spooling(); }
    std::string lastError() const override { return r_->lastError(); }
    store::SyncReport forwardedAtOpen() const override { return r_->forwardedAtOpen(); }
    using S = store::Result<std::string>;
    S startRun(const store::Run& x) override { return r_->startRun(x); }
    S endRun(const store::RunEnd& x) override { return r_->endRun(x); }
    S addUnit(const store::Unit& x) override { return r_->addUnit(x); }
    S addPoint(const store::Point& x) override { return r_->addPoint(x); }
    S attemptWrite(const store::Write& x) override { return r_->attemptWrite(x); }
    S completeWrite(const store::WriteOutcome& x) override { return r_->completeWrite(x); }
    S addDocument(const store::Document& x) override { return r_->addDocument(x); }
    S allocateCertificate(const std::string& run, const std::string& bench,
                          const std::string& hardware, const std::string& day) override {
        return r_->allocateCertificate(run, bench, hardware, day);
    }
    store::Result<std::vector<store::RunRecord>> runs(const store::RunFilter& f) override {
        return r_->runs(f);
    }
    store::Result<std::vector<store::Point>> points(const std::string& run) override {
        return r_->points(run);
    }
    store::Result<std::vector<store::WriteRecord>> writes(const std::string& run) override {
        return r_->writes(run);
    }
    store::Result<std::vector<store::Unit>> units(const std::string& hw) override {
        return r_->units(hw);
    }
    store::Result<std::vector<store::RunPoints>> unitHistory(const std::string& hw) override {
        return r_->unitHistory(hw);
    }
    store::Result<std::optional<store::RunRecord>> runByCertificate(
        const std::string& number) override {
        return r_->runByCertificate(number);
    }
    store::Result<std::optional<store::Document>> document(const std::string& number) override {
        return r_->document(number);
    }
    store::Result<store::ChainReport> verify() override { return r_->verify(); }
    store::Result<store::SyncReport> sync() override { return r_->sync(); }

  private:
    std::shared_ptr<store::IRecords> r_;
};

// The opener for ToolContext::openRecords that hands out views of one open store.
inline auto SharedRecordsOf(std::shared_ptr<store::IRecords> records) {
    return [records](const std::string&, const std::string&, std::string&) {
        return std::unique_ptr<store::IRecords>(new SharedRecords(records));
    };
}

// "sqlite:/tmp/qx71-test-PID-records.db": one store for the whole test process.
inline std::string ProcessStoreUrl() {
    return "sqlite:/tmp/qx71-test-" + std::to_string(::getpid()) + "-records.db";
}

}  // namespace qx71
