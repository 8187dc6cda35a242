/*
 * Settles all that a run's certificates need before anything is sent, then numbers, seals, stores
 * and writes them. prepare() has to come first: it fills the sign-off, loads the laboratory, and
 * vets each report file, gathering in held_ the text whose numbers are taken. start() copies that
 * state into a Certificate, and add() seals it, ends the run in the records store when one is
 * active, and adds the page to each report under that report's lock. OpenRecord stands apart from
 * the class and only words the reason why a CSV record cannot be opened.
 */
#include "ctl/records/Report.h"

#include <filesystem>

#include "audit/AuditLog.h"
#include "ctl/calibrate/CheckMath.h"
#include "ctl/os/Files.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/records/CertificateJson.h"
#include "ctl/records/Html.h"
#include "ctl/store/RecordKeeper.h"
#include "qx71/Version.h"
#include "store/Location.h"

namespace qx71 {

namespace {

constexpr std::size_t kMostReportBytes = std::size_t{256} << 20;
// A logo is drawn small; a large file is more likely a mistake than a logo.
constexpr std::size_t kMostLogoBytes = std::size_t{512} << 10;
// How long a run waits for another that is writing the same report.
constexpr int kLockWaitMs = 30000;

// The text of path when it exists; empty with error set when it cannot be read.
std::string TextOf(const std::string& path, std::string& error) {
    // A path that does not exist leaves both text and error empty, which the callers take for a
    // report not yet begun. They have to test error before they use the text.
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
        // The unit follows the command: °C for a check, otherwise the unit given, or mA when there
        // is none. A rectangular term is stated as a half-width, any other with its k.
        signoff_.referenceUncertainty =
            ExactText(u.value) + " " +
            (inv.command == Command::Check ? std::string("°C")
             : inv.unit.empty()            ? std::string("mA")
                                           : inv.unit) +
            (u.rectangular ? " (half-width, rectangular)" : " (k = " + TwoDigitText(u.k) + ")");
    }
    if (const int code = loadLab(inv, ctx); code != kExitOk)
        return code;
    // Kept in a member because start() marks each certificate with it. With
    // --allow-overdue-reference the run goes on, and only the warning below and that mark tell of
    // it.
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
    // This assigns held_, while prepareTarget appends to it, so the record has to be read before
    // the reports are gone through.
    if (!inv.record.empty())
        held_ = TextOf(inv.record, error);
    if (!error.empty()) {
        PrintError(ctx, error, "choose another --record file; nothing was sent");
        return kExitUsage;
    }
    for (const std::string& path : inv.reports()) {
        if (const int code = prepareTarget(path, ctx); code != kExitOk)
            return code;
    }
    return kExitOk;
}

int CertificateReport::prepareTarget(const std::string& path, ToolContext& ctx) {
    Target t;
    t.path = path;
    t.pdf = IsPdfName(path);
    t.json = IsJsonName(path);
    std::string error;
    // For a PDF this reads the HTML beside it: `a.pdf` has its pages in `a.pdf.html`.
    const std::string before = TextOf(t.pagesPath(), error);
    if (error.empty() && t.pdf && os::FileHasBytes(path) && before.empty())
        // A PDF's pages cannot be read back: one without the pages beside it would lose them.
        error = path + " already holds certificates, which a new PDF would drop";
    if (error.empty()) {
        // A JSON report is held as its whole text, an HTML one as its certificates only. The JSON
        // is tried out by adding an empty Certificate and dropping the result: all that matters is
        // whether JsonReportWith accepts the text. A file that fails either test is refused here,
        // while nothing has been written to it.
        const auto earlier = t.json ? std::optional<std::string>(before) : CertificatesIn(before);
        if (!earlier || (t.json && !JsonReportWith(before, Certificate{})))
            error = t.pagesPath() + " is not a report of qx71ctl";
        else
            held_ += *earlier;
    }
    if (!error.empty()) {
        PrintError(ctx, error, "choose another --report file; nothing was sent");
        return kExitUsage;
    }
    if (t.pdf && !QtModulesBuilt()) {
        PrintError(
            ctx, "PDF certificates are drawn with Qt, which this build of qx71ctl is made without",
            "give --report FILE.html; nothing was sent");
        return kExitUsage;
    }
    // Several PDF targets share one loaded entry, so the module is looked up for the first of them
    // only.
    if (t.pdf && !render_) {
        // Qt Gui is loaded here only, before anything is sent, so that a run never ends without
        // the certificate it was asked for.
        std::string why;
        // The cast checks nothing: RenderPdfFn must keep exactly the signature of the function the
        // module exports, or the call in write() is undefined.
        render_ = reinterpret_cast<RenderPdfFn*>(LoadEntry(kPdfModule, kPdfEntry, why));
        if (!render_) {
            PrintError(ctx, "PDF certificates are not available: " + why,
                       "reinstall qx71ctl, or give --report FILE.html; nothing was sent");
            return kExitUsage;
        }
    }
    // Only a target that passed each check gets here. The order matters to number(), which keeps
    // its list beside the first one.
    targets_.push_back(std::move(t));
    return kExitOk;
}

int CertificateReport::loadLab(const Invocation& inv, ToolContext& ctx) {
    std::string path = inv.lab;
    if (path.empty()) {
        // The laboratory a bench issues for, once in its settings: `lab = FILE`.
        std::string settings;
        // These settings are optional, so a failed read of them is not reported. A laboratory's
        // file that is named, here or by --lab, must be readable or the run is refused.
        const std::string settingsPath = store::SettingsPath();
        if (!settingsPath.empty() && NotRegularFile(settingsPath).empty())
            ReadTextFile(settingsPath, 64 * 1024, settings);
        path = store::SettingOf(settings, "lab");
    }
    const bool measured = inv.command == Command::Check || inv.command == Command::Loop;
    if (!path.empty()) {
        std::string text;
        std::string error = NotRegularFile(path);
        // The read may go one byte past the limit, so that ParseLab sees a file that is too large
        // and refuses it, rather than taking its first 64 KB for the whole. The logo below is read
        // the same way.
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
        if (!lab.lab.logo.empty()) {
            // Relative to the settings' folder, so that a lab's files travel together.
            std::filesystem::path logo(lab.lab.logo);
            // `labs/a.conf` with `logo = b.png` gives `labs/b.png`. A bare `a.conf` has an empty
            // parent path, so its logo is looked for in the working directory.
            if (logo.is_relative())
                logo = std::filesystem::path(path).parent_path() / logo;
            std::string bytes;
            error = NotRegularFile(logo.string());
            if (error.empty())
                error = ReadTextFile(logo.string(), kMostLogoBytes + 1, bytes);
            if (error.empty() && bytes.size() > kMostLogoBytes)
                error = logo.string() + " is larger than 512 KB";
            // Stores the URL and tests it in one step. LogoDataUrl returns an empty string when
            // the first bytes are neither a PNG's nor a JPEG's, so an empty file is refused here
            // as well.
            if (error.empty() && (lab.lab.logoData = LogoDataUrl(bytes)).empty())
                error = logo.string() + " is not a PNG or JPEG image";
            if (!error.empty()) {
                PrintError(ctx, "the laboratory's logo: " + error,
                           "mend logo = in " + path + "; nothing was sent");
                return kExitUsage;
            }
        }
        // Reached only once the logo, if there is one, has been read. Without a settings file
        // signoff_.lab stays unset, and the test below has to allow for that.
        signoff_.lab = lab.lab;
    }
    // Only a check or a loop measures against a reference; other commands pass even when the
    // laboratory requires one.
    if (measured && signoff_.lab && signoff_.lab->requireReference) {
        std::string missing;
        // Collects all the options that are lacking, parted by commas, so that the user can mend
        // the command line in one go.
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
                       signoff_.lab->name +
                           " issues no certificate without the reference's "
                           "calibration stated: " +
                           missing + " not given",
                       "give them (the laboratory's settings say require_reference = yes); "
                       "nothing was sent");
            return kExitUsage;
        }
    }
    return kExitOk;
}

