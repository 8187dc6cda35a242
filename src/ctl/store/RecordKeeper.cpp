/*
 * Stamps each row with the bench, and where it applies the run id, and hands it to the open
 * records store, turning store errors into one lasting failure state. A command opens the store
 * first, then registers the run, since points and certificates carry the run id; every write is
 * announced before it is sent and completed afterwards, and the run's end comes last. Calls that
 * return nothing report trouble only through failed() and failure(). With no store open, the calls
 * succeed and keep nothing.
 */
#include "ctl/store/RecordKeeper.h"

#include <charconv>

#include "audit/AuditLog.h"
#include "ctl/commands/Tool.h"
#include "ctl/records/Certificate.h"
#include "ctl/store/StoreAccess.h"
#include "qx71/Version.h"

namespace qx71 {

RecordKeeper::RecordKeeper() = default;
RecordKeeper::~RecordKeeper() = default;

// Keeps the address of ctx, so the context must outlive this object; later calls print their
// errors through it. An empty operator name falls back to the login name. The exit code is
// whatever OpenRecords set, so the absence of a store is not by itself an error here.
int RecordKeeper::open(const Invocation& inv, ToolContext& ctx) {
    ctx_ = &ctx;
    operator_ = inv.operatorName.empty() ? audit::LoginName() : inv.operatorName;
    serial_ = inv.serial;
    assetTag_ = inv.assetTag;
    int code = kExitOk;
    records_ = OpenRecords(inv, ctx, bench_, code);
    if (records_) {
        // What an earlier run left in this bench's spool went to the store as it opened.
        const store::SyncReport sent = records_->forwardedAtOpen();
        if (sent.forwarded > 0)
            std::fprintf(ctx.err,
                         "qx71ctl: %lld rows this bench kept while the records store could not be "
                         "reached are in it now\n",
                         sent.forwarded);
        for (const std::string& problem : sent.problems)
            std::fprintf(ctx.err, "qx71ctl: warning: %s (see qx71ctl records sync)\n",
                         problem.c_str());
    }
    return code;
}

// Every status after registration passes through here. The flag is never cleared, so one lost row
// marks the whole run as failed, while a later loss replaces the text of an earlier one.
bool RecordKeeper::keep(const store::Status& status, const std::string& what) {
    if (status.ok())
        return true;
    lost_ = true;
    lostWhy_ = "the records store cannot keep " + what + ": " + status.error();
    return false;
}

bool RecordKeeper::startRun(store::RunKind kind, const CertificateSignoff& signoff) {
    if (!records_)
        return true;
    store::Run run;
    run.bench = bench_;
    run.kind = kind;
    run.operatorName = operator_;
    run.user = audit::LoginName();
    run.program = "qx71ctl";
    run.version = std::string(kVersion);
    if (!signoff.reference.empty())
        run.reference.emplace_back("instrument", signoff.reference);
    if (!signoff.referenceDue.empty())
        run.reference.emplace_back("due", signoff.referenceDue);
    if (signoff.ambient) {
        // to_chars writes no terminating zero, so the string is built from the range up to the
        // returned end.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, *signoff.ambient).ptr;
        run.reference.emplace_back("ambient", std::string(text, end));  // as given: "22.5"
    }
    auto id = records_->startRun(run);
    // An id alone is not enough: while the store is spooling, the run has not reached it. The
    // message then takes lastError(), because id holds no error in that case.
    if (!id || records_->spooling()) {
        // Nothing has been sent: a run that cannot be registered does not start.
        PrintError(*ctx_,
                   "the records store " + PrintableStoreUrl(records_->where()) +
                       " cannot register the run: " + (id ? records_->lastError() : id.error()),
                   "start the server or give another --store; nothing was sent");
        return false;
    }
    runId_ = *id;
    return true;
}

std::optional<std::string> RecordKeeper::certify(const std::string& hardware) {
    if (!records_)
        return std::nullopt;
    store::Unit unit;
    unit.bench = bench_;
    unit.hardware = hardware;
    if (!serial_.empty())
        unit.serial = serial_;
    if (!assetTag_.empty())
        unit.assetTag = assetTag_;
    // A unit that cannot be kept does not stop the number from being allocated. A number can
    // therefore come back while failed() is already true.
    keep(records_->addUnit(unit).status(), "the unit");
    auto number = records_->allocateCertificate(runId_, bench_, hardware, {});
    if (!number) {
        keep(number.status(), "a certificate number");
        return std::nullopt;
    }
    return *number;
}

bool RecordKeeper::addPoint(store::Point point) {
    if (!records_)
        return true;
    point.bench = bench_;
    point.runId = runId_;
    keep(records_->addPoint(point).status(), "a point");
    // Asks for the state of the whole run, not just this point: an earlier lost row or a spooling
    // store also gives false.
    return !failed();
}

void RecordKeeper::endRun(bool pass, const std::optional<std::string>& certificate,
                          const std::string& page, const std::string& json) {
    // Without a registered run there is nothing to end.
    if (!records_ || runId_.empty())
        return;
    // The certificate for programs too: it holds what the page shows in words, the budgets'
    // every digit among them.
    for (const auto& [format, body] :
         {std::pair<const char*, const std::string&>{"json", json}, {"html-page", page}}) {
        // A run without a certificate stores no documents, but its end and verdict are still kept
        // below.
        if (!certificate || body.empty())
            continue;
        store::Document d;
        d.bench = bench_;
        d.runId = runId_;
        d.number = *certificate;
        d.format = format;
        d.body = body;
        keep(records_->addDocument(d).status(), "the certificate");
    }
    store::RunEnd end;
    end.bench = bench_;
    end.runId = runId_;
    end.verdict = pass ? store::Verdict::kPass : store::Verdict::kFail;
    end.certificate = certificate;
    keep(records_->endRun(end).status(), "the run's end");
}

// Three results: an id when the row was taken, an empty string when no store is open, and nullopt
// when the row was refused. Callers must test for nullopt, not for emptiness, before sending.
std::optional<std::string> RecordKeeper::attemptWrite(store::Write write) {
    if (!records_)
        return std::string();
    write.bench = bench_;
    write.program = "qx71ctl";
    write.version = std::string(kVersion);
    write.user = audit::LoginName();
    write.operatorName = operator_;
    // A write may be made outside a run; its run id then stays unset.
    if (!runId_.empty())
        write.runId = runId_;
    auto id = records_->attemptWrite(write);
    if (!id) {
        // Must come before the print, as it sets the lostWhy_ text shown there.
        keep(id.status(), "the write of " + write.parameter);
        PrintError(*ctx_, lostWhy_, "the write was not sent");
        return std::nullopt;
    }
    return *id;
}

void RecordKeeper::completeWrite(const std::string& writeId, store::WriteResult result,
                                 const std::string& detail) {
    // The empty id that attemptWrite gives without a store ends here.
    if (!records_ || writeId.empty())
        return;
    store::WriteOutcome o;
    o.bench = bench_;
    o.writeId = writeId;
    o.result = result;
    o.detail = detail;
    keep(records_->completeWrite(o).status(), "a write's result");
}

bool RecordKeeper::failed() const {
    return lost_ || (records_ && records_->spooling());
}

std::string RecordKeeper::failure() const {
    // A lost row is reported ahead of spooling, because a later sync can only bring in rows that
    // reached the spool.
    if (lost_)
        return lostWhy_;
    if (records_ && records_->spooling())
        return "the records store " + PrintableStoreUrl(records_->where()) +
               " failed during the run (" + records_->lastError() +
               "); its rows are kept in the spool until qx71ctl records sync";
    return {};
}

}  // namespace qx71
