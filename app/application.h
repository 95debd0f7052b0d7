#pragma once
// The application object: start-up and shut-down, and the state that the pages and the workers
// share (busy flag, source list, date ranges, run log), with the small services several of them use.
// The pages see it only as ui::AppServices, handed to page 1 when the program makes it.
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

#include "conversion/date_range.h"
#include "conversion/run_log.h"
#include "ui/app_services.h"
#include "ui/prompts.h"

class QTreeWidget;
class QDialog;

class CCVelmoraEmailConverterProjApp : public velmora::ui::AppServices {
 public:
  CCVelmoraEmailConverterProjApp();
  ~CCVelmoraEmailConverterProjApp() override;

  // Start-up after the QApplication exists: look, settings root, single-instance test, then page 1
  // (made by `makeMainPage`) runs as the main modal dialog. Returns the process exit code.
  using MainPageFactory = std::function<std::unique_ptr<QDialog>()>;
  int InitInstance(int instanceGuardError, const MainPageFactory& makeMainPage);
  int ExitInstance();

  // Busy flag: 1 while an add, search or conversion worker does its work.
  int IsProcessRunning() const override { return busy_.load(); }
  void SetProcessRunning(int running) override { busy_.store(running ? 1 : 0); }
  // The flag itself, for the conversion run that shares it.
  std::atomic<int>* BusyFlag() override { return &busy_; }

  QTreeWidget* GetFileListCtrl() const override { return fileList_.load(); }
  void SetFileListCtrl(QTreeWidget* list) override { fileList_.store(list); }

  const QString& ScratchFolderPath() const { return scratchFolder_; }
  void SetScratchFolderPath(const QString& path) { scratchFolder_ = path; }

  velmora::conversion::DateRangeList& DateRangeList() override { return dateRanges_; }
  velmora::conversion::RunLog& RunLog() override { return runLog_; }

  // Opens the help page beside the program; says so over `owner` when it is missing or could not
  // be opened (no browser), then with its path.
  void ShowHelp(QWidget* owner) override;
  // -1 when the scratch folder path names nothing; else whether the folder itself was removed.
  int RemoveScratchFolder() override;
  static void DeleteFolderContents(const QString& folder);
  static QString MakeValidFileName(const QString& text);

  // The caption of the toolkit's plain message boxes: the program's module name.
  QString ModuleName() const override;

  // The folder of the running program.
  QString ProgramFolder() const;
  void SetProgramFolder(const QString& folder) { programFolder_ = folder; }
  // Where the help page and the About settings are read: beside the program in a build folder,
  // the installed data folder once installed.
  QString DataFolder() const override;
  // Where the run log is created: beside the program in a build folder, the user's state folder
  // once installed (made here when missing).
  QString LogFolder() const override;

  // Seams: every prompt, and every request to open a document or address.
  velmora::ui::Prompts& Prompts() override { return *prompts_; }
  void SetPrompts(velmora::ui::Prompts* prompts);
  using UrlOpener = std::function<bool(const QUrl&)>;
  bool OpenUrl(const QUrl& url) const override { return urlOpener_(url); }
  void SetUrlOpener(UrlOpener opener);

  static const QString kHelpFileName;
  static const QString kSettingsRoot;

 private:
  std::atomic<int> busy_{0};
  std::atomic<QTreeWidget*> fileList_{nullptr};
  QString scratchFolder_;
  velmora::conversion::DateRangeList dateRanges_;
  velmora::conversion::RunLog runLog_;

  QString programFolder_;
  std::unique_ptr<velmora::ui::Prompts> ownPrompts_;
  velmora::ui::Prompts* prompts_;
  UrlOpener urlOpener_;
};

extern CCVelmoraEmailConverterProjApp theApp;
// The run log, held by theApp for the program's life.
extern velmora::conversion::RunLog& g_runLog;
