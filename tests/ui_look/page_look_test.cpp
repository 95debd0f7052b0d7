// Page 1 and page 2 wearing the look: banner, title-bar buttons, image buttons, the Help menu with About, the
// styled messages of the date ranges, and dragging, on the offscreen platform.
#include <QApplication>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/application.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/app_look.h"
#include "ui/caption_drag.h"
#include "ui/help_menu_button.h"
#include "ui/image_buttons.h"
#include "ui/title_bar_buttons.h"
#include "ui/velmora_about_dlg.h"
#include "tests/sourcepage/page1_fixture.h"
#include <QCheckBox>
#include <QTreeWidget>

using namespace velmora::ui;

namespace {

template <typename T>
T* Control(QWidget* page, const char* id) {
  T* w = page->findChild<T*>(QLatin1String(id));
  if (!w) qFatal("no control %s", id);
  return w;
}

// Picks `command` from the Help menu of `page` (0: dismisses it), opening it with `open`.
// The timers live on `scope`: when `open` shows no menu, the look for one still happens before the
// return (never later, inside someone else's menu, with this call's locals gone).
bool UseHelpMenu(const std::function<void()>& open, int command,
                 const std::function<void()>& whileAboutShows = {}) {
  QObject scope;
  bool opened = false;
  QTimer::singleShot(0, &scope, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    opened = true;
    if (!command) {
      QTest::keyClick(menu, Qt::Key_Escape);
      return;
    }
    if (command == kAboutCommand) {
      // Once the About dialog runs its own loop, look at it and close it with OK.
      QTimer::singleShot(0, &scope, [&] {
        if (whileAboutShows) whileAboutShows();
        if (auto* about = qobject_cast<CVelmoraAboutDlg*>(QApplication::activeModalWidget()))
          QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
      });
    }
    for (QAction* a : menu->actions())
      if (a->data().toInt() == command) menu->setActiveAction(a);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  open();
  QCoreApplication::processEvents();
  return opened;
}

} // namespace

class PageLookTest : public QObject {
  Q_OBJECT

 private:
  ScriptedPrompts prompts_;
  QTemporaryDir folder_;
  std::vector<QUrl> opened_;
  std::unique_ptr<CVelmoraDesPathDlg> page_;

 private slots:
  void initTestCase() {
    ApplyAppLook();
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(folder_.path());
    theApp.SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
  }
  void cleanupTestCase() {
    theApp.SetPrompts(nullptr);
    theApp.SetUrlOpener(nullptr);
  }
  void init() {
    prompts_.Clear();
    opened_.clear();
    page_ = std::make_unique<CVelmoraDesPathDlg>(theApp, nullptr);
    page_->move(50, 50);
    page_->show();
    QVERIFY(QTest::qWaitForWindowExposed(page_.get()));
  }
  void cleanup() { page_.reset(); }

  void bannerAndTitleBarButtons() {
    auto* banner = Control<QLabel>(page_.get(), "velmoraBanner");
    QCOMPARE(banner->geometry(), QRect(0, 0, 620, 80));
    QCOMPARE(banner->pixmap().size(), QSize(620, 80));
    QCOMPARE(page_->width(), 621);
    auto* minimize = Control<QToolButton>(page_.get(), "1023");
    auto* close = Control<QToolButton>(page_.get(), "1024");
    QCOMPARE(minimize->geometry(), QRect(567, 0, 27, 23));
    QCOMPARE(close->geometry(), QRect(593, 0, 27, 23));
    QCOMPARE(ShownIcon(minimize), 161);
    QCOMPARE(ShownIcon(close), 149);
    QCOMPARE(minimize->toolTip(), QStringLiteral("Minimize the application"));
    QCOMPARE(close->toolTip(), QStringLiteral("Close the application"));
    // Every control lies below the banner but the title-bar buttons.
    for (QWidget* w : page_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w != banner && w != minimize && w != close && w->isVisible())
        QVERIFY2(w->y() >= 80, qPrintable(w->objectName()));
  }

