#include "ui/over_owner.h"

#include <QScreen>
#include <algorithm>

namespace velmora::ui {

void CentreOverOwner(QWidget* dialog, const QWidget* owner) {
  if (!owner) return;
  const QWidget* page = owner->window();
  QRect place(QPoint(0, 0), dialog->frameGeometry().size());
  place.moveCenter(page->frameGeometry().center());
  if (const QScreen* screen = page->screen()) {
    const QRect area = screen->availableGeometry();
    place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() - place.width() + 1)));
    place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() - place.height() + 1)));
  }
  dialog->move(place.topLeft());
}

} // namespace velmora::ui
