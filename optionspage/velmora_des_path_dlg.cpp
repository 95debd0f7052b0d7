#include "optionspage/velmora_des_path_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "conversion/run_log.h"
#include "conversion/run_summary.h"
#include "ui/app_look.h"
#include "ui/app_services.h"
#include "ui/caption_drag.h"
#include "ui/dialog_key_filter.h"
#include "ui/help_menu_button.h"
#include "ui/image_buttons.h"
#include "ui/page_banner.h"
#include "ui/page_fit.h"
#include "ui/pickers.h"
#include "ui/styled_message_box.h"
#include "ui/ui_thread.h"
#include "ui/velmora_about_dlg.h"
#include "optionspage/date_texts.h"
#include "optionspage/elided_label.h"

using velmora::conversion::DateRange;
using velmora::conversion::DateRangeList;
using velmora::conversion::DateRangeMode;
using velmora::optionspage::DateRangeText;
using velmora::optionspage::ElidedLabel;
using velmora::optionspage::ToLocalTime;
using velmora::ui::OnUiThread;
using velmora::ui::PromptAnswer;
using velmora::ui::PromptButtons;
using velmora::ui::PromptIcon;
using velmora::ui::PromptRequest;

namespace {

const QString kWaitWhileConverting =
    QStringLiteral("Please wait while email converting process is in progress.");
const QString kIdleStatus = QStringLiteral("Click Convert files button to convert the msg files");

QString FromU16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}


QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text,
                        const QString& tooltip) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(id));
  b->setToolTip(tooltip);
  b->setAutoDefault(false); // Enter never presses a button
  return b;
}

} // namespace

