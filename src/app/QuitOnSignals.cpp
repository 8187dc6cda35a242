#include "QuitOnSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];
// The handler's end of the socket pair; -1 while no instance is installed.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void OnStopSignal(int sig) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: when the pair is full a quit is on its way already, and the byte may go.
    [[maybe_unused]] const auto written = ::write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (g_writeFd != -1)
        return;  // another instance holds the handlers
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
        return;
    g_writeFd = fds_[0];
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::onNotified);

    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
        // A signal ignored from the start stays ignored: started with nohup, or in the background
        // of a shell, the user asked for the program to outlive the hang-up or the Ctrl+C.
        if (g_previous[i].sa_handler == SIG_IGN)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

QuitOnSignals::~QuitOnSignals() {
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    delete notifier_;
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void QuitOnSignals::onNotified() {
    unsigned char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(fds_[1], bytes, sizeof bytes)) > 0)
        received_ = bytes[n - 1];
    // exit() rather than quit(): quit() would first close the windows from inside whatever
    // nested loop (a message box) is running, under the handlers that opened it. exit() leaves
    // every loop, and the window is released after exec() has returned, as after its closing.
    QCoreApplication::exit(0);
}

#else

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {}
QuitOnSignals::~QuitOnSignals() = default;
void QuitOnSignals::onNotified() {}

#endif
