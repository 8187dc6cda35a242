// qx71ctl's command line: options mean the same wherever they stand, and every mistake is one
// line that names the option and what it takes.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "ctl/cli/CommandLine.h"
#include "module/Parameters.h"

using namespace qx71;

namespace {

// The arguments are views, not copies. The tests pass literals, whose text lives for the whole
// program, so the views stay valid for as long as a result is looked at.
ParseOutcome Parse(std::vector<std::string_view> args) {
    return ParseCommandLine(args);
}

TEST(CommandLine, OptionsBeforeAndAfterTheCommandInEveryForm) {
    // Four ways of writing an option are mixed here: a value as the next argument (-p COM3), a
    // value joined to the short letter (-b19200), a value after an equals sign (--parity=even),
    // and a bare flag (--json). Options stand on both sides of "read ch1", so the parser may not
    // stop looking for them once it has met the command.
    const ParseOutcome a =
        Parse({"-p", "COM3", "-b19200", "--parity=even", "--stop", "2", "-a", "7", "read", "ch1",
               "--json", "-v", "--timeout=250", "--gap", "30", "--retries", "0"});
    // The comparison with an empty string makes a failure print the parser's own message. ASSERT
    // ends the test there, because the fields below mean little after a refused command line.
    ASSERT_EQ(a.error, "");
    const Invocation& i = a.invocation;
    EXPECT_EQ(i.command, Command::Read);
    EXPECT_EQ(i.args, std::vector<std::string>{"ch1"});
    EXPECT_EQ(i.port, "COM3");
    // line() puts -b, --parity and --stop together in one LineSettings, so a single comparison
    // covers all three.
    EXPECT_EQ(i.line(), (LineSettings{19200, Parity::Even, 2}));
    EXPECT_EQ(i.station, 7);
    EXPECT_TRUE(i.json && i.verbose);
    EXPECT_EQ(i.timeoutMs, 250);
    EXPECT_EQ(i.gapMs, 30);
    EXPECT_EQ(i.retries, 0);
    // A retry count of 0 is a real choice, and the default of 2 could also be typed by hand. The
    // number alone therefore can't tell whether --retries was given, which is why a separate flag
    // is checked.
    EXPECT_TRUE(i.retriesGiven);

    // None of the line, station or retry options is given here, so what follows are the defaults:
    // LineSettings as constructed, station 0, and 2 retries with retriesGiven still false.
    const ParseOutcome d = Parse({"detect", "--ports", "1-4,7", "--thorough"});
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.invocation.line(), LineSettings{});
    EXPECT_EQ(d.invocation.station, 0);
    EXPECT_EQ(d.invocation.retries, 2);
    EXPECT_FALSE(d.invocation.retriesGiven);
}

TEST(CommandLine, NegativeValuesAfterTheEqualsSignAreValuesNotOptions) {
    // The minus sign stands inside an argument that begins with a letter, so both arguments stay
    // with the command as NAME=VALUE pairs. Were either taken for an option, the error would not
    // be empty or the count would not be 2.
    const ParseOutcome s = Parse({"set", "offset1=-1.5", "out1_lower=-20"});
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.invocation.args.size(), 2u);
}

TEST(CommandLine, CheckTakesItsPointsToleranceAndTheWatchSettleForm) {
    // --settle carries two values in one argument, split at the colon: "0.2:30s" gives a delta of
    // 0.2 and a time of 30 * 1000 = 30000 ms.
    const ParseOutcome o = Parse({"check", "ch2", "--at", "0,100", "--tolerance=0.25", "--adjust",
                                  "--samples", "7", "--settle", "0.2:30s", "--record", "c.csv"});
    ASSERT_EQ(o.error, "");
    const Invocation& inv = o.invocation;
    EXPECT_EQ(inv.command, Command::Check);
    EXPECT_EQ(inv.args, std::vector<std::string>{"ch2"});
    // The list of points is kept as the text that was typed, not as numbers; ParsePoints is what
    // turns such a list into degrees.
    EXPECT_EQ(inv.points, "0,100");
    EXPECT_EQ(inv.tolerance, 0.25);
    EXPECT_TRUE(inv.adjust);
    EXPECT_EQ(inv.samples, 7);
    // Exact equality is right for a parsed 0.2, although binary can't hold it exactly: the text
    // and the literal round to the same nearest double. No arithmetic lies between them to add a
    // residue.
    EXPECT_EQ(inv.settleDelta, 0.2);
    EXPECT_EQ(inv.settleMs, 30000);
    EXPECT_EQ(inv.record, "c.csv");
}