// The run's view of the page: options read and reports shown on the interface thread.
//
// While the run goes, the list and the options cannot change (Back, Add, Search and Remove
// refuse, the option controls are disabled), so the run does not stop on the interface thread for
// every file: the options are read once as the run enters its running state, the list's paths a
// batch at a time, and the progress bar is set without waiting (a newer position replaces one
// not yet shown).
class CVelmoraDesPathDlg::RunBridge : public velmora::conversion::RunOptions,
                                      public velmora::conversion::RunReports {
 public:
  explicit RunBridge(CVelmoraDesPathDlg& page) : page_(page) {}

  std::size_t SourceCount() override {
    return OnUiThread(&page_, [this] {
      QTreeWidget* list = page_.app_.GetFileListCtrl();
      return list ? static_cast<std::size_t>(list->topLevelItemCount()) : std::size_t{0};
    });
  }
  std::u16string SourcePath(std::size_t row) override {
    const std::lock_guard lock(batchMutex_);
    if (row < batchFirst_ || row - batchFirst_ >= batch_.size()) {
      batchFirst_ = row;
      batch_ = OnUiThread(&page_, [this, row] {
        std::vector<std::u16string> paths;
        QTreeWidget* list = page_.app_.GetFileListCtrl();
        const std::size_t count = list ? static_cast<std::size_t>(list->topLevelItemCount()) : 0;
        for (std::size_t r = row; r < count && r - row < kPathBatch; ++r)
          paths.push_back(ToU16(list->topLevelItem(static_cast<int>(r))->text(0)));
        return paths;
      });
    }
    return row - batchFirst_ < batch_.size() ? batch_[row - batchFirst_] : std::u16string();
  }
  bool SaveInFolderHierarchy() override {
    if (running_) return running_->hierarchy;
    return OnUiThread(&page_, [this] { return page_.hierarchy_->isChecked(); });
  }
  bool DateRangeSelected() override {
    if (running_) return running_->dateSelected;
    return OnUiThread(&page_, [this] { return page_.dateSwitch_->isChecked(); });
  }
  DateRangeMode Mode() override {
    if (running_) return running_->mode;
    return OnUiThread(&page_, [this] { return page_.Mode(); });
  }
  // Read directly: the controls that change it are disabled for the whole run.
  const DateRangeList& Ranges() override { return page_.app_.DateRangeList(); }

  void EnterRunningState(std::size_t n) override {
    running_ = OnUiThread(&page_, [this, n] {
      page_.EnterRunningState(n);
      return Options{page_.hierarchy_->isChecked(), page_.dateSwitch_->isChecked(), page_.Mode()};
    });
  }
  void SetProgress(std::size_t i) override {
    progress_.store(i);
    // A bar redrawn more than some twenty times a second shows nothing more to the eye, and every
    // redraw takes the interface thread from a machine whose cores the run is using.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPost_ < std::chrono::milliseconds(40)) return;
    if (progressPosted_.exchange(true)) return;  // the one on its way will show the newest
    lastPost_ = now;
    QMetaObject::invokeMethod(
        &page_,
        [this] {
          progressPosted_.store(false);
          page_.progress_->setValue(static_cast<int>(progress_.load()));
        },
        Qt::QueuedConnection);
  }
  void LeaveRunningState(std::size_t n) override {
    OnUiThread(&page_, [this, n] {
      ShowNewestStatus();
      page_.LeaveRunningState(n);
      // A question or notice opened while the run went no longer holds: it closes before the
      // run's final message opens.
      page_.app_.Prompts().DismissOpen();
    });
    running_.reset();
    const std::lock_guard lock(batchMutex_);
    batch_.clear();
  }
  void SetStatusText(const std::u16string& text) override {
    const QString t = FromU16(text);
    if (!running_) {
      OnUiThread(&page_, [this, t] { page_.status_->SetFullText(t); });
      return;
    }
    // While the run goes, a line per message: shown like the bar, without waiting, the newest
    // replacing one not yet shown; leaving the running state shows the last one.
    {
      const std::lock_guard lock(statusMutex_);
      status_ = t;
      statusPending_ = true;
    }
    if (statusPosted_.exchange(true)) return;  // the one on its way shows the newest
    QMetaObject::invokeMethod(
        &page_,
        [this] {
          // Some twenty lines a second at most: a line is read, not watched fly by.
          QTimer::singleShot(40, &page_, [this] {
            statusPosted_.store(false);
            ShowNewestStatus();
          });
        },
        Qt::QueuedConnection);
  }
  void ShowMessage(const std::u16string& text) override {
    // "The log lists them" only where there is a log that holds every line.
    const bool inLog = page_.app_.RunLog().IsWhole();
    const QString t = FromU16(velmora::conversion::WhereDetailsAre(
        text, inLog ? velmora::conversion::DetailsIn::kLog : velmora::conversion::DetailsIn::kNowhere));
    OnUiThread(&page_, [this, t] {
      // The session is ending: no one is there to answer a box, and the log has the text.
      if (!page_.sessionEnding_) page_.Inform(t, velmora::ui::kAppTitle);
    });
  }

 private:
  static constexpr std::size_t kPathBatch = 256;
  // On the interface thread.
  void ShowNewestStatus() {
    QString text;
    {
      const std::lock_guard lock(statusMutex_);
      if (!statusPending_) return;
      statusPending_ = false;
      text = status_;
    }
    page_.status_->SetFullText(text);
  }
  struct Options {
    bool hierarchy = false;
    bool dateSelected = false;
    DateRangeMode mode = DateRangeMode::None;
  };
  CVelmoraDesPathDlg& page_;
  // Set by the run's thread before its reader starts and cleared after the reader ended.
  std::optional<Options> running_;
  std::mutex batchMutex_;
  std::size_t batchFirst_ = 0;
  std::vector<std::u16string> batch_;
  std::atomic<std::size_t> progress_{0};
  std::atomic<bool> progressPosted_{false};
  std::chrono::steady_clock::time_point lastPost_{};  // the run's thread's own
  std::mutex statusMutex_;
  QString status_;              // the newest status line of the run, under statusMutex_
  bool statusPending_ = false;  // not shown yet, under statusMutex_
  std::atomic<bool> statusPosted_{false};
};

CVelmoraDesPathDlg::CVelmoraDesPathDlg(velmora::ui::AppServices& app, QWidget* page1)
    : QDialog(page1),
      app_(app),
      openTime_(QTime::currentTime()),
      ownPickers_(std::make_unique<velmora::ui::FileDialogPickers>()),
      pickers_(ownPickers_.get()),
      bridge_(std::make_unique<RunBridge>(*this)) {
  // A window of its own (taskbar button, minimizable) without the system's caption bar.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(velmora::ui::kAppTitle);
  velmora::ui::ApplyDialogLook(this);
  app_.DateRangeList().clear();
  BuildControls();
  velmora::ui::EnableCaptionDrag(this);
  // Enter and Escape press nothing and close nothing; Enter on the focused Help button opens its menu.
  velmora::ui::DialogKeyFilter::Install(this)->SetMenuButton(help_);

  hierarchy_->setChecked(true);
  dateSwitch_->setChecked(false);
  ApplySwitchRule();
  stop_->hide();
  progress_->hide();
  progress_->setValue(0);
  status_->SetFullText(kIdleStatus);
}

