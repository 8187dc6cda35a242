#pragma once
// The certificates of one run of check, loop, diff or apply and where they go: the sign-off from
// the command line, a number unique within the record and the report, and the --report file as
// HTML (the pages already in it kept) or as PDF (through the PDF module, loaded only then).
#include <string>
#include <vector>

#include "ctl/commands/Tool.h"
#include "ctl/records/Certificate.h"
#include "ctl/records/Csv.h"

namespace qx71 {

class RecordKeeper;

class CertificateReport {
  public:
    // Before anything is sent: the sign-off (an overdue reference is refused unless
    // --allow-overdue-reference), the numbers the record and the report already hold, the report
    // file (none yet, or an HTML report of this tool; a PDF that does not exist or is empty) and,
    // for a PDF, the module that writes it. kExitOk, or the error line printed and the exit code.
    // records, when given, is the store the run is kept in: its certificate numbers come from it.
    int prepare(const Invocation& inv, ToolContext& ctx, RecordKeeper* records = nullptr);

    // The sign-off as the run's rows keep it.
    const CertificateSignoff& signoff() const { return signoff_; }

    // A certificate with its number, sign-off, version and time; hwId empty when not known. With
    // a store the number is the store's, unique among every bench that shares it; a store that
    // cannot give one leaves the number empty (the run then ends as a stop would).
    Certificate start(const std::string& title, const std::string& hwId);
    // The same with a number given before (number()); empty: one is given now.
    Certificate start(const std::string& title, const std::string& hwId, const std::string& number);
    // The next certificate number for the unit, given out now so that the run's writes can name
    // it; empty when the store cannot give one.
    std::string number(const std::string& hwId);

    // Seals c (see Seal), keeps it in the store (the run's end and the page as issued) and writes
    // the whole report with it, when one was asked for, and says on the output which certificate
    // went where ("certificate N: PASS, in FILE"), so that the user can write the number on the
    // unit. false with the error line printed when the report cannot be written.
    bool add(Certificate& c);

    bool wanted() const { return !targets_.empty(); }

  private:
    ToolContext* ctx_ = nullptr;
    RecordKeeper* records_ = nullptr;
    bool tell_ = true;  // not under --json, whose output is one document
    CertificateSignoff signoff_;
    bool overdue_ = false;
    // A --report file: HTML, PDF (its pages kept beside it) or JSON for programs.
    struct Target {
        std::string path;
        bool pdf = false;
        bool json = false;
        // Where the report's pages are: the HTML report itself, or the HTML beside a PDF.
        std::string pagesPath() const;
    };
    std::vector<Target> targets_;
    RenderPdfFn* render_ = nullptr;
    std::string held_;    // the text the numbers must not repeat (without a store)
    std::string record_;  // the --record file

    // The laboratory's settings (--lab, else `lab =` in the settings), and what they require.
    int loadLab(const Invocation& inv, ToolContext& ctx);
    int prepareTarget(const std::string& path, ToolContext& ctx);
    // Adds c's page to the pages the report holds now, and writes it; under the report's lock.
    bool write(const Target& t, const Certificate& c, std::string& error);
};

// Opens a record with its header, as CsvFile::open does; a file with the rows of an earlier
// layout (earlierHeader) is named as such. Empty on success, otherwise the reason.
std::string OpenRecord(CsvFile& record, const std::string& path,
                       const std::vector<std::string>& header,
                       const std::vector<std::string>& earlierHeader);

}  // namespace qx71
