// Converts every .msg file below a folder the way the window does: the files in page 1's list,
// page 2's Convert files over the native store service, its run on a worker thread reporting to
// the interface thread (offscreen). For measure.py, beside `msg2pst convert` over the same folder.
//
//   velmora-window-convert FOLDER OUT     exit 0 when the run ended with a finished store; prints
//                                         "run_seconds S": Convert files to the run's end, without
//                                         the start-up and the filling of the list
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstdio>

#include "app/application.h"
#include "conversion/msg_file_search.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "storeservice/automation/native_service.h"
#include "ui/prompts.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora-window-convert FOLDER OUT\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  velmora::automation::RegisterNativeStoreService();
  velmora::ui::ScriptedPrompts prompts;  // the final message box, answered at once
  theApp.SetPrompts(&prompts);
  QTreeWidget list;
  theApp.SetFileListCtrl(&list);
  velmora::conversion::SearchMsgFiles(argv[1], [&](const std::filesystem::path& f) {
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(f.string())}));
    return true;
  });

  CVelmoraDesPathDlg page(theApp, nullptr);
  page.findChild<QLineEdit*>("1048")->setText(QString::fromLocal8Bit(argv[2]));
  QEventLoop loop;
  QObject::connect(&page, &CVelmoraDesPathDlg::conversionFinished, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  timer.start();
  page.OnConvertFiles();
  loop.exec();
  std::printf("run_seconds %.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
  const auto texts = prompts.Texts();
  const bool completed = !texts.empty() && texts.back().startsWith("Conversion process completed.");
  if (!completed) std::fprintf(stderr, "%s\n", texts.empty() ? "no outcome" : qPrintable(texts.back()));
  return completed ? 0 : 1;
}