CVelmoraDesPathDlg::~CVelmoraDesPathDlg() {
  // Back and Close refuse while a run is active, so a worker is only ever joined here after it
  // has returned; this is the last line of defence, not a path.
  if (worker_.joinable()) worker_.join();
}

void CVelmoraDesPathDlg::SetPickers(velmora::ui::Pickers* pickers) {
  pickers_ = pickers ? pickers : ownPickers_.get();
}

void CVelmoraDesPathDlg::BuildControls() {
  // The banner is the page's title bar; the controls are laid out below it.
  const velmora::ui::PageBanner top = velmora::ui::BuildPageBanner(this, 378, 395);
  minimize_ = top.minimize;
  titleClose_ = top.close;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, top.banner->height() + 8, 12, 10);

  auto* destination =
      new QGroupBox(QStringLiteral("Select directory path to save output files"), this);
  auto* destLayout = new QGridLayout(destination);
  edit_ = new QLineEdit(destination);
  edit_->setObjectName(QStringLiteral("1048"));
  browse_ = MakeButton(destination, "1049", QStringLiteral("..."), QString());
  hierarchy_ = new QCheckBox(QStringLiteral("Save in folder hierarchy"), destination);
  hierarchy_->setObjectName(QStringLiteral("1057"));
  destLayout->addWidget(edit_, 0, 0);
  destLayout->addWidget(browse_, 0, 1);
  destLayout->addWidget(hierarchy_, 1, 0, 1, 2);
  layout->addWidget(destination);

  dateSwitch_ = new QCheckBox(QStringLiteral("Select Date Range"), this);
  dateSwitch_->setObjectName(QStringLiteral("1050"));
  layout->addWidget(dateSwitch_);
  auto* dates = new QGroupBox(this);
  auto* dateLayout = new QGridLayout(dates);
  // Each radio button is a group of its own; the page makes them exclusive.
  saveBetween_ = new QRadioButton(QStringLiteral("Save between selected date range"), dates);
  saveBetween_->setObjectName(QStringLiteral("1041"));
  saveBetween_->setAutoExclusive(false);
  doNotSave_ = new QRadioButton(QStringLiteral("Do not save between selected date range"), dates);
  doNotSave_->setObjectName(QStringLiteral("1042"));
  doNotSave_->setAutoExclusive(false);
  const QDate today = QDate::currentDate();
  auto makePicker = [&](const char* id) {
    auto* p = new QDateEdit(today, dates);
    p->setObjectName(QLatin1String(id));
    p->setCalendarPopup(true);
    p->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    return p;
  };
  startPicker_ = makePicker("1043");
  endPicker_ = makePicker("1044");
  ranges_ = new QTreeWidget(dates);
  ranges_->setObjectName(QStringLiteral("1052"));
  ranges_->setHeaderLabels({QStringLiteral("Start Date"), QStringLiteral("End Date")});
  ranges_->setRootIsDecorated(false);
  ranges_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ranges_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Each column as wide as the template made it, or as its heading needs.
  for (int column : {0, 1})
    ranges_->header()->resizeSection(column, std::max(200, ranges_->header()->sectionSizeHint(column)));
  ranges_->viewport()->installEventFilter(this);
  add_ = MakeButton(dates, "1036", QStringLiteral("Add"), QString());
  remove_ = MakeButton(dates, "1037", QStringLiteral("Remove"), QString());
  dateLayout->addWidget(saveBetween_, 0, 0, 1, 2);
  dateLayout->addWidget(doNotSave_, 0, 2, 1, 2);
  dateLayout->addWidget(new QLabel(QStringLiteral("Start Date:"), dates), 1, 0);
  dateLayout->addWidget(startPicker_, 1, 1);
  dateLayout->addWidget(new QLabel(QStringLiteral("End Date:"), dates), 1, 2);
  dateLayout->addWidget(endPicker_, 1, 3);
  dateLayout->addWidget(ranges_, 2, 0, 1, 4);
  dateLayout->addWidget(add_, 3, 2);
  dateLayout->addWidget(remove_, 3, 3);
  layout->addWidget(dates);

  status_ = new ElidedLabel(this);
  status_->setObjectName(QStringLiteral("1065"));
  layout->addWidget(status_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("1064"));
  progress_->setTextVisible(false);
  layout->addWidget(progress_);

  auto* buttons = new QHBoxLayout;
  help_ = MakeButton(this, "1021", QStringLiteral("Help"),
                     QStringLiteral("Help for Velmora Msg to Pst Converter"));
  helpMenu_ = velmora::ui::LoadHelpMenu(this);
  helpButton_ = velmora::ui::AttachHelpMenu(help_, helpMenu_);
  stop_ = MakeButton(this, "1051", QStringLiteral("Stop"),
                     QStringLiteral("Click Stop button to stop the running process."));
  convert_ = MakeButton(this, "1062", QStringLiteral("Convert files"),
                        QStringLiteral("Click Convert files button to convert the selected files."));
  back_ = MakeButton(this, "1000", QStringLiteral("Back"),
                     QStringLiteral("Click back button to get on the previous page"));
  close_ = MakeButton(this, "2", QStringLiteral("Close"), QStringLiteral("Close the application"));
  velmora::ui::SetButtonImages(help_, 154, 156, QStringLiteral("Help for Velmora Msg to Pst Converter"));
  velmora::ui::SetButtonImages(close_, 151, 152, QStringLiteral("Close the application"));
  velmora::ui::SetButtonImages(
      convert_, 185, 184, QStringLiteral("Click Convert files button to convert the selected files."));
  velmora::ui::SetButtonImages(back_, 143, 144,
                               QStringLiteral("Click back button to get on the previous page"));
  velmora::ui::SetButtonImages(stop_, 136, 137,
                               QStringLiteral("Click Stop button to stop the running process."));
  buttons->addWidget(help_);
  buttons->addStretch();
  buttons->addWidget(stop_);
  buttons->addWidget(convert_);
  buttons->addWidget(back_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);

  // As wide as the template, or as the controls need for their text in the font in use.
  velmora::ui::KeepPageFitted(this, QSize(velmora::ui::DialogUnitsX(414), 0),
                              {top.banner, top.banner->width(), minimize_, velmora::ui::DialogUnitsX(378),
                               titleClose_, velmora::ui::DialogUnitsX(395)},
                              false);

  connect(browse_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnBrowse);
  connect(back_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnBack);
  connect(close_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnClose);
  connect(titleClose_, &QToolButton::clicked, this, &CVelmoraDesPathDlg::OnClose);
  connect(minimize_, &QToolButton::clicked, this, &QWidget::showMinimized);
  connect(convert_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnConvertFiles);
  connect(stop_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnStopConversion);
  connect(dateSwitch_, &QCheckBox::clicked, this, &CVelmoraDesPathDlg::OnSelectDateRange);
  connect(saveBetween_, &QRadioButton::clicked, this, &CVelmoraDesPathDlg::OnSaveBetween);
  connect(doNotSave_, &QRadioButton::clicked, this, &CVelmoraDesPathDlg::OnDoNotSaveBetween);
  connect(add_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnAddRange);
  connect(remove_, &QPushButton::clicked, this, &CVelmoraDesPathDlg::OnRemoveRange);
  connect(helpButton_, &velmora::ui::HelpMenuButton::command, this, &CVelmoraDesPathDlg::OnHelp);
}

