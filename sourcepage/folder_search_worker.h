#pragma once
// Search files: the user picks one folder, and every message file in it and in all folders below it
// is appended to the source file list, on a worker thread of its own, while timer 1000 keeps the
// bar moving (the number of files is open until the walk ends).
//
// The walk (SearchFolder) is the one the command line uses (conversion/folder_walk.h): depth first,
// entries in name order, a link to a folder walked as a folder, no folder entered twice. A folder
// it cannot enter (no permission, a path too long) or whose listing breaks off is logged with the
// reason, and once the search ends a warning says how many folders were not searched and that
// message files in them may be missing, and names the first few with their reasons (the log, when
// there is one, lists them all). The busy flag is read before every entry; a stop ends the
// walk at once, one level after the other.
//
// Found files reach the page in small batches on the interface thread; each file not yet listed is
// appended (with the list's image, as Add files appends) and logged, the list shows its last row, and the status line shows the last
// file found, listed before or not.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include "sourcepage/page_parts.h"

namespace velmora::sourcepage {

inline const QString kSearchPickerTitle = QStringLiteral("Select folder to search file(s)");

class FolderSearchWorker {
 public:
  FolderSearchWorker(SourcePageParts page, WorkerEnvironment env) : page_(page), env_(env) {}

  // The whole operation, from the picker to the end-of-work texts. Runs on the worker thread.
  void Run();

  // Walks `folder` for files whose extension is `extension`. Worker thread.
  void SearchFolder(const QString& folder, const QStringList& extensions);

 private:
  void Found(const QString& path);
  void Unsearched(const QString& folder, const QString& reason);
  void Flush();

  SourcePageParts page_;
  WorkerEnvironment env_;
  QStringList pending_; // found, not yet handed to the page
  QElapsedTimer sinceFlush_;
  int unsearched_ = 0; // folders the walk could not enter or finish
  QStringList firstUnsearched_;  // "<folder>: <reason>" of the first few
};

// Folders the warning names; the rest are counted.
inline constexpr int kUnsearchedFoldersNamed = 5;

// The warning after a search that could not enter every folder: the count, the first
// kUnsearchedFoldersNamed of `named` ("<folder>: <reason>"), "and N more", and where the rest are
// (the log, when `logIsWhole`).
QString UnsearchedFoldersText(int folders, const QStringList& named, bool logIsWhole);

// Timer 1000's tick (interface thread): a bar at exactly 1000 starts over within 0 to 1000; a bar
// below 1000 climbs one step (a bar already full stays full).
void AdvanceSearchBar(class QProgressBar* bar);

} // namespace velmora::sourcepage
