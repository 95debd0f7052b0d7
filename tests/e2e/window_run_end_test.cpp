// How a run of the window ends, over the native store service: the figures under the fixed first
// line (normal, failed, filtered, stopped and full-disk runs) against the store as read back, and
// the signals that end a desktop session.
// The store reader first: it has a member named as one of Qt's keyword macros.
#include "tests/native_service/store_test_support.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "app/application.h"
#include "app/end_signals.h"
#include "app/session_end.h"
#include "bench/corpus/corpus_generator.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "storeservice/automation/native_service.h"
#include "ui/prompts.h"

namespace fs = std::filesystem;
using velmora::ui::PromptAnswer;

namespace {

// The store a run left under `dest`: finished or not; empty when there is not exactly one.
QString StoreUnder(const QString& dest) {
  const QStringList runs = QDir(dest).entryList({"MSG_TO_PST(*"}, QDir::Dirs);
  if (runs.size() != 1) return {};
  const QStringList stores = QDir(dest + "/" + runs.first()).entryList({"*.pst"}, QDir::Files);
  return stores.size() == 1 ? dest + "/" + runs.first() + "/" + stores.first() : QString();
}

std::size_t StoreCount(const QString& store) {
  return velmora::testing::StoreSubjects(store.toStdString()).size();
}

// The number a line of the final message starts with or holds at `pattern`'s capture.
int Figure(const QStringList& lines, const QString& pattern) {
  const QRegularExpression re(pattern);
  for (const QString& line : lines)
    if (const auto m = re.match(line); m.hasMatch()) return m.captured(1).toInt();
  return -1;
}

QStringList Subjects(const std::vector<velmora::corpus::GeneratedFile>& files, std::size_t count) {
  QStringList out;
  for (std::size_t i = 0; i < count && i < files.size(); ++i) out << QString::fromStdU16String(files[i].subject);
  out.sort();
  return out;
}

QStringList StoreSubjectList(const QString& store) {
  QStringList out;
  for (const auto& s : velmora::testing::StoreSubjects(store.toStdString())) out << QString::fromStdU16String(s);
  out.sort();
  return out;
}

// A row of the source list that runs the test's trigger the first time its path is read once the
// trigger is set: the run reads the paths of rows 256 on when it gets there, on the interface
// thread, while it waits.
class TriggerItem : public QTreeWidgetItem {
 public:
  TriggerItem(const QString& path, std::function<void()>* trigger) : QTreeWidgetItem(QStringList{path}), trigger_(trigger) {}
  QVariant data(int column, int role) const override {
    if (role == Qt::DisplayRole && *trigger_) std::exchange(*trigger_, nullptr)();
    return QTreeWidgetItem::data(column, role);
  }

 private:
  std::function<void()>* trigger_;
};

constexpr int kFirstTriggerRow = 256;

}  // namespace

class WindowRunEndTest : public QObject {
  Q_OBJECT

 private:
  velmora::ui::ScriptedPrompts prompts_;
  QTemporaryDir programDir_, dir_;
  std::unique_ptr<CVelmoraSrcFilesDlg> page1_;
  std::vector<velmora::corpus::GeneratedFile> corpus_;  // 400 small messages
  int dests_ = 0;
  std::function<void()> trigger_;  // run once, as the run reads the path of row kFirstTriggerRow

  QStringList Paths(std::size_t count) const {
    QStringList out;
    for (std::size_t i = 0; i < count && i < corpus_.size(); ++i) out << QString::fromStdString(corpus_[i].path.string());
    return out;
  }

  // A fresh page 2 over page 1's list of `files`, converting into a new folder below `parent`.
  CVelmoraDesPathDlg* NewPage2(const QStringList& files, QString& dest, const QString& parent = {}) {
    if (CVelmoraDesPathDlg* old = page1_->Page2()) delete old;
    auto* list = page1_->findChild<QTreeWidget*>("1026");
    list->clear();
    trigger_ = nullptr;
    for (const QString& f : files)
      list->addTopLevelItem(list->topLevelItemCount() < kFirstTriggerRow ? new QTreeWidgetItem(QStringList{f})
                                                                         : new TriggerItem(f, &trigger_));
    page1_->OnNext();
    CVelmoraDesPathDlg* page2 = page1_->Page2();
    dest = (parent.isEmpty() ? dir_.path() : parent) + QStringLiteral("/out%1").arg(++dests_);
    QDir().mkpath(dest);
    page2->findChild<QLineEdit*>("1048")->setText(dest);
    page2->findChild<QCheckBox*>("1057")->setChecked(false);  // flat: every message in the Inbox
    prompts_.Clear();
    return page2;
  }