void CVelmoraDesPathDlg::OnHelp() {
  switch (helpButton_->MenuResult()) {
    case velmora::ui::kHelpCommand:
      app_.ShowHelp(this);
      break;
    case velmora::ui::kAboutCommand: {
      CVelmoraAboutDlg about(velmora::ui::LoadAboutSettings(app_.DataFolder()),
                             [this](const QUrl& url) { return app_.OpenUrl(url); }, app_.Prompts(), this);
      about.exec();
      break;
    }
    default:
      break; // a dismissed menu sends nothing
  }
}

QString CVelmoraDesPathDlg::DestinationPath() const {
  return run_ ? FromU16(run_->DestinationPath()) : QString();
}

void CVelmoraDesPathDlg::Inform(const QString& text, const QString& caption) {
  PromptRequest request;
  request.owner = this;
  request.text = text;
  request.caption = caption;
  app_.Prompts().Ask(request);
}

DateRangeMode CVelmoraDesPathDlg::Mode() const {
  if (saveBetween_->isChecked()) return DateRangeMode::SaveBetween;
  if (doNotSave_->isChecked()) return DateRangeMode::DoNotSaveBetween;
  return DateRangeMode::None;
}

void CVelmoraDesPathDlg::ApplySwitchRule() {
  const bool on = dateSwitch_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{saveBetween_, doNotSave_, startPicker_,
                                                    endPicker_, ranges_, add_, remove_})
    w->setEnabled(on);
}

void CVelmoraDesPathDlg::OnSelectDateRange() { ApplySwitchRule(); }

