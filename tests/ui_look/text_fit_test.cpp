// Every text of the windows is shown whole in the font in use: no caption, label, heading or cell
// is cut off or elided by a place too small for it. CTest runs this with the machine's fonts, with
// DejaVu Sans alone (what a minimal Debian system has), with a large font and at a scale of 1.5
// (tests/ui_look/CMakeLists.txt); VELMORA_TEST_FONT_POINTS sets the program's font size.
//
// Each control's text is measured with QFontMetrics in the control's own font and compared with
// the room the style gives the text inside the control (its contents rectangle, less the picture
// of a picture button), and every control lies inside its window.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "app/application.h"
#include "optionspage/elided_label.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/app_look.h"
#include "ui/link_button.h"
#include "ui/prompts.h"
#include "ui/velmora_about_dlg.h"

Q_DECLARE_METATYPE(velmora::ui::AboutSettings)

namespace {

// Why `w` does not show its text whole, or an empty string when it does.
QString TextFault(QWidget* w) {
  auto fault = [w](const QString& text, int needed, const QRect& room) {
    return QStringLiteral("%1 \"%2\" (%3): the text needs %4 x %5 pixels, it has %6 x %7 "
                          "(the control is %8 x %9, its size hint %10 x %11)")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
        .arg(needed)
        .arg(w->fontMetrics().height())
        .arg(room.width())
        .arg(room.height())
        .arg(w->width())
        .arg(w->height())
        .arg(w->sizeHint().width())
        .arg(w->sizeHint().height());
  };
  const QFontMetrics m = w->fontMetrics();
  if (auto* link = qobject_cast<velmora::ui::LinkButton*>(w)) {
    QFont underlined = link->font();
    underlined.setUnderline(true);
    const QFontMetrics um(underlined);
    const QRect room = link->rect().adjusted(3, 3, -3, -3);
    const int needed = um.horizontalAdvance(link->text());
    if (needed > room.width() || um.height() > room.height()) return fault(link->text(), needed, room);
    return {};
  }
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    if (b->text().isEmpty()) return {};
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    opt.features = b->menu() ? QStyleOptionButton::HasMenu : QStyleOptionButton::None;
    const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    const int picture = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
    const int needed = m.horizontalAdvance(b->text()) + picture;
    if (needed > room.width() || m.height() > room.height()) return fault(b->text(), needed, room);
    return {};
  }
  if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
    auto* b = static_cast<QAbstractButton*>(w);
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
    const QRect room = b->style()->subElementRect(
        check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b);
    const int needed = m.horizontalAdvance(b->text());
    if (needed > room.width() || m.height() > room.height()) return fault(b->text(), needed, room);
    return {};
  }
  if (auto* box = qobject_cast<QGroupBox*>(w)) {
    if (box->title().isEmpty()) return {};
    QStyleOptionGroupBox opt;
    opt.initFrom(box);
    opt.text = box->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.textAlignment = box->alignment();
    const QRect room =
        box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
    const int needed = m.horizontalAdvance(box->title());
    if (needed > room.width() || room.right() > box->width()) return fault(box->title(), needed, room);
    return {};
  }
  if (auto* elided = qobject_cast<velmora::optionspage::ElidedLabel*>(w)) {
    // A status line shows paths of any length cut to its width (the whole text in its tooltip);
    // the page's own sentences, which hold no path, it shows whole.
    const QString full = elided->FullText();
    if (!full.contains(QLatin1Char('/')) && elided->text() != full)
      return fault(full, m.horizontalAdvance(full), elided->contentsRect());
    if (!full.isEmpty() && m.height() > elided->contentsRect().height())
      return fault(full, m.horizontalAdvance(full), elided->contentsRect());
    return {};
  }
  if (auto* label = qobject_cast<QLabel*>(w)) {
    if (label->text().isEmpty() || label->wordWrap()) return {};
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    const int needed = m.horizontalAdvance(label->text());
    if (needed > room.width() || m.height() > room.height()) return fault(label->text(), needed, room);
    return {};
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    if (edit->text().isEmpty()) return {};
    // The line edit keeps 2 pixels on either side of its text.
    const QRect room = edit->contentsRect().adjusted(2, 0, -2, 0);
    const int needed = m.horizontalAdvance(edit->text());
    if (needed > room.width() || m.height() > room.height()) return fault(edit->text(), needed, room);
    return {};
  }
  if (auto* header = qobject_cast<QHeaderView*>(w)) {
    for (int i = 0; i < header->count(); ++i) {
      if (header->isSectionHidden(i)) continue;
      const QString text = header->model()->headerData(i, header->orientation()).toString();
      if (header->sectionSize(i) < header->sectionSizeHint(i))
        return fault(text, header->sectionSizeHint(i), QRect(0, 0, header->sectionSize(i), header->height()));
    }
    return {};
  }
  if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
    // Cells other than paths (the source list's column is a path of any length, scrolled across).
    if (tree->objectName() == QLatin1String("1026")) return {};
    for (int c = 0; c < tree->columnCount(); ++c) {
      const int needed = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c);
      if (tree->topLevelItemCount() > 0 && needed > tree->columnWidth(c))
        return fault(tree->topLevelItem(0)->text(c), needed, QRect(0, 0, tree->columnWidth(c), 0));
    }
    return {};
  }
  return {};
}

