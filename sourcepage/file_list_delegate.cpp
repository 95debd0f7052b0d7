#include "sourcepage/file_list_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace velmora::sourcepage {

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  painter->save();
  painter->setPen(option.palette.color(QPalette::Mid));
  const QRect r = option.rect;
  painter->drawLine(r.bottomLeft(), r.bottomRight());
  painter->drawLine(r.topRight(), r.bottomRight());
  painter->restore();
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  constexpr int kGap = 1;      // above the text
  constexpr int kGridLine = 1; // below it
  const QFontMetrics metrics(option.font);
  const int content = std::max(metrics.height(), option.decorationSize.height());
  size.setHeight(std::max(size.height(), content + kGap + kGridLine));
  return size;
}

bool FileListDelegate::IsTextCut(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  return sizeHint(option, index).width() > option.rect.width();
}

bool FileListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  if (IsTextCut(option, index)) {
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                       option.rect);
  } else {
    QToolTip::hideText();
  }
  return true;
}

} // namespace velmora::sourcepage