  void imageButtonsOfThePage_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("normal");
    QTest::addColumn<int>("hot");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("Help") << "1021" << 154 << 156 << "Help for Velmora Msg to Pst Converter";
    QTest::newRow("Close") << "2" << 151 << 152 << "Close the application";
    QTest::newRow("Convert files") << "1062" << 185 << 184
                                   << "Click Convert files button to convert the selected files.";
    QTest::newRow("Back") << "1000" << 143 << 144 << "Click back button to get on the previous page";
    QTest::newRow("Stop") << "1051" << 136 << 137 << "Click Stop button to stop the running process.";
  }
  void imageButtonsOfThePage() {
    QFETCH(QString, id);
    QFETCH(int, normal);
    QFETCH(int, hot);
    QFETCH(QString, tooltip);
    auto* button = Control<QPushButton>(page_.get(), qPrintable(id));
    QCOMPARE(ShownPicture(button), normal);
    QCOMPARE(button->toolTip(), tooltip);
    if (button->isVisible()) {
      QTest::mouseMove(button);
      QTRY_COMPARE(ShownPicture(button), hot);
      QTest::mouseMove(page_.get(), QPoint(300, 60));
      QTRY_COMPARE(ShownPicture(button), normal);
    }
  }

  // About from the Help menu stands over page 2 and leaves it as it was; Help opens the help page.
  void helpMenuOfThePage() {
    auto* help = Control<QPushButton>(page_.get(), "1021");
    auto* edit = Control<QWidget>(page_.get(), "1048");
    CVelmoraAboutDlg* seen = nullptr;
    QWidget* seenOwner = nullptr;
    QVERIFY(UseHelpMenu([&] { QTest::mouseClick(help, Qt::LeftButton); }, kAboutCommand, [&] {
      seen = qobject_cast<CVelmoraAboutDlg*>(QApplication::activeModalWidget());
      if (seen) seenOwner = seen->parentWidget();
    }));
    QVERIFY(seen);
    QCOMPARE(seenOwner, page_.get());
    QVERIFY(page_->isVisible());
    QVERIFY(edit->isEnabled());
    QVERIFY(prompts_.Requests().empty());

    // The help page exists beside the program: Help opens it.
    QFile file(folder_.filePath(CCVelmoraEmailConverterProjApp::kHelpFileName));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(UseHelpMenu([&] { QTest::mouseClick(help, Qt::LeftButton); }, kHelpCommand));
    QCOMPARE(opened_.size(), std::size_t{1});
    QVERIFY(opened_[0].toLocalFile().endsWith(CCVelmoraEmailConverterProjApp::kHelpFileName));

    // Dismissed: nothing happens.
    QVERIFY(UseHelpMenu([&] { QTest::mouseClick(help, Qt::LeftButton); }, 0));
    QCOMPARE(opened_.size(), std::size_t{1});
    QVERIFY(prompts_.Requests().empty());
  }

  // Enter opens the menu only while the Help button has the focus; elsewhere it does nothing.
  void enterOnThePage() {
    auto* help = Control<QPushButton>(page_.get(), "1021");
    auto* edit = Control<QWidget>(page_.get(), "1048");
    edit->setFocus();
    QVERIFY(!UseHelpMenu([&] { QTest::keyClick(edit, Qt::Key_Return); }, 0));
    QVERIFY(page_->isVisible());
    help->setFocus();
    QVERIFY(UseHelpMenu([&] { QTest::keyClick(help, Qt::Key_Return); }, 0));
    QVERIFY(prompts_.Requests().empty());
  }

