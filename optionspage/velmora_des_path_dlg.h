#pragma once
// Page 2 of the wizard: destination, options, the date filter, and the conversion run.
//
// The run itself lives in conversion/ (ConversionRun); the page owns one, answers its options and
// shows its reports. The run works on a thread of its own and reaches the page only through
// blocking calls onto the interface thread, which keeps serving events while it runs.
#include <QDateTime>
#include <QDialog>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "conversion/conversion_run.h"

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace velmora::optionspage {
class ElidedLabel;
}
namespace velmora::ui {
class AppServices;
class HelpMenuButton;
class Pickers;
} // namespace velmora::ui

class CVelmoraDesPathDlg : public QDialog {
  Q_OBJECT
 public:
  // `app`: the application's state and services, as page 1 has them; it outlives the page.
  CVelmoraDesPathDlg(velmora::ui::AppServices& app, QWidget* page1);
  ~CVelmoraDesPathDlg() override;

  // The pickers behind "..." (page 1 hands in its own, tests script them); null: the real ones.
  void SetPickers(velmora::ui::Pickers* pickers);

  // The ProgID the run creates its sessions from (tests point it at a fake service).
  void SetSessionProgId(const std::string& progId) { progId_ = progId; }
  // Local time for the run's stamps; empty: the system clock.
  void SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }

  bool IsRunActive() const { return runActive_; }

  // The desktop session ends (a signal): Stop answered Yes with no question. The run finishes the
  // messages in hand, commits and names its store, and logs its figures under `cause` ("signal
  // SIGTERM"); its final message goes to the log only, and any box still open is closed.
  // conversionFinished follows. Interface thread.
  void StopForSessionEnd(const std::u16string& cause);
  // What Close does before the program ends: the run's store-service session is let go.
  void ReleaseSession();
  QString DestinationPath() const;

  // Commands, by control id.
  void OnBrowse();          // 1049
  void OnBack();            // 1000
  void OnClose();           // 2, 1024
  void OnConvertFiles();    // 1062
  void OnStopConversion();  // 1051
  void OnSelectDateRange(); // 1050
  void OnSaveBetween();     // 1041
  void OnDoNotSaveBetween();// 1042
  void OnAddRange();        // 1036
  void OnRemoveRange();     // 1037
  void OnHelp();            // 1021, after a choice from its menu

 signals:
  // The worker has returned and been joined.
  void conversionFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class RunBridge;
  friend class RunBridge;

  void BuildControls();
  void ApplySwitchRule();
  void EnterRunningState(std::size_t fileCount);
  void LeaveRunningState(std::size_t fileCount);
  void Inform(const QString& text, const QString& caption);
  velmora::conversion::DateRangeMode Mode() const;
  bool IsNewDateRange(const QString& startText, const QString& endText) const;
  void WorkerFinished();
  void SetStopCause(const std::u16string& cause);
  std::u16string StopCause();

  QLineEdit* edit_ = nullptr;            // 1048
  QPushButton* browse_ = nullptr;        // 1049
  QCheckBox* hierarchy_ = nullptr;       // 1057
  QCheckBox* dateSwitch_ = nullptr;      // 1050
  QRadioButton* saveBetween_ = nullptr;  // 1041
  QRadioButton* doNotSave_ = nullptr;    // 1042
  QDateEdit* startPicker_ = nullptr;     // 1043
  QDateEdit* endPicker_ = nullptr;       // 1044
  QTreeWidget* ranges_ = nullptr;        // 1052
  QPushButton* add_ = nullptr;           // 1036
  QPushButton* remove_ = nullptr;        // 1037
  QPushButton* convert_ = nullptr;       // 1062
  QPushButton* back_ = nullptr;          // 1000
  QPushButton* stop_ = nullptr;          // 1051
  QProgressBar* progress_ = nullptr;     // 1064
  velmora::optionspage::ElidedLabel* status_ = nullptr; // 1065
  QPushButton* help_ = nullptr;          // 1021
  QPushButton* close_ = nullptr;         // 2
  QToolButton* minimize_ = nullptr;      // 1023
  QToolButton* titleClose_ = nullptr;    // 1024
  QMenu* helpMenu_ = nullptr;
  velmora::ui::HelpMenuButton* helpButton_ = nullptr;

  velmora::ui::AppServices& app_;
  QTime openTime_;       // the time of day every picked date carries
  int selectionMark_ = -1; // row of the range list's last plain click

  std::unique_ptr<velmora::ui::Pickers> ownPickers_;
  velmora::ui::Pickers* pickers_ = nullptr;
  std::unique_ptr<RunBridge> bridge_;
  std::unique_ptr<velmora::conversion::ConversionRun> run_;
  std::thread worker_;
  bool runActive_ = false; // from Convert files until the worker has been joined
  unsigned runSerial_ = 0;  // counts the runs, so an answer can tell whether its run still goes
  bool sessionEnding_ = false;  // the run's end is told to the log only
  std::mutex stopCauseMutex_;
  std::u16string stopCause_;  // who stopped the run in hand: read by its worker at the end
  std::string progId_ = velmora::conversion::kSessionProgId;
  std::function<std::tm()> clock_;
};