// An active store gives the number, or an empty string when it cannot, and the list and held_ are
// then not touched. Otherwise the number is made from the list's text and held_ together.
std::string CertificateReport::number(const std::string& hwId) {
    if (records_ && records_->active())
        return records_->certify(hwId.empty() ? std::string("unknown") : hwId).value_or("");
    // Without a store (the Windows build) the numbers given in the records' folder are kept in a
    // list there, taken in turn, so that runs beside each other never give one twice.
    std::string n;
    std::string error;
    // The list stands beside the first report, or beside the record when there is no report:
    // `out/a.html` gives `out/qx71-certificates.txt`, and `a.html` gives
    // `./qx71-certificates.txt`. Only runs that arrive at the same folder share a list.
    const std::string folder =
        std::filesystem::path(!targets_.empty() ? targets_.front().path : record_)
            .parent_path()
            .string();
    const std::string list =
        (folder.empty() ? std::string(".") : folder) + "/qx71-certificates.txt";
    // With neither a report nor a record there is no folder to keep a list in, and the number
    // rests on held_ alone.
    std::FILE* f = targets_.empty() && record_.empty()
                       ? nullptr
                       : os::OpenRegularFile(list, os::FileUse::AppendOrMake, error);
    // The lock has to span both the reading and the appending: two runs that read the same list
    // before either wrote to it could arrive at the same number.
    if (f && os::LockFile(f, kLockWaitMs)) {
        std::string given;
        // The file was opened for appending, so the reading is first set to its start.
        std::rewind(f);
        char buf[4096];
        for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
            given.append(buf, got);
        n = CertificateNumber(hwId, WallMs(), held_ + "\n" + given);
        // A C stream that turns from reading to writing needs a positioning call in between.
        std::fseek(f, 0, SEEK_END);
        const std::string line = n + "\n";
        // A number counts as entered only when its whole line has reached the disk. Otherwise it
        // is dropped, and one is made from held_ below.
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || !os::SyncToDisk(f))
            n.clear();
    }
    if (f)
        std::fclose(f);
    if (n.empty())
        n = CertificateNumber(hwId, WallMs(), held_);
    // Lets a second certificate of the same run see this number as taken, also when no list could
    // be written.
    held_ += "\n" + n;
    return n;
}

