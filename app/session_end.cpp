#include "app/session_end.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <cstring>

#include "conversion/run_log.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/app_services.h"
#include "ui/prompts.h"

namespace velmora::app {

QString SignalName(int signo) {
  const char* name = ::sigabbrev_np(signo);
  return name ? QStringLiteral("SIG") + QString::fromLatin1(name) : QStringLiteral("signal %1").arg(signo);
}

SessionEnd::SessionEnd(CVelmoraSrcFilesDlg& page1, ui::AppServices& app, QObject* parent)
    : QObject(parent), page1_(page1), app_(app), exit_([](int status) { QCoreApplication::exit(status); }) {}

void SessionEnd::OnEndSignal(int signo) {
  if (signo_ != 0) return;
  signo_ = signo;
  const QString name = SignalName(signo);
  CVelmoraDesPathDlg* page2 = page1_.Page2();
  if (page2 && page2->IsRunActive()) {
    app_.RunLog().WriteLine((name + QStringLiteral(": the session is ending; the run stops and the program closes."))
                                .toStdU16String());
    connect(page2, &CVelmoraDesPathDlg::conversionFinished, this, &SessionEnd::EndProgram, Qt::SingleShotConnection);
    page2->StopForSessionEnd(u"signal " + name.toStdU16String());
    return;
  }
  app_.RunLog().WriteLine((name + QStringLiteral(": the session is ending; the program closes.")).toStdU16String());
  if (page1_.IsWorkerActive()) {
    // Add files or Search files: stopped as Stop stops them; a picker still open is cancelled.
    connect(&page1_, &CVelmoraSrcFilesDlg::workerFinished, this, &SessionEnd::EndProgram, Qt::SingleShotConnection);
    app_.SetProcessRunning(0);
    app_.Prompts().DismissOpen();
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* picker = qobject_cast<QFileDialog*>(window)) picker->reject();
    return;
  }
  EndProgram();
}

void SessionEnd::EndProgram() {
  app_.Prompts().DismissOpen();
  if (CVelmoraDesPathDlg* page2 = page1_.Page2()) page2->ReleaseSession();
  app_.RemoveScratchFolder();
  exit_(128 + signo_);
}

}  // namespace velmora::app
