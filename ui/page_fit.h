#pragma once
// Pages laid out for their text in the font in use. A page keeps the size of its template when
// its controls fit in it, and grows (never shrinks below it) when the font needs more room: a
// wider or larger font, a scale factor. Its banner picture then stretches to the new width and
// the title-bar buttons stay on the top-right corner.
#include <QSize>
#include <QStringList>

class QLabel;
class QToolButton;
class QWidget;

namespace velmora::ui {

// The size `page` needs: `templateSize`, or more where its layout needs more room for its
// controls at their size hints (which QFontMetrics gives for their texts). The page is polished first, so the style sheet's padding counts.
QSize FitPageSize(QWidget* page, QSize templateSize);

// The top of a page: the banner (`bannerWidth` wide at the template's size) and the title-bar
// buttons with their template x. Any of them may be missing.
struct PageTop {
  QLabel* banner = nullptr;
  int bannerWidth = 0;
  QToolButton* minimize = nullptr;
  int minimizeX = 0;
  QToolButton* close = nullptr;
  int closeX = 0;
};

// Keeps `page` fitted for as long as it lives: now, when it is shown and whenever a control asks
// for another size (a text set, the font or style changed). Its width is fixed at what
// FitPageSize gives, and its height too when `fixHeight` (else it is at least as tall as that). The banner stretches and the title-bar buttons move right by what
// the page grew past `templateSize`.
void KeepPageFitted(QWidget* page, QSize templateSize, const PageTop& top, bool fixHeight);

// The width a label needs to show the widest of `texts` whole in its own font, with its margins.
int WidestTextWidth(const QLabel* label, const QStringList& texts);

} // namespace velmora::ui
