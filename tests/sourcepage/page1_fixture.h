#pragma once
// Page 1 on the offscreen platform with scripted prompts and pickers, a run log in a folder of its
// own, and helpers that read back the rows, the texts and the log.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "app/application.h"
#include "optionspage/elided_label.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/pickers.h"
#include "ui/prompts.h"

namespace velmora::testing {

template <typename T>
T* Control(QWidget* page, const char* id) {
  T* w = page->findChild<T*>(QLatin1String(id));
  if (!w) qFatal("no control %s", id);
  return w;
}

class Page1Fixture {
 public:
  Page1Fixture() {
    theApp.SetPrompts(&prompts);
    theApp.SetProcessRunning(0);
    theApp.SetProgramFolder(programDir.path());
    page = std::make_unique<CVelmoraSrcFilesDlg>(theApp);
    page->SetPickers(&pickers);
    prompts.Clear(); // whatever the start-up showed
  }
  ~Page1Fixture() {
    page.reset();
    theApp.SetPrompts(nullptr);
    theApp.SetProgramFolder(QString());
    theApp.SetProcessRunning(0);
  }

  QTreeWidget* List() const { return Control<QTreeWidget>(page.get(), "1026"); }
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < List()->topLevelItemCount(); ++i) rows << List()->topLevelItem(i)->text(0);
    return rows;
  }
  QString Status() const {
    return Control<velmora::optionspage::ElidedLabel>(page.get(), "1037")->FullText();
  }
  QString Hint() const { return Control<QLabel>(page.get(), "1050")->text(); }
  QProgressBar* Bar() const { return Control<QProgressBar>(page.get(), "1032"); }
  bool StopShown() const { return !Control<QWidget>(page.get(), "1051")->isHidden(); }
  bool BarShown() const { return !Bar()->isHidden(); }

  // Fills the list directly, as earlier adds would have.
  void SetRows(const QStringList& rows) {
    List()->clear();
    for (const QString& r : rows) List()->addTopLevelItem(new QTreeWidgetItem(QStringList{r}));
  }

  // The lines of the run log after its head.
  QStringList LogLines() const {
    QFile file(QString::fromStdString(g_runLog.Path().string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                      (bytes.size() - 2) / 2);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeFirst(); // separator
    lines.removeFirst(); // empty line
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }

  // Runs one command that starts a worker and waits until the worker has been joined.
  bool RunWorker(void (CVelmoraSrcFilesDlg::*command)()) {
    QSignalSpy finished(page.get(), &CVelmoraSrcFilesDlg::workerFinished);
    (page.get()->*command)();
    return finished.wait(60000);
  }

  QTemporaryDir programDir;
  velmora::ui::ScriptedPrompts prompts;
  velmora::ui::ScriptedPickers pickers;
  std::unique_ptr<CVelmoraSrcFilesDlg> page;
};

// Creates an empty file (and its folders).
inline void Touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  file.open(QIODevice::WriteOnly);
}

} // namespace velmora::testing
