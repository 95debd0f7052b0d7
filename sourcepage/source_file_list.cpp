#include "sourcepage/source_file_list.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "sourcepage/source_path.h"

namespace velmora::sourcepage {

SourceFileList::SourceFileList(QTreeWidget* list) : QObject(list), list_(list) {
  QAbstractItemModel* model = list_->model();
  connect(model, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex& parent, int first, int last) {
            if (!parent.isValid()) Index(first, last);
          });
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            if (!parent.isValid()) Unindex(first, last);
          });
  connect(model, &QAbstractItemModel::dataChanged, this, [this] { Rebuild(); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { Rebuild(); });
  connect(model, &QAbstractItemModel::rowsMoved, this, [this] { Rebuild(); });
  Rebuild();
}

int SourceFileList::Count() const { return list_->topLevelItemCount(); }

bool SourceFileList::Contains(const QString& path) const {
  return keys_.contains(SourcePathKey(path));
}

void SourceFileList::Append(const QString& path) {
  auto* row = new QTreeWidgetItem(QStringList{path});
  if (!image_.isNull()) row->setIcon(0, image_);
  list_->addTopLevelItem(row);
}

int SourceFileList::RemoveSelected() {
  std::vector<int> rows;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows())
    if (!index.parent().isValid()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Deleting the lowest selected row while any is selected removes exactly the selected rows; a
  // run of adjacent rows goes in one step, last run first, so the others keep their order and
  // their indexes until it is their turn.
  QAbstractItemModel* model = list_->model();
  std::size_t end = rows.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
    model->removeRows(rows[begin], static_cast<int>(end - begin));
    end = begin;
  }
  return static_cast<int>(rows.size());
}

void SourceFileList::RemoveAll() { list_->clear(); }

void SourceFileList::Index(int first, int last) {
  for (int row = first; row <= last; ++row) {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    if (item) ++keys_[SourcePathKey(item->text(0))];
  }
}

void SourceFileList::Unindex(int first, int last) {
  for (int row = first; row <= last; ++row) {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item) continue;
    auto it = keys_.find(SourcePathKey(item->text(0)));
    if (it != keys_.end() && --it.value() <= 0) keys_.erase(it);
  }
}

void SourceFileList::Rebuild() {
  keys_.clear();
  const int n = list_->topLevelItemCount();
  if (n > 0) Index(0, n - 1);
}

} // namespace velmora::sourcepage
