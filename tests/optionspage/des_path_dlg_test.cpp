// Page 2 on the offscreen platform, through the prompts seam and an in-memory store service.
#include <QCheckBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QLabel>
#include <QApplication>
#include <QMessageBox>

#include "app/application.h"
#include "optionspage/date_texts.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "tests/conversion/fake_store_service.h"
#include "ui/pickers.h"

using velmora::conversion::DateRangeMode;
using velmora::testing::FakeServiceRegistration;
using velmora::testing::FakeWorld;
using velmora::ui::PromptAnswer;
using velmora::ui::ScriptedPrompts;

namespace {

template <typename T>
T* Control(QWidget* page, const char* id) {
  T* w = page->findChild<T*>(QLatin1String(id));
  if (!w) qFatal("no control %s", id);
  return w;
}

// Runs `f` on the interface thread from a worker, waiting for it.
template <typename F>
void OnUi(QObject* target, F f) {
  QMetaObject::invokeMethod(target, f, Qt::BlockingQueuedConnection);
}

// Real boxes over the run, except its final message, which is recorded and answered at once.
class BoxesOverTheRun : public velmora::ui::MessageBoxPrompts {
 public:
  velmora::ui::PromptResult Ask(const velmora::ui::PromptRequest& request) override {
    if (request.text.startsWith("Conversion process completed.")) {
      finals.push_back(request.text);
      return {};
    }
    const velmora::ui::PromptResult result = MessageBoxPrompts::Ask(request);
    answered.push_back({request.text, result});
    return result;
  }
  std::vector<QString> finals;
  std::vector<std::pair<QString, velmora::ui::PromptResult>> answered;
};

int VisibleBoxes() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w) && w->isVisible()) ++n;
  return n;
}

const char* const kDateControls[] = {"1041", "1042", "1043", "1044", "1052", "1036", "1037"};

} // namespace

class DesPathDlgTest : public QObject {
  Q_OBJECT

 private:
  ScriptedPrompts prompts_;
  QTreeWidget sourceList_;
  QTemporaryDir dir_;
  std::unique_ptr<CVelmoraDesPathDlg> page_;

  void NewPage() {
    page_ = std::make_unique<CVelmoraDesPathDlg>(theApp, nullptr);
    page_->SetClock([] {
      std::tm t{};
      t.tm_year = 127;
      t.tm_mday = 3;
      t.tm_hour = 9;
      return t;
    });
  }
  void SetSources(const QStringList& paths) {
    sourceList_.clear();
    for (const auto& p : paths) sourceList_.addTopLevelItem(new QTreeWidgetItem(QStringList{p}));
  }
  bool DateControlsEnabled(bool expected) {
    for (const char* id : kDateControls)
      if (Control<QWidget>(page_.get(), id)->isEnabled() != expected) return false;
    return true;
  }
  void AddRange(QDate start, QDate end) {
    Control<QDateEdit>(page_.get(), "1043")->setDate(start);
    Control<QDateEdit>(page_.get(), "1044")->setDate(end);
    page_->OnAddRange();
  }

 private slots:
  void initTestCase() {
    theApp.SetPrompts(&prompts_);
    theApp.SetFileListCtrl(&sourceList_);
    QVERIFY(dir_.isValid());
  }
  void init() {
    prompts_.Clear();
    theApp.SetProcessRunning(0);
    theApp.DateRangeList().push_back({}); // a fresh page must empty it
    NewPage();
  }
  void cleanup() { page_.reset(); }

  void opensWithDefaults() {
    QVERIFY(theApp.DateRangeList().empty());
    QCOMPARE(Control<QLineEdit>(page_.get(), "1048")->text(), QString());
    QVERIFY(Control<QCheckBox>(page_.get(), "1057")->isChecked());
    QVERIFY(!Control<QCheckBox>(page_.get(), "1050")->isChecked());
    QVERIFY(DateControlsEnabled(false));
    QVERIFY(Control<QWidget>(page_.get(), "1051")->isHidden());
    QVERIFY(Control<QWidget>(page_.get(), "1064")->isHidden());
    QCOMPARE(Control<QProgressBar>(page_.get(), "1064")->value(), 0);
    QCOMPARE(Control<QTreeWidget>(page_.get(), "1052")->headerItem()->text(1), QString("End Date"));
    QCOMPARE(page_->windowTitle(), QString("Velmora MSG to PST Converter v1.0"));
  }

