#include "ui/app_look.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace velmora::ui {

QPalette DarkPalette() {
  // Charcoal surfaces, light text, a warm orange for selection and what is hot.
  const QColor window(0x2d, 0x2d, 0x2d);
  const QColor base(0x1e, 0x1e, 0x1e);
  const QColor text(0xee, 0xee, 0xee);
  const QColor dimText(0x80, 0x80, 0x80);
  const QColor hot(0xff, 0xa2, 0x2c);
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
  p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xf7, 0xe0));
  p.setColor(QPalette::ToolTipText, QColor(0x1c, 0x1c, 0x1c));
  p.setColor(QPalette::PlaceholderText, dimText);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x45, 0x45, 0x45));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Light, QColor(0x5c, 0x5c, 0x5c));
  p.setColor(QPalette::Midlight, QColor(0x4a, 0x4a, 0x4a));
  p.setColor(QPalette::Mid, QColor(0x38, 0x38, 0x38));
  p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
  p.setColor(QPalette::Shadow, Qt::black);
  p.setColor(QPalette::Highlight, hot);
  p.setColor(QPalette::HighlightedText, QColor(0x1c, 0x1c, 0x1c));
  p.setColor(QPalette::Link, QColor(0x8c, 0xc4, 0xff));
  p.setColor(QPalette::LinkVisited, hot);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, dimText);
  }
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x55, 0x55, 0x55));
  return p;
}

QString AppStyleSheet() {
  // Edits, check boxes, radio buttons and date pickers keep Fusion's drawing from the palette.
  return QStringLiteral(R"(
QDialog[velmoraLook="true"] {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #383838, stop:1 #232323);
}
QPushButton {
  color: #f0f0f0;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5e5e5e, stop:0.5 #474747, stop:1 #383838);
  border: 1px solid #151515;
  border-radius: 3px;
  padding: 2px 4px;
  min-height: 20px;
}
QPushButton:hover {
  color: #1c1c1c;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fff0c4, stop:0.5 #ffd36b, stop:1 #ffb23a);
  border-color: #b7801f;
}
QPushButton:pressed {
  color: #1c1c1c;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f8b250, stop:1 #f39a22);
  border-color: #8f5f10;
}
QPushButton:focus { border-color: #ffa22c; }
QPushButton:disabled {
  color: #7a7a7a;
  background: #363636;
  border-color: #262626;
}
QPushButton[velmoraMenuButton="true"] { padding-right: 17px; }
QPushButton[velmoraMenuButton="true"]::menu-indicator { image: none; width: 0px; height: 0px; }
QToolButton[velmoraTitleBar="true"] {
  border: none;
  background: transparent;
  padding: 0px;
  margin: 0px;
}
QToolButton[velmoraTitleBar="true"]:pressed { padding-left: 2px; padding-top: 2px; }
QGroupBox {
  color: #e6e6e6;
  border: 1px solid #555555;
  border-radius: 4px;
  margin-top: 9px;
  padding-top: 6px;
}
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QProgressBar {
  border: 1px solid #151515;
  border-radius: 2px;
  background: #1e1e1e;
  max-height: 14px;
}
QProgressBar::chunk {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #9ee06a, stop:1 #3f9f2f);
}
QTreeView {
  background: #1b1b1b;
  alternate-background-color: #242424;
  color: #eeeeee;
  border: 1px solid #111111;
  selection-background-color: #ffb23a;
  selection-color: #1c1c1c;
}
QTreeView:focus { border: 1px solid #ffa22c; }
QHeaderView::section {
  color: #eeeeee;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a5a5a, stop:1 #3a3a3a);
  border: none;
  border-right: 1px solid #222222;
  border-bottom: 1px solid #111111;
  padding: 3px 6px;
}
QMenu {
  color: #eeeeee;
  background: #2b2b2b;
  border: 1px solid #101010;
  padding: 2px;
}
QMenu::item { padding: 4px 24px 4px 18px; }
QMenu::item:selected { color: #1c1c1c; background: #ffb23a; }
QToolTip {
  color: #1c1c1c;
  background: #fff7e0;
  border: 1px solid #8a6a2a;
}
)");
}

QFont DialogFont() {
  // The windows are laid out for a small dialog font (8 points, narrow); the first of these that
  // the machine has is taken.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Segoe UI"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

void ApplyAppLook() {
  // Fusion honours the palette everywhere; the native styles of some desktops would not.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(DarkPalette());
  QApplication::setFont(DialogFont());
  qApp->setStyleSheet(AppStyleSheet());
}

void ApplyDialogLook(QWidget* dialog) {
  dialog->setProperty("velmoraLook", true);
  dialog->setAttribute(Qt::WA_StyledBackground, true);
  dialog->setAutoFillBackground(true);
  // A property selector is only matched when the widget is polished again.
  dialog->style()->unpolish(dialog);
  dialog->style()->polish(dialog);
  dialog->update();
  if (dialog->isVisible()) dialog->repaint();
}

} // namespace velmora::ui
