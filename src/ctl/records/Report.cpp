#include "ctl/records/Report.h"

#include <filesystem>

#include "audit/AuditLog.h"
#include "ctl/os/Files.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/calibrate/CheckMath.h"
#include "ctl/records/CertificateJson.h"
#include "ctl/records/Html.h"
#include "store/Location.h"
#include "ctl/store/RecordKeeper.h"
#include "qx71/Version.h"

namespace qx71 {

namespace {

constexpr std::size_t kMostReportBytes = std::size_t{256} << 20;
// How long a run waits for another that is writing the same report.
constexpr int kLockWaitMs = 30000;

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
    signoff_.referenceCertificate = inv.referenceCertificate;
    signoff_.approver = inv.approver;
    signoff_.customer = inv.customer;
    if (inv.referenceUncertainty) {
        const UncertaintyTerm& u = *inv.referenceUncertainty;
        signoff_.referenceUncertainty =
            ExactText(u.value) + (u.rectangular ? " (half-width, rectangular)"
                                                : " (k = " + TwoDigitText(u.k) + ")");
    }
    if (const int code = loadLab(inv, ctx); code != kExitOk)
        return code;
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
    record_ = inv.record;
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
    json_ = IsJsonName(path_);
    const std::string before = TextOf(pagesPath(), error);
    if (error.empty() && pdf_ && os::FileHasBytes(path_) && before.empty())
        // A PDF's pages cannot be read back: one without the pages beside it would lose them.
        error = path_ + " already holds certificates, which a new PDF would drop";
    if (error.empty()) {
        const auto earlier = json_ ? std::optional<std::string>(before) : CertificatesIn(before);
        if (!earlier || (json_ && !JsonReportWith(before, Certificate{})))
            error = pagesPath() + " is not a report of qx71ctl";
        else
            held_ += *earlier;
    }
    if (!error.empty()) {
        PrintError(ctx, error, "choose another --report file; nothing was sent");
        return kExitUsage;
    }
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
        render_ = reinterpret_cast<RenderPdfFn*>(LoadEntry(kPdfModule, kPdfEntry, why));
        if (!render_) {
            PrintError(ctx, "PDF certificates are not available: " + why,
                       "reinstall qx71ctl, or give --report FILE.html; nothing was sent");
            return kExitUsage;
        }
    }
    return kExitOk;
}

int CertificateReport::loadLab(const Invocation& inv, ToolContext& ctx) {
    std::string path = inv.lab;
    if (path.empty()) {
        // The laboratory a bench issues for, once in its settings: `lab = FILE`.
        std::string settings;
        const std::string settingsPath = store::SettingsPath();
        if (!settingsPath.empty() && NotRegularFile(settingsPath).empty())
            ReadTextFile(settingsPath, 64 * 1024, settings);
        path = store::SettingOf(settings, "lab");
    }
    const bool measured = inv.command == Command::Check || inv.command == Command::Loop;
    if (!path.empty()) {
        std::string text;
        std::string error = NotRegularFile(path);
        if (error.empty())
            error = ReadTextFile(path, kMaxLabBytes + 1, text);
        LabOutcome lab;
        if (error.empty()) {
            lab = ParseLab(text, path);
            error = lab.error;
        }
        if (!error.empty()) {
            PrintError(ctx, "the laboratory's settings: " + error,
                       "mend the file or give another with --lab; nothing was sent");
            return kExitUsage;
        }
        signoff_.lab = lab.lab;
    }
    if (measured && signoff_.lab && signoff_.lab->requireReference) {
        std::string missing;
        const auto need = [&](bool given, const char* option) {
            if (!given)
                missing += std::string(missing.empty() ? "" : ", ") + option;
        };
        need(!inv.reference.empty(), "--reference");
        need(!inv.referenceCertificate.empty(), "--reference-certificate");
        need(!inv.referenceDue.empty(), "--reference-due");
        need(inv.referenceUncertainty.has_value(), "--reference-uncertainty");
        if (!missing.empty()) {
            PrintError(ctx,
                       signoff_.lab->name + " issues no certificate without the reference's "
                                            "calibration stated: " + missing + " not given",
                       "give them (the laboratory's settings say require_reference = yes); "
                       "nothing was sent");
            return kExitUsage;
        }
    }
    return kExitOk;
}