  void switchRuleKeepsListAndMode() {
    Control<QCheckBox>(page_.get(), "1050")->click();
    QVERIFY(DateControlsEnabled(true));
    Control<QRadioButton>(page_.get(), "1042")->click();
    AddRange(QDate(2026, 3, 1), QDate(2026, 3, 5));
    Control<QCheckBox>(page_.get(), "1050")->click();
    QVERIFY(DateControlsEnabled(false));
    Control<QCheckBox>(page_.get(), "1050")->click();
    QVERIFY(DateControlsEnabled(true));
    QCOMPARE(Control<QTreeWidget>(page_.get(), "1052")->topLevelItemCount(), 1);
    QVERIFY(Control<QRadioButton>(page_.get(), "1042")->isChecked());
  }

  void radioButtonsAreMadeExclusiveByThePage() {
    Control<QCheckBox>(page_.get(), "1050")->click();
    auto* between = Control<QRadioButton>(page_.get(), "1041");
    auto* outside = Control<QRadioButton>(page_.get(), "1042");
    between->click();
    QVERIFY(between->isChecked() && !outside->isChecked());
    outside->click();
    QVERIFY(!between->isChecked() && outside->isChecked());
    outside->click(); // pressing the selected one keeps it selected
    QVERIFY(outside->isChecked());
  }

  void addChecksOrderAndDuplicates() {
    Control<QCheckBox>(page_.get(), "1050")->click();
    AddRange(QDate(2026, 3, 1), QDate(2026, 3, 1));
    AddRange(QDate(2026, 3, 2), QDate(2026, 3, 1));
    AddRange(QDate(2026, 3, 1), QDate(2026, 3, 5));
    AddRange(QDate(2026, 3, 1), QDate(2026, 3, 5));
    AddRange(QDate(2026, 3, 2), QDate(2026, 3, 4)); // nested: accepted
    const QString order = QStringLiteral(
        "Please enter proper date time range. Start date time cannot be greater or equal to End "
        "date time.");
    const QString dup = QStringLiteral(
        "Selected time range is already present in the list, please select another time range.");
    QCOMPARE(prompts_.Texts(), (std::vector<QString>{order, order, dup}));

    auto* list = Control<QTreeWidget>(page_.get(), "1052");
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Sunday, March 01, 2026"));
    QCOMPARE(list->topLevelItem(0)->text(1), QString("Thursday, March 05, 2026"));
    const auto& ranges = theApp.DateRangeList();
    QCOMPARE(ranges.size(), std::size_t{2});
    // Both ends carry the time of day at which the page opened.
    QCOMPARE((ranges[0].end - ranges[0].start).count(), 4 * 86400);
  }

