#pragma once
// Turns SIGTERM and SIGINT into an ordinary Qt signal on the GUI thread, so a quit
// asked for from outside (a session logging out, Ctrl+C in a terminal) leaves through
// the event loop like any other quit: destructors run and nothing is cut off mid-write.
//
// A signal handler may only do async-signal-safe work, so it writes the signal number
// into a socket pair; a socket notifier on the GUI thread reads it back. Signals are
// process-wide, hence at most one watcher may exist at a time.
#include <csignal>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace kelmar::app {

class QuitSignalWatcher final : public QObject {
  Q_OBJECT

 public:
  // Installs handlers for `watched` (SIGTERM and SIGINT unless told otherwise).
  // Needs a QCoreApplication; throws PosixError when the socket pair or a handler
  // cannot be set up, std::logic_error when another watcher exists.
  explicit QuitSignalWatcher(std::vector<int> watched = {SIGTERM, SIGINT}, QObject* parent = nullptr);
  // Puts the previous dispositions back.
  ~QuitSignalWatcher() override;

  QuitSignalWatcher(const QuitSignalWatcher&) = delete;
  QuitSignalWatcher& operator=(const QuitSignalWatcher&) = delete;

 Q_SIGNALS:
  // On the GUI thread, once per delivered signal.
  void received(int signal);

 private:
  void drain();
  void release();

  struct Installed {
    int signal;
    struct sigaction previous;
  };
  std::vector<Installed> installed_;
  int readFd_ = -1;
  int writeFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kelmar::app