TEST(CommandLine, TheCertificatesSignOffBelongsToTheCommandsThatCertify) {
    // The values are picked to be awkward: a name with a space and a letter outside ASCII, a
    // reference with a space and a '#', and a leap day, valid because 2028 is divisible by 4. The
    // -5.5 is an argument of its own that begins with a dash, yet it must be read as the value of
    // --ambient and not as an option.
    const ParseOutcome o =
        Parse({"check", "ch1", "--at", "0", "--tolerance", "0.5", "--report", "c.pdf", "--operator",
               "Jörg Ek", "--reference=TC-7 #4711", "--reference-due", "2028-02-29", "--ambient",
               "-5.5", "--allow-overdue-reference"});
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.invocation.report, "c.pdf");
    EXPECT_EQ(o.invocation.operatorName, "Jörg Ek");
    EXPECT_EQ(o.invocation.reference, "TC-7 #4711");
    EXPECT_EQ(o.invocation.referenceDue, "2028-02-29");
    EXPECT_EQ(o.invocation.ambient, -5.5);
    EXPECT_TRUE(o.invocation.allowOverdueReference);
    // The sign-off options are put straight after the command, ahead of its own argument, so these
    // lines also show that an operand may follow options.
    for (const char* command : {"diff", "apply", "loop"}) {
        SCOPED_TRACE(command);
        std::vector<std::string_view> args = {command, "--operator", "ann", "--report", "r.html"};
        // The string_view makes this a comparison of text; two const char* would be compared by
        // address. loop needs an output and a tolerance, where diff and apply take a file name.
        if (std::string_view(command) == "loop")
            args.insert(args.end(), {"out1", "--tolerance", "0.05"});
        else
            args.push_back("p.qx71");
        EXPECT_EQ(ParseCommandLine(args).error, "");
    }
}

// What a laboratory adds: one report of each kind, the reference's uncertainty as its certificate
// states it, and the rule.
TEST(CommandLine, ALaboratorysOptionsTakeTheFormsItsCertificatesUse) {
    // --report may be repeated as long as the kinds differ, here pdf, json and html. Two of one
    // kind are refused, as the a.pdf and b.PDF row among the mistakes shows.
    const ParseOutcome o = Parse({"check",
                                  "ch1",
                                  "--at",
                                  "0",
                                  "--tolerance",
                                  "0.5",
                                  "--report",
                                  "c.pdf",
                                  "--report",
                                  "c.json",
                                  "--report",
                                  "c.html",
                                  "--reference-uncertainty",
                                  "0.05",
                                  "--uncertainty-extra",
                                  "0.02@rect",
                                  "--decision",
                                  "guarded",
                                  "--reference-certificate",
                                  "C-1",
                                  "--approver",
                                  "Q",
                                  "--customer",
                                  "ACME",
                                  "--asset",
                                  "A-7",
                                  "--lab",
                                  "lab.conf",
                                  "--channels",
                                  "ch1"});
    ASSERT_EQ(o.error, "");
    const Invocation& inv = o.invocation;
    // reports() gives the names back in the order they were typed.
    EXPECT_EQ(inv.reports(), (std::vector<std::string>{"c.pdf", "c.json", "c.html"}));
    // Both terms are dereferenced in the next lines, so the test has to end here if either is
    // empty.
    ASSERT_TRUE(inv.referenceUncertainty && inv.uncertaintyExtra);
    // A bare number is taken as an expanded uncertainty at k = 2, so its standard uncertainty is
    // 0.05 / 2 = 0.025.
    EXPECT_DOUBLE_EQ(inv.referenceUncertainty->standard(), 0.025);
    // "@rect" marks the half-width of a rectangular distribution, which is divided by the square
    // root of 3: 0.02 / 1.732 is about 0.0115.
    EXPECT_DOUBLE_EQ(inv.uncertaintyExtra->standard(), 0.02 / std::sqrt(3.0));
    // The guarded rule is accepted here because --reference-uncertainty came with it; without an
    // uncertainty the same choice is refused.
    EXPECT_EQ(inv.decision, "guarded");
    EXPECT_EQ(inv.assetTag, "A-7");
    EXPECT_EQ(inv.channels, "ch1");
    // A number after the '@' is the coverage factor and replaces the 2 of the bare form: "0.1@3"
    // gives 0.1 / 3, about 0.0333.
    const auto k3 = ParseUncertaintyTerm("0.1@3");
    ASSERT_TRUE(k3);
    EXPECT_NEAR(k3->standard(), 0.1 / 3, 1e-15);
}

