#pragma once
// Page 1 of the wizard: the source file list, filled by Add files and Search files (each on a worker
// thread of its own) and trimmed by Remove and Remove All; Next moves on to page 2.
//
// The page is the program's main window. Its controls carry their control ids as object names.
// No control is ever disabled: while a worker runs, the commands that would disturb it refuse.
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <atomic>
#include <memory>
#include <thread>

#include "optionspage/velmora_des_path_dlg.h"


class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace velmora::optionspage {
class ElidedLabel;
}
namespace velmora::sourcepage {
class SourceFileList;
struct SourcePageParts;
struct WorkerEnvironment;
} // namespace velmora::sourcepage
namespace velmora::ui {
class AppServices;
class DialogKeyFilter;
class Pickers;
} // namespace velmora::ui

class CVelmoraSrcFilesDlg : public QDialog {
  Q_OBJECT
 public:
  // `app`: the application's state and services, which the page hands on to page 2; it outlives
  // both pages.
  explicit CVelmoraSrcFilesDlg(velmora::ui::AppServices& app, QWidget* parent = nullptr);
  ~CVelmoraSrcFilesDlg() override;

  // Runs the page as the program's main dialog until the quit request. Hiding the page for page 2
  // does not end it.
  int exec() override;

  // The file and folder pickers (tests script them); null: the real ones.
  void SetPickers(velmora::ui::Pickers* pickers);
  // Image 0 of the list's image list, shown by every row (Add files and Search files alike).
  void SetListImage(const QIcon& image);
  // Banner, pictures, title-bar icons, Help menu attachment and dragging (src_files_dlg_look.cpp).
  void ApplyLook();

  // From the start of an add or search until its worker has returned and been joined.
  bool IsWorkerActive() const { return worker_.joinable(); }
  // Page 2 while it exists.
  CVelmoraDesPathDlg* Page2() const { return page2_; }

  // Commands, by control id.
  void OnAddFiles();    // 1027
  void OnSearchFiles(); // 1028
  void OnRemove();      // 1030
  void OnRemoveAll();   // 1029
  void OnNext();        // 1001
  void OnStop();        // 1051
  void OnClose();       // 2, 1024
  void OnMinimize();    // 1023
  void OnHelp();        // 32771
  void OnAbout();       // 32775

 signals:
  // An add or search worker has returned and been joined.
  void workerFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void accept() override;
  void reject() override;

 private:
  void BuildControls();
  void OpenRunLog();
  void Inform(const QString& text);
  bool RefuseWhileBusy(const QString& text);
  velmora::sourcepage::SourcePageParts Parts() const;
  velmora::sourcepage::WorkerEnvironment Environment() const;
  template <typename Worker>
  void StartWorker();
  void WorkerFinished();
  void OnSearchTimer();

  // In the order the page's members are declared in its class description.
  velmora::optionspage::ElidedLabel* status_ = nullptr; // 1037
  QLabel* hint_ = nullptr;                              // 1050
  QProgressBar* progress_ = nullptr;                    // 1032
  QPushButton* stop_ = nullptr;                         // 1051
  QPushButton* next_ = nullptr;                         // 1001
  QTreeWidget* list_ = nullptr;                         // 1026
  QMenu* helpMenu_ = nullptr;
  QIcon listImage_;
  QPushButton* help_ = nullptr;                         // 1021
  QPushButton* addFiles_ = nullptr;                     // 1027
  QPushButton* searchFiles_ = nullptr;                  // 1028
  QPushButton* removeAll_ = nullptr;                    // 1029
  QPushButton* remove_ = nullptr;                       // 1030
  QPushButton* close_ = nullptr;                        // 2
  QToolButton* minimize_ = nullptr;                     // 1023
  QToolButton* titleClose_ = nullptr;                   // 1024
  QLabel* banner_ = nullptr;                            // bitmap 129
  QTimer* searchTimer_ = nullptr;                       // 1000

  velmora::ui::AppServices& app_;
  velmora::sourcepage::SourceFileList* files_ = nullptr;
  velmora::ui::DialogKeyFilter* keyFilter_ = nullptr;
  std::unique_ptr<velmora::ui::Pickers> ownPickers_;
  velmora::ui::Pickers* pickers_ = nullptr;
  QPointer<CVelmoraDesPathDlg> page2_;
  std::thread worker_;
  std::atomic<bool> workerDone_{true}; // set by the worker as its very last step
};
