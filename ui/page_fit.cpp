#include "ui/page_fit.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <algorithm>

namespace velmora::ui {

namespace {

// Lives as a child of its page and fits it again on every layout request.
class PageFitter : public QObject {
 public:
  PageFitter(QWidget* page, QSize templateSize, const PageTop& top, bool fixHeight)
      : QObject(page), page_(page), templateSize_(templateSize), top_(top), fixHeight_(fixHeight) {
    setObjectName(QStringLiteral("velmoraPageFitter"));
    page->installEventFilter(this);
    Fit();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A size hint measured before the page was polished or shown (fonts and the style sheet
    // settle then) is measured again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
        event->type() == QEvent::Polish)
      Fit();
    return false;
  }

 private:
  void Fit() {
    if (fitting_) return;
    fitting_ = true;
    const QSize size = FitPageSize(page_, templateSize_);
    if (fixHeight_) {
      if (page_->minimumSize() != size || page_->maximumSize() != size) page_->setFixedSize(size);
    } else {
      if (page_->minimumWidth() != size.width() || page_->maximumWidth() != size.width())
        page_->setFixedWidth(size.width());
      // At least as tall as the controls' size hints (not only their minimum sizes).
      if (page_->minimumHeight() != size.height()) page_->setMinimumHeight(size.height());
    }
    const int grown = std::max(0, size.width() - templateSize_.width());
    if (top_.banner && top_.banner->width() != top_.bannerWidth + grown) {
      // Stretched only when the page grew: at its own size the picture is drawn pixel for pixel.
      top_.banner->setScaledContents(grown > 0);
      top_.banner->setFixedWidth(top_.bannerWidth + grown);
    }
    if (top_.minimize) top_.minimize->move(top_.minimizeX + grown, 0);
    if (top_.close) top_.close->move(top_.closeX + grown, 0);
    fitting_ = false;
  }

  QWidget* page_;
  QSize templateSize_;
  PageTop top_;
  bool fixHeight_;
  bool fitting_ = false;
};

} // namespace

QSize FitPageSize(QWidget* page, QSize templateSize) {
  page->ensurePolished();
  QLayout* layout = page->layout();
  if (!layout) return templateSize;
  // Size hints measured before the polish (without the style sheet's padding, in another font)
  // are dropped, the layouts' and each control's own.
  for (QWidget* w : page->findChildren<QWidget*>()) w->updateGeometry();
  layout->invalidate();
  layout->activate();
  // The size hint, not the minimum: a control's minimum size (the style sheet's min-height, a
  // template's width) overrides what its text needs, its size hint never does.
  return templateSize.expandedTo(layout->sizeHint()).expandedTo(layout->minimumSize());
}

void KeepPageFitted(QWidget* page, QSize templateSize, const PageTop& top, bool fixHeight) {
  new PageFitter(page, templateSize, top, fixHeight);
}

int WidestTextWidth(const QLabel* label, const QStringList& texts) {
  const QFontMetrics metrics = label->fontMetrics();
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
  const QMargins margins = label->contentsMargins();
  return widest + 2 * (label->margin() + label->frameWidth()) + margins.left() + margins.right();
}

} // namespace velmora::ui