  // Add's two refusals use the styled message box; Remove's use the plain one.
  void dateRangeMessagesStyledOrPlain() {
    Control<QAbstractButton>(page_.get(), "1050")->click();
    Control<QDateEdit>(page_.get(), "1043")->setDate(QDate(2020, 1, 2));
    Control<QDateEdit>(page_.get(), "1044")->setDate(QDate(2020, 1, 1));
    page_->OnAddRange();
    Control<QDateEdit>(page_.get(), "1044")->setDate(QDate(2020, 2, 1));
    page_->OnAddRange();
    page_->OnAddRange();
    page_->OnRemoveRange();
    const auto requests = prompts_.Requests();
    QCOMPARE(requests.size(), std::size_t{3});
    QVERIFY(requests[0].text.startsWith("Please enter proper date time range."));
    QVERIFY(requests[0].styled);
    QVERIFY(requests[1].text.startsWith("Selected time range is already present"));
    QVERIFY(requests[1].styled);
    QCOMPARE(requests[2].text, QStringLiteral("Please select item in the list to remove."));
    QVERIFY(!requests[2].styled);
  }

  void dragThePage_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("moves");
    QTest::newRow("banner") << "velmoraBanner" << QPoint(300, 40) << true;
    QTest::newRow("status line") << "1065" << QPoint(5, 5) << true;
    QTest::newRow("Convert files") << "1062" << QPoint(5, 5) << false;
    QTest::newRow("minimize") << "1023" << QPoint(5, 5) << false;
    QTest::newRow("edit") << "1048" << QPoint(5, 5) << false;
  }
  void dragThePage() {
    QFETCH(QString, target);
    QFETCH(QPoint, at);
    QFETCH(bool, moves);
    auto* drag = page_->findChild<CaptionDrag*>();
    QVERIFY(drag);
    QSignalSpy started(drag, &CaptionDrag::moveStarted);
    QWidget* w = Control<QWidget>(page_.get(), qPrintable(target));
    const QPoint before = page_->pos();
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseMove(w, at + QPoint(-20, 15));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at + QPoint(-20, 15));
    QCOMPARE(started.count(), moves ? 1 : 0);
    QCOMPARE(page_->pos(), moves ? before + QPoint(-20, 15) : before);
  }

  // Page 1: banner, title-bar icons and the pictures of its eight image buttons.
  void page1Look_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("normal");
    QTest::addColumn<int>("hot");
    QTest::newRow("Add files") << "1027" << 180 << 181;
    QTest::newRow("Remove") << "1030" << 176 << 177;
    QTest::newRow("Remove All") << "1029" << 132 << 133;
    QTest::newRow("Search files") << "1028" << 183 << 182;
    QTest::newRow("Help") << "1021" << 154 << 156;
    QTest::newRow("Close") << "2" << 151 << 152;
    QTest::newRow("Next") << "1001" << 163 << 164;
    QTest::newRow("Stop") << "1051" << 136 << 137;
  }
  void page1Look() {
    QFETCH(QString, id);
    QFETCH(int, normal);
    QFETCH(int, hot);
    page_->hide(); // the pointer goes to the topmost window under it
    CVelmoraSrcFilesDlg page1(theApp);
    page1.move(50, 50);
    page1.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page1));
    QCOMPARE(Control<QLabel>(&page1, "banner")->pixmap().size(), QSize(620, 80));
    QCOMPARE(Control<QToolButton>(&page1, "1023")->geometry(), QRect(566, 0, 27, 23));
    QCOMPARE(ShownIcon(Control<QToolButton>(&page1, "1023")), 161);
    QCOMPARE(ShownIcon(Control<QToolButton>(&page1, "1024")), 149);
    QVERIFY(IsHelpMenuButton(Control<QPushButton>(&page1, "1021")));
    auto* button = Control<QPushButton>(&page1, qPrintable(id));
    QCOMPARE(ShownPicture(button), normal);
    if (button->isVisible()) {
      QTest::mouseMove(button);
      QTRY_COMPARE(ShownPicture(button), hot);
    }
    // Dragged by its banner, not by its list.
    auto* drag = page1.findChild<CaptionDrag*>();
    QVERIFY(drag);
    QSignalSpy started(drag, &CaptionDrag::moveStarted);
    QTest::mousePress(Control<QWidget>(&page1, "1026")->findChild<QWidget*>("qt_scrollarea_viewport"),
                      Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseRelease(Control<QWidget>(&page1, "1026")->findChild<QWidget*>("qt_scrollarea_viewport"),
                        Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(started.count(), 0);
    QTest::mousePress(Control<QLabel>(&page1, "banner"), Qt::LeftButton, {}, QPoint(200, 40));
    QTest::mouseRelease(Control<QLabel>(&page1, "banner"), Qt::LeftButton, {}, QPoint(200, 40));
    QCOMPARE(started.count(), 1);
  }

  // Rows look alike whichever command added them (Add files, Search files, in either order): the
  // same image, the same height when each row is measured by itself, and room for the whole line
  // of text (an underscore sits on its lowest pixels) above the grid line drawn along the bottom.
  void rowsLookAlikeWhicheverCommandAddedThem_data() {
    QTest::addColumn<bool>("searchFirst");
    QTest::newRow("added, then searched") << false;
    QTest::newRow("searched, then added") << true;
  }
  void rowsLookAlikeWhicheverCommandAddedThem() {
    QFETCH(bool, searchFirst);
    {
      velmora::testing::Page1Fixture f;
      QTemporaryDir files;
      velmora::testing::Touch(files.path() + "/added/qwerty_1.msg");
      velmora::testing::Touch(files.path() + "/found/qwerty_2.msg");
      f.page->show();
      QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
      auto add = [&] {
        f.pickers.QueueFiles(QStringList{files.path() + "/added/qwerty_1.msg"});
        return f.RunWorker(&CVelmoraSrcFilesDlg::OnAddFiles);
      };
      auto search = [&] {
        f.pickers.QueueFolder(files.path() + "/found");
        return f.RunWorker(&CVelmoraSrcFilesDlg::OnSearchFiles);
      };
      QVERIFY(searchFirst ? search() && add() : add() && search());
      QTreeWidget* list = f.List();
      QCOMPARE(list->topLevelItemCount(), 2);
      list->setUniformRowHeights(false); // each row measured by its own size
      list->doItemsLayout();
      const QRect first = list->visualItemRect(list->topLevelItem(0));
      const QRect second = list->visualItemRect(list->topLevelItem(1));
      QCOMPARE(first.height(), second.height());
      const int content = std::max(QFontMetrics(list->font()).height(), list->iconSize().height());
      QVERIFY2(first.height() >= content + 2,
               qPrintable(QString("row %1, content %2").arg(first.height()).arg(content)));
      const QIcon image = list->topLevelItem(0)->icon(0);
      QVERIFY(!image.isNull());
      QCOMPARE(list->topLevelItem(1)->icon(0).cacheKey(), image.cacheKey());
    }
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(folder_.path());
  }

  // The focused list shows it: its frame turns to the hot colour, on page 1's source list and on
  // page 2's date-range list, and goes back when the focus leaves.
  void focusedListsShowTheirFocus() {
    const QColor hot(0xff, 0xa2, 0x2c);
    auto frameColour = [](QTreeWidget* list) {
      return list->grab().toImage().pixelColor(0, list->height() / 2);
    };
    auto check = [&](QWidget* page, QTreeWidget* list, QWidget* elsewhere) {
      page->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(page));
      list->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(list->hasFocus());
      QCOMPARE(frameColour(list), hot);
      elsewhere->setFocus(Qt::TabFocusReason);
      QTRY_VERIFY(!list->hasFocus());
      QVERIFY(frameColour(list) != hot);
    };
    Control<QCheckBox>(page_.get(), "1050")->setChecked(true);
    page_->OnSelectDateRange();
    check(page_.get(), Control<QTreeWidget>(page_.get(), "1052"),
          Control<QWidget>(page_.get(), "1048"));
    if (QTest::currentTestFailed()) return;
    page_->hide();
    {
      velmora::testing::Page1Fixture f;
      f.page->show();
      QVERIFY(QTest::qWaitForWindowExposed(f.page.get()));
      check(f.page.get(), f.List(), Control<QWidget>(f.page.get(), "1027"));
    }
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(folder_.path());
  }
};

QTEST_MAIN(PageLookTest)
#include "page_look_test.moc"