void CVelmoraDesPathDlg::OnSaveBetween() {
  saveBetween_->setChecked(true);
  doNotSave_->setChecked(false);
}

void CVelmoraDesPathDlg::OnDoNotSaveBetween() {
  saveBetween_->setChecked(false);
  doNotSave_->setChecked(true);
}

bool CVelmoraDesPathDlg::IsNewDateRange(const QString& startText, const QString& endText) const {
  for (int i = 0; i < ranges_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = ranges_->topLevelItem(i);
    if (row->text(0).compare(startText, Qt::CaseInsensitive) == 0 &&
        row->text(1).compare(endText, Qt::CaseInsensitive) == 0)
      return false;
  }
  return true;
}

void CVelmoraDesPathDlg::OnAddRange() {
  const QDateTime start(startPicker_->date(), openTime_);
  const QDateTime end(endPicker_->date(), openTime_);
  if (start >= end) {
    velmora::ui::ShowStyledMessageBox(
        app_.Prompts(), this,
        QStringLiteral("Please enter proper date time range. Start date time cannot be greater "
                       "or equal to End date time."),
        velmora::ui::kAppTitle);
    return;
  }
  const QString startText = DateRangeText(start.date());
  const QString endText = DateRangeText(end.date());
  if (!IsNewDateRange(startText, endText)) {
    velmora::ui::ShowStyledMessageBox(
        app_.Prompts(), this,
        QStringLiteral("Selected time range is already present in the list, please select "
                       "another time range."),
        velmora::ui::kAppTitle);
    return;
  }
  app_.DateRangeList().push_back(DateRange{ToLocalTime(start), ToLocalTime(end)});
  ranges_->addTopLevelItem(new QTreeWidgetItem(QStringList{startText, endText}));
  // A column grows to show its dates whole in the font in use (long date formats, large fonts).
  for (int column : {0, 1}) {
    const int needed = static_cast<QAbstractItemView*>(ranges_)->sizeHintForColumn(column);
    if (needed > ranges_->header()->sectionSize(column)) ranges_->header()->resizeSection(column, needed);
  }
}

void CVelmoraDesPathDlg::OnRemoveRange() {
  if (ranges_->topLevelItemCount() == 0) {
    Inform(QStringLiteral("No item is present in the list to remove."), velmora::ui::kAppTitle);
    return;
  }
  if (selectionMark_ < 0 || selectionMark_ >= ranges_->topLevelItemCount()) {
    Inform(QStringLiteral("Please select item in the list to remove."), velmora::ui::kAppTitle);
    return;
  }
  auto& list = app_.DateRangeList();
  list.erase(list.begin() + selectionMark_);
  delete ranges_->takeTopLevelItem(selectionMark_);
  selectionMark_ = -1;
}

