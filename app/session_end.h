#pragma once
// What the window does when its desktop session ends (a signal: end_signals.h).
//
// During a conversion run: Stop answered Yes, with no question. The run finishes the messages in
// hand, commits its store and names it Resultant.pst, writes its figures to the log ("Stopped by
// signal SIGTERM: ..."), shows no box (no one is there to answer it) and closes every box still
// open; then the program ends. An add or a search stops the same way and the program ends once it
// has. Otherwise the program ends at once, as Close ends it, without Close's question. The status
// is 128 + the signal.
#include <QObject>
#include <functional>

class CVelmoraSrcFilesDlg;

namespace velmora::ui {
class AppServices;
}

namespace velmora::app {

class SessionEnd : public QObject {
  Q_OBJECT
 public:
  SessionEnd(CVelmoraSrcFilesDlg& page1, ui::AppServices& app, QObject* parent = nullptr);

  // How the program ends, given the status; the default asks the application to exit with it.
  void SetExit(std::function<void(int)> exit) { exit_ = std::move(exit); }

  // The first end signal: stop what runs, then end the program. Later calls change nothing.
  void OnEndSignal(int signo);

 private:
  void EndProgram();

  CVelmoraSrcFilesDlg& page1_;
  ui::AppServices& app_;
  std::function<void(int)> exit_;
  int signo_ = 0;
};

// "SIGTERM" for SIGTERM.
QString SignalName(int signo);

}  // namespace velmora::app
