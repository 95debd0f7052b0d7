#pragma once
// How the source list draws and explains its rows, as a list in report mode with grid lines and
// info tips: each cell is drawn as usual, then a line along its bottom and its right edge; a cell
// whose text does not fit shows the whole text as a tooltip.
//
// Every row is as tall as a row with the list's image and a whole line of text, descenders and
// underscores included, plus the grid line below it, whether it has an image or not: the grid line
// must never cover the lowest pixels of the text.
#include <QStyledItemDelegate>

namespace velmora::sourcepage {

class FileListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Whether the text of `index` is cut off in a cell drawn with `option`.
  bool IsTextCut(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

} // namespace velmora::sourcepage