bool CVelmoraDesPathDlg::eventFilter(QObject* watched, QEvent* event) {
  // The selection mark follows plain and Ctrl clicks; a Shift click extends from it.
  if (watched == ranges_->viewport() && event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!(mouse->modifiers() & Qt::ShiftModifier)) {
      const QModelIndex index = ranges_->indexAt(mouse->position().toPoint());
      if (index.isValid()) selectionMark_ = index.row();
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CVelmoraDesPathDlg::OnBrowse() {
  if (app_.IsProcessRunning() || runActive_) {
    Inform(kWaitWhileConverting, app_.ModuleName());
    return;
  }
  // Over this page, never over page 1 behind it.
  velmora::ui::FolderPickerRequest request;
  request.owner = this;
  request.title = QStringLiteral("Select location to select file(s).");
  const std::optional<QString> chosen = pickers_->PickFolder(request);
  if (!chosen || chosen->isEmpty()) return;
  const QString trimmed = chosen->trimmed();
  if (QFileInfo(trimmed).isDir()) edit_->setText(trimmed);
}

void CVelmoraDesPathDlg::OnBack() {
  if (app_.IsProcessRunning() || runActive_) {
    Inform(kWaitWhileConverting, app_.ModuleName());
    return;
  }
  if (QWidget* page1 = parentWidget()) page1->show();
  hide();
  deleteLater();
}

void CVelmoraDesPathDlg::OnClose() {
  if (app_.IsProcessRunning() || runActive_) {
    Inform(QStringLiteral("Please stop the running process to close the application."),
           velmora::ui::kAppTitle);
    return;
  }
  if (!velmora::ui::ConfirmCloseApplication(app_.Prompts(), this)) return;
  ReleaseSession();
  app_.RemoveScratchFolder();
  QCoreApplication::exit(0);
}

void CVelmoraDesPathDlg::OnConvertFiles() {
  // One run at a time: the page holds a single store-service handle.
  if (runActive_ || app_.IsProcessRunning()) {
    Inform(kWaitWhileConverting, velmora::ui::kAppTitle);
    return;
  }
  velmora::conversion::ConversionRun::Environment env;
  env.log = &app_.RunLog();
  env.busy = app_.BusyFlag();
  env.removeScratchFolder = [&app = app_] { app.RemoveScratchFolder(); };
  env.now = clock_;
  env.progId = progId_;
  env.stopCause = [this] { return StopCause(); };
  auto run = std::make_unique<velmora::conversion::ConversionRun>(env, *bridge_, *bridge_);
  if (auto refusal = run->Prepare(ToU16(edit_->text()))) {
    Inform(FromU16(*refusal), velmora::ui::kAppTitle);
    return;
  }
  run_ = std::move(run);
  runActive_ = true;
  ++runSerial_;
  SetStopCause(u"the user");
  worker_ = std::thread([this] {
    run_->Work();
    QMetaObject::invokeMethod(this, [this] { WorkerFinished(); }, Qt::QueuedConnection);
  });
}

void CVelmoraDesPathDlg::WorkerFinished() {
  if (worker_.joinable()) worker_.join();
  runActive_ = false;
  // A run that ended early never left its running state: a box opened meanwhile closes here.
  app_.Prompts().DismissOpen();
  emit conversionFinished();
}

void CVelmoraDesPathDlg::SetStopCause(const std::u16string& cause) {
  const std::lock_guard lock(stopCauseMutex_);
  stopCause_ = cause;
}

std::u16string CVelmoraDesPathDlg::StopCause() {
  const std::lock_guard lock(stopCauseMutex_);
  return stopCause_;
}

void CVelmoraDesPathDlg::OnStopConversion() {
  if (app_.IsProcessRunning() != 1 || !runActive_) return;
  const unsigned run = runSerial_;
  PromptRequest question;
  question.owner = this;
  question.text = QStringLiteral("Are you sure to stop the conversion of files?");
  question.caption = app_.ModuleName();
  question.buttons = PromptButtons::YesNo;
  const velmora::ui::PromptResult result = app_.Prompts().Ask(question);
  // The question answers itself when its run ends; a Yes given to a run that has ended since must
  // not stop whatever runs now.
  if (result.answer != PromptAnswer::Yes || result.dismissed || !runActive_ || run != runSerial_) return;
  SetStopCause(u"the user");
  app_.SetProcessRunning(0);
}

void CVelmoraDesPathDlg::StopForSessionEnd(const std::u16string& cause) {
  if (!runActive_) return;
  sessionEnding_ = true;
  SetStopCause(cause);
  app_.SetProcessRunning(0);
  app_.Prompts().DismissOpen();
}

void CVelmoraDesPathDlg::ReleaseSession() {
  if (run_ && !runActive_) run_->ReleaseSession();
}

void CVelmoraDesPathDlg::EnterRunningState(std::size_t fileCount) {
  progress_->show();
  stop_->show();
  progress_->setValue(0);
  progress_->setRange(0, static_cast<int>(fileCount));
  edit_->setEnabled(false);
  browse_->setEnabled(false);
  hierarchy_->setEnabled(false);
  dateSwitch_->setEnabled(false);
  if (!dateSwitch_->isChecked()) {
    ApplySwitchRule();
  } else {
    for (QWidget* w : std::initializer_list<QWidget*>{saveBetween_, doNotSave_, startPicker_,
                                                      endPicker_, ranges_, add_, remove_})
      w->setEnabled(false);
  }
}

void CVelmoraDesPathDlg::LeaveRunningState(std::size_t fileCount) {
  progress_->setValue(static_cast<int>(fileCount));
  progress_->hide();
  stop_->hide();
  edit_->setEnabled(true);
  browse_->setEnabled(true);
  hierarchy_->setEnabled(true);
  dateSwitch_->setEnabled(true);
  ApplySwitchRule(); // ticked: the seven come back in order; not ticked: they stay disabled
}

void CVelmoraDesPathDlg::closeEvent(QCloseEvent* event) {
  // The window system's close request is the Close command.
  event->ignore();
  OnClose();
}

void CVelmoraDesPathDlg::reject() {
  // Escape and the dialog's own reject path end nothing; Close is the only way out.
}
