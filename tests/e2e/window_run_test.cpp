// End to end: the samples converted from the window (page 2 over the native store service) and from
// the command line, judged by the independent readers, and compared with each other.
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "app/application.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "storeservice/automation/native_service.h"
#include "ui/prompts.h"

namespace {

const QString kShared = QStringLiteral(VELMORA_SHARED_DIR);
const QString kMsg2Pst = QStringLiteral(VELMORA_MSG2PST);

QStringList SampleFiles() {
  QStringList files;
  QDirIterator it(kShared + "/samples", {"*.msg"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

// The one store under a destination: <dest>/MSG_TO_PST(...)/Resultant.pst.
QString StoreUnder(const QString& dest) {
  const QStringList runs = QDir(dest).entryList({"MSG_TO_PST(*"}, QDir::Dirs);
  if (runs.size() != 1) return {};
  return dest + "/" + runs.first() + "/Resultant.pst";
}

struct Result {
  int exitCode = -1;
  QByteArray out;
};

Result Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  p.waitForFinished(600000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

// The folders and messages libpff sees; the readpst section names temporary folders and is left out.
QByteArray Contents(const QString& store) {
  const Result r = Run("/usr/bin/python3",
                       {"-c",
                        "import json,sys; sys.path.insert(0, sys.argv[2]); import pst_summary, pypff\n"
                        "f = pypff.file(); f.open(sys.argv[1]); out = {}\n"
                        "pst_summary.walk(f.get_root_folder(), '', out)\n"
                        "print(json.dumps(out, sort_keys=True))",
                        store, kShared + "/tools"});
  return r.exitCode == 0 ? r.out : QByteArray("reader failed: ") + r.out;
}

} // namespace

class WindowRunTest : public QObject {
  Q_OBJECT

 private:
  velmora::ui::ScriptedPrompts prompts_;
  QTreeWidget sourceList_;
  QTemporaryDir dir_;

  // Converts `files` from page 2 into `dest`; the store's path.
  QString ConvertFromWindow(const QStringList& files, const QString& dest, bool hierarchy) {
    sourceList_.clear();
    for (const QString& f : files) sourceList_.addTopLevelItem(new QTreeWidgetItem(QStringList{f}));
    CVelmoraDesPathDlg page(theApp, nullptr);
    page.findChild<QLineEdit*>("1048")->setText(dest);
    page.findChild<QCheckBox*>("1057")->setChecked(hierarchy);
    QSignalSpy finished(&page, &CVelmoraDesPathDlg::conversionFinished);
    page.OnConvertFiles();
    if (!finished.wait(600000)) return {};
    return StoreUnder(dest);
  }

 private slots:
  void initTestCase() {
    velmora::automation::RegisterNativeStoreService();
    theApp.SetPrompts(&prompts_);
    theApp.SetFileListCtrl(&sourceList_);
    QVERIFY(dir_.isValid());
  }

  void samplesArriveIntactAndTheCommandLineAgrees_data() {
    QTest::addColumn<bool>("hierarchy");
    QTest::newRow("flat") << false;
    QTest::newRow("hierarchy") << true;
  }

  void samplesArriveIntactAndTheCommandLineAgrees() {
    QFETCH(bool, hierarchy);
    const QStringList files = SampleFiles();
    if (files.isEmpty()) QSKIP("the shared samples are not here");
    if (!QFile::exists("/usr/bin/readpst")) QSKIP("readpst is not installed");
    const QString tag = hierarchy ? "h" : "f";

    const QString windowDest = dir_.filePath("window-" + tag);
    QDir().mkpath(windowDest);
    prompts_.Clear();
    const QString windowStore = ConvertFromWindow(files, windowDest, hierarchy);
    QVERIFY2(QFile::exists(windowStore), qPrintable(windowStore));
    QVERIFY(!prompts_.Texts().empty() && prompts_.Texts().back().startsWith("Conversion process completed."));

    QStringList verdictArgs{kShared + "/tools/pst_vs_msgs.py", windowStore, kShared + "/samples"};
    if (hierarchy) verdictArgs << "--hierarchy";
    const Result verdict = Run("/usr/bin/python3", verdictArgs);
    QVERIFY2(verdict.out.contains("intact: ") && !verdict.out.contains("readpst failed"), verdict.out.constData());
    // What the script cannot count as intact, each for a reason outside the store: libpff hands
    // out an embedded message's node as attachment bytes (as it does on Outlook's own stores)
    // where the script expects none; two fuzzer files our reader refuses; a file with broken
    // streams whose subject is NUL characters, which olefile and MAPI read differently.
    const QStringList known = {"poi/58214_with_attachment.msg", "poi/attachment_msg_pdf.msg",
                               "poi/clusterfuzz-testcase-minimized-POIHSMFFuzzer-4735011465854976.msg",
                               "poi/clusterfuzz-testcase-minimized-POIHSMFFuzzer-5336473854148608.msg",
                               "poi/unknown_properties.msg"};
    for (const QByteArray& line : verdict.out.split('\n')) {
      if (line.startsWith("missing or changed: "))
        QVERIFY2(known.contains(QString::fromUtf8(line.mid(20))), line.constData());
    }

    const QString cliDest = dir_.filePath("cli-" + tag);
    QDir().mkpath(cliDest);
    QStringList cliArgs{"convert", "--output", cliDest};
    if (hierarchy) cliArgs << "--hierarchy";
    cliArgs << files;
    const Result cli = Run(kMsg2Pst, cliArgs);
    const QString cliStore = StoreUnder(cliDest);
    QVERIFY2(QFile::exists(cliStore), cli.out.constData());
    QCOMPARE(Run(kMsg2Pst, {"check", cliStore}).exitCode, 0);
    QCOMPARE(Run(kMsg2Pst, {"check", windowStore}).exitCode, 0);
    QCOMPARE(Contents(cliStore), Contents(windowStore));
  }
};

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