Certificate CertificateReport::start(const std::string& title, const std::string& hwId) {
    return start(title, hwId, {});
}

Certificate CertificateReport::start(const std::string& title, const std::string& hwId,
                                     const std::string& number) {
    Certificate c;
    // Taken before number(), which can wait up to 30 seconds for the list's lock, so that c.time
    // tells when the certificate was begun.
    const long long now = WallMs();
    c.title = title;
    c.time = IsoTime(now);
    // The parameter hides the method of the same name, hence `this->`.
    c.number = number.empty() ? this->number(hwId) : number;
    c.signoff = signoff_;
    c.referenceOverdue = overdue_;
    c.version = std::string(kVersion);
    c.hwId = hwId;
    return c;
}

bool CertificateReport::add(Certificate& c) {
    // A run whose store failed must not pass. This comes before Seal, since a result changed
    // afterwards would differ from the one sealed. A certificate that is FAIL already keeps its
    // own reason.
    if (records_ && records_->failed() && c.result != "FAIL") {
        c.result = "FAIL";
        c.reason = records_->failure();
    }
    Seal(c);
    // Set after Seal, which therefore never sees this time.
    c.issued = IsoTime(WallMs());
    // Remembered now, because c.number may get a placeholder text below and would then no longer
    // be empty.
    const bool numbered = !c.number.empty();
    if (records_ && records_->active()) {
        // A number is only the store's to give: a store that failed first gave none.
        if (!numbered)
            c.number = "not issued (the records store failed)";
        // Kept before it is claimed: the store holds the run's end and the page as issued first.
        const auto page = CertificatesIn(CertificatesHtml({c}));
        // Without a number the run is still ended, but with no number, page or JSON, so the store
        // is handed no certificate.
        records_->endRun(c.result == "PASS",
                         numbered ? std::optional<std::string>(c.number) : std::nullopt,
                         numbered ? page.value_or("") : std::string(),
                         numbered ? CertificateJson(c) : std::string());
    }
    if (targets_.empty()) {
        // The number to write on the unit: the store holds the certificate.
        if (tell_ && records_ && records_->active() && numbered)
            std::fprintf(ctx_->out, "certificate %s: %s, in the records store\n", c.number.c_str(),
                         c.result.c_str());
        return true;
    }
    // Added to the errors below: when a report cannot be written, the user learns that the
    // certificate is kept all the same and how to print it.
    const std::string stored =
        records_ && records_->active() && numbered
            ? "; the certificate is in the records store: print it with qx71ctl certificate " +
                  c.number + " --report FILE"
            : "";
    // A target that fails does not stop the others; it only makes the result false.
    bool all = true;
    for (const Target& t : targets_) {
        // Runs on other ports may share the report: each adds its page under the report's lock
        // to the pages the file holds then, so that none is lost.
        std::string error;
        // The lock is a file of its own, `a.html.lock` for `a.html`, because write() replaces the
        // report itself. For a PDF it covers the HTML beside it too. It is held until fclose and
        // the file is left in place.
        std::FILE* lock = os::OpenRegularFile(t.path + ".lock", os::FileUse::AppendOrMake, error);
        if (!lock || !os::LockFile(lock, kLockWaitMs)) {
            if (lock)
                std::fclose(lock);
            PrintError(*ctx_,
                       lock ? t.path + " is being written by another run for more than " +
                                  std::to_string(kLockWaitMs / 1000) + " s"
                            : "cannot lock " + t.path + ": " + error,
                       "choose another --report file" + stored);
            all = false;
            continue;
        }
        const bool written = write(t, c, error);
        std::fclose(lock);
        if (!written) {
            PrintError(*ctx_, error, "choose another --report file" + stored);
            all = false;
            continue;
        }
        if (tell_)
            std::fprintf(ctx_->out, "certificate %s: %s, in %s\n", c.number.c_str(),
                         c.result.c_str(), t.path.c_str());
    }
    return all;
}

