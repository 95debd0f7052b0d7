// velmora-msg2pst: the converter window.
#include <QApplication>
#include <QIcon>

#include "app/application.h"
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
  return theApp.InitInstance(g_instanceGuard.LastError(), [] {
    return std::make_unique<CVelmoraSrcFilesDlg>(theApp);
  });
}
