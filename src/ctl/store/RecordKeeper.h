#pragma once
// What a command keeps in the records store besides its --record and --report files: its run,
// every point and write and the certificate, each stored before it is claimed. A build without the
// store (Windows) keeps the files only: then every call here succeeds and stores nothing.
#include <memory>
#include <optional>
#include <string>

#include "ctl/cli/CommandLine.h"
#include "store/IRecords.h"

namespace qx71 {

struct ToolContext;
struct CertificateSignoff;

class RecordKeeper {
  public:
    RecordKeeper();
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    // Opens the store the invocation names, before anything is sent. kExitOk, or the error line
    // printed and kExitStore.
    int open(const Invocation& inv, ToolContext& ctx);
    // A store is open.
    bool active() const { return records_ != nullptr; }
    store::IRecords* records() const { return records_.get(); }
    const std::string& bench() const { return bench_; }

    // Registers a run of kind, before anything is sent to its unit. false with the error line
    // printed when the store does not take it.
    bool startRun(store::RunKind kind, const CertificateSignoff& signoff);
    const std::string& runId() const { return runId_; }
    const std::string& operatorName() const { return operator_; }

    // The unit the run reached (with --serial and --asset-tag) and its certificate number, unique
    // in the store; nullopt with the error line printed when the store cannot give one.
    std::optional<std::string> certify(const std::string& hardware);

    // A point of the run, stored before it is printed or written to the record. false when the
    // store failed (the run ends as a stop would).
    bool addPoint(store::Point point);

    // The run's end with its verdict, and the certificate as issued (its page), so that it can be
    // printed again.
    void endRun(bool pass, const std::optional<std::string>& certificate, const std::string& page,
                const std::string& json = {});

    // Before a write is sent: the row that says it may have happened. nullopt with the error line
    // printed when it cannot be kept: then the write must not be sent.
    std::optional<std::string> attemptWrite(store::Write write);
    // Once the module answered, or did not.
    void completeWrite(const std::string& writeId, store::WriteResult result,
                       const std::string& detail);

    // The store failed during the run and its rows went to the spool, or could not be kept at all:
    // the run ends as a stop would. failure() says why.
    bool failed() const;
    std::string failure() const;

  private:
    bool keep(const store::Status& status, const std::string& what);

    ToolContext* ctx_ = nullptr;
    std::unique_ptr<store::IRecords> records_;
    std::string bench_;
    std::string runId_;
    std::string operator_;
    std::string serial_, assetTag_;
    bool lost_ = false;  // a row could be neither stored nor spooled
    std::string lostWhy_;
};

}  // namespace qx71