std::string CertificateReport::Target::pagesPath() const {
    // A PDF's pages are kept beside it as HTML, the same certificates in a file they can be read
    // back from.
    return pdf ? path + ".html" : path;
}

bool CertificateReport::write(const Target& t, const Certificate& c, std::string& error) {
    // Reads and tests the file again instead of trusting what prepareTarget saw, since it may have
    // changed during the run. A file that is no longer a report is left as it is.
    const std::string before = TextOf(t.pagesPath(), error);
    if (!error.empty())
        return false;
    if (t.json) {
        const auto report = JsonReportWith(before, c);
        if (!report) {
            error = t.path + " is no longer a report of qx71ctl";
            return false;
        }
        if (ReplaceTextFile(t.path, *report) != WriteResult::Written) {
            error = "cannot write " + t.path;
            return false;
        }
        return true;
    }
    const auto earlier = CertificatesIn(before);
    if (!earlier) {
        error = t.pagesPath() + " is no longer a report of qx71ctl";
        return false;
    }
    const std::string html = CertificatesHtml(*earlier, {c});
    if (t.pdf) {
        std::string bytes;
        // A PDF is not added to but drawn anew from all the pages, earlier ones included. This
        // happens before either file is replaced, so a failed drawing leaves both as they were.
        if (!render_(PagesHtmlForPrint(*CertificatesIn(html)), bytes, error)) {
            error = "cannot make the PDF " + t.path + ": " + error;
            return false;
        }
        // The pages first: a PDF is never ahead of what can be read back.
        if (ReplaceTextFile(t.pagesPath(), html) != WriteResult::Written ||
            ReplaceTextFile(t.path, bytes) != WriteResult::Written) {
            // If only the PDF could not be replaced, the pages beside it already hold c, and the
            // next certificate added draws it along with its own.
            error = "cannot write " + t.path;
            return false;
        }
        return true;
    }
    // The bytes as they are: ReplaceTextFile changes no line ends.
    if (ReplaceTextFile(t.path, html) != WriteResult::Written) {
        error = "cannot write " + t.path;
        return false;
    }
    return true;
}

std::string OpenRecord(CsvFile& record, const std::string& path,
                       const std::vector<std::string>& header,
                       const std::vector<std::string>& earlierHeader) {
    std::string error = record.open(path, header);
    // Only a file that exists can have an earlier layout; for any other the reason from open() is
    // the answer.
    if (error.empty() || !std::filesystem::exists(path))
        return error;
    std::string text;
    if (ReadTextFile(path, 64 * 1024, text).empty()) {
        // Only the first line, the header, is compared; without a newline, substr takes the whole
        // text. If EarlierLayout has nothing to say, or the file cannot be read, the first reason
        // stands.
        const std::string earlier =
            EarlierLayout(path, text.substr(0, text.find('\n')), earlierHeader);
        if (!earlier.empty())
            return earlier;
    }
    return error;
}

}  // namespace qx71