  bool Convert(CVelmoraDesPathDlg* page2) {
    QSignalSpy finished(page2, &CVelmoraDesPathDlg::conversionFinished);
    page2->OnConvertFiles();
    return finished.wait(600000);
  }

  // The final message's lines, the first checked; and the same lines at the end of the log.
  QStringList FinalLines() {
    const std::vector<QString> texts = prompts_.Texts();
    if (texts.empty()) return {};
    QStringList lines = texts.back().split('\n');
    if (lines.first() != "Conversion process completed.") return {};
    return lines;
  }
  QStringList LogLines() const {
    QFile file(QString::fromStdString(theApp.RunLog().Path().string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QStringList lines = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                            .split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
  }
  QStringList LogTail(qsizetype count) const {
    const QStringList lines = LogLines();
    return lines.mid(std::max<qsizetype>(0, lines.size() - count));
  }

 private slots:
  void initTestCase() {
    QVERIFY(programDir_.isValid() && dir_.isValid());
    velmora::automation::RegisterNativeStoreService();
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(programDir_.path());
    page1_ = std::make_unique<CVelmoraSrcFilesDlg>(theApp);  // it creates the run log
    QVERIFY(theApp.RunLog().IsOpen());
    velmora::corpus::CorpusOptions options;
    options.count = 400;
    options.attach_bytes = 4096;
    corpus_ = velmora::corpus::GenerateCorpus(fs::path(dir_.filePath("src").toStdString()), options);
  }
  void cleanupTestCase() {
    ::umount2(dir_.filePath("mnt").toLocal8Bit().constData(), MNT_DETACH);  // when the full-disk case mounted it
    page1_.reset();
    theApp.SetPrompts(nullptr);
    theApp.SetProgramFolder(QString());
  }

  void theFiguresMatchTheStore_data() {
    QTest::addColumn<int>("junk");       // files that are no message
    QTest::addColumn<bool>("filtered");  // keep messages of 2020-01-01 to 2022-06-30 only
    QTest::newRow("every file saved") << 0 << false;
    QTest::newRow("two files fail") << 2 << false;
    QTest::newRow("the date filter leaves some out") << 0 << true;
  }
  void theFiguresMatchTheStore() {
    QFETCH(int, junk);
    QFETCH(bool, filtered);
    QStringList files = Paths(40);
    for (int i = 0; i < junk; ++i) {
      const QString path = dir_.filePath(QStringLiteral("junk%1.msg").arg(i));
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a message file") > 0);
      files << path;
    }
    QString dest;
    CVelmoraDesPathDlg* page2 = NewPage2(files, dest);
    if (filtered) {
      page2->findChild<QCheckBox*>("1050")->click();
      page2->findChild<QRadioButton*>("1041")->click();
      page2->findChild<QDateEdit*>("1043")->setDate(QDate(2020, 1, 1));
      page2->findChild<QDateEdit*>("1044")->setDate(QDate(2022, 6, 30));
      page2->OnAddRange();
    }
    QVERIFY(Convert(page2));
    const QString store = StoreUnder(dest);
    QVERIFY(store.endsWith("/Resultant.pst"));
    const QStringList lines = FinalLines();
    QVERIFY2(!lines.isEmpty(), qPrintable(prompts_.Texts().back()));
    const int saved = Figure(lines, "^(\\d+) message\\(s\\) saved in " + QRegularExpression::escape(store) + "$");
    QCOMPARE(saved, static_cast<int>(StoreCount(store)));
    const int skipped = Figure(lines, "^(\\d+) message\\(s\\) left out by the date filter\\.$");
    if (filtered) {
      QVERIFY(skipped > 0 && saved > 0);
      QCOMPARE(saved + skipped, 40);
    } else {
      QCOMPARE(skipped, -1);
      QCOMPARE(saved, 40);
    }
    if (junk > 0)
      QVERIFY(lines.contains(QStringLiteral("%1 files could not be converted; the log lists them.").arg(junk)));
    else
      QCOMPARE(lines.size(), filtered ? 3 : 2);
    QVERIFY(!lines.join('\n').contains("Stopped"));
    QCOMPARE(LogTail(lines.size()), lines);
  }

  void aStoppedRunSaysSoAndWhatItNeverReached() {
    QString dest;
    CVelmoraDesPathDlg* page2 = NewPage2(Paths(400), dest);
    trigger_ = [&] {
      prompts_.QueueAnswer(PromptAnswer::Yes);
      page2->OnStopConversion();
    };
    QVERIFY(Convert(page2));
    const QString store = StoreUnder(dest);
    QVERIFY(store.endsWith("/Resultant.pst"));
    const QStringList lines = FinalLines();
    QVERIFY(!lines.isEmpty());
    const int notReached = Figure(lines, "^Stopped by the user: (\\d+) of the 400 listed files were not reached\\.$");
    const int saved = Figure(lines, "^(\\d+) message\\(s\\) saved in " + QRegularExpression::escape(store) + "$");
    QVERIFY2(notReached > 0 && notReached < 400 - kFirstTriggerRow, qPrintable(lines.join('\n')));
    QCOMPARE(saved + notReached, 400);
    QCOMPARE(StoreSubjectList(store), Subjects(corpus_, static_cast<std::size_t>(saved)));
    QCOMPARE(LogTail(lines.size()), lines);
  }

  void aFullDiskSaysTheStoreIsUnfinishedFirst() {
    const fs::path mnt = dir_.filePath("mnt").toStdString();
    if (!velmora::testing::MountSmallFileSystem(mnt, "size=1m")) QSKIP("this process may not mount a file system");
    velmora::corpus::CorpusOptions options;
    options.count = 150;
    options.attach_bytes = 16384;  // about 2.5 MB of messages for a 1 MB file system
    const auto big = velmora::corpus::GenerateCorpus(dir_.filePath("big").toStdString(), options);
    QStringList files;
    for (const auto& g : big) files << QString::fromStdString(g.path.string());
    QString dest;
    CVelmoraDesPathDlg* page2 = NewPage2(files, dest, QString::fromStdString(mnt.string()));
    QVERIFY(Convert(page2));
    const QString store = StoreUnder(dest);
    QVERIFY2(store.endsWith("/Resultant (unfinished).pst"), qPrintable(store));
    const QStringList lines = FinalLines();
    QVERIFY(lines.size() > 2);
    QVERIFY2(lines[1].startsWith("The store was not finished: "), qPrintable(lines[1]));
    const int holds = Figure({lines[1]}, "holds (\\d+) message\\(s\\)\\.$");
    const int saved = Figure(lines, "^(\\d+) message\\(s\\) saved in " + QRegularExpression::escape(store) + "$");
    const int failed = Figure(lines, "^(\\d+) files could not be converted; the log lists them\\.$");
    QCOMPARE(holds, saved);
    QCOMPARE(saved, static_cast<int>(StoreCount(store)));
    QVERIFY(failed > 0);
    QCOMPARE(saved + failed, 150);
  }

  // Logout, shutdown, Ctrl+C: the run stops as Stop stops it, its store is finished and holds
  // everything saved before, the log says what happened, no box waits for an answer, and the
  // program ends with 128 + the signal. Outside a run the program ends at once, unasked.
  void aSignalStopsTheRunAndEndsTheProgram_data() {
    QTest::addColumn<int>("signo");
    QTest::addColumn<bool>("duringARun");
    QTest::newRow("SIGTERM during a run") << int{SIGTERM} << true;
    QTest::newRow("SIGHUP during a run") << int{SIGHUP} << true;
    QTest::newRow("SIGINT during a run") << int{SIGINT} << true;
    QTest::newRow("SIGTERM with no run") << int{SIGTERM} << false;
  }
  void aSignalStopsTheRunAndEndsTheProgram() {
    QFETCH(int, signo);
    QFETCH(bool, duringARun);
    velmora::app::ForgetEndSignal();
    velmora::app::EndSignalNotifier notifier;
    velmora::app::SessionEnd sessionEnd(*page1_, theApp);
    QObject::connect(&notifier, &velmora::app::EndSignalNotifier::endSignal, &sessionEnd,
                     &velmora::app::SessionEnd::OnEndSignal);
    int status = 0;
    sessionEnd.SetExit([&status](int s) { status = s; });
    const QString name = velmora::app::SignalName(signo);
    QString dest;
    CVelmoraDesPathDlg* page2 = NewPage2(Paths(400), dest);

    if (!duringARun) {
      QCOMPARE(::kill(::getpid(), signo), 0);
      QTRY_COMPARE(status, 128 + signo);
      QVERIFY(prompts_.Texts().empty());  // not even Close's question
      QCOMPARE(LogTail(1), QStringList{name + ": the session is ending; the program closes."});
      return;
    }
    trigger_ = [signo] { ::kill(::getpid(), signo); };
    QVERIFY(Convert(page2));
    QCOMPARE(status, 128 + signo);
    QCOMPARE(velmora::app::FirstEndSignal(), signo);
    QVERIFY(prompts_.Texts().empty());  // the final message went to the log only
    const QString store = StoreUnder(dest);
    QVERIFY2(store.endsWith("/Resultant.pst"), qPrintable(store));
    const QStringList tail = LogTail(3);
    QCOMPARE(tail[0], QString("Conversion process completed."));
    const int notReached = Figure({tail[1]}, "^Stopped by signal " + name + ": (\\d+) of the 400 listed files were not reached\\.$");
    const int saved = Figure({tail[2]}, "^(\\d+) message\\(s\\) saved in " + QRegularExpression::escape(store) + "$");
    QVERIFY2(notReached > 0 && saved > kFirstTriggerRow, qPrintable(tail.join('\n')));
    QCOMPARE(saved + notReached, 400);
    QCOMPARE(StoreSubjectList(store), Subjects(corpus_, static_cast<std::size_t>(saved)));
    QVERIFY(LogLines().contains(name + ": the session is ending; the run stops and the program closes."));
  }

  // The program itself: a signal on its first page closes it, and the log says why.
  void theProgramClosesOnASignal() {
    // A copy of the program in a folder of its own, so that its run log is written there.
    QTemporaryDir folder;
    const QString program = folder.filePath("velmora-msg2pst");
    QVERIFY(QFile::copy(VELMORA_WINDOW, program));
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_SESSION_ID", QStringLiteral("velmora-signal-test-%1").arg(QCoreApplication::applicationPid()));
    window.setProcessEnvironment(env);
    window.start(program, {});
    QVERIFY(window.waitForStarted());
    // The page has made its log once it is up; the signal pipe was made before it, so a signal from
    // here on waits there until the page can answer it.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(folder.path()).entryList({"log_*.txt"}, QDir::Files).isEmpty(), 20000);
    QCOMPARE(::kill(static_cast<pid_t>(window.processId()), SIGHUP), 0);
    QVERIFY(window.waitForFinished(20000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 128 + SIGHUP);
    QFile log(folder.filePath(QDir(folder.path()).entryList({"log_*.txt"}, QDir::Files).first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    QVERIFY2(text.contains("SIGHUP: the session is ending; the program closes.\r\n"), qPrintable(text));
  }

  // A second signal, of any of the three, ends the process at once with the status of the first.
  void aSecondSignalEndsTheProcessAtOnce() {
    velmora::app::CatchEndSignals();
    velmora::app::ForgetEndSignal();
    const pid_t child = ::fork();
    if (child == 0) {
      ::raise(SIGTERM);
      ::raise(SIGHUP);
      ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
    // The parent's own first signal is untouched by the child's; the child's byte in the shared
    // pipe is taken out, so no later notifier reads it.
    QCOMPARE(velmora::app::FirstEndSignal(), 0);
    char bytes[16];
    while (::read(velmora::app::CatchEndSignals(), bytes, sizeof bytes) > 0) {
    }
  }
};

QTEST_MAIN(WindowRunEndTest)
#include "window_run_end_test.moc"
