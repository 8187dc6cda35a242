// qx71ctl: the module from the command line.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/cli/CommandLine.h"
#include "ctl/commands/Tool.h"
#include "ctl/os/Console.h"
#include "qx71/Version.h"

// Help is answered even when the command line has an error; the version is printed only when
// parsing found none.
int main(int argc, char* argv[]) {
    using namespace qx71;
    os::PrepareConsole();
    const std::vector<std::string> arguments = os::ProgramArguments(argc, argv);
    // These views point into the strings of arguments, which must stay alive and unchanged for as
    // long as the views are used.
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    const ParseOutcome parsed = ParseCommandLine(args);
    if (parsed.invocation.help) {
        std::fputs(CommandHelp(parsed.invocation.command).c_str(), stdout);
        return kExitOk;
    }
    if (parsed.invocation.version && parsed.error.empty()) {
        std::printf("qx71ctl %s\n", std::string(kVersion).c_str());
        return kExitOk;
    }
    // Goes to stderr with its own exit code, so a script can tell a usage error from normal
    // output.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "qx71ctl: %s; see qx71ctl --help\n", parsed.error.c_str());
        return kExitUsage;
    }
    ToolContext ctx;
    ctx.lineMarks = std::make_shared<FileLineMarks>();
    return RunCommand(parsed.invocation, ctx);
}
