#include "ctl/records/Report.h"

#include <filesystem>

#include "audit/AuditLog.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/records/Html.h"
#include "ctl/store/RecordKeeper.h"
#include "qx71/Version.h"

namespace qx71 {

namespace {

constexpr std::size_t kMostReportBytes = std::size_t{256} << 20;

// The text of path when it exists; empty with error set when it cannot be read.
std::string TextOf(const std::string& path, std::string& error) {
    std::string text;
    error = NotRegularFile(path);
    if (error.empty() && std::filesystem::exists(path))
        error = ReadTextFile(path, kMostReportBytes, text);
    if (error.empty() && text.size() > kMostReportBytes)
        error = path + " is too large (more than 256 MB)";
    return text;
}

}  // namespace

int CertificateReport::prepare(const Invocation& inv, ToolContext& ctx, RecordKeeper* records) {
    ctx_ = &ctx;
    records_ = records;
    tell_ = !inv.json;
    signoff_.operatorName = inv.operatorName.empty() ? audit::LoginName() : inv.operatorName;
    signoff_.reference = inv.reference;
    signoff_.referenceDue = inv.referenceDue;
    signoff_.ambient = inv.ambient;
    overdue_ = ReferenceOverdue(inv.referenceDue, IsoTime(WallMs()));
    const std::string reference = inv.reference.empty() ? "the reference" : inv.reference;
    if (overdue_ && !inv.allowOverdueReference) {
        PrintError(ctx,
                   reference + " was due for calibration on " + inv.referenceDue +
                       "; a certificate against an overdue reference is not valid",
                   "use a reference within its due date, or give --allow-overdue-reference to "
                   "certify anyway (the certificate then says so); nothing was sent");
        return kExitUsage;
    }
    if (overdue_)
        std::fprintf(ctx.err,
                     "qx71ctl: warning: %s was due for calibration on %s; the certificate says "
                     "that it is overdue\n",
                     reference.c_str(), inv.referenceDue.c_str());
    std::string error;
    if (!inv.record.empty())
        held_ = TextOf(inv.record, error);
    if (!error.empty()) {
        PrintError(ctx, error, "choose another --record file; nothing was sent");
        return kExitUsage;
    }
    path_ = inv.report;
    if (path_.empty())
        return kExitOk;
    pdf_ = IsPdfName(path_);
    const std::string before = TextOf(path_, error);
    if (error.empty() && pdf_ && !before.empty())
        // The pages of a PDF cannot be told apart and kept: a new run gets a new file.
        error = path_ + " already holds certificates, which a new PDF would drop";
    if (error.empty() && !pdf_) {
        const auto earlier = CertificatesIn(before);
        if (!earlier)
            error = path_ + " is not a report of qx71ctl";
        else
            earlier_ = *earlier;
    }
    if (!error.empty()) {
        PrintError(ctx, error, "choose another --report file; nothing was sent");
        return kExitUsage;
    }
    held_ += earlier_;
    if (pdf_ && !QtModulesBuilt()) {
        PrintError(
            ctx, "PDF certificates are drawn with Qt, which this build of qx71ctl is made without",
            "give --report FILE.html; nothing was sent");
        return kExitUsage;
    }
    if (pdf_) {
        // Qt Gui is loaded here only, before anything is sent, so that a run never ends without
        // the certificate it was asked for.
        std::string why;
        void* handle = LoadModule(kPdfModule, why);
        render_ =
            handle ? reinterpret_cast<RenderPdfFn*>(ModuleSymbol(handle, kPdfEntry)) : nullptr;
        if (!render_) {
            PrintError(ctx,
                       "PDF certificates are not available: " +
                           (handle ? std::string(kPdfModule) + " has no " + kPdfEntry : why),
                       "reinstall qx71ctl, or give --report FILE.html; nothing was sent");
            return kExitUsage;
        }
    }
    return kExitOk;
}

std::string CertificateReport::number(const std::string& hwId) {
    if (records_ && records_->active())
        return records_->certify(hwId.empty() ? std::string("unknown") : hwId).value_or("");
    std::string n = CertificateNumber(hwId, WallMs(), held_);
    held_ += "\n" + n;
    return n;
}

Certificate CertificateReport::start(const std::string& title, const std::string& hwId) {
    return start(title, hwId, {});
}

Certificate CertificateReport::start(const std::string& title, const std::string& hwId,
                                     const std::string& number) {
    Certificate c;
    const long long now = WallMs();
    c.title = title;
    c.time = IsoTime(now);
    c.number = number.empty() ? this->number(hwId) : number;
    c.signoff = signoff_;
    c.referenceOverdue = overdue_;
    c.version = std::string(kVersion);
    c.hwId = hwId;
    return c;
}

bool CertificateReport::add(Certificate& c) {
    if (records_ && records_->failed() && c.result != "FAIL") {
        c.result = "FAIL";
        c.reason = records_->failure();
    }
    Seal(c);
    if (records_ && records_->active()) {
        // Kept before it is claimed: the store holds the run's end and the page as issued first.
        const auto page = CertificatesIn(CertificatesHtml({c}));
        records_->endRun(c.result == "PASS",
                         c.number.empty() ? std::nullopt : std::optional<std::string>(c.number),
                         page.value_or(""));
    }
    if (path_.empty()) {
        // The number to write on the unit: the store holds the certificate.
        if (tell_ && records_ && records_->active() && !c.number.empty())
            std::fprintf(ctx_->out, "certificate %s: %s, in the records store\n", c.number.c_str(),
                         c.result.c_str());
        return true;
    }
    certificates_.push_back(c);
    // The whole document anew, so that it is complete after every certificate; the pages it held
    // before this run stay in front.
    std::string bytes;
    std::string error;
    if (pdf_) {
        if (!render_(CertificatesHtmlForPrint(certificates_), bytes, error)) {
            PrintError(*ctx_, "cannot make the PDF " + path_ + ": " + error,
                       "give --report FILE.html");
            return false;
        }
    } else {
        bytes = CertificatesHtml(earlier_, certificates_);
    }
    // The bytes as they are: ReplaceTextFile changes no line ends.
    if (ReplaceTextFile(path_, bytes) != WriteResult::Written) {
        PrintError(*ctx_, "cannot write " + path_, "choose another --report file");
        return false;
    }
    if (tell_)
        std::fprintf(ctx_->out, "certificate %s: %s, in %s\n", c.number.c_str(), c.result.c_str(),
                     path_.c_str());
    return true;
}

std::string OpenRecord(CsvFile& record, const std::string& path,
                       const std::vector<std::string>& header,
                       const std::vector<std::string>& earlierHeader) {
    std::string error = record.open(path, header);
    if (error.empty() || !std::filesystem::exists(path))
        return error;
    std::string text;
    if (ReadTextFile(path, 64 * 1024, text).empty()) {
        const std::string earlier =
            EarlierLayout(path, text.substr(0, text.find('\n')), earlierHeader);
        if (!earlier.empty())
            return earlier;
    }
    return error;
}

}  // namespace qx71
