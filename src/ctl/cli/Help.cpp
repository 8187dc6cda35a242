// The texts of --help: the tool's, and one per command.
#include "ctl/cli/CommandLine.h"
#include "module/Parameters.h"

namespace qx71 {

namespace {

// ToolHelp() prints this block directly and CommandHelp() gets it through Options(), so an edit
// shows in both. Descriptions start at column 25, counted from 0, as in kStoreOptions, the --json
// lines and the command table of ToolHelp(). The --gap default takes the larger of two values: at
// 10 bits a character, 3.5 characters are 35 bits, about 3.6 ms at 9600 bit/s, so the 20 ms floor
// holds; at 1200 bit/s they take about 29 ms and the character time decides.
constexpr std::string_view kLineOptions =
    "Options (the same for every command):\n"
    "  -p, --port COMn|PATH   the port: a number as the window shows it (COM3, or 3) or a device\n"
    "                         path; default: the port the window remembers, else the only usable\n"
    "                         one\n"
    "  -b, --rate N           line rate in bit/s (default 9600): 300 600 1200 2400 4800 9600\n"
    "                         19200 38400 43000 56000 57600 115200\n"
    "      --parity P         none, odd or even (default none)\n"
    "      --stop N           stop bits, 1 or 2 (default 1)\n"
    "  -a, --station N        station address 0..247 (default 0, which the module always answers;\n"
    "                         a run on station 0 waits out its last request's timeout, to hear\n"
    "                         whether another device answers too)\n"
    "      --timeout TIME     wait this long for a reply (default: the time the request and its\n"
    "                         reply take on the line, plus 100 ms)\n"
    "      --gap TIME         silence that ends a reply cut short (default: 3.5 characters, at\n"
    "                         least 20 ms)\n"
    "      --retries N        tries after a timeout or a damaged reply (default 2)\n"
    "  -v, --verbose          every frame in hex with a millisecond time stamp on standard error\n"
    "  -h, --help             this help; qx71ctl COMMAND --help for one command\n";

// Ends the text of Options() and also stands in ToolHelp(). The bare-number rule covers --timeout
// and --gap: --timeout 250 means 250 ms. The watch text says that --interval and --settle refuse a
// number without a unit, so the two passages have to stay in step when the rule for units changes.
constexpr std::string_view kTimes =
    "A TIME is a number with its unit: 250ms, 2s, 1.5min, 1h (for --timeout and --gap a bare\n"
    "number is milliseconds).\n";

// The line options, with --json for the commands that write it.
std::string Options(bool json) {
    // The constants are string_views and the + chain works on std::string, hence the explicit
    // conversions. With json false the middle piece is an empty literal, so the note on times
    // follows the --help line directly. The parentheses are needed because + binds tighter than ?:
    // and would otherwise take json as its operand.
    return std::string(kLineOptions) +
           (json ? "      --json             one JSON document on standard output\n" : "") +
           std::string(kTimes);
}

// Printed by ToolHelp() alone. Several texts in CommandHelp() restate statuses in their own words
// (check and loop give a whole list; save, scan, detect and history name single ones), so
// renumbering a status means editing those as well. 130 follows the shell convention of 128 plus
// the signal number, 2 for SIGINT.
constexpr std::string_view kExitCodes =
    "Exit status: 0 success, 1 a read-back differs from what was written, a unit FAILs its\n"
    "profile (diff, apply) or the module holds a value no profile can hold (save), 2 bad usage or\n"
    "a value refused before sending, 3 no reply or no module found, 4 the port cannot be opened\n"
    "or failed, 5 the module refused the request (Modbus exception), 6 the records store cannot\n"
    "be opened (nothing was sent) or failed during the run, 130 stopped by Ctrl+C or a\n"
    "signal (after the line fell quiet, so that the next run does not take this one's replies).\n";

// Printed by ToolHelp() alone, between the store options and the exit statuses. The path and the
// order of the columns are spelled out here as plain text and not taken from the code that writes
// the log, so moving the log or adding a column needs an edit here too.
constexpr std::string_view kAuditLog =
    "Every write (set, debug, raw writes, apply) adds a tab-separated line to the audit log in\n"
    "$XDG_STATE_HOME/qx71tool/audit.log (default ~/.local/state/qx71tool/audit.log): time, user,\n"
    "host, port, station, parameter, old and new value, and the module's answer.\n";

// Shared by the texts of diff, apply, check and loop; wording that fits just one of them belongs
// in that command's own part. Descriptions start at column 22 here, not 25. The entry of
// --reference-due ends in "unless" and the entry of --allow-overdue-reference finishes the
// sentence, so these two must stay next to each other in this order.
constexpr std::string_view kCertificateOptions =
    "Certificates (--report) and records (--record) carry the sign-off:\n"
    "  --report FILE.html|FILE.pdf|FILE.json\n"
    "                      a certificate per run (apply: per unit) for the laboratory\n"
    "                      to issue: the lab, the unit, the reference and its\n"
    "                      traceability, the method, every point as found and as left\n"
    "                      with error, uncertainty, tolerance and verdict, the decision\n"
    "                      rule, a budget annex and lines to sign; in a PDF each page\n"
    "                      carries its number and page x of y. Give it once for each\n"
    "                      kind: .json holds the same fields for programs. A report\n"
    "                      keeps the certificates already in it\n"
    "  --lab FILE          the laboratory's settings (default: lab = FILE in\n"
    "                      qx71ctl.conf): name, address, accreditation, whether the\n"
    "                      reference's calibration is required, the reading's step\n"
    "  --operator NAME     who did the work (default: the login name)\n"
    "  --approver NAME     the authorised signatory\n"
    "  --customer TEXT     whose unit it is; --serial, --asset(-tag) name the unit\n"
    "  --reference TEXT    the reference instrument, e.g. \"calibrator TC-7 no. 4711\"\n"
    "  --reference-certificate TEXT\n"
    "                      the number of its calibration certificate\n"
    "  --reference-due DATE\n"
    "                      its calibration due date, YYYY-MM-DD; a reference past\n"
    "                      it is refused (exit 2, nothing sent) unless\n"
    "  --allow-overdue-reference\n"
    "                      is given: then the certificate and standard error say\n"
    "                      that it is overdue\n"
    "  --ambient T         the ambient temperature in degrees C\n"
    "A certificate's number is HWID-YYYYMMDD-NNN, given out by the records store.\n";

// Shared by check and loop, which print it ahead of the certificate options. With a tolerance of
// 0.5 and U of 0.2, guarded passes an error up to 0.3, fails one beyond 0.7 and calls anything
// between conditional; simple passes up to 0.5 and states the ratio 2.5. Guarded needs U to place
// its two limits, which is why it asks for --reference-uncertainty.
constexpr std::string_view kUncertaintyOptions =
    "Uncertainty and the decision rule (check, loop):\n"
    "  --reference-uncertainty U[@k]\n"
    "                      the reference's expanded uncertainty from its certificate\n"
    "                      (k = 2 when not given; U@rect: a half-width); without it no\n"
    "                      uncertainty is stated\n"
    "  --uncertainty-extra U[@k|@rect]\n"
    "                      a term the laboratory adds (bath uniformity, cold junction)\n"
    "  --decision simple|guarded\n"
    "                      simple (default): PASS within the tolerance, with the\n"
    "                      ratio of tolerance to U stated; guarded: PASS within the\n"
    "                      tolerance less U, FAIL beyond it plus U, conditional between\n"
    "                      (needs --reference-uncertainty)\n";

// Shown by ToolHelp() and by records, certificate and history. The sources of --store are listed
// in order of precedence: the option, then $QX71_STORE, then the store line in qx71ctl.conf, then
// the sqlite default. With both the variable and the file set, the text promises the variable's
// store. --bench has no variable: option, file, host name.
constexpr std::string_view kStoreOptions =
    "Records: every run of check, loop, diff and apply, its points and certificate, and every\n"
    "write to a module are kept in the records store before they are claimed.\n"
    "      --store URL        sqlite:PATH (one file on this bench) or\n"
    "                         postgresql://[user@]host[:port]/database (a lab's server); default:\n"
    "                         $QX71_STORE, else \"store = URL\" in\n"
    "                         $XDG_CONFIG_HOME/qx71tool/qx71ctl.conf, else\n"
    "                         sqlite:$XDG_DATA_HOME/qx71tool/records.db\n"
    "      --bench NAME       the bench on every row (default: \"bench = NAME\" in the same\n"
    "                         file, else the host name)\n"
    "A store that cannot be opened is exit 6 with nothing sent.\n";

// Builds the name table of the read text (false: every parameter) and of the set text (true:
// writable ones with the values they take). It is made from Parameters() on each call, so a
// parameter added to that table appears in both texts without an edit here, in the table's own
// order.
std::string ParameterList(bool writableOnly) {
    std::string out;
    for (const Parameter& p : Parameters()) {
        // For the set text a read-only parameter is left out altogether. That is why the "
        // (read-only)" mark below can appear only in the list for read.
        if (writableOnly && !p.writable)
            continue;
        std::string line = "  " + std::string(p.name);
        // resize() pads with spaces so that the descriptions line up at column 18: "  ch1" has 5
        // characters and gets 13 spaces. It also cuts whatever goes past 18, and the two leading
        // spaces count, so a name needs to stay within 15 characters to be shown whole with a
        // space after it.
        line.resize(18, ' ');
        line += std::string(p.description);
        // Three outcomes: a read-only parameter gets the mark, a writable one in the set list gets
        // its accepted values, and a writable one in the read list gets nothing more.
        // AcceptedValues() is therefore asked about writable parameters only.
        if (!p.writable)
            line += " (read-only)";
        else if (writableOnly)
            line += ": " + AcceptedValues(p);
        // Each entry carries its own newline, so the result ends in one and the callers add a
        // single "\n" to get the blank line before the options. An empty table would give an empty
        // string.
        out += line + "\n";
    }
    return out;
}

}  // namespace

// The text for the tool as a whole, and also what CommandHelp() falls back on. It gathers the
// shared blocks that the command texts use piecemeal, adding the audit log and exit status blocks
// that no command text includes.
std::string ToolHelp() {
    // Adjacent literals are joined by the compiler before any + is applied, so the whole command
    // table is one literal. The first + then needs a std::string on its right, since two literals
    // cannot be added; from there on the left side is a std::string and plain literals may follow.
    // The --json entry is written out here instead of coming from Options(), because it names the
    // commands it applies to.
    return "Usage: qx71ctl [options] COMMAND [args]\n"
           "Reads and sets the QX71 temperature transmitter over Modbus RTU.\n\n"
           "Commands:\n"
           "  ports                  the ports the tool knows and whether each can be used now\n"
           "  detect                 find the module on ports 1-16 at every line setting\n"
           "  scan                   find every module on one line at its station address\n"
           "  read [NAME...]         read every parameter, or the ones named\n"
           "  set NAME=VALUE...      write, then read back and compare\n"
           "  debug on|off           enter or leave the module's debug mode\n"
           "  raw HEX                send one request (CRC added) and show the reply in hex\n"
           "  save FILE              write the module's settings to a profile\n"
           "  diff FILE              compare the module with a profile\n"
           "  apply FILE             write what differs from a profile, read back, record\n"
           "  watch                  log the temperatures at a fixed interval\n"
           "  plot LOG.csv -o PNG    draw a chart of a watch log\n"
           "  check ch1|ch2          compare a channel with a reference at points, adjust\n"

           "  loop out1|out2         step an output and compare it with a meter's readings\n"
           "  records list|export|import|verify|sync\n"
           "                         the runs, points and writes the records store keeps\n"
           "  certificate NUMBER     print a stored certificate again, marked as a copy\n"
           "  history HWID [ch1|ch2] a unit's checks, its drift per year and when it reaches\n"
           "                         the tolerance\n\n" +
           std::string(kLineOptions) +
           "      --json             one JSON document on standard output (ports, detect, read,\n"
           "                         set, debug, raw, records list and verify, history)\n" +
           "      --version          the version, and nothing else\n" + std::string(kTimes) + "\n" +
           std::string(kStoreOptions) + "\n" + std::string(kAuditLog) + "\n" +
           std::string(kExitCodes);
}

// Puts each command's own text first, then the shared blocks that apply to it, and ends in a
// newline. Some literals end without "\n" and the next one carries on the same printed line, as in
// "none " followed by "answers."; the space at the end of such a piece is what keeps the two words
// apart.
std::string CommandHelp(Command command) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new Command that has no text yet. A value without a case would run on to the last
    // return and give the tool's help.
    switch (command) {
        // Adds no line options, as do plot, records, certificate and history. A new entry in
        // kLineOptions therefore shows up in ToolHelp() and in the commands that call Options(),
        // but not in these five.
        case Command::Ports:
            return "Usage: qx71ctl ports [--json]\n"
                   "Lists every port number the tool knows (COM3 is the same device here and in\n"
                   "the window), its device and description, and whether it can be used now:\n"
                   "free, in use (by another program), no permission, absent.\n";
        // Asking once per address keeps the run short. The default timeout is over 100 ms, so 247
        // silent stations take more than 24.7 s at one rate, and three tries each would treble
        // that. Station 0 is left to the end because several modules answering it together garble
        // the line.
        case Command::Scan:
            return "Usage: qx71ctl [options] scan [--stations LIST] [--rates LIST] [--json]\n"
                   "Finds every module on one line (an RS-485 bus): asks each station address of\n"
                   "LIST (default 1-247; ranges and commas, e.g. 1-8,12) for its hardware number\n"
                   "at each rate of --rates (default -b's, 9600), once each unless --retries is\n"
                   "given, and lists every module found: station, hardware number, sensor type\n"
                   "and line settings, with a progress bar on a terminal. Station 0 is asked at\n"
                   "the end: on a bus every module answers it at once and the replies collide,\n"
                   "which is said, with the advice to address each unit with -a N. Ends with\n"
                   "the link's statistics per station that answered. Exits 3 when none "
                   "answers.\n\n" +
                   Options(true);
        // The port list accepts numbers, ranges and device paths in one argument:
        // 1-4,7,/dev/ttyUSB0 stands for six ports. The default search keeps to 8N1, so a module
        // set to parity or two stop bits is found only with --thorough.
        case Command::Detect:
            return "Usage: qx71ctl detect [--ports LIST] [--thorough] [--json]\n"
                   "Looks for the module on ports 1-16, or on LIST (numbers, ranges and paths:\n"
                   "1-4,7,/dev/ttyUSB0), at every rate the module offers with 8N1; --thorough\n"
                   "also tries odd and even parity and two stop bits. Ports are tried side by\n"
                   "side. Lists every module found: port, device, line settings, station and\n"
                   "hardware number. Exits 3 when none answers.\n\n" +
                   Options(true);
        // The names come from ParameterList(false), so read-only parameters are listed here with
        // their mark. The JSON has two shapes: one flat object for a single module, and with
        // --stations a "units" array plus "stats". A program that reads the output has to know
        // which form it asked for.
        case Command::Read:
            return "Usage: qx71ctl [options] read [--json] [--stations LIST] [NAME...]\n"
                   "Reads every parameter, or the ones named. Temperatures in degrees C with one\n"
                   "decimal; \"error\" is an open sensor. --json prints one object from name to\n"
                   "value, with \"port\" and \"station\". Names are the same in any case (CH2 is "
                   "ch2).\n"
                   "--stations LIST (e.g. 1-8,12) reads each unit of a bus at its own address in\n"
                   "turn; a unit that does not answer is said and the others are read all the\n"
                   "same (exit 3), and the link's statistics per station end the run (--json:\n"
                   "{\"port\", \"units\": [{\"station\", NAME: value...}], \"stats\"}).\n\n"
                   "Names:\n" +
                   ParameterList(false) + "\n" + Options(true);
        // ParameterList(true) supplies the names with their accepted values, the same values the
        // text says are checked before sending. The new line settings matter for the read-back:
        // after station=5 is written to a module at station 1, the old address no longer reaches
        // it, so the comparison has to go to 5 and later runs need -a 5.
        case Command::Set:
            return "Usage: qx71ctl [options] set [--json] NAME=VALUE...\n"
                   "Writes each value, reads it back and compares (exit 1 when it differs). A\n"
                   "value out of range or not in the list is refused before anything is sent.\n"
                   "After station, rate, parity or stop_bits the module is asked again at its new\n"
                   "settings, and the options to use from then on are printed.\n\nWritable:\n" +
                   ParameterList(true) + "\n" + Options(true);
        // The reset is worth its place in the text because it moves the module on the line. One at
        // 19200 bit/s and station 7, put into debug mode within 2 s of power-on, afterwards
        // answers at 9600 8N1 and station 1, and the options used before no longer reach it.
        case Command::Debug:
            return "Usage: qx71ctl [options] debug [--json] on|off\n"
                   "Enters or leaves the module's debug mode. Entered within 2 s of power-on, it\n"
                   "also resets the module to 9600 8N1, station 1.\n\n" +
                   Options(true);
        // The example is a Modbus request without its CRC: station 00, function 03 (read holding
        // registers), start address 0028 hex, count 0001. The user must not type the two CRC
        // bytes, since the tool adds them itself.
        case Command::Raw:
            return "Usage: qx71ctl [options] raw [--json] HEX\n"
                   "Sends one request given as hex bytes (station, function, data; the CRC is\n"
                   "added) and prints the reply in hex, e.g. qx71ctl -p COM3 raw 00 03 00 28 00 "
                   "01\n\n" +
                   Options(true);
        // The four line settings are saved as comments because one profile is meant for many
        // units. If it carried the station as a live setting, two units on one bus could end up at
        // the same address and answer over each other. The passage on replacing FILE last means
        // that a failed save leaves the earlier profile in place.
        case Command::Save:
            return "Usage: qx71ctl [options] save FILE\n"
                   "Reads the hardware number and every writable setting and writes a profile:\n"
                   "one name = value a line, in the names and value texts of read, under a\n"
                   "comment with the date, port, station and hardware number. station, rate,\n"
                   "parity and stop_bits differ from unit to unit and are written as comments.\n"
                   "Every value the module holds is written so that apply can write it back;\n"
                   "when the module holds one a profile cannot carry (a sensor code without a\n"
                   "name), save exits 1 and FILE is left as it was. FILE is replaced only once\n"
                   "the new profile is on the disk. Edit the file with any text editor.\n\n" +
                   Options(false);
        // Refers to apply for the meaning of its shared options instead of repeating them, so a
        // change to --line-settings, --partial, --channels, --record or --report in the apply text
        // changes what is said for diff as well.
        case Command::Diff:
            return "Usage: qx71ctl [options] diff FILE [--record FILE.csv] [--report FILE.html]\n"
                   "        [--line-settings] [--partial] [--channels ch1|ch2|both]\n"
                   "        [--operator NAME] [--reference TEXT] [--reference-due DATE]\n"
                   "        [--ambient T]\n"
                   "Compares the module with a profile and prints a table: parameter, in file, on\n"
                   "module, equal or different. Exits 1 when anything differs or a channel in use\n"
                   "or module_temp reads \"error\" (an open sensor). A profile with an unknown\n"
                   "name, a bad value or a read-only parameter, or one that leaves a setting out,\n"
                   "is refused before anything is sent. --line-settings, --partial, --channels,\n"
                   "--record and --report as for apply.\n\n" +
                   std::string(kCertificateOptions) + "\n" + Options(false);
        // Three reads frame the writes: as found, the read-back of each setting, and as left. The
        // last one is needed because a read-back proves just the setting it follows. If writing a
        // second setting resets the first, both read-backs can match and only the as-left pass
        // shows the change, which the text calls a FAIL.
        case Command::Apply:
            // A channel in use that reads "error" fails the unit, and both are in use by default.
            // A unit with a sensor on ch1 alone therefore needs --channels ch1 or the line
            // channels = ch1 in the profile, and the option is followed when both are given. As
            // save writes no such line, it has to be added to the profile by hand.
            return "Usage: qx71ctl [options] apply FILE [--dry-run] [--record FILE.csv]\n"
                   "        [--report FILE.html|FILE.pdf] [--each] [--line-settings] [--partial]\n"
                   "        [--channels ch1|ch2|both] [--operator NAME] [--reference TEXT]\n"
                   "        [--reference-due DATE] [--ambient T]\n"
                   "Reads the hardware number, then every parameter (as found), writes only those\n"
                   "that differ from the profile, reads each back, then reads everything again\n"
                   "(as left). PASS means: every write was taken; as left, every setting the\n"
                   "profile names holds the profile's value (so a write that resets another\n"
                   "setting is a FAIL naming it); the same hardware number answered throughout;\n"
                   "and module_temp and each channel in use read a temperature, not \"error\". A\n"
                   "write the module refuses or that does not read back stops the run with exit\n"
                   "status 1, naming the parameter and what the module holds now; a line that\n"
                   "fails stops it with 3 (no valid reply) or 4 (port failed). Ctrl+C, SIGTERM or\n"
                   "a closed terminal let the unit finish and its row be written first.\n"
                   "A profile must name every writable setting (what save writes), station,\n"
                   "rate, parity and stop_bits aside: those count only with --line-settings.\n"
                   "  --partial           accept a profile that leaves settings out: only what it\n"
                   "                      names is compared, and the record and certificate list\n"
                   "                      the rest as not in the profile\n"
                   "  --channels ch1|ch2|both\n"
                   "                      the channels in use (default both): a channel not in\n"
                   "                      use may read \"error\" (no sensor wired) and the unit\n"
                   "                      still passes; the certificate says \"not in use\" with\n"
                   "                      what it read. A profile line channels = ch1 says the\n"
                   "                      same for every unit; --channels, when given, is\n"
                   "                      followed instead of it (a note says so). save writes\n"
                   "                      no channels line\n"
                   "  --dry-run           show what would be written, write nothing\n"
                   "  --record FILE.csv   append one row per unit: time, port, device, station,\n"
                   "                      hardware number, the certificate's number and sign-off,\n"
                   "                      profile, each setting as found and as left, the\n"
                   "                      temperatures at the end, PASS or FAIL and why\n"
                   "  --report FILE       a one-page certificate per unit, PASS or FAIL; a later\n"
                   "                      run adds its pages after those already in an HTML\n"
                   "                      FILE, so one report keeps every unit written to it\n"
                   "  --each              a batch: after each unit, wait until it is disconnected\n"
                   "                      or a unit with another hardware number answers; Ctrl+C\n"
                   "                      ends it with a summary\n"
                   "  --line-settings     also apply station, rate, parity and stop_bits (kept as\n"
                   "                      comments in a profile, never applied otherwise); the\n"
                   "                      profile must then name them too\n"
                   "Profiles, records, reports and logs must be regular files: a pipe or a device\n"
                   "is refused at once.\n\n" +
                   std::string(kCertificateOptions) + "\n" + Options(false);
        // The advice about station 0 follows from the timeout default in kLineOptions: line time
        // plus 100 ms is waited out in each sample, so the shortest interval of 100ms cannot be
        // kept there. With -a N that wait falls away. The repeated header line described here is
        // one of the marks by which the plot text says it tells two runs apart.
        case Command::Watch:
            return "Usage: qx71ctl [options] watch [--interval TIME] [--csv FILE]\n"
                   "        [--settle DELTA:TIME] [--count N]\n"
                   "Reads ch1, ch2 and module_temp at a fixed interval (default 1s, at least\n"
                   "100ms; the times do not drift) and prints one line per sample. --csv writes\n"
                   "each sample to FILE as it comes; a run that adds to an existing log begins\n"
                   "with the header line again, so that plot keeps the runs apart. A device\n"
                   "that stops answering is reported once and tried every second; the missed\n"
                   "samples stay in the file as empty rows at their due times. --settle reports\n"
                   "when a channel has stayed within +-DELTA degrees C for TIME (e.g. 0.2:30s).\n"
                   "Ctrl+C or --count ends it with a summary per channel: samples, missed, min,\n"
                   "max, mean. The TIMEs of --interval and --settle need their unit (500ms, 2s,\n"
                   "1.5min): a bare number is refused. On station 0 each sample also waits out\n"
                   "its last request's timeout (see -a): give -a N for intervals under 250ms.\n\n" +
                   Options(false);
        // Works on a log file and draws an image, so neither line options nor --json are added.
        // The breaks it lists match what watch leaves in the file: empty rows for missed samples,
        // and a fresh header line where a later run was added.
        case Command::Plot:
            return "Usage: qx71ctl plot LOG.csv -o CHART.png\n"
                   "Draws the temperatures of a watch log over time as a PNG image: one line per\n"
                   "channel, degrees C against clock time, with a legend. Missed samples are "
                   "gaps,\n"
                   "and so is the break between two runs added to one log (a repeated header\n"
                   "line, a time going backwards, or a pause far longer than the interval).\n"
                   "Needs no display.\n";
        // One offset moves all points alike, so at best it turns a spread S of errors into plus or
        // minus S/2. With a tolerance of 0.5, errors of -0.6 and +0.6 spread over 1.2; centred as
        // they are, they still fail, and no offset can help. That is the reason for the limit of
        // twice the tolerance. Errors of +0.4 and +0.8 spread over 0.4, and taking away their mean
        // of 0.6 leaves -0.2 and +0.2.
        case Command::Check:
            // The time a point may take to settle is 3 times the settle TIME but at least 60 s
            // away from a terminal: the default 5 s gives 15 s, so 60 s holds, while 30 s gives 90
            // s. The reference is asked for after the averaging so that both readings belong to
            // the same moment; asking earlier would let a drifting bath add to the error.
            return "Usage: qx71ctl [options] check ch1|ch2 --at T1,T2,... --tolerance TOL\n"
                   "        [--adjust] [--samples N] [--settle DELTA:TIME] [--record FILE.csv]\n"
                   "        [--report FILE] [--reference-uncertainty U[@k]] [--decision RULE]\n"
                   "        [--channels ch1|ch2|both] [certificate options]\n"
                   "Checks a channel's accuracy against a reference (a calibrator or a bath with\n"
                   "a reference thermometer) at each point of --at, in degrees C. For each point\n"
                   "it asks you to bring the channel there, shows its reading until it is\n"
                   "steady, averages its samples, and then asks for the reference's actual\n"
                   "reading (Enter takes the point itself), so that both are of one moment; when\n"
                   "standard input is not a terminal it reads one reference value per line once\n"
                   "the channel is steady, so that a script or a calibrator driver can run it.\n"
                   "It prints reading, error (reading - reference), its uncertainty U and the\n"
                   "verdict against +-TOL. An open sensor, a channel that does not settle, or a\n"
                   "reference that is not a number (a blank line from a pipe is none) is a FAIL\n"
                   "of the point with the reason.\n"
                   "  --adjust            when as found a point is out of tolerance, write the\n"
                   "                      offset that takes away the mean error (rounded to\n"
                   "                      0.1), read it back, and check every point again as\n"
                   "                      left. An offset beyond -12.8..12.7 is not written:\n"
                   "                      the sensor or the module needs attention. Without\n"
                   "                      --adjust nothing is written. No offset is written\n"
                   "                      when the errors spread over more than twice the\n"
                   "                      tolerance (no one offset can correct them), and one\n"
                   "                      whose as-left check fails is put back as found\n"
                   "  --keep-adjustment   keep an offset whose as-left check failed\n"
                   "  --max-deviation D   a reference more than D degrees C from its point is\n"
                   "                      taken for a typing slip (default 5): asked again on\n"
                   "                      a terminal, a FAIL of the point otherwise\n"
                   "  --samples N         readings averaged per point, 1..100 (default 5)\n"
                   "  --settle DELTA:TIME steady means every reading within +-DELTA degrees C for\n"
                   "                      TIME (default 0.1:5s); a point not steady within 3 x\n"
                   "                      TIME, at least 60s (on a terminal 30min), FAILs as\n"
                   "                      did not settle\n"
                   "  --channels ch1|ch2|both\n"
                   "                      the channels in use, said on the certificate; the\n"
                   "                      channel checked must be one of them\n"
                   "  --record FILE.csv   append one row per point, as found and as left: time,\n"
                   "                      port, device, station, hardware number, the\n"
                   "                      certificate's number and sign-off, sensor, channel,\n"
                   "                      unit, nominal, reference, reading, error, tolerance,\n"
                   "                      verdict, phase, offset before and after, reason\n"
                   "Exit status: 0 every point passes (as left, after --adjust), 1 a point\n"
                   "FAILs (or is conditional under a guard band), 2 bad usage or standard input\n"
                   "ended, 3 no reply, 4 the port failed.\n\n" +
                   std::string(kUncertaintyOptions) + "\n" + std::string(kCertificateOptions) +
                   "\n" + Options(false);
        // The default expected values are a straight line over raw 0..4000. Raw 1000 is a quarter
        // of the range, so 4..20 mA gives 4 + 16/4 = 8 mA, 0..20 mA gives 5 mA and 2..10 V gives 4
        // V. --expect must have as many entries as --raw because the two lists are matched point
        // by point.
        case Command::Loop:
            // The command forces a live output, so the text dwells on putting the value back. The
            // RESTORED or LEFT FORCED row records how that ended, next to the measured points. The
            // lines here are broken into shorter literals than elsewhere; a piece without "\n"
            // continues the printed line, so check the joined text when rewording.
            return "Usage: qx71ctl [options] loop out1|out2 --tolerance T [--raw LIST]\n"
                   "        [--expect LIST] [--unit mA|V] [--record FILE.csv] [--report FILE]\n"
                   "        [--reference-uncertainty U[@k]] [--decision RULE]\n"
                   "        [certificate options]\n"
                   "Checks an analogue output against a meter: reads the output value as "
                   "found,\n"
                   "then for each point forces the output value to the raw value (written "
                   "and\n"
                   "read back), asks for the value the meter shows, and gives the error and "
                   "PASS\n"
                   "or FAIL against +-T. On a terminal each point is asked for with its "
                   "expected\n"
                   "value; otherwise one reading a line is read from standard input "
                   "(\"8.02\" or\n"
                   "\"8.02 mA\"). The output value is always put back as found: after the "
                   "last\n"
                   "point, after a failure, on Ctrl+C, SIGTERM or a closed terminal, and "
                   "when the\n"
                   "line fails, as soon as the module answers again (tried for 30 s; if it "
                   "does\n"
                   "not, the value left and the command that puts it back are printed).\n"
                   "  --tolerance T       the error each point may have, in the unit\n"
                   "  --raw LIST          raw output values 0..4000, e.g. "
                   "0,1000,2000,3000,4000\n"
                   "                      (the default)\n"
                   "  --expect LIST       what the meter should show at each raw value, as "
                   "many\n"
                   "                      as --raw; default: from the output mode the "
                   "module\n"
                   "                      reports, assuming raw 0..4000 spans the whole "
                   "range:\n"
                   "                      0~20MA/0~10V gives 0..20 mA or 0..10 V, "
                   "4~20MA/2~10V\n"
                   "                      4..20 mA or 2..10 V. These are assumptions about "
                   "the\n"
                   "                      module: give --raw and --expect to override them\n"
                   "  --unit mA|V         the meter's unit (default mA)\n"
                   "  --record FILE.csv   append one row per point: time, port, device, "
                   "station,\n"
                   "                      hardware number, the certificate's number and "
                   "sign-off,\n"
                   "                      sensor, output, raw, expected, measured, unit,\n"
                   "                      error, tolerance, PASS or FAIL and why; and a row "
                   "for\n"
                   "                      the output value put back (RESTORED or LEFT "
                   "FORCED)\n"
                   "Exit status: 0 every point passed, 1 a point failed, a read-back "
                   "differed or\n"
                   "the run was stopped, 2 bad usage or a reading that does not read, 3 no "
                   "reply,\n"
                   "4 the port failed, 5 the module refused a write.\n\n" +
                   std::string(kUncertaintyOptions) + "\n" + std::string(kCertificateOptions) +
                   "\n" + Options(false);
        // The hash chain ties each row to those before it, so verify can name the first row that
        // does not fit. Rows cut off at the end leave a shorter chain that is still consistent,
        // which is why the text tells the user to note the head: comparing it with a later one
        // shows the cut.
        case Command::Records:
            return "Usage: qx71ctl records list [--unit HWID] [--since DATE] [--kind KIND]\n"
                   "        [--bench NAME] [--json]\n"
                   "       qx71ctl records export FILE.csv [--unit HWID] [--since DATE]\n"
                   "        [--kind KIND] [--bench NAME]\n"
                   "       qx71ctl records import FILE.csv\n"
                   "       qx71ctl records verify [--json]\n"
                   "       qx71ctl records sync\n"
                   "list: the runs the store keeps, oldest first: start (local time), bench,\n"
                   "kind, unit, operator, verdict (\"unfinished\" when the program stopped before\n"
                   "the run's end) and certificate.\n"
                   "export: one CSV row per point (row \"point\") and per write to a module (row\n"
                   "\"write\") of the runs, each with its run's columns, so that a spreadsheet\n"
                   "filters by the first column; a run with neither has a row \"run\". Times are\n"
                   "UTC as stored, numbers with every digit kept. FILE must not exist yet.\n"
                   "import: a --record file that check or loop wrote (any version), each run\n"
                   "kept as imported from FILE with its verdict worked out from its rows. A run\n"
                   "the store has already (the same certificate, or the same start, unit and\n"
                   "kind) is skipped, so a file can be imported again. A row that does not read\n"
                   "is named by its line, and then nothing of the file is stored.\n"
                   "verify: recomputes the hash chain over every row: \"records intact: N rows,\n"
                   "head HASH\" (note the head to notice a cut tail later), or the first row\n"
                   "changed, removed or inserted, exit status 1.\n"
                   "sync: forwards the rows this bench spooled while the store could not be\n"
                   "reached.\n"
                   "  --unit HWID         the runs of one unit (hardware number)\n"
                   "  --since DATE        the runs started on or after YYYY-MM-DD (local time)\n"
                   "  --kind KIND         check, loop, apply or diff\n"
                   "  --bench NAME        the runs of one bench (import: the bench it is done on)\n"
                   "  --json              list and verify as one JSON document\n\n" +
                   std::string(kStoreOptions);
        // A stored page is printed again instead of being worked out anew, so the copy shows the
        // figures as first issued. Only the line above the heading tells it from the original, and
        // the text says FILE must not exist yet, so a copy does not replace a report.
        case Command::Certificate:
            return "Usage: qx71ctl certificate NUMBER --report FILE.html|FILE.pdf\n"
                   "Prints a certificate the store keeps again, its page as first issued,\n"
                   "marked \"Copy of certificate NUMBER, printed DATE\" above its heading. FILE\n"
                   "must not exist yet. A number the store does not know, or whose page it does\n"
                   "not keep, is exit status 1.\n\n" +
                   std::string(kStoreOptions);
        // Adding adjustments back keeps the drift honest. Say a check finds +0.4 and adjusts to
        // 0.0, and a year later finds +0.3. The bare errors seem to fall by 0.1 a year; with the
        // 0.4 added back they run from 0.4 to 0.7, a drift of +0.3 a year. If that check leaves
        // the unit at +0.3 with a tolerance of 0.5, the remaining 0.2 lasts about 8 months.
        case Command::History:
            return "Usage: qx71ctl history HWID [ch1|ch2] [--json] [--plot FILE.png]\n"
                   "Every check of the unit (loop, apply and diff runs are no part of it): per\n"
                   "channel and point the date with the error as found and as left, the drift\n"
                   "per year (least squares over the as-found errors against time, each\n"
                   "adjustment added back so that it is not taken for drift) and the date the\n"
                   "trend, from where the last check left the unit, reaches the tolerance of the\n"
                   "latest check; or \"not within 10 years\", \"moving away\" (the error\n"
                   "shrinks), \"the trend passed\" (it is beyond already). A unit checked once\n"
                   "has no drift yet; one never checked is exit status 1.\n"
                   "  --plot FILE.png     the errors over time in the tolerance band: as found,\n"
                   "                      and as left where a check adjusted\n\n" +
                   std::string(kStoreOptions);
        // None stands for no command given, so it has no text of its own. It is listed so that the
        // switch names it explicitly, and the break leads to the return below.
        case Command::None:
            break;
    }
    return ToolHelp();
}

}  // namespace qx71
