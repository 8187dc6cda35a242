#pragma once
// qx71ctl's command line: options that mean the same for every command, the command, its
// arguments. Pure: no I/O, so that every input can be fuzzed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/calibrate/Uncertainty.h"
#include "link/LinkPort.h"

namespace qx71 {

// Exit status, one per kind of failure.
enum ExitCode : int {
    kExitOk = 0,
    kExitReadBackDiffers = 1,
    kExitUsage = 2,
    kExitNoReply = 3,
    kExitPortUnusable = 4,
    kExitRefused = 5,
    kExitStore = 6,      // the records store cannot be opened or written; nothing was sent
    kExitStopped = 130,  // Ctrl+C or a signal, as a shell counts one
};

enum class Command {
    None,
    Ports,
    Detect,
    Read,
    Set,
    Debug,
    Raw,
    Save,
    Diff,
    Apply,
    Watch,
    Plot,
    Check,
    Loop,
    Records,      // records list|export|import|verify|sync
    Certificate,  // certificate NUMBER --report FILE: a stored certificate printed again
    History,      // history HWID [ch1|ch2]: a unit's checks and drift
    Scan          // scan [--stations LIST] [--rates LIST]: every module on a bus
};

struct Invocation {
    Command command = Command::None;
    std::vector<std::string> args;  // after the command

    std::string port;  // -p: COMn, n or a device path; empty: the remembered or only port
    std::optional<std::int32_t> rate;
    std::optional<Parity> parity;
    std::optional<int> stopBits;
    int station = 0;
    int timeoutMs = 0;  // 0: from the line rate
    int gapMs = 0;      // 0: from the line rate
    int retries = 2;
    bool retriesGiven = false;  // detect tries once per setting unless told otherwise
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;  // --version: the version, and nothing else

    std::string portList;   // detect --ports
    bool thorough = false;  // detect --thorough

    std::string record;  // diff, apply, check, loop --record FILE.csv
    std::string report;  // diff, apply, check, loop --report FILE.html|FILE.pdf|FILE.json
    std::vector<std::string> moreReports;  // further --report files, one of each kind in all
    bool each = false;                     // apply --each: one unit after another
    bool dryRun = false;                   // apply --dry-run
    bool lineSettings = false;             // diff, apply --line-settings
    bool partial = false;               // diff, apply --partial: a profile may leave settings out
    int intervalMs = 1000;              // watch --interval
    bool intervalGiven = false;         // so that --interval is refused outside watch
    std::string csv;                    // watch --csv
    std::optional<double> settleDelta;  // watch --settle DELTA:TIME
    int settleMs = 0;
    long count = 0;      // watch --count; 0: until Ctrl+C
    std::string output;  // plot -o

    std::string points;               // check --at 0,100,200
    std::optional<double> tolerance;  // check --tolerance (degrees C); loop --tolerance (in unit)
    bool adjust = false;              // check --adjust
    int samples = 0;                  // check --samples; 0: the default
    std::optional<double> maxDeviation;  // check --max-deviation (degrees C); none: the default
    bool keepAdjustment = false;         // check --keep-adjustment
    std::vector<int> loopRaw;            // loop --raw; empty: from the output mode
    std::vector<double> loopExpect;      // loop --expect; empty: from the output mode
    std::string unit;                    // loop --unit: mA or V

    // The certificate's sign-off (diff, apply, check, loop).
    std::string operatorName;            // --operator; empty: the login name
    std::string reference;               // --reference: the reference instrument
    std::string referenceDue;            // --reference-due YYYY-MM-DD
    std::optional<double> ambient;       // --ambient, degrees C
    bool allowOverdueReference = false;  // --allow-overdue-reference
    std::string referenceCertificate;    // --reference-certificate: its calibration certificate
    std::string approver;                // --approver: the authorised signatory
    std::string customer;                // --customer
    std::string lab;                     // --lab FILE: the laboratory's settings
    std::optional<UncertaintyTerm> referenceUncertainty;  // --reference-uncertainty U[@k]
    std::optional<UncertaintyTerm> uncertaintyExtra;      // --uncertainty-extra U[@k|@rect]
    std::string decision;             // --decision simple|guarded (check, loop); empty: simple
    std::string channels;             // --channels ch1|ch2|both (diff, apply, check); empty: both
    std::vector<int> stations;        // scan --stations 1-8,12; empty: 1..247
    std::vector<std::int32_t> rates;  // scan --rates 9600,19200; empty: -b's

    // The records store (every command that writes to a module or reads the records).
    std::string
        store;  // --store sqlite:PATH|postgresql://...; empty: setting, environment, default
    std::string bench;           // --bench NAME; empty: the setting, else the host name
    std::string serial;          // --serial: the unit's serial number (check, loop, diff, apply)
    std::string assetTag;        // --asset-tag: the unit's asset tag (check, loop, diff, apply)
    std::string hardwareFilter;  // records --unit HWID
    std::string since;           // records --since YYYY-MM-DD
    std::string kind;            // records --kind check|loop|apply|diff
    std::string plot;            // history --plot FILE.png

    // Every --report file in the order given.
    std::vector<std::string> reports() const {
        std::vector<std::string> all;
        if (!report.empty())
            all.push_back(report);
        all.insert(all.end(), moreReports.begin(), moreReports.end());
        return all;
    }

    LineSettings line() const {
        return {rate.value_or(9600), parity.value_or(Parity::None), stopBits.value_or(1)};
    }
};

struct ParseOutcome {
    Invocation invocation;
    std::string error;  // bad usage, one line naming the option and what it takes
};

// args without the program name.
ParseOutcome ParseCommandLine(std::span<const std::string_view> args);

// "0.05", "0.05@2", "0.02@rect" -> the term; nullopt when it does not read (a value 0..100).
std::optional<UncertaintyTerm> ParseUncertaintyTerm(std::string_view text);

// "1-8,12" -> the station addresses 1..247 in order, each once; empty with error set when a
// piece does not read.
std::vector<int> ParseStationList(std::string_view list, std::string& error);

// Line rates a port can be given with -b (the module's own list).
bool IsModuleRate(std::int32_t rate);

// "1-4,7,/dev/ttyUSB0" -> the port names in order, duplicates dropped; empty with error set when
// a piece does not read.
std::vector<std::string> ParsePortList(std::string_view list, std::string& error);

// "00 03 00 28 00 01", "000300280001" or "00:03:00:28:00:01" -> bytes; empty with error set
// otherwise. At least station and function, at most 254 bytes (the CRC makes 256).
std::vector<std::uint8_t> ParseHexRequest(std::string_view text, std::string& error);

// "COM3", "com3" or "3" -> 3; 0 for anything else (a device path).
int PortNumberOf(std::string_view name);

std::string ToolHelp();
std::string CommandHelp(Command command);
std::string_view CommandName(Command command);

}  // namespace qx71
