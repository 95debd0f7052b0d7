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

#include "conversion/folder_walk.h"
#include "conversion/run_log.h"
#include "conversion/run_summary.h"
#include "storeservice/automation/path_text.h"
#include "optionspage/elided_label.h"
#include "sourcepage/source_file_list.h"
#include "sourcepage/source_path.h"
#include "ui/desktop_folder.h"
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
  request.startFolder = ui::DesktopFolder();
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
  // Message files, and Outlook stores, which the run reads message by message.
  SearchFolder(folder, {QStringLiteral("msg"), QStringLiteral("pst")});
  OnUiThread(page_.page, [this] {
    page_.searchTimer->stop();
    EndWork(page_, env_);
    if (unsearched_ > 0) {
      ui::PromptRequest warning;
      warning.owner = page_.page;
      warning.text = UnsearchedFoldersText(unsearched_, firstUnsearched_, env_.log->IsWhole());
      warning.caption = ui::kAppTitle;
      warning.icon = ui::PromptIcon::Warning;
      env_.prompts->Ask(warning);
    }
  });
}

QString UnsearchedFoldersText(int folders, const QStringList& named, bool logIsWhole) {
  QString text = QStringLiteral("%1 folder(s) could not be searched; message files in them may be missing:").arg(folders);
  for (qsizetype i = 0; i < named.size() && i < kUnsearchedFoldersNamed; ++i) text += QLatin1Char('\n') + named[i];
  const int more = folders - static_cast<int>(std::min<qsizetype>(named.size(), kUnsearchedFoldersNamed));
  if (more > 0) text += QStringLiteral("\nand %1 more.").arg(more);
  text += QStringLiteral("\nThe log lists them.");
  const std::u16string where = conversion::WhereDetailsAre(
      text.toStdU16String(), logIsWhole ? conversion::DetailsIn::kLog : conversion::DetailsIn::kNowhere);
  return QString::fromStdU16String(where);
}

void FolderSearchWorker::SearchFolder(const QString& folder, const QStringList& extensions) {
  unsearched_ = 0;
  firstUnsearched_.clear();
  sinceFlush_.start();
  // The walk the command line uses too (conversion/folder_walk.h): links to folders followed, no
  // folder entered twice, folders it cannot enter told with their reason.
  conversion::FolderWalk walk;
  walk.going = [this] { return env_.busy->load() == 1; };
  walk.wanted = [&extensions](const fs::path& name) {
    const QString text = FromFsName(name);
    for (const QString& extension : extensions)
      if (HasExtension(text, extension)) return true;
    return false;
  };
  walk.found = [this](const fs::path& file) {
    Found(FromFsName(file));
    return true;
  };
  walk.unreadable = [this](const fs::path& where, const std::error_code& why) {
    Unsearched(FromFsName(where), ErrorText(why));
  };
  conversion::WalkFolders(ToFsPath(folder), walk);
  Flush();
}

void FolderSearchWorker::Unsearched(const QString& folder, const QString& reason) {
  ++unsearched_;
  if (firstUnsearched_.size() < kUnsearchedFoldersNamed) firstUnsearched_.push_back(folder + QStringLiteral(": ") + reason);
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
      page_.files->Append(path);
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
