#pragma once
// The signals that end a desktop session reach the window as an event. At logout or shutdown the
// session sends SIGTERM, then SIGHUP; a terminal sends SIGINT. The handler does nothing but write
// the signal's number into a pipe (no toolkit call is safe in a handler); EndSignalNotifier reads
// it on the interface thread. The first of these signals is for the window to act on (SessionEnd);
// a second one, of any of the three, ends the process at once with status 128 + the first.
#include <QObject>

class QSocketNotifier;

namespace velmora::app {

// Installs the handlers of SIGTERM, SIGHUP and SIGINT (once; later calls change nothing). Returns
// the pipe's read end, or -1 when no pipe could be made: the signals then keep their default action.
int CatchEndSignals();
// The first signal caught; 0 while none came.
int FirstEndSignal();
// Forgets the first signal, so that the next one is a first again (tests).
void ForgetEndSignal();

class EndSignalNotifier : public QObject {
  Q_OBJECT
 public:
  // Catches the signals (CatchEndSignals) and tells of each that reaches the pipe.
  explicit EndSignalNotifier(QObject* parent = nullptr);

 signals:
  void endSignal(int signo);

 private:
  void Drain();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmora::app
