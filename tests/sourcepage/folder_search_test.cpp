// Search files through the scripted folder picker: which files a walk finds and in which order,
// links and unreadable folders, a second search, a stop, a cancelled or unusable choice, and the
// bar that timer 1000 drives.
#include <QProgressBar>
#include <QPushButton>
#include <QProcess>
#include <QTimer>
#include <QApplication>
#include <QMessageBox>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sourcepage/folder_search_worker.h"
#include "tests/sourcepage/page1_fixture.h"

using velmora::testing::Control;
using velmora::testing::Page1Fixture;
using velmora::testing::Touch;
using velmora::ui::PromptAnswer;

class FolderSearchTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Page1Fixture> f_;
  std::unique_ptr<QTemporaryDir> tree_;
  CVelmoraSrcFilesDlg* Page() { return f_->page.get(); }
  QString Root() const { return tree_->path(); }
  QString Path(const QString& relative) const { return Root() + "/" + relative; }
  QTimer* Timer() { return Control<QTimer>(Page(), "1000"); }

  bool Search(const std::optional<QString>& folder) {
    f_->pickers.QueueFolder(folder);
    return f_->RunWorker(&CVelmoraSrcFilesDlg::OnSearchFiles);
  }

 private slots:
  void init() {
    f_ = std::make_unique<Page1Fixture>();
    tree_ = std::make_unique<QTemporaryDir>();
    Page()->show();
  }
  void cleanup() {
    f_.reset();
    tree_.reset();
  }

  void findsMessageFilesAndStoresByExtensionOnly() {
    for (const char* name : {"A.MSG", "b.msg", "c.msg.txt", "d.eml", "msg", "e.msgx", ".msg", "old.PST", "f.pst.bak"})
      Touch(Path(name));
    QDir().mkpath(Path("x.msg")); // a folder: walked, never added
    Touch(Path("x.msg/inner.Msg"));
    QVERIFY(Search(Root()));

    const QStringList found{Path(".msg"), Path("A.MSG"), Path("b.msg"), Path("old.PST"), Path("x.msg/inner.Msg")};
    QCOMPARE(f_->Rows(), found);
    QCOMPARE(f_->LogLines(), found + QStringList{"Total number of files: [5]"});
    QCOMPARE(f_->Status(), QString("Total number of files: [5]"));
    QCOMPARE(f_->Hint(), QString("Click next to continue the process."));
    QVERIFY(f_->prompts.Texts().empty());
    QVERIFY(!f_->StopShown() && !f_->BarShown());
    QVERIFY(!Timer()->isActive());
    QCOMPARE(theApp.IsProcessRunning(), 0);

    const auto requests = f_->pickers.FolderRequests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].title, QString("Select folder to search file(s)"));
    QCOMPARE(requests[0].owner, static_cast<QWidget*>(Page()));
  }

  // The picker starts at the desktop folder of the user (here a home of the test's own).
  void pickerStartsAtTheDesktop() {
    QTemporaryDir home;
    QVERIFY(QDir().mkpath(home.path() + "/Desktop"));
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    const bool searched = Search(std::nullopt);
    qputenv("HOME", oldHome);
    if (!oldConfig.isEmpty()) qputenv("XDG_CONFIG_HOME", oldConfig);
    QVERIFY(searched);
    const auto requests = f_->pickers.FolderRequests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].startFolder, home.path() + "/Desktop");
    QCOMPARE(requests[0].owner, static_cast<QWidget*>(Page()));
  }

  void walksDepthFirst() {
    for (const char* name : {"a/2.msg", "a/b/3.msg", "a/b/c/4.msg", "a/z.msg", "b.msg", "1.msg"})
      Touch(Path(name));
    QVERIFY(Search(Root()));
    QCOMPARE(f_->Rows(), QStringList({Path("1.msg"), Path("a/2.msg"), Path("a/b/3.msg"),
                                      Path("a/b/c/4.msg"), Path("a/z.msg"), Path("b.msg")}));
  }

  void searchingAgainAddsNothingAndSaysNothing() {
    Touch(Path("1.msg"));
    Touch(Path("sub/2.msg"));
    QVERIFY(Search(Root()));
    const QStringList rows = f_->Rows();
    const int logLines = static_cast<int>(f_->LogLines().size());
    // White space around a typed path is dropped, doubled separators read as one.
    QVERIFY(Search("  " + Root() + "//sub/..//  "));
    QCOMPARE(f_->Rows(), rows);
    QVERIFY(f_->prompts.Texts().empty());
    QCOMPARE(f_->LogLines().mid(logLines), QStringList{"Total number of files: [2]"});
    QCOMPARE(f_->Status(), QString("Total number of files: [2]"));
  }

  void aFileListedByAddIsNotListedAgain() {
    Touch(Path("1.msg"));
    Touch(Path("2.msg"));
    f_->SetRows({Path("2.msg")});
    QVERIFY(Search(Root()));
    QCOMPARE(f_->Rows(), QStringList({Path("2.msg"), Path("1.msg")}));
  }

  // A link to a folder is a folder to the user; no folder is entered twice (a loop ends, a
  // sibling reached through a link is listed once, under the path met first in name order), and
  // a link to nothing is passed over. None of this is a folder that could not be searched.
  void linksToFoldersAreFollowedOnce() {
    Touch(Path("a/1.msg"));
    Touch(Path("target/2.msg"));
    Touch(Path("z/3.msg"));
    QTemporaryDir outside;
    Touch(outside.path() + "/4.msg");
    QVERIFY(QFile::link(Root(), Path("a/loop")));             // a loop back to the top
    QVERIFY(QFile::link(Path("target"), Path("a/elsewhere"))); // met before target itself
    QVERIFY(QFile::link(Path("a"), Path("y")));               // met after a itself
    QVERIFY(QFile::link(outside.path(), Path("out")));
    QVERIFY(QFile::link(Path("a/1.msg"), Path("link.msg")));  // a link to a file is a file
    QVERIFY(QFile::link(Path("missing"), Path("gone")));
    QVERIFY(QFile::link(Path("missing.msg"), Path("gone.msg")));
    QVERIFY(Search(Root()));
    const QStringList found{Path("a/1.msg"), Path("a/elsewhere/2.msg"), Path("link.msg"),
                            Path("out/4.msg"), Path("z/3.msg")};
    QCOMPARE(f_->Rows(), found);
    QCOMPARE(f_->LogLines(), found + QStringList{"Total number of files: [5]"});
    QVERIFY(f_->prompts.Texts().empty());
  }

  void unreadableFolderContributesNothing() {
    if (::geteuid() == 0) QSKIP("running as root: a folder without permissions is still readable");
    Touch(Path("open/1.msg"));
    Touch(Path("shut/2.msg"));
    Touch(Path("z.msg"));
    QVERIFY(QFile::setPermissions(Path("shut"), QFileDevice::Permissions()));
    QVERIFY(Search(Root()));
    QFile::setPermissions(Path("shut"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
    QCOMPARE(f_->Rows(), QStringList({Path("open/1.msg"), Path("z.msg")}));
  }

  // A folder the walk cannot enter (here: deeper than a path may be long, which holds for root
  // too) is logged with its reason, the walk goes on, and a warning says files may be missing.
  void folderItCannotEnterIsLoggedAndWarnedAbout() {
    Touch(Path("a.msg"));
    Touch(Path("z/z.msg"));
    int fd = ::open(QFile::encodeName(Root()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    const QByteArray component(200, 'd');
    for (qsizetype length = Root().size(); length <= 4096 + 400; length += 1 + component.size()) {
      QCOMPARE(::mkdirat(fd, component.constData(), 0755), 0);
      const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ::close(::openat(fd, "deep.msg", O_WRONLY | O_CREAT, 0644));
    ::close(fd);

    QVERIFY(Search(Root()));
    QCOMPARE(f_->Rows(), QStringList({Path("a.msg"), Path("z/z.msg")}));
    const QStringList log = f_->LogLines();
    QCOMPARE(log.size(), 4);
    QCOMPARE(log[0], Path("a.msg"));
    QVERIFY2(log[1].startsWith(Path(QString(component))) &&
                 log[1].endsWith(QStringLiteral(" could not be searched: File name too long")),
             qPrintable(log[1].right(80)));
    QCOMPARE(log[2], Path("z/z.msg"));
    QCOMPARE(log[3], QString("Total number of files: [2]"));
    // The folder is named in the warning with its reason, whether or not the log has it.
    QCOMPARE(f_->prompts.Texts(),
             std::vector<QString>{"1 folder(s) could not be searched; message files in them may be missing:\n" +
                                  QString(log[1]).replace(" could not be searched: ", ": ") + "\nThe log lists them."});
    QVERIFY(QProcess::execute("rm", {"-rf", Path(QString(component))}) == 0);  // deeper than QDir removes
  }

  // The warning names the first few folders with their reasons and counts the rest; without a
  // whole log it does not send the user there.
  void warningNamesTheFirstFolders_data() {
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("logIsWhole");
    QTest::addColumn<QString>("expected");
    const QString head = "%1 folder(s) could not be searched; message files in them may be missing:";
    QTest::newRow("one, with a log") << 1 << true << head.arg(1) + "\n/f0: Permission denied\nThe log lists them.";
    QTest::newRow("one, no log") << 1 << false << head.arg(1) + "\n/f0: Permission denied\nThere is no log to list them.";
    QString seven = head.arg(7);
    for (int i = 0; i < 5; ++i) seven += QStringLiteral("\n/f%1: Permission denied").arg(i);
    QTest::newRow("seven, with a log") << 7 << true << seven + "\nand 2 more.\nThe log lists them.";
  }
  void warningNamesTheFirstFolders() {
    QFETCH(int, folders);
    QFETCH(bool, logIsWhole);
    QFETCH(QString, expected);
    QStringList named;
    for (int i = 0; i < std::min(folders, velmora::sourcepage::kUnsearchedFoldersNamed); ++i)
      named << QStringLiteral("/f%1: Permission denied").arg(i);
    QCOMPARE(velmora::sourcepage::UnsearchedFoldersText(folders, named, logIsWhole), expected);
  }

  // The Stop question and a refusal opened while the search goes close when it ends; the question,
  // answered for the user, stops nothing.
  void boxesOpenedDuringTheSearchCloseWhenItEnds() {
    Touch(Path("a.msg"));
    class Recording : public velmora::ui::MessageBoxPrompts {
     public:
      velmora::ui::PromptResult Ask(const velmora::ui::PromptRequest& request) override {
        const velmora::ui::PromptResult result = MessageBoxPrompts::Ask(request);
        answered.push_back({request.text, result.dismissed});
        return result;
      }
      std::vector<std::pair<QString, bool>> answered;
    } boxes;
    theApp.SetPrompts(&boxes);
    // The first files reach the list on this thread while the worker waits: the user presses Stop
    // and Remove then, each opening a box.
    bool pressed = false;
    connect(f_->List()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
      if (std::exchange(pressed, true)) return;
      QMetaObject::invokeMethod(Page(), [&] { Page()->OnStop(); }, Qt::QueuedConnection);
      QMetaObject::invokeMethod(Page(), [&] { Page()->OnRemove(); }, Qt::QueuedConnection);
    });
    QVERIFY(Search(Root()));
    QTRY_COMPARE(boxes.answered.size(), std::size_t{2});
    theApp.SetPrompts(&f_->prompts);
    for (const auto& [text, dismissed] : boxes.answered) QVERIFY2(dismissed, qPrintable(text));
    for (QWidget* w : QApplication::topLevelWidgets())
      QVERIFY(!(qobject_cast<QMessageBox*>(w) && w->isVisible()));
    QCOMPARE(f_->Rows(), QStringList{Path("a.msg")});
  }

  void unusableChoiceChangesNothing_data() {
    QTest::addColumn<int>("choice");
    QTest::newRow("cancelled") << 0;
    QTest::newRow("no file-system path") << 1;
    QTest::newRow("not a folder") << 2;
    QTest::newRow("a file") << 3;
  }
  void unusableChoiceChangesNothing() {
    QFETCH(int, choice);
    Touch(Path("1.msg"));
    const std::optional<QString> choices[] = {std::nullopt, QString(), Path("missing"),
                                              Path("1.msg")};
    f_->SetRows({"/kept.msg"});
    Control<QLabel>(Page(), "1050")->setText("hint before");
    const QString status = f_->Status();
    const QStringList log = f_->LogLines();
    QVERIFY(Search(choices[choice]));
    QCOMPARE(f_->Rows(), QStringList{"/kept.msg"});
    QCOMPARE(f_->Status(), status);
    QCOMPARE(f_->Hint(), QString("hint before"));
    QCOMPARE(f_->LogLines(), log);
    QVERIFY(f_->prompts.Texts().empty());
  }

  void stopEndsTheWalkAndKeepsWhatWasFound() {
    // More files than the walk hands to the page at once, so the first rows come before the end.
    const int total = 30 * 200;
    for (int d = 0; d < 30; ++d)
      for (int i = 0; i < 200; ++i) Touch(Path(QString("d%1/%2.msg").arg(d, 2, 10, QChar('0')).arg(i)));
    bool stateWhileSearching = false;
    // The user presses Stop as soon as the first rows appear.
    connect(f_->List()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
      if (theApp.IsProcessRunning() != 1) return;
      stateWhileSearching = f_->StopShown() && f_->BarShown() && Timer()->isActive() &&
                            f_->Hint() == "Please wait while process is running.";
      f_->prompts.QueueAnswer(PromptAnswer::Yes);
      Page()->OnStop();
    });
    QVERIFY(Search(Root()));
    QVERIFY(stateWhileSearching);
    const int found = f_->List()->topLevelItemCount();
    QVERIFY2(found > 0 && found < total, qPrintable(QString::number(found)));
    QCOMPARE(f_->Status(), QString("Total number of files: [%1]").arg(found));
    QCOMPARE(f_->LogLines().back(), QString("Total number of files: [%1]").arg(found));
    QVERIFY(!Timer()->isActive());
    QCOMPARE(theApp.IsProcessRunning(), 0);
  }

  void timerMovesTheBarOnlyWhileSearching() {
    // An earlier add left the bar's range at 0..3; a search keeps it and starts from 0.
    for (const char* name : {"1.msg", "2.msg", "3.msg"}) Touch(Path(QString("add/") + name));
    f_->pickers.QueueFiles(QStringList{Path("add/1.msg"), Path("add/2.msg"), Path("add/3.msg")});
    QVERIFY(f_->RunWorker(&CVelmoraSrcFilesDlg::OnAddFiles));
    int maxWhileSearching = -1;
    int valueWhileSearching = -1;
    auto watch = connect(f_->List()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
      maxWhileSearching = f_->Bar()->maximum();
      valueWhileSearching = f_->Bar()->value();
    });
    Touch(Path("search/4.msg"));
    QVERIFY(Search(Path("search")));
    disconnect(watch);
    QCOMPARE(maxWhileSearching, 3);
    QVERIFY(valueWhileSearching >= 0 && valueWhileSearching <= 3);
    QVERIFY(!Timer()->isActive());

    // A later add moves the bar as the add does, and nothing moves it after.
    Touch(Path("add/5.msg"));
    f_->pickers.QueueFiles(QStringList{Path("add/5.msg")});
    QVERIFY(f_->RunWorker(&CVelmoraSrcFilesDlg::OnAddFiles));
    QCOMPARE(f_->Bar()->maximum(), 1);
    QCOMPARE(f_->Bar()->value(), 1);
    QTest::qWait(250);
    QCOMPARE(f_->Bar()->maximum(), 1);
    QCOMPARE(f_->Bar()->value(), 1);
  }

  void timerTick_data() {
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("topAfter");
    QTest::addColumn<int>("valueAfter");
    QTest::newRow("climbs") << 100000 << 0 << 100000 << 1;
    QTest::newRow("reaches 1000") << 100000 << 999 << 100000 << 1000;
    QTest::newRow("starts over at 1000") << 100000 << 1000 << 1000 << 0;
    QTest::newRow("within 0..1000") << 1000 << 1000 << 1000 << 0;
    QTest::newRow("small range stays full") << 100 << 100 << 100 << 100;
    QTest::newRow("above 1000 untouched") << 100000 << 5000 << 100000 << 5000;
  }
  void timerTick() {
    QFETCH(int, top);
    QFETCH(int, value);
    QFETCH(int, topAfter);
    QFETCH(int, valueAfter);
    QProgressBar bar;
    bar.setRange(0, top);
    bar.setValue(value);
    velmora::sourcepage::AdvanceSearchBar(&bar);
    QCOMPARE(bar.maximum(), topAfter);
    QCOMPARE(bar.value(), valueAfter);
  }
};

QTEST_MAIN(FolderSearchTest)
#include "folder_search_test.moc"
