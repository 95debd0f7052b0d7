// velmora-msg2pst: the converter window.
#include <QApplication>
#include <QIcon>

#include "app/application.h"
#include "app/end_signals.h"
#include "app/session_end.h"
#include "app/instance_guard.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "storeservice/automation/native_service.h"

// Taken before anything else runs and held until the process ends; one per user session.
static velmora::app::InstanceGuard g_instanceGuard(velmora::app::CurrentSessionInstanceLockName());

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Ties the window to its desktop entry and the icon the theme holds for it.
  QGuiApplication::setDesktopFileName(QStringLiteral("velmora-msg2pst"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmora-msg2pst")));
  velmora::automation::RegisterNativeStoreService();
  // From here a signal that ends the session waits in the pipe until the main page can answer it.
  velmora::app::CatchEndSignals();
  const int status = theApp.InitInstance(g_instanceGuard.LastError(), [] {
    auto page = std::make_unique<CVelmoraSrcFilesDlg>(theApp);
    auto* sessionEnd = new velmora::app::SessionEnd(*page, theApp, page.get());
    auto* endSignals = new velmora::app::EndSignalNotifier(page.get());
    QObject::connect(endSignals, &velmora::app::EndSignalNotifier::endSignal, sessionEnd,
                     &velmora::app::SessionEnd::OnEndSignal);
    return page;
  });
  // Ended by a signal: the status says which, as a process killed by it would.
  if (const int signo = velmora::app::FirstEndSignal(); signo != 0) return 128 + signo;
  return status;
}
