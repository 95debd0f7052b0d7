#include "sourcepage/folder_search_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <system_error>
#include <vector>

#include "conversion/run_log.h"
#include "storeservice/automation/path_text.h"
#include "optionspage/elided_label.h"
#include "sourcepage/source_file_list.h"
#include "sourcepage/source_path.h"
#include "ui/pickers.h"
#include "ui/prompts.h"

namespace velmora::sourcepage {

namespace fs = std::filesystem;

namespace {
// Found files go to the page when this many are waiting or this much time has passed. Each
// hand-over relayouts the whole list (to show its last row), so they must not come too often.
constexpr qsizetype kBatchFiles = 4096;
constexpr qint64 kBatchMilliseconds = 100;
constexpr int kTimerTop = 1000;

// Paths are bytes: a name goes into the list as path text (automation/path_text.h), which gives
// the same bytes back when the file is opened; only the list's drawing and the log show a
// replacement character for a byte that is not UTF-8.
fs::path ToFsPath(const QString& path) { return fs::path(automation::PathBytes(path.toStdU16String())); }
QString FromFsName(const fs::path& name) { return QString::fromStdU16String(automation::PathText(name.native())); }
QString ErrorText(const std::error_code& ec) { return QString::fromStdString(ec.message()); }
} // namespace

void AdvanceSearchBar(QProgressBar* bar) {
  const int position = bar->value();
  if (position == kTimerTop) {
    bar->setRange(0, kTimerTop);
    bar->setValue(0);
  } else if (position < kTimerTop) {
    bar->setValue(position + 1); // past the top of a smaller range the bar stays full
  }
}

void FolderSearchWorker::Run() {
  // No apartment to enter on this platform: the worker needs no per-thread set-up.
  ui::FolderPickerRequest request;
  request.owner = page_.page;
  request.title = kSearchPickerTitle;
  const std::optional<QString> chosen =
      OnUiThread(page_.page, [&] { return env_.pickers->PickFolder(request); });
  if (!chosen || chosen->isEmpty()) return;
  const QString trimmed = chosen->trimmed();
  if (trimmed.isEmpty() || !QFileInfo(trimmed).isDir()) return; // silent: nothing changes
  // Single separators between the parts, so a file found twice reads the same both times.
  const QString folder = QDir::cleanPath(trimmed);

  OnUiThread(page_.page, [this] {
    env_.busy->store(1);
    page_.hint->setText(kHintWait);
    page_.bar->show();
    page_.bar->setValue(0); // the range stays as it was
    page_.stop->show();
    page_.searchTimer->start();
  });
  SearchFolder(folder, QStringLiteral("msg"));
  OnUiThread(page_.page, [this] {
    page_.searchTimer->stop();
    EndWork(page_, env_);
    if (unsearched_ > 0) {
      ui::PromptRequest warning;
      warning.owner = page_.page;
      warning.text = UnsearchedFoldersText(unsearched_);
      warning.caption = ui::kAppTitle;
      warning.icon = ui::PromptIcon::Warning;
      env_.prompts->Ask(warning);
    }
  });
}

QString UnsearchedFoldersText(int folders) {
  return QStringLiteral("%1 folder(s) could not be searched; message files in them may be missing. "
                        "The log lists them.")
      .arg(folders);
}

void FolderSearchWorker::SearchFolder(const QString& folder, const QString& extension) {
  unsearched_ = 0;
  sinceFlush_.start();
  Walk(ToFsPath(folder), folder, extension);
  Flush();
}

void FolderSearchWorker::Walk(const fs::path& folder, const QString& folderText,
                              const QString& extension) {
  struct Entry {
    fs::path name;
    bool isFolder;
    std::error_code typeError;  // its type could not be read: neither walked nor listed
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // The entry's own type: a link to a folder is not a folder here, so it is never walked.
    const fs::file_type type = it->symlink_status(typeError).type();
    entries.push_back({it->path().filename(), !typeError && type == fs::file_type::directory, typeError});
  }
  if (ec) Unsearched(folderText, ErrorText(ec));  // cannot enter it, or its listing broke off
  // Name order, as the file systems of the platform this program came from list a folder; the
  // enumeration order of this one is arbitrary.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });

  const QString prefix =
      folderText.endsWith(QLatin1Char('/')) ? folderText : folderText + QLatin1Char('/');
  for (const Entry& entry : entries) {
    if (env_.busy->load() != 1) return;
    const QString name = FromFsName(entry.name);
    if (entry.typeError) {
      Unsearched(prefix + name, ErrorText(entry.typeError));
    } else if (entry.isFolder) {
      if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
      Walk(folder / entry.name, prefix + name, extension);
    } else if (HasExtension(name, extension)) {
      Found(prefix + name);
    }
  }
}

void FolderSearchWorker::Unsearched(const QString& folder, const QString& reason) {
  ++unsearched_;
  Flush();  // the files found so far first, so the log keeps the order of the walk
  const QString line = folder + QStringLiteral(" could not be searched: ") + reason;
  OnUiThread(page_.page, [this, &line] { LogLine(*env_.log, line); });
}

void FolderSearchWorker::Found(const QString& path) {
  pending_.push_back(path);
  if (pending_.size() >= kBatchFiles || sinceFlush_.elapsed() >= kBatchMilliseconds) Flush();
}

void FolderSearchWorker::Flush() {
  sinceFlush_.restart();
  if (pending_.isEmpty()) return;
  OnUiThread(page_.page, [this] {
    for (const QString& path : pending_) {
      if (page_.files->Contains(path)) continue; // listed before: skipped silently
      page_.files->Append(path, /*withImage=*/false);
      LogLine(*env_.log, path);
    }
    QTreeWidget* list = page_.files->Control();
    if (list->topLevelItemCount() > 0)
      list->scrollToItem(list->topLevelItem(list->topLevelItemCount() - 1));
    page_.status->SetFullText(pending_.back());
  });
  pending_.clear();
}

} // namespace velmora::sourcepage
