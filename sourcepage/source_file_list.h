#pragma once
// The source file list as the page and its workers use it: the rows of list control 1026 (one full
// path per row, column 0, in the order of adding) and, beside them, a hash index of the listed
// paths keyed by SourcePathKey, so that the duplicate test costs one look-up instead of a pass over
// every row.
//
// The index follows the list's model (rows inserted, removed, changed, reset), so it stays true
// whoever changes the rows. Interface thread only.
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

class QTreeWidget;

namespace velmora::sourcepage {

class SourceFileList : public QObject {
  Q_OBJECT
 public:
  // Indexes `list` (its current rows included) for as long as both live. An owner that destroys
  // the list deletes this first: the list's model resets during the list's own destruction, when
  // the rows can no longer be read.
  explicit SourceFileList(QTreeWidget* list);

  QTreeWidget* Control() const { return list_; }
  int Count() const;
  // Whether a row holds `path` (SameSourcePath).
  bool Contains(const QString& path) const;
  // Appends `path` as the last row, with the list's image 0: every row looks alike, whichever
  // command added it.
  void Append(const QString& path);
  // Deletes every selected row; the others keep their order. Returns how many were deleted.
  int RemoveSelected();
  void RemoveAll();

  void SetImage(const QIcon& image) { image_ = image; }

 private:
  void Index(int first, int last);
  void Unindex(int first, int last);
  void Rebuild();

  QTreeWidget* list_;
  QHash<QString, int> keys_; // key -> number of rows holding it
  QIcon image_;
};

} // namespace velmora::sourcepage