TEST(CommandLine, StationListsTakeAddressesAndRangesEachOnce) {
    // Addresses run from 1 to 247, so 0 and 248 are refused, as are a range that runs backwards
    // and an empty item between commas. The order typed is kept and a repeat is dropped where it
    // comes up again: "5,1-2,2" gives 5, 1, 2.
    const struct {
        const char* list;
        std::vector<int> stations;  // empty: refused
    } cases[] = {
        {"1-3", {1, 2, 3}},
        {"17", {17}},
        {"5,1-2,2", {5, 1, 2}},
        {"246-247", {246, 247}},
        {"0", {}},
        {"248", {}},
        {"3-1", {}},
        {"1,,2", {}},
        {"a-b", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // A new string for each case, since an empty error is what tells success from refusal
        // below and text left from an earlier case would blur that.
        std::string error;
        EXPECT_EQ(ParseStationList(c.list, error), c.stations) << c.list;
        // The two results must agree: a refused list comes back empty with an error set, an
        // accepted one has stations and no error.
        EXPECT_EQ(error.empty(), !c.stations.empty()) << c.list;
    }
    std::string error;
    // The widest range allowed, both ends included: 247 - 1 + 1 = 247 stations.
    EXPECT_EQ(ParseStationList("1-247", error).size(), 247u);
    // Rates follow the same rule as stations: the second 9600 is dropped and the order of first
    // mention stays.
    EXPECT_EQ(Parse({"scan", "--rates", "9600,19200,9600"}).invocation.rates,
              (std::vector<std::int32_t>{9600, 19200}));
    // A well-formed list is still refused when the command doesn't take it. "1-2" is a good
    // station list, but set has no use for --stations.
    EXPECT_NE(Parse({"set", "--stations", "1-2", "offset1=1"})
                  .error.find("--stations belongs to scan and read"),
              std::string::npos);
    EXPECT_NE(Parse({"read", "--rates", "9600"}).error.find("--rates belongs to scan"),
              std::string::npos);
    // read takes -a and it takes --stations, but not both at once, since each of them says which
    // station is meant.
    EXPECT_NE(Parse({"read", "-a", "3", "--stations", "1-2"}).error.find("--stations and -a"),
              std::string::npos);
    EXPECT_NE(Parse({"scan", "--rates", "14400"}).error.find("--rates '14400'"), std::string::npos);
}

TEST(CommandLine, HelpWinsOverMistakes) {
    // "nonsense" has no equals sign and would be refused as an argument of set. With --help
    // present the flag is set all the same, and the command is kept so that the help can be the
    // one for set.
    const ParseOutcome h = Parse({"set", "--help", "nonsense"});
    EXPECT_TRUE(h.invocation.help);
    EXPECT_EQ(h.invocation.command, Command::Set);
}

TEST(CommandLine, VersionNeedsNoCommandButLeavesAMistakeAMistake) {
    // An empty command line is refused with "no command given"; --version lifts that demand and no
    // other, as the unknown option after it shows.
    const ParseOutcome alone = Parse({"--version"});
    EXPECT_EQ(alone.error, "");
    EXPECT_TRUE(alone.invocation.version);
    const ParseOutcome unknown = Parse({"--version", "--bogus"});
    EXPECT_NE(unknown.error, "");
}

TEST(CommandLine, MistakesNameTheOptionAndWhatItTakes) {
    // Each row is complete apart from its one mistake, so that the mistake under test is the one
    // reported. The check rows, for example, carry ch1, --at and --tolerance unless one of these
    // is the thing missing or wrong.
    const struct {
        std::vector<std::string_view> args;
        // A fragment of the message, not the whole of it, so the wording around it can change
        // without touching the table.
        const char* error;
    } cases[] = {
        {{}, "no command given"},
        {{"reed"}, "unknown command 'reed'"},
        {{"read", "--bogus"}, "unknown option '--bogus'"},
        {{"read", "-p"}, "-p needs a value"},
        {{"read", "-b", "14400"}, "-b '14400': use one of the module's rates"},
        {{"read", "--rate=9600x"}, "--rate '9600x'"},
        {{"read", "--parity", "mark"}, "--parity 'mark': use none, odd or even"},
        {{"read", "--stop", "1.5"}, "--stop '1.5': use 1 or 2"},
        {{"read", "-a", "248"}, "-a '248': use a station address 0..247"},
        {{"read", "--timeout", "0"}, "--timeout '0': use milliseconds"},
        {{"read", "--retries", "11"}, "--retries '11': use 0..10"},
        {{"read", "temperature"}, "read: no parameter 'temperature'"},
        {{"set"}, "set needs NAME=VALUE"},
        {{"set", "offset1"}, "'offset1' is not NAME=VALUE"},
        {{"set", "hw_id=3"}, "hw_id is read-only"},
        {{"debug", "maybe"}, "debug takes on or off"},
        {{"raw"}, "raw needs a request in hex"},
        {{"ports", "extra"}, "ports takes no arguments"},
        {{"read", "--thorough"}, "--ports and --thorough belong to detect"},
        {{"check", "ch3", "--at", "0", "--tolerance", "0.5"}, "check takes ch1 or ch2"},
        {{"check", "ch1", "--tolerance", "0.5"}, "check needs --at and --tolerance"},
        {{"check", "ch1", "--at", "0,100"}, "check needs --at and --tolerance"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0"},
         "--tolerance '0': use a number above 0, at most 100 (degrees C for check"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--samples", "0"},
         "--samples '0': use a number of readings, 1..100"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--json"},
         "check does not write JSON"},
        {{"read", "--adjust"},
         "--at, --adjust, --samples, --max-deviation and --keep-adjustment belong to check"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--keep-adjustment"},
         "--keep-adjustment goes with --adjust"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--max-deviation", "0"},
         "--max-deviation '0': use the largest distance"},
        {{"read", "--settle", "0.1:5s"}, "--settle belongs to watch and check"},
        {{"watch", "--record", "r.csv"}, "--record belongs to diff, apply, check"},
        {{"read", "--report", "r.pdf"}, "--report belongs to diff, apply, check"},
        {{"read", "--store", "sqlite:r.db"},
         "--store and --bench belong to the commands that write"},
        {{"loop", "out1", "--tolerance", "0.1", "--unit", "A"}, "--unit A: use mA or V"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--store", "r.db"},
         "--store 'r.db': use sqlite:PATH"},
        {{"records", "show"}, "records takes list, export FILE.csv"},
        {{"certificate", "1-20261214-001"}, "certificate takes a certificate number and --report"},
        {{"history", "23100", "ch3"}, "history takes a hardware number"},
        {{"records", "list", "--plot", "h.png"}, "--plot belongs to history"},
        {{"history", "23100", "--plot", "h.svg"}, "--plot 'h.svg': the chart is drawn as PNG"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--line-settings"},
         "--line-settings belongs to diff and apply"},
        {{"set", "offset1=1", "--operator", "ann"}, "--operator, --reference, --reference-due"},
        {{"watch", "--allow-overdue-reference"}, "--operator, --reference, --reference-due"},
        {{"loop", "out1", "--tolerance", "0.05", "--reference-due", "2027-02-30"},
         "--reference-due '2027-02-30': give the reference's calibration due date as YYYY-MM-DD"},
        {{"loop", "out1", "--tolerance", "0.05", "--reference-due", "30.06.2027"},
         "--reference-due '30.06.2027'"},
        {{"apply", "p.qx71", "--ambient", "21C"}, "--ambient '21C': give the ambient temperature"},
        {{"apply", "p.qx71", "--ambient", "150"}, "--ambient '150'"},
        {{"apply", "p.qx71", "--operator", ""}, "--operator '': give the operator's name"},
        {{"apply", "p.qx71", "--reference", "cal\nibrator"}, "--reference 'cal?ibrator'"},
        {{"apply", "p.qx71", "--report", "a.pdf", "--report", "b.PDF"},
         "--report 'b.PDF': a.pdf is a report of that kind already"},
        {{"apply", "p.qx71", "--decision", "simple"},
         "--reference-uncertainty, --uncertainty-extra and --decision belong to check and loop"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--decision", "strict"},
         "--decision 'strict': use simple or guarded"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--reference-uncertainty", "0.05@0"},
         "--reference-uncertainty '0.05@0': give an expanded uncertainty"},
        {{"check", "ch1", "--at", "0", "--tolerance", "0.5", "--uncertainty-extra", "x"},
         "--uncertainty-extra 'x'"},
        {{"loop", "out1", "--tolerance", "0.05", "--channels", "ch1"},
         "--channels belongs to diff, apply and check"},
        {{"set", "offset1=1", "--approver", "Q"}, "--approver"},
        {{"loop", "out1", "--tolerance", "0.05", "--decision", "guarded"},
         "--decision guarded needs the uncertainty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ParseOutcome o = ParseCommandLine(c.args);
        // A command line wrongly accepted fails here too: its error is empty, and no fragment can
        // be found in an empty string.
        EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
        // This matters most for the reference typed with a line break in it: the message has to
        // show "cal?ibrator", with the break replaced, to stay on one line.
        EXPECT_EQ(o.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, PortListsTakeNumbersRangesAndPaths) {
    std::string error;
    // A bare number n becomes COMn, while a full name or a path passes through as typed. The
    // closing 2 adds nothing, because the range 1-3 has already given COM2.
    EXPECT_EQ(ParsePortList("1-3,COM7,/dev/ttyUSB0,2", error),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM7", "/dev/ttyUSB0"}));
    EXPECT_EQ(error, "");
    // Port numbers have limits at both ends, with 0 and 101 outside them. A range running
    // backwards, an empty item and a word that is neither a COM name nor a path are refused as
    // well.
    for (const char* bad : {"", "1,,2", "0", "101", "4-2", "x"}) {
        SCOPED_TRACE(bad);
        // Without this, the message of the previous bad list would still be there and the check
        // for a non-empty error would pass by itself.
        error.clear();
        EXPECT_TRUE(ParsePortList(bad, error).empty());
        EXPECT_FALSE(error.empty());
    }
}

TEST(CommandLine, RawRequestsInHexWithOrWithoutSeparators) {
    std::string error;
    // The same six bytes are expected from all three spellings, with spaces, with nothing and with
    // colons between the pairs.
    const std::vector<std::uint8_t> readCh1{0x00, 0x03, 0x00, 0x28, 0x00, 0x01};
    EXPECT_EQ(ParseHexRequest("00 03 00 28 00 01", error), readCh1);
    EXPECT_EQ(ParseHexRequest("000300280001", error), readCh1);
    EXPECT_EQ(ParseHexRequest("00:03:00:28:00:01", error), readCh1);
    // 255 bytes written as 510 zeros. The digits are valid and even in number, so only the length
    // is left as a reason to refuse it.
    const std::string tooLong(255 * 2, '0');
    // The others fail on form or size: a lone digit, a single byte, a half pair before a
    // separator, and a G that is no hex digit.
    for (const std::string& bad : {std::string(), std::string("0"), std::string("00"),
                                   std::string("0 03"), std::string("00 0G"), tooLong}) {
        // Cut to 20 characters so that the 510 digits of the longest case don't flood a failure's
        // output.
        SCOPED_TRACE(bad.substr(0, 20));
        error.clear();
        EXPECT_TRUE(ParseHexRequest(bad, error).empty());
        EXPECT_FALSE(error.empty());
    }
}

// Every duration option takes a unit; a bare number is milliseconds where it always was, and
// refused where it once meant seconds, so that no old script runs 1000 times too fast or slow.
TEST(CommandLine, DurationsTakeAUnitAndABareNumberIsNeverTakenAsAnotherUnit) {
    const struct {
        std::vector<std::string_view> args;
        // A pointer to member lets each row name the field its option must fill, so one loop
        // covers the interval, settle, timeout and gap options.
        int Invocation::*field;
        // The value in milliseconds after conversion: 1.5S is 1.5 * 1000 = 1500, with the unit's
        // case ignored, and 0.2:2.5min is 2.5 * 60000 = 150000.
        int ms;
    } taken[] = {
        {{"watch", "--interval", "200ms"}, &Invocation::intervalMs, 200},
        {{"watch", "--interval=2s"}, &Invocation::intervalMs, 2000},
        {{"watch", "--interval", "1.5S"}, &Invocation::intervalMs, 1500},
        {{"watch", "--interval", "1min"}, &Invocation::intervalMs, 60000},
        {{"watch", "--interval", "1h"}, &Invocation::intervalMs, 3600000},
        {{"watch", "--settle", "0.2:30s"}, &Invocation::settleMs, 30000},
        {{"watch", "--settle", "0.2:2.5min"}, &Invocation::settleMs, 150000},
        {{"watch", "--settle", "0.2:1500ms"}, &Invocation::settleMs, 1500},
        {{"read", "--timeout", "250"}, &Invocation::timeoutMs, 250},
        {{"read", "--timeout", "2s"}, &Invocation::timeoutMs, 2000},
        {{"read", "--timeout", "0.5s"}, &Invocation::timeoutMs, 500},
        {{"read", "--gap", "30ms"}, &Invocation::gapMs, 30},
        {{"read", "--gap=40"}, &Invocation::gapMs, 40},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(std::string(c.args[1]) + " " + std::string(c.args.back()));
        const ParseOutcome o = Parse(c.args);
        ASSERT_EQ(o.error, "");
        // The dots bind tighter than .*, so c.field is fetched first and then applied to the
        // invocation; no parentheses are needed.
        EXPECT_EQ(o.invocation.*c.field, c.ms);
    }

    // Three kinds of refusal. The unit is missing where it must be given (200). The form is wrong
    // (2 s, 2sec, ms). Or the value is out of range: 50ms is under the 100ms floor, 2h is over 1h,
    // and 61s is 61000 ms against a limit of 60000.
    const struct {
        std::vector<std::string_view> args;
        const char* error;
    } refused[] = {
        {{"watch", "--interval", "200"}, "--interval '200': give the unit, 200ms or 200s"},
        {{"watch", "--interval", "0.5"}, "--interval '0.5': give the unit, 0.5ms or 0.5s"},
        {{"watch", "--interval", "50ms"},
         "--interval '50ms': use a duration with its unit, "
         "100ms..1h, such as 500ms or 2s"},
        {{"watch", "--interval", "2h"}, "--interval '2h': use a duration with its unit"},
        {{"watch", "--interval", "2 s"}, "--interval '2 s': use a duration with its unit"},
        {{"watch", "--interval", "-1s"}, "--interval '-1s': use a duration with its unit"},
        {{"watch", "--interval", "ms"}, "--interval 'ms': use a duration with its unit"},
        {{"watch", "--interval", "2sec"}, "--interval '2sec': use a duration with its unit"},
        {{"watch", "--settle", "0.2:30"},
         "--settle '0.2:30': give the unit of the time, "
         "0.2:30s or 0.2:30min"},
        {{"watch", "--settle", "0.2:500ms"}, "--settle '0.2:500ms': use DELTA:TIME"},
        {{"watch", "--settle", "0.2:2d"}, "--settle '0.2:2d': use DELTA:TIME"},
        {{"read", "--timeout", "61s"},
         "--timeout '61s': use milliseconds, 1..60000, or a "
         "duration with its unit such as 250ms or 2s"},
        {{"read", "--gap", "0.1ms"}, "--gap '0.1ms': use milliseconds"},
        // Given to a command that does not sample, in any unit.
        {{"read", "--interval", "1s"}, "--interval, --csv and --count belong to watch"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        const ParseOutcome o = Parse(c.args);
        // Stricter than the search used for the other mistakes: the message has to begin with the
        // option and the value as typed, and only its tail is left free.
        EXPECT_TRUE(o.error.starts_with(c.error)) << o.error;
    }
}

// --help lists --json for a command exactly when the command takes it.
TEST(CommandLine, JsonIsListedInTheHelpOfTheCommandsThatWriteIt) {
    // Each line must parse without --json, so that a refusal after adding it can only be due to
    // --json itself. A command added to the tool is covered only once it has a line here.
    const std::vector<std::vector<std::string_view>> commands = {
        {"ports"},
        {"detect"},
        {"read"},
        {"set", "sensor=k"},
        {"debug", "on"},
        {"raw", "00 03"},
        {"save", "p.qx71"},
        {"diff", "p.qx71"},
        {"apply", "p.qx71"},
        {"watch"},
        {"plot", "w.csv", "-o", "c.png"},
    };
    // Taken by value because --json is appended to the list inside the loop.
    for (std::vector<std::string_view> args : commands) {
        SCOPED_TRACE(std::string(args[0]));
        const ParseOutcome plain = Parse(args);
        ASSERT_EQ(plain.error, "");
        args.push_back("--json");
        // Whether the command takes --json is asked of the parser itself, not listed in the test,
        // so help and parser are held to each other.
        const bool taken = Parse(args).error.empty();
        const std::string help = CommandHelp(plain.invocation.command);
        // Comparing the two answers catches both slips: an option listed but refused, and one
        // taken but not listed.
        EXPECT_EQ(help.find("--json") != std::string::npos, taken) << help;
    }
    // The tool's help names the commands that take it.
    EXPECT_NE(ToolHelp().find("(ports, detect, read,"), std::string::npos);
}

TEST(CommandLine, ParameterNamesAreTheSameInAnyCase) {
    for (std::vector<std::string_view> args :
         std::vector<std::vector<std::string_view>>{{"read", "CH2"},
                                                    {"read", "Module_Temp", "ch1"},
                                                    {"set", "SENSOR=k"},
                                                    {"set", "Offset1=-1.5"}}) {
        SCOPED_TRACE(std::string(args[1]));
        EXPECT_EQ(Parse(args).error, "");
    }
    // Pointers are compared, so both spellings have to lead to the same entry and not merely to
    // equal ones.
    EXPECT_EQ(FindParameter("CH2"), FindParameter("ch2"));
    // The whole name has to match; the beginning shared by ch1 and ch2 finds nothing.
    EXPECT_EQ(FindParameter("ch"), nullptr);
    // The message gives the name in the parameter's own spelling, hw_id, although HW_ID was typed.
    EXPECT_NE(Parse({"set", "HW_ID=3"}).error.find("hw_id is read-only"), std::string::npos);
}

// The chart is a PNG; a name promising another format is refused before the log is read.
TEST(CommandLine, PlotRefusesAnImageNameThatIsNotPng) {
    // Only the end of the name decides, in any case of letters: the ".svg" in the directory's name
    // does no harm.
    for (std::string_view name : {"chart.png", "CHART.PNG", "dir.svg/chart.png"}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(Parse({"plot", "w.csv", "-o", name}).error, "");
    }
    // The reverse also holds: "chart.png.txt" contains .png but doesn't end in it, and a name with
    // no extension is refused rather than completed.
    for (std::string_view name : {"chart.svg", "chart.jpg", "chart", "chart.png.txt"}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(Parse({"plot", "w.csv", "-o", name})
                        .error.starts_with("plot draws PNG images only, and -o '" +
                                           std::string(name) + "' does not end in .png"));
    }
}

}  // namespace
