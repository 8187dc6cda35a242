#pragma once
// Ends the application normally when the process is asked to stop by SIGTERM (logout, kill),
// SIGINT (Ctrl+C in a terminal) or SIGHUP (the terminal went away): every event loop is left and
// exec() returns 0, so main releases the window as after closing it, which closes the port, and
// the serial library releases its devices. Without this the signals end the process on the spot
// and a pseudo-terminal keeps the exclusive flag of the port it had open.
//
// The handler does nothing but write one byte to a socket pair, which is safe in a signal
// handler; the event loop reads it through a socket notifier and quits from there. A signal that
// was ignored when the program started (nohup, a shell's background job) stays ignored. One
// instance at a time; the previous handlers come back when it is destroyed. Elsewhere than on Unix
// it does nothing.
#include <QObject>

class QSocketNotifier;

class QuitOnSignals : public QObject {
  public:
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;
    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

    // Whether the handlers are in place.
    bool installed() const { return notifier_ != nullptr; }
    // The last of the signals that arrived, 0 before any.
    int received() const { return received_; }

  private:
    void onNotified();

    int fds_[2] = {-1, -1};  // [0] written by the handler, [1] read by the notifier
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};
