#include "ui/link_button.h"

#include <QPainter>
#include <QPen>

namespace velmora::ui {

namespace {
constexpr int kMargin = 3; // pixels around the text on every side
}

LinkButton::LinkButton(const QString& text, Opener opener, QWidget* parent)
    : QAbstractButton(parent), opener_(std::move(opener)) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus); // a tab stop
  connect(this, &QAbstractButton::clicked, this, &LinkButton::Open);
}

QString LinkButton::Address() const { return prefix_ + (target_.isEmpty() ? text() : target_); }

QFont LinkButton::UnderlinedFont() const {
  QFont f = font();
  f.setUnderline(true);
  return f;
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(UnderlinedFont());
  return QSize(metrics.horizontalAdvance(text()) + 2 * kMargin, metrics.height() + 2 * kMargin);
}

void LinkButton::SizeToContent() { resize(sizeHint()); }

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(UnderlinedFont());
  p.setPen(palette().color(hover_ ? QPalette::LinkVisited : QPalette::Link));
  p.drawText(rect().adjusted(kMargin, kMargin, -kMargin, -kMargin),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
  if (hasFocus()) {
    // The focus shows as a dotted frame in the hot colour, so Tab can be followed by eye.
    QPen frame(palette().color(QPalette::Highlight));
    frame.setStyle(Qt::DotLine);
    p.setPen(frame);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LinkButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void LinkButton::Open() {
  if (!isEnabled()) return;
  if (opener_) opener_(QUrl(Address()));
  hover_ = false;
  repaint();
}

} // namespace velmora::ui
