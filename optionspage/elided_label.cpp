/*
 * Keeps the full text apart from the shown one, so a new text or width is always cut from the
 * whole.
 */
#include "optionspage/elided_label.h"

#include <QFontMetrics>

namespace velmora::optionspage {

void ElidedLabel::SetFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  Refresh();
}

QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Refresh();
}

void ElidedLabel::Refresh() {
  // Margins wider than the label make the contents width negative, hence the floor of 0.
  setText(fontMetrics().elidedText(full_, Qt::ElideRight, qMax(0, contentsRect().width())));
}

} // namespace velmora::optionspage