// Faults of every control of `window` that is shown: its text, and its place inside the window.
QStringList Faults(QWidget* window) {
  QStringList faults;
  const QRect area = window->rect();
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->isWindow()) continue;
    // A control inside a scrolled area (the date editor's line) is placed by its owner.
    const QRect place(w->mapTo(window, QPoint(0, 0)), w->size());
    if (!area.contains(place) && !qobject_cast<QAbstractItemView*>(w->parentWidget()) &&
        !qobject_cast<QAbstractItemView*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
      faults << QStringLiteral("%1 \"%2\" lies outside its window")
                    .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    const QString fault = TextFault(w);
    if (!fault.isEmpty()) faults << fault;
  }
  return faults;
}

void Show(QWidget* window) {
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
}

} // namespace

class TextFitTest : public QObject {
  Q_OBJECT

 private:
  velmora::ui::ScriptedPrompts prompts_;
  QTemporaryDir folder_;

 private slots:
  void initTestCase() {
    velmora::ui::ApplyAppLook();
    if (const int points = qEnvironmentVariableIntValue("VELMORA_TEST_FONT_POINTS"); points > 0) {
      QFont font = QApplication::font();
      font.setPointSize(points);
      QApplication::setFont(font);
    }
    const QString family = QFontInfo(QApplication::font()).family();
    qInfo("font: %s, %d points, %d pixels high; scale %s", qPrintable(family),
          QApplication::font().pointSize(), QFontMetrics(QApplication::font()).height(),
          qgetenv("QT_SCALE_FACTOR").constData());
    // The run that stands for a minimal system measures with the font such a system has.
    if (const QString expected = qEnvironmentVariable("VELMORA_TEST_FONT_FAMILY"); !expected.isEmpty())
      QCOMPARE(family, expected);
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(folder_.path());
  }
  void cleanupTestCase() {
    theApp.SetPrompts(nullptr);
    theApp.SetProgramFolder(QString());
  }

  // Page 1 with a short list, its hints in turn, and Stop and the bar shown as during an add.
  void page1() {
    CVelmoraSrcFilesDlg page(theApp);
    Show(&page);
    auto* list = page.findChild<QTreeWidget*>(QStringLiteral("1026"));
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{folder_.filePath("a.msg")}));
    auto* status = page.findChild<velmora::optionspage::ElidedLabel*>(QStringLiteral("1037"));
    status->SetFullText(QStringLiteral("Total number of files: [1]"));
    auto* hint = page.findChild<QLabel*>(QStringLiteral("1050"));
    for (const QString& text : {QStringLiteral("Please wait while process is running...."),
                                QStringLiteral("Add files to continue the process."),
                                QStringLiteral("Please wait while process is running."),
                                QStringLiteral("Click next to continue the process.")}) {
      hint->setText(text);
      const QStringList faults = Faults(&page);
      QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
    page.findChild<QWidget*>(QStringLiteral("1051"))->show();
    page.findChild<QWidget*>(QStringLiteral("1032"))->show();
    const QStringList faults = Faults(&page);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    // A path longer than the page is cut in the status line; the page keeps its width.
    const int width = page.width();
    status->SetFullText(QStringLiteral("Log Created in path: ") + QString(300, QLatin1Char('x')));
    QCoreApplication::processEvents();
    QCOMPARE(page.width(), width);
    QVERIFY(status->text().endsWith(QChar(0x2026)));
  }

  // Page 2 with the date filter on and a range in its list, Stop and the bar shown as in a run.
  void page2() {
    CVelmoraDesPathDlg page(theApp, nullptr);
    Show(&page);
    page.findChild<QCheckBox*>(QStringLiteral("1050"))->setChecked(true);
    page.OnSelectDateRange();
    page.findChild<QDateEdit*>(QStringLiteral("1043"))->setDate(QDate(2026, 12, 28));
    page.findChild<QDateEdit*>(QStringLiteral("1044"))->setDate(QDate(2026, 12, 31));
    page.OnAddRange();
    QCOMPARE(page.findChild<QTreeWidget*>(QStringLiteral("1052"))->topLevelItemCount(), 1);
    page.findChild<QLineEdit*>(QStringLiteral("1048"))->setText(folder_.path());
    page.findChild<QWidget*>(QStringLiteral("1051"))->show();
    page.findChild<QWidget*>(QStringLiteral("1064"))->show();
    QCoreApplication::processEvents();
    const QStringList faults = Faults(&page);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }

  // About, with the shipped texts and with long ones.
  void about_data() {
    QTest::addColumn<velmora::ui::AboutSettings>("settings");
    QTest::newRow("shipped") << velmora::ui::DefaultAboutSettings();
    QTest::newRow("long") << velmora::ui::AboutSettings{
        QStringLiteral("https://www.a-rather-long-company-name.example/products/msg-to-pst"),
        QStringLiteral("customer.support.department@a-rather-long-company-name.example"),
        QStringLiteral("sales@a-rather-long-company-name.example"),
        QStringLiteral("Copyright \u00a9 2026 A Rather Long Company Name, Inc. All rights reserved.")};
  }
  void about() {
    QFETCH(velmora::ui::AboutSettings, settings);
    CVelmoraAboutDlg about(settings, [](const QUrl&) { return true; }, prompts_);
    Show(&about);
    const QStringList faults = Faults(&about);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }
};

QTEST_MAIN(TextFitTest)
#include "text_fit_test.moc"
