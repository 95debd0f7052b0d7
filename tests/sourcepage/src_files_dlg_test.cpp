// Page 1's own commands on the offscreen platform: the start-up state, the refusals, Remove,
// Remove All, Next and Back, Stop, Close, the Help menu and the keys that do nothing.
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "tests/sourcepage/page1_fixture.h"

using velmora::testing::Control;
using velmora::testing::Page1Fixture;
using velmora::ui::PromptAnswer;
using velmora::ui::PromptButtons;
using velmora::ui::PromptIcon;

Q_DECLARE_METATYPE(void (CVelmoraSrcFilesDlg::*)())
using Command = void (CVelmoraSrcFilesDlg::*)();

class SrcFilesDlgTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Page1Fixture> f_;
  CVelmoraSrcFilesDlg* Page() { return f_->page.get(); }

  void Select(std::initializer_list<int> rows) {
    f_->List()->clearSelection();
    for (int r : rows) f_->List()->topLevelItem(r)->setSelected(true);
  }

 private slots:
  void init() { f_ = std::make_unique<Page1Fixture>(); }
  void cleanup() { f_.reset(); }

  void startsWithItsControlsAndTexts() {
    QCOMPARE(Page()->windowTitle(), QString("Velmora MSG to PST Converter v1.0"));
    QCOMPARE(theApp.GetFileListCtrl(), f_->List());
    QCOMPARE(f_->List()->columnCount(), 1);
    QCOMPARE(f_->List()->headerItem()->text(0), QString("File Name"));
    QCOMPARE(f_->List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(f_->List()->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!f_->StopShown());
    QVERIFY(!f_->BarShown());
    QCOMPARE(f_->Bar()->value(), 0);
    QCOMPARE(f_->Hint(), QString("Add files to continue the process."));
    QCOMPARE(f_->Status(), "Log Created in path: " + QString::fromStdString(g_runLog.Path().string()));
    QVERIFY(g_runLog.Path().string().rfind(f_->programDir.path().toStdString(), 0) == 0);

    const std::pair<const char*, const char*> tooltips[] = {
        {"1027", "Add file(s) to convert"},
        {"1030", "Remove selected file(s) from the list"},
        {"1029", "Remove all files from the list"},
        {"1028", "Search file(s) in selected folder"},
        {"1021", "Help for Velmora Msg to Pst Converter"},
        {"2", "Close the application"},
        {"1001", "Click next button to continue the application"},
        {"1023", "Minimize the application"},
        {"1024", "Close the application"},
        {"1051", "Stop adding the file(s) in the list..."},
    };
    for (const auto& [id, tip] : tooltips) QCOMPARE(Control<QWidget>(Page(), id)->toolTip(), QString(tip));
    auto* menu = Control<QPushButton>(Page(), "1021")->menu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QString("Help"));
    QCOMPARE(menu->actions()[1]->text(), QString("About"));
    QCOMPARE(Control<QTimer>(Page(), "1000")->interval(), 100);
  }

  void logThatCannotBeCreatedCostsOnlyItsStatus() {
    f_.reset();
    velmora::ui::ScriptedPrompts prompts;
    theApp.SetPrompts(&prompts);
    theApp.SetProgramFolder("/nonexistent-velmora-folder/below");
    CVelmoraSrcFilesDlg page(theApp);
    // The fixed text, then the file tried and the system's reason.
    const std::vector<QString> texts = prompts.Texts();
    QCOMPARE(texts.size(), std::size_t{1});
    QVERIFY2(texts[0].startsWith("Log File Cannot be created\n/nonexistent-velmora-folder/below/log_") &&
                 texts[0].endsWith(".txt: No such file or directory"),
             qPrintable(texts[0]));
    QCOMPARE(Control<velmora::optionspage::ElidedLabel>(&page, "1037")->FullText(), QString());
    QCOMPARE(Control<QLabel>(&page, "1050")->text(), QString("Add files to continue the process."));
    QCOMPARE(theApp.GetFileListCtrl(), Control<QTreeWidget>(&page, "1026"));
    theApp.SetPrompts(nullptr);
    theApp.SetProgramFolder(QString());
  }

  void cutOffRowsShowTheirWholePathAsATip() {
    const QString longPath = "/" + QString("very-long-folder-name/").repeated(12) + "mail.msg";
    f_->SetRows({"/short.msg", longPath});
    Page()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Page()));
    auto tipAt = [&](int row) {
      QWidget* viewport = f_->List()->viewport();
      const QPoint at = f_->List()->visualItemRect(f_->List()->topLevelItem(row)).center();
      QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
      QCoreApplication::sendEvent(viewport, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(0), QString()); // fits: no tip
    QCOMPARE(tipAt(1), longPath);
  }

  void busyRefusals_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("text");
    QTest::newRow("add") << &CVelmoraSrcFilesDlg::OnAddFiles
                         << "Please stop the running process to add file(s) in the list.";
    QTest::newRow("search") << &CVelmoraSrcFilesDlg::OnSearchFiles
                            << "Please stop the running process to search msg files";
    QTest::newRow("remove") << &CVelmoraSrcFilesDlg::OnRemove
                            << "Please stop the running process to remove file(s) from the list.";
    QTest::newRow("remove all")
        << &CVelmoraSrcFilesDlg::OnRemoveAll
        << "Please stop the running process to remove file(s) from the list.";
    QTest::newRow("next") << &CVelmoraSrcFilesDlg::OnNext
                          << "Please stop the running process to continue the next process.";
    QTest::newRow("close") << &CVelmoraSrcFilesDlg::OnClose
                           << "Please stop the running process to close the application.";
  }
  void busyRefusals() {
    QFETCH(Command, command);
    QFETCH(QString, text);
    f_->SetRows({"/a/1.msg", "/a/2.msg"});
    f_->List()->topLevelItem(0)->setSelected(true);
    const QStringList logBefore = f_->LogLines();
    theApp.SetProcessRunning(1);
    (Page()->*command)();
    QCOMPARE(f_->prompts.Texts(), (std::vector<QString>{text}));
    const auto request = f_->prompts.Requests().front();
    QCOMPARE(request.caption, QString("Velmora MSG to PST Converter v1.0"));
    QCOMPARE(request.icon, PromptIcon::Information);
    QCOMPARE(request.owner, static_cast<QWidget*>(Page()));
    QCOMPARE(f_->Rows(), QStringList({"/a/1.msg", "/a/2.msg"}));
    QVERIFY(f_->pickers.FileRequests().empty() && f_->pickers.FolderRequests().empty());
    QVERIFY(!Page()->IsWorkerActive());
    QVERIFY(!Page()->Page2());
    QCOMPARE(f_->LogLines(), logBefore);
    QCOMPARE(theApp.IsProcessRunning(), 1);
  }

  void removeDeletesExactlyTheSelectedRows_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("status");
    const QStringList all{"/s/0.msg", "/s/1.msg", "/s/2.msg", "/s/3.msg", "/s/4.msg", "/s/5.msg"};
    QTest::newRow("one") << QList<int>{2} << QStringList{all[0], all[1], all[3], all[4], all[5]}
                         << "Total number of files: [5]";
    QTest::newRow("not adjacent") << QList<int>{4, 0, 2} << QStringList{all[1], all[3], all[5]}
                                  << "Total number of files: [3]";
    QTest::newRow("runs") << QList<int>{1, 2, 4, 5} << QStringList{all[0], all[3]}
                          << "Total number of files: [2]";
    QTest::newRow("all of them") << QList<int>{0, 1, 2, 3, 4, 5} << QStringList{}
                                 << "Add files to continue the process.";
  }
  void removeDeletesExactlyTheSelectedRows() {
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, left);
    QFETCH(QString, status);
    f_->SetRows({"/s/0.msg", "/s/1.msg", "/s/2.msg", "/s/3.msg", "/s/4.msg", "/s/5.msg"});
    Control<QLabel>(Page(), "1050")->setText("Click next to continue the process.");
    f_->List()->clearSelection();
    for (int r : selected) f_->List()->topLevelItem(r)->setSelected(true);
    const int logBefore = static_cast<int>(f_->LogLines().size());
    Page()->OnRemove();
    QVERIFY(f_->prompts.Texts().empty()); // no confirmation
    QCOMPARE(f_->Rows(), left);
    QCOMPARE(f_->Status(), status);
    QCOMPARE(f_->Hint(), QString("Click next to continue the process.")); // left as it was
    const QStringList newLines = f_->LogLines().mid(logBefore);
    // A count left is logged; an emptied list logs nothing.
    QCOMPARE(newLines, left.isEmpty() ? QStringList{} : QStringList{status});
  }

  void removeRefusals() {
    Page()->OnRemove();
    Page()->OnRemoveAll();
    f_->SetRows({"/s/0.msg", "/s/1.msg"});
    f_->List()->clearSelection();
    Page()->OnRemove();
    QCOMPARE(f_->prompts.Texts(), (std::vector<QString>{
                                      "No file(s) is present in the list to remove.",
                                      "No file is present in the list to remove",
                                      "No file(s) selected to remove.",
                                  }));
    QCOMPARE(f_->Rows().size(), 2);
  }

  void removeAllEmptiesTheListAndLogs() {
    f_->SetRows({"/s/0.msg", "/s/1.msg", "/s/2.msg"});
    Control<QLabel>(Page(), "1050")->setText("Click next to continue the process.");
    Page()->OnRemoveAll();
    QVERIFY(f_->prompts.Texts().empty());
    QVERIFY(f_->Rows().isEmpty());
    QCOMPARE(f_->Status(), QString("Add files to continue the process."));
    QCOMPARE(f_->Hint(), QString("Click next to continue the process."));
    QCOMPARE(f_->LogLines().back(), QString("Add files to continue the process."));
  }

  void nextOnAnEmptyListStays() {
    Page()->show();
    Page()->OnNext();
    QCOMPARE(f_->prompts.Texts(),
             (std::vector<QString>{"Please add file(s) to continue the application."}));
    QVERIFY(!Page()->Page2());
    QVERIFY(Page()->isVisible());
  }

  void nextShowsAFreshPage2AndBackReturns() {
    f_->SetRows({"/s/0.msg", "/s/1.msg"});
    Page()->show();
    theApp.DateRangeList().push_back({});
    Page()->OnNext();
    QPointer<CVelmoraDesPathDlg> first = Page()->Page2();
    QVERIFY(first);
    QCOMPARE(first->parentWidget(), static_cast<QWidget*>(Page()));
    QVERIFY(first->isVisible());
    QVERIFY(!Page()->isVisible());
    QVERIFY(theApp.DateRangeList().empty());
    // Its "..." picker opens over page 2, not over this hidden page.
    first->OnBrowse();
    QCOMPARE(f_->pickers.FolderRequests().size(), std::size_t{1});
    QCOMPARE(f_->pickers.FolderRequests()[0].owner, static_cast<QWidget*>(first.data()));

    first->OnBack();
    QVERIFY(Page()->isVisible());
    QTRY_VERIFY(!first); // destroyed with its window
    theApp.DateRangeList().push_back({});
    Page()->OnNext();
    QVERIFY(Page()->Page2());
    QVERIFY(theApp.DateRangeList().empty());
    QCOMPARE(f_->Rows(), QStringList({"/s/0.msg", "/s/1.msg"}));
    QVERIFY(f_->prompts.Texts().empty());
  }

  void stopAsksAndClearsTheFlagOnlyOnYes() {
    theApp.SetProcessRunning(1);
    f_->prompts.QueueAnswer(PromptAnswer::No);
    Page()->OnStop();
    QCOMPARE(theApp.IsProcessRunning(), 1);
    f_->prompts.QueueAnswer(PromptAnswer::Yes);
    Page()->OnStop();
    QCOMPARE(theApp.IsProcessRunning(), 0);
    const auto requests = f_->prompts.Requests();
    QCOMPARE(requests.size(), std::size_t{2});
    QCOMPARE(requests[0].text, QString("Do you want to stop the running process."));
    QCOMPARE(requests[0].buttons, PromptButtons::YesNo);
    QCOMPARE(requests[0].icon, PromptIcon::Information);
  }

  void closeAnsweredNoKeepsEverything() {
    f_->SetRows({"/s/0.msg"});
    Page()->show();
    const QString scratch = f_->programDir.path() + "/scratch";
    QDir().mkpath(scratch);
    theApp.SetScratchFolderPath(scratch);
    for (const char* id : {"2", "1024"}) {
      f_->prompts.QueueAnswer(PromptAnswer::No);
      if (QString(id) == "2")
        Control<QPushButton>(Page(), id)->click();
      else
        Control<QToolButton>(Page(), id)->click();
    }
    f_->prompts.QueueAnswer(PromptAnswer::No);
    QVERIFY(!Page()->close()); // the window system's close request takes the same path
    const auto requests = f_->prompts.Requests();
    QCOMPARE(requests.size(), std::size_t{3});
    for (const auto& r : requests) {
      QCOMPARE(r.text, QString("Do you want to close the application?"));
      QCOMPARE(r.icon, PromptIcon::Question);
      QCOMPARE(r.buttons, PromptButtons::YesNo);
    }
    QVERIFY(Page()->isVisible());
    QVERIFY(QFileInfo(scratch).isDir());
    QCOMPARE(f_->Rows(), QStringList({"/s/0.msg"}));
    theApp.SetScratchFolderPath(QString());
  }

  void enterAndEscapeDoNothing() {
    f_->SetRows({"/s/0.msg"});
    Page()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Page()));
    for (const char* id : {"1026", "1027", "1030", "2", "1001"}) {
      auto* w = Control<QWidget>(Page(), id);
      w->setFocus();
      QTest::keyClick(w, Qt::Key_Return);
      QTest::keyClick(w, Qt::Key_Enter);
      QTest::keyClick(w, Qt::Key_Escape);
    }
    QTest::keyClick(Page(), Qt::Key_Escape);
    QVERIFY(Page()->isVisible());
    QVERIFY(!Page()->Page2());
    QVERIFY(f_->prompts.Texts().empty());
    QVERIFY(f_->pickers.FileRequests().empty());
    QCOMPARE(f_->Rows().size(), 1);
  }

  void enterOnTheFocusedHelpButtonOpensItsMenu() {
    Page()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Page()));
    auto* help = Control<QPushButton>(Page(), "1021");
    bool menuShown = false;
    connect(help->menu(), &QMenu::aboutToShow, this, [&] {
      menuShown = true;
      QTimer::singleShot(0, help->menu(), &QMenu::close);
    });
    help->setFocus();
    QTest::keyClick(help, Qt::Key_Escape);
    QVERIFY(!menuShown);
    QTest::keyClick(help, Qt::Key_Return);
    QVERIFY(menuShown);
    QVERIFY(f_->prompts.Texts().empty());
  }

  void helpMenuEntries() {
    // No help page in the program folder: Help says so; About shows the About dialog over the page.
    Page()->OnHelp();
    QWidget* aboutOwner = nullptr;
    QString aboutTitle;
    QTimer::singleShot(0, this, [&] {
      if (QWidget* about = QApplication::activeModalWidget()) {
        aboutOwner = about->parentWidget();
        aboutTitle = about->windowTitle();
        about->close();
      }
    });
    Page()->OnAbout();
    QCOMPARE(aboutOwner, static_cast<QWidget*>(Page()));
    QCOMPARE(aboutTitle, QString("Velmora MSG to PST Converter v1.0"));
    const auto texts = f_->prompts.Texts();
    QCOMPARE(texts.size(), std::size_t{1});
    QCOMPARE(texts[0],
             QString("Velmora Msg to Pst Converter help file not found, please re-install the software."));
  }

  // Last: the quit request ends this thread's event loops for good. Hiding the page for page 2
  // must not end its loop; only Close answered Yes does, with code 0.
  void mainLoopOutlivesPage2AndEndsOnCloseYes() {
    f_->SetRows({"/s/0.msg"});
    const QString scratch = f_->programDir.path() + "/scratch";
    velmora::testing::Touch(scratch + "/inner/file.tmp");
    theApp.SetScratchFolderPath(scratch);
    bool loopOutlivedHide = false;
    QTimer::singleShot(0, Page(), [&] { Page()->OnNext(); });
    QTimer::singleShot(50, Page(), [&] {
      loopOutlivedHide = !Page()->isVisible();
      Page()->Page2()->OnBack();
    });
    QTimer::singleShot(100, Page(), [&] {
      f_->prompts.QueueAnswer(PromptAnswer::Yes);
      Page()->OnClose();
    });
    QCOMPARE(Page()->exec(), 0);
    QVERIFY(loopOutlivedHide);
    QVERIFY(!QFileInfo::exists(scratch));
    theApp.SetScratchFolderPath(QString());
  }
};

QTEST_MAIN(SrcFilesDlgTest)
#include "src_files_dlg_test.moc"
