// The real message box and the real folder picker open centred over the page that owns them, on
// the offscreen platform and (ctest ui_over_owner_tests_xcb) on an X server of its own; the picker
// starts in the folder it is asked to start in.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/pickers.h"
#include "ui/prompts.h"

namespace {

// Runs `act` on the first visible dialog of type T once it is open.
template <typename T>
void WhenOpen(std::function<void(T*)> act) {
  QTimer::singleShot(0, [act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<T*>(w); dialog && dialog->isVisible()) {
        act(dialog);
        return;
      }
    }
    WhenOpen<T>(act);
  });
}

} // namespace

class OverOwnerTest : public QObject {
  Q_OBJECT

  // A page away from the screen's centre, so that a box centred on the screen would be caught.
  std::unique_ptr<QWidget> NewPage(QPoint at) {
    auto page = std::make_unique<QWidget>();
    page->setGeometry(QRect(at, QSize(420, 300)));
    page->show();
    if (!QTest::qWaitForWindowExposed(page.get())) return nullptr;
    return page;
  }

 private slots:
  void messageBoxOpensCentredOverItsOwner_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "Short.";
    QTest::newRow("long") << QString("A long message that makes the box wider than its first guess. ")
                                 .repeated(4);
  }
  void messageBoxOpensCentredOverItsOwner() {
    QFETCH(QString, text);
    auto page = NewPage(QPoint(60, 80));
    QVERIFY(page);
    // A child of the page asks, as a worker asks for its page's controls: the page is the owner.
    auto* child = new QWidget(page.get());
    velmora::ui::PromptRequest request;
    request.owner = child;
    request.text = text;
    request.caption = "caption";
    QRect boxPlace;
    QWidget* parent = nullptr;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      boxPlace = box->frameGeometry();
      parent = box->parentWidget();
      box->accept();
    });
    velmora::ui::MessageBoxPrompts().Ask(request);
    QCOMPARE(parent, child);
    QVERIFY2((boxPlace.center() - page->frameGeometry().center()).manhattanLength() <= 2,
             qPrintable(QString("box %1,%2 %3x%4").arg(boxPlace.x()).arg(boxPlace.y())
                            .arg(boxPlace.width()).arg(boxPlace.height())));
  }

  void folderPickerOpensOverItsOwnerInItsStartFolder() {
    auto page = NewPage(QPoint(500, 400));
    QVERIFY(page);
    QTemporaryDir start;
    velmora::ui::FolderPickerRequest request;
    request.owner = page.get();
    request.title = "title";
    request.startFolder = start.path();
    QRect pickerPlace;
    QWidget* parent = nullptr;
    QString directory;
    WhenOpen<QFileDialog>([&](QFileDialog* picker) {
      pickerPlace = picker->frameGeometry();
      parent = picker->parentWidget();
      directory = picker->directory().absolutePath();
      picker->reject();
    });
    QVERIFY(!velmora::ui::FileDialogPickers().PickFolder(request).has_value());
    QCOMPARE(parent, page.get());
    QCOMPARE(QDir(directory).canonicalPath(), QDir(start.path()).canonicalPath());
    const QRect area = page->screen()->availableGeometry();
    // Centred over the page, as far as the screen allows.
    QRect expected(QPoint(0, 0), pickerPlace.size());
    expected.moveCenter(page->frameGeometry().center());
    expected.moveLeft(std::clamp(expected.left(), area.left(), area.right() - expected.width() + 1));
    expected.moveTop(std::clamp(expected.top(), area.top(), area.bottom() - expected.height() + 1));
    QCOMPARE(pickerPlace.topLeft(), expected.topLeft());
  }
};

QTEST_MAIN(OverOwnerTest)
#include "over_owner_test.moc"