  void removeTakesTheSelectionMarkOnly() {
    Control<QCheckBox>(page_.get(), "1050")->click();
    page_->OnRemoveRange();
    QCOMPARE(prompts_.Texts().back(), QString("No item is present in the list to remove."));
    for (int d = 1; d <= 3; ++d) AddRange(QDate(2026, 4, d), QDate(2026, 4, d + 10));
    page_->OnRemoveRange();
    QCOMPARE(prompts_.Texts().back(), QString("Please select item in the list to remove."));

    auto* list = Control<QTreeWidget>(page_.get(), "1052");
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    auto rowPoint = [&](int row) { return list->visualItemRect(list->topLevelItem(row)).center(); };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(2));
    QCOMPARE(list->selectedItems().size(), 3);
    page_->OnRemoveRange();
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(0), QString("Thursday, April 02, 2026"));
    QCOMPARE(theApp.DateRangeList().size(), std::size_t{2});
  }

  void convertRefusesBadStarts() {
    page_->OnConvertFiles();
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path() + "/missing");
    page_->OnConvertFiles();
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path());
    Control<QCheckBox>(page_.get(), "1050")->click();
    page_->OnConvertFiles();
    const QString bad = QStringLiteral("Please select valid destination path to save files.");
    QCOMPARE(prompts_.Texts(), (std::vector<QString>{
                                   bad, bad,
                                   QStringLiteral("Please add time range to process the application.")}));
    QVERIFY(!page_->IsRunActive());
  }

  void runDisablesOptionsGuardsThePageAndRestoresIt() {
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Page2");
    page_->SetSessionProgId(service.progId());
    SetSources({"/src/a/1.msg", "/src/a/2.msg"});
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path());
    Control<QCheckBox>(page_.get(), "1050")->click();
    Control<QRadioButton>(page_.get(), "1042")->click();
    AddRange(QDate(1990, 1, 1), QDate(1990, 1, 2)); // no message has a date in it

    bool sawRunningState = false;
    world.onImport = [&](const std::u16string& path) {
      if (path != u"/src/a/1.msg") return;
      OnUi(page_.get(), [&] {
        sawRunningState = page_->IsRunActive() &&
                          !Control<QWidget>(page_.get(), "1048")->isEnabled() &&
                          !Control<QWidget>(page_.get(), "1049")->isEnabled() &&
                          !Control<QWidget>(page_.get(), "1057")->isEnabled() &&
                          !Control<QWidget>(page_.get(), "1050")->isEnabled() &&
                          DateControlsEnabled(false) &&
                          !Control<QWidget>(page_.get(), "1051")->isHidden() &&
                          !Control<QWidget>(page_.get(), "1064")->isHidden();
        page_->OnBack();
        page_->OnClose();
        page_->OnBrowse();
        page_->OnConvertFiles();
      });
    };
    QSignalSpy finished(page_.get(), &CVelmoraDesPathDlg::conversionFinished);
    page_->OnConvertFiles();
    QVERIFY(finished.wait(20000));

    QVERIFY(sawRunningState);
    const auto requests = prompts_.Requests();
    QCOMPARE(requests.size(), std::size_t{5});
    QCOMPARE(requests[0].text, QString("Please wait while email converting process is in progress."));
    QCOMPARE(requests[0].caption, theApp.ModuleName());
    QCOMPARE(requests[1].text, QString("Please stop the running process to close the application."));
    QCOMPARE(requests[1].caption, QString("Velmora MSG to PST Converter v1.0"));
    QCOMPARE(requests[2].text, QString("Please wait while email converting process is in progress."));
    QCOMPARE(requests[3].text, QString("Please wait while email converting process is in progress."));
    QVERIFY(requests[4].text.startsWith("Conversion process completed.\n2 message(s) saved in " + dir_.path() +
                                        "/MSG_TO_PST("));
    // Restored: the switch was ticked, so all seven come back.
    QVERIFY(Control<QWidget>(page_.get(), "1048")->isEnabled());
    QVERIFY(Control<QWidget>(page_.get(), "1050")->isEnabled());
    QVERIFY(DateControlsEnabled(true));
    QVERIFY(Control<QWidget>(page_.get(), "1051")->isHidden());
    QCOMPARE(Control<QProgressBar>(page_.get(), "1064")->value(), 2);
    // Hierarchy mode (the default): the chain of the source folders, outside the 1990 range.
    QCOMPARE(world.FindPath(u"\\\\Resultant\\src\\a")->savedMessages.size(), std::size_t{2});
    QCOMPARE(page_->DestinationPath(), dir_.path() + "/");
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(!page_->IsRunActive());
  }

  void stopAfterTheFirstFile() {
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Page2Stop");
    page_->SetSessionProgId(service.progId());
    QStringList sources;
    for (int i = 1; i <= 600; ++i) sources << QString("/s/%1.msg").arg(i);
    SetSources(sources);
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path());
    Control<QCheckBox>(page_.get(), "1057")->click(); // flat
    world.onImport = [&](const std::u16string& path) {
      if (path != u"/s/1.msg") return;
      prompts_.QueueAnswer(PromptAnswer::Yes);
      OnUi(page_.get(), [&] { page_->OnStopConversion(); });
    };
    QSignalSpy finished(page_.get(), &CVelmoraDesPathDlg::conversionFinished);
    page_->OnConvertFiles();
    QVERIFY(finished.wait(20000));
    // The files in hand are finished (up to 64 are read ahead), none after them.
    const std::vector<std::u16string> saved = world.inbox->savedMessages;
    QVERIFY(!saved.empty() && saved.size() < 600);
    for (std::size_t i = 0; i < saved.size(); ++i) QCOMPARE(QString::fromStdU16String(saved[i]), sources[int(i)]);
    QCOMPARE(prompts_.Texts().front(), QString("Are you sure to stop the conversion of files?"));
    const QStringList lines = prompts_.Texts().back().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("Conversion process completed."));
    QCOMPARE(lines[1], QString("Stopped by the user: %1 of the 600 listed files were not reached.").arg(600 - saved.size()));
    QVERIFY(lines[2].startsWith(QString("%1 message(s) saved in ").arg(saved.size())));
    // The switch was not ticked: after the run the seven stay disabled.
    QVERIFY(DateControlsEnabled(false));
    QVERIFY(Control<QWidget>(page_.get(), "1050")->isEnabled());
  }

  // The Stop question and a notice opened while the run goes close when it ends, before its final
  // message: the question answers itself (the run is not stopped by it), and nothing stays open.
  void boxesOpenedDuringTheRunCloseWhenItEnds() {
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Page2Boxes");
    page_->SetSessionProgId(service.progId());
    SetSources({"/s/1.msg", "/s/2.msg", "/s/3.msg"});
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path());
    BoxesOverTheRun boxes;
    theApp.SetPrompts(&boxes);
    int openDuringTheRun = 0;
    world.onImport = [&](const std::u16string& path) {
      if (path == u"/s/1.msg") {
        // Pressed by the user, each opening a box that waits for an answer.
        QMetaObject::invokeMethod(page_.get(), [&] { page_->OnStopConversion(); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(page_.get(), [&] { page_->OnBack(); }, Qt::QueuedConnection);
      }
    };
    // Saved after the first file's import, whichever order the files were read in.
    world.onSave = [&](const std::u16string& path) {
      if (path == u"/s/2.msg") OnUi(page_.get(), [&] { openDuringTheRun = VisibleBoxes(); });
    };
    QSignalSpy finished(page_.get(), &CVelmoraDesPathDlg::conversionFinished);
    page_->OnConvertFiles();
    QVERIFY(finished.wait(20000));
    QTRY_COMPARE(boxes.answered.size(), std::size_t{2});
    theApp.SetPrompts(&prompts_);

    QCOMPARE(openDuringTheRun, 2);
    QCOMPARE(VisibleBoxes(), 0);
    QCOMPARE(boxes.answered[0].first, QString("Please wait while email converting process is in progress."));
    QCOMPARE(boxes.answered[1].first, QString("Are you sure to stop the conversion of files?"));
    for (const auto& [text, result] : boxes.answered) QVERIFY2(result.dismissed, qPrintable(text));
    QCOMPARE(world.imported.size(), std::size_t{3});  // never stopped
    QCOMPARE(boxes.finals.size(), std::size_t{1});
    QCOMPARE(theApp.IsProcessRunning(), 0);
  }

  // The figures of a run over the fake service: saved, failed, left out by the date filter,
  // stopped; and a full disk at the final write.
  void theFinalMessageSaysWhatTheRunDid() {
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Page2Figures");
    page_->SetSessionProgId(service.progId());
    SetSources({"/s/1.msg", "/s/unreadable.msg", "/s/old.msg", "/s/4.msg"});
    world.dates[u"/s/old.msg"] = 1000.0;  // 1902: outside the range below
    for (const char16_t* p : {u"/s/1.msg", u"/s/4.msg"}) world.dates[p] = 46000.0;  // 2025
    Control<QLineEdit>(page_.get(), "1048")->setText(dir_.path());
    Control<QCheckBox>(page_.get(), "1057")->click();  // flat
    Control<QCheckBox>(page_.get(), "1050")->click();
    Control<QRadioButton>(page_.get(), "1041")->click();
    AddRange(QDate(2000, 1, 1), QDate(2030, 1, 1));
    world.finishFailure = "the store could not be finished: No space left on device (messages kept: 1)";
    QSignalSpy finished(page_.get(), &CVelmoraDesPathDlg::conversionFinished);
    page_->OnConvertFiles();
    QVERIFY(finished.wait(20000));
    const QStringList lines = prompts_.Texts().back().split('\n');
    const QString store = QString::fromStdU16String(world.storePath);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("Conversion process completed."));
    QVERIFY2(lines[1].startsWith("The store was not finished: No space left on device") &&
                 lines[1].endsWith(" It is left unfinished as " + store + " and holds 1 message(s)."),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], "1 message(s) saved in " + store);
    // The unreadable file, and the fourth, saved after the last commit the store holds.
    QCOMPARE(lines[3], QString("2 files could not be converted; there is no log to list them."));
    QCOMPARE(lines[4], QString("1 message(s) left out by the date filter."));
  }

  void escapeAndEnterDoNothing() {
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
    Control<QLineEdit>(page_.get(), "1048")->setFocus();
    QTest::keyClick(Control<QLineEdit>(page_.get(), "1048"), Qt::Key_Return);
    QTest::keyClick(page_.get(), Qt::Key_Escape);
    // Enter on a focused button presses nothing: Convert files would refuse the empty path aloud.
    auto* convert = Control<QPushButton>(page_.get(), "1062");
    convert->setFocus();
    QTest::keyClick(convert, Qt::Key_Return);
    QTest::keyClick(convert, Qt::Key_Enter);
    QVERIFY(page_->isVisible());
    QVERIFY(prompts_.Texts().empty());
    QVERIFY(!page_->IsRunActive());
  }

  void closeAnsweredNoKeepsEverything() {
    Control<QLineEdit>(page_.get(), "1048")->setText("typed");
    prompts_.QueueAnswer(PromptAnswer::No);
    page_->OnClose();
    QCOMPARE(prompts_.Requests().back().text, QString("Do you want to close the application?"));
    QCOMPARE(prompts_.Requests().back().icon, velmora::ui::PromptIcon::Question);
    QCOMPARE(Control<QLineEdit>(page_.get(), "1048")->text(), QString("typed"));
  }

  // "..." opens the picker over this page and takes only a folder that exists.
  void browseTakesOnlyExistingFolders() {
    velmora::ui::ScriptedPickers pickers;
    page_->SetPickers(&pickers);
    Control<QLineEdit>(page_.get(), "1048")->setText("typed");
    pickers.QueueFolder("  " + dir_.path() + "  ");
    page_->OnBrowse();
    QCOMPARE(Control<QLineEdit>(page_.get(), "1048")->text(), dir_.path());
    pickers.QueueFolder(dir_.path() + "/nothing-here");
    page_->OnBrowse();
    pickers.QueueFolder(QString()); // no file-system path
    page_->OnBrowse();
    pickers.QueueFolder(std::nullopt); // cancelled
    page_->OnBrowse();
    QCOMPARE(Control<QLineEdit>(page_.get(), "1048")->text(), dir_.path());
    QVERIFY(prompts_.Texts().empty());
    const auto requests = pickers.FolderRequests();
    QCOMPARE(requests.size(), std::size_t{4});
    for (const auto& r : requests) {
      QCOMPARE(r.owner, static_cast<QWidget*>(page_.get()));
      QCOMPARE(r.title, QString("Select location to select file(s)."));
    }
    page_->SetPickers(nullptr);
  }
};

QTEST_MAIN(DesPathDlgTest)
#include "des_path_dlg_test.moc"
