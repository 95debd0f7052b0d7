#pragma once
// What the pages need of the application: the state they share with each other and with the
// workers (busy flag, source list, date ranges, run log) and the few services they call. The
// application object implements it; the program hands it to page 1, which hands it on to page 2.
// The pages know nothing else of the application, so the dependency runs one way.
#include <QString>
#include <atomic>

#include "conversion/date_range.h"

class QTreeWidget;
class QUrl;
class QWidget;

namespace velmora::conversion {
class RunLog;
}

namespace velmora::ui {

class Prompts;

class AppServices {
 public:
  virtual ~AppServices() = default;

  // Busy flag: 1 while an add, search or conversion worker does its work.
  virtual int IsProcessRunning() const = 0;
  virtual void SetProcessRunning(int running) = 0;
  // The flag itself, for the workers and the conversion run that share it.
  virtual std::atomic<int>* BusyFlag() = 0;

  // Page 1's source list, registered by page 1 and read by page 2's run.
  virtual QTreeWidget* GetFileListCtrl() const = 0;
  virtual void SetFileListCtrl(QTreeWidget* list) = 0;

  // Page 2's date filter; emptied whenever a new page 2 is made.
  virtual conversion::DateRangeList& DateRangeList() = 0;
  // The run log, opened by page 1 and written by both pages and the workers.
  virtual conversion::RunLog& RunLog() = 0;

  // Opens the help page; says so over `owner` when it is missing or no program could open it
  // (then with its path).
  virtual void ShowHelp(QWidget* owner) = 0;
  // -1 when the scratch folder path names nothing; else whether the folder itself was removed.
  virtual int RemoveScratchFolder() = 0;
  // The caption of the toolkit's plain message boxes.
  virtual QString ModuleName() const = 0;
  // Where the help page and the About settings are read.
  virtual QString DataFolder() const = 0;
  // Where the run log is created.
  virtual QString LogFolder() const = 0;

  // Every prompt of the pages, and every document or address they open.
  virtual ui::Prompts& Prompts() = 0;
  virtual bool OpenUrl(const QUrl& url) const = 0;
};

} // namespace velmora::ui
