// qx71sim: a simulated QX71 module for trying the tool without hardware.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Inputs.h"
#include "ModuleModel.h"
#include "Options.h"
#include "SerialLine.h"
#include "SlaveServer.h"
#include "qx71/Version.h"

namespace {

// Write end of the stop pipe, at file scope because a signal handler is passed no context.
// InstallStopSignals sets it before registering the handler, so RequestStop does not meet the -1.
int stopWriteFd = -1;

void RequestStop(int) {
    const char byte = 1;
    // write() is allowed inside a signal handler, where stdio and allocation are not. The pipe is
    // non-blocking, so a full one makes this fail instead of hanging, and the bytes already in it
    // keep the read end readable.
    [[maybe_unused]] const ssize_t ignored = write(stopWriteFd, &byte, 1);
}

// SIGINT and SIGTERM end the run through a pipe the serving loop watches.
bool InstallStopSignals(int& stopReadFd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    stopReadFd = fds[0];
    stopWriteFd = fds[1];
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto powerOn = std::chrono::steady_clock::now();
    int stopReadFd = -1;
    // Done before the port's path is printed, so a script may send a signal as soon as it has read
    // the path.
    if (!InstallStopSignals(stopReadFd)) {
        std::perror("qx71sim: signals");
        return 1;
    }

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    ParsedCommandLine parsed = ParseCommandLine(args);
    if (parsed.action == ParsedCommandLine::Action::ShowHelp) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (parsed.action == ParsedCommandLine::Action::ShowVersion) {
        std::printf("qx71sim %s\n", std::string(qx71::kVersion).c_str());
        return 0;
    }
    if (parsed.action == ParsedCommandLine::Action::Fail) {
        std::fprintf(stderr, "qx71sim: %s\nTry 'qx71sim --help'.\n", parsed.error.c_str());
        return 2;
    }
    SimOptions& options = parsed.options;
    // The single module, or each module of the bus: its own numbers, contents, faults and file.
    std::vector<SimOptions*> modules;
    // Without units the top-level options describe the one module. With units they give just the
    // line's settings, faults and verbosity. The pointers lead into parsed, which must stay alive
    // and unmoved.
    if (options.units.empty())
        modules.push_back(&options);
    for (SimOptions& unit : options.units)
        modules.push_back(&unit);
    std::random_device entropy;
    for (SimOptions* module : modules) {
        // A number that was given is kept; otherwise the low 16 bits of a random draw serve, so
        // 0x12345678 gives 0x5678. This has to precede the building of the models, which take
        // module->module as it stands.
        if (!module->hardwareId)
            module->hardwareId = static_cast<std::uint16_t>(entropy() & 0xFFFF);
        module->module.hardwareId = *module->hardwareId;
    }

    std::string error;
    const auto line = options.device.empty()
                          ? SerialLine::CreatePseudoTerminal(options.module.line, error)
                          : SerialLine::OpenDevice(options.device, options.module.line, error);
    if (!line) {
        std::fprintf(stderr, "qx71sim: %s\n", error.c_str());
        return 1;
    }
    if (line->IsPseudoTerminal() && line->OpenersFd() < 0)
        std::fprintf(stderr,
                     "qx71sim: cannot watch who opens %s; replies reach it even while it is "
                     "closed\n",
                     line->ToolPath().c_str());
    std::printf("%s\n", line->ToolPath().c_str());
    // In a serving run main prints nothing else on stdout. Into a pipe stdout is fully buffered,
    // so without the flush a waiting script would not see the path while Run is serving.
    std::fflush(stdout);

    // std::deque: the server keeps pointers to the models.
    std::deque<ModuleModel> models;
    std::vector<SlaveServer::Unit> units;
    for (const SimOptions* module : modules) {
        std::fprintf(stderr, "qx71sim: QX71 station %u at %s on %s, hardware number %u\n",
                     unsigned{module->module.station}, module->module.line.Describe().c_str(),
                     line->ToolPath().c_str(), unsigned{module->module.hardwareId});
        units.push_back({&models.emplace_back(module->module), module->faults});
    }
    // Both branches build the server in place. The bus branch moves units away, so the code below
    // pairs files with models through modules and models instead.
    SlaveServer server = options.units.empty()
                             ? SlaveServer(*line, models.front(), options.faults, powerOn,
                                           options.verbose ? stderr : nullptr, stopReadFd)
                             : SlaveServer(*line, std::move(units), options.faults, powerOn,
                                           options.verbose ? stderr : nullptr, stopReadFd);

    // Each module follows its file from the start: a test or a script sets the first point
    // before the run.
    std::vector<std::pair<InputsFile, ModuleModel*>> inputs;
    // models was filled in the order of modules, so index i means the same module in both.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (!modules[i]->inputs.empty())
            inputs.emplace_back(InputsFile(modules[i]->inputs), &models[i]);
    }
    // Holds inputs by reference, and the server keeps this function, so inputs has to outlive Run.
    const auto follow = [&inputs] {
        for (auto& [file, model] : inputs) {
            std::string message;
            const auto in = file.Poll(message);
            if (!message.empty())
                std::fprintf(stderr, "qx71sim: %s\n", message.c_str());
            // Without a new reading the model keeps the inputs it had; a message is reported
            // either way.
            if (!in)
                continue;
            for (int channel = 0; channel < 2; ++channel)
                model->SetInput(channel, in->tenths[channel], in->open[channel]);
        }
    };
    // The first call comes before Run, so even the first request is answered from the file's
    // values. After that the server repeats it every 100 ms.
    if (!inputs.empty()) {
        follow();
        server.SetPeriodic(100, follow);
    }
    // Becomes the exit status: 0 after a stop signal, 1 after a line error, while 2 is kept for a
    // bad command line.
    return server.Run();
}