std::string CertificateReport::number(const std::string& hwId) {
    if (records_ && records_->active())
        return records_->certify(hwId.empty() ? std::string("unknown") : hwId).value_or("");
    // Without a store (the Windows build) the numbers given in the records' folder are kept in a
    // list there, taken in turn, so that runs beside each other never give one twice.
    std::string n;
    std::string error;
    const std::string folder =
        std::filesystem::path(!path_.empty() ? path_ : record_).parent_path().string();
    const std::string list =
        (folder.empty() ? std::string(".") : folder) + "/qx71-certificates.txt";
    std::FILE* f = path_.empty() && record_.empty()
                       ? nullptr
                       : os::OpenRegularFile(list, os::FileUse::AppendOrMake, error);
    if (f && os::LockFile(f, kLockWaitMs)) {
        std::string given;
        std::rewind(f);
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
            given.append(buf, got);
        n = CertificateNumber(hwId, WallMs(), held_ + "\n" + given);
        std::fseek(f, 0, SEEK_END);
        const std::string line = n + "\n";
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || !os::SyncToDisk(f))
            n.clear();
    }
    if (f)
        std::fclose(f);
    if (n.empty())
        n = CertificateNumber(hwId, WallMs(), held_);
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
    c.issued = IsoTime(WallMs());
    const bool numbered = !c.number.empty();
    if (records_ && records_->active()) {
        // A number is only the store's to give: a store that failed first gave none.
        if (!numbered)
            c.number = "not issued (the records store failed)";
        // Kept before it is claimed: the store holds the run's end and the page as issued first.
        const auto page = CertificatesIn(CertificatesHtml({c}));
        records_->endRun(c.result == "PASS",
                         numbered ? std::optional<std::string>(c.number) : std::nullopt,
                         numbered ? page.value_or("") : std::string(),
                         numbered ? CertificateJson(c) : std::string());
    }
    if (path_.empty()) {
        // The number to write on the unit: the store holds the certificate.
        if (tell_ && records_ && records_->active() && numbered)
            std::fprintf(ctx_->out, "certificate %s: %s, in the records store\n", c.number.c_str(),
                         c.result.c_str());
        return true;
    }
    const std::string stored =
        records_ && records_->active() && numbered
            ? "; the certificate is in the records store: print it with qx71ctl certificate " +
                  c.number + " --report FILE"
            : "";
    // Runs on other ports may share the report: each adds its page under the report's lock to the
    // pages the file holds then, so that none is lost.
    std::string error;
    std::FILE* lock = os::OpenRegularFile(path_ + ".lock", os::FileUse::AppendOrMake, error);
    if (!lock || !os::LockFile(lock, kLockWaitMs)) {
        if (lock)
            std::fclose(lock);
        PrintError(*ctx_,
                   lock ? path_ + " is being written by another run for more than " +
                              std::to_string(kLockWaitMs / 1000) + " s"
                        : "cannot lock " + path_ + ": " + error,
                   "choose another --report file" + stored);
        return false;
    }
    const bool written = write(c, error);
    std::fclose(lock);
    if (!written) {
        PrintError(*ctx_, error, "choose another --report file" + stored);
        return false;
    }
    if (tell_)
        std::fprintf(ctx_->out, "certificate %s: %s, in %s\n", c.number.c_str(), c.result.c_str(),
                     path_.c_str());
    return true;
}

std::string CertificateReport::pagesPath() const {
    // A PDF's pages are kept beside it as HTML, the same certificates in a file they can be read
    // back from.
    return pdf_ ? path_ + ".html" : path_;
}

bool CertificateReport::write(const Certificate& c, std::string& error) {
    const std::string before = TextOf(pagesPath(), error);
    if (!error.empty())
        return false;
    if (json_) {
        const auto report = JsonReportWith(before, c);
        if (!report) {
            error = path_ + " is no longer a report of qx71ctl";
            return false;
        }
        if (ReplaceTextFile(path_, *report) != WriteResult::Written) {
            error = "cannot write " + path_;
            return false;
        }
        return true;
    }
    const auto earlier = CertificatesIn(before);
    if (!earlier) {
        error = pagesPath() + " is no longer a report of qx71ctl";
        return false;
    }
    const std::string html = CertificatesHtml(*earlier, {c});
    if (pdf_) {
        std::string bytes;
        if (!render_(PagesHtmlForPrint(*CertificatesIn(html)), bytes, error)) {
            error = "cannot make the PDF " + path_ + ": " + error;
            return false;
        }
        // The pages first: a PDF is never ahead of what can be read back.
        if (ReplaceTextFile(pagesPath(), html) != WriteResult::Written ||
            ReplaceTextFile(path_, bytes) != WriteResult::Written) {
            error = "cannot write " + path_;
            return false;
        }
        return true;
    }
    // The bytes as they are: ReplaceTextFile changes no line ends.
    if (ReplaceTextFile(path_, html) != WriteResult::Written) {
        error = "cannot write " + path_;
        return false;
    }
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
