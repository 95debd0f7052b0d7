#include "sourcepage/velmora_src_files_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>

#include "conversion/run_log.h"
#include "optionspage/elided_label.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/add_files_worker.h"
#include "sourcepage/folder_search_worker.h"
#include "sourcepage/file_list_delegate.h"
#include "sourcepage/page_parts.h"
#include "sourcepage/source_file_list.h"
#include "ui/app_services.h"
#include "ui/dialog_key_filter.h"
#include "ui/page_banner.h"
#include "ui/page_fit.h"
#include "ui/pickers.h"
#include "ui/prompts.h"

using velmora::sourcepage::AddFilesWorker;
using velmora::sourcepage::FolderSearchWorker;
using velmora::sourcepage::SourcePageParts;
using velmora::sourcepage::WorkerEnvironment;
using velmora::ui::PromptAnswer;
using velmora::ui::PromptButtons;
using velmora::ui::PromptIcon;
using velmora::ui::PromptRequest;

namespace {

// The page's template is laid out in dialog units of its 8-point font: 6 x 13 pixels per 4 x 8
// units. The page keeps the template's size and places where its text fits; the buttons and
// labels grow to their text in the font in use (ui/page_fit.h).
int DluX(int units) { return velmora::ui::DialogUnitsX(units); }
int DluY(int units) { return velmora::ui::DialogUnitsY(units); }

// A button at least as large as its template place, larger when its picture and caption need it.
QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text,
                        const QString& tooltip, int templateWidth) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(id));
  b->setToolTip(tooltip);
  b->setAutoDefault(false); // Enter never presses a button
  b->setMinimumSize(DluX(templateWidth), DluY(18));
  b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  return b;
}

QToolButton* MakeTitleButton(QWidget* parent, const char* id, const QString& text,
                             const QString& tooltip, int x) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(id));
  b->setText(text);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setGeometry(DluX(x), 0, DluX(18), DluY(14));
  return b;
}

// Template places: the page, and the title-bar buttons' x.
constexpr int kPageWidth = 414, kPageHeight = 293;
constexpr int kMinimizeX = 377, kCloseX = 395;

constexpr int kSearchTimerMilliseconds = 100;

} // namespace

CVelmoraSrcFilesDlg::CVelmoraSrcFilesDlg(velmora::ui::AppServices& app, QWidget* parent)
    : QDialog(parent),
      app_(app),
      ownPickers_(std::make_unique<velmora::ui::FileDialogPickers>()),
      pickers_(ownPickers_.get()) {
  // A popup with a thin border and no caption bar; the title-bar buttons are the page's own.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  BuildControls();
  ApplyLook();
  // Sized once the look (the style sheet's padding, the button pictures) is on.
  velmora::ui::KeepPageFitted(
      this, QSize(DluX(kPageWidth), DluY(kPageHeight)),
      {banner_, DluX(413), minimize_, DluX(kMinimizeX), titleClose_, DluX(kCloseX)}, true);

  setWindowTitle(velmora::ui::kAppTitle);
  stop_->hide();
  progress_->setValue(0);
  progress_->hide();
  hint_->setText(velmora::sourcepage::kHintAddFiles);
  app_.SetFileListCtrl(list_);
  OpenRunLog();
}

CVelmoraSrcFilesDlg::~CVelmoraSrcFilesDlg() {
  // Every way out refuses while a worker runs, so this only ever meets a worker that has finished
  // its work; one still running is stopped and served until it returns.
  if (worker_.joinable()) {
    if (!workerDone_.load()) app_.SetProcessRunning(0);
    while (!workerDone_.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker_.join();
  }
  // The list's model resets while the list is being destroyed (after the QTreeWidget part of it is
  // gone), and the index would answer that reset by reading the rows of a half-destroyed list. The
  // index goes first, while the list is whole.
  delete files_;
  files_ = nullptr;
}

void CVelmoraSrcFilesDlg::BuildControls() {
  banner_ = new QLabel(this); // the banner picture goes here
  banner_->setObjectName(QStringLiteral("banner"));
  banner_->setGeometry(0, 0, DluX(413), DluY(49));

  addFiles_ = MakeButton(this, "1027", QStringLiteral("Add files"),
                         QStringLiteral("Add file(s) to convert"), 60);
  searchFiles_ = MakeButton(this, "1028", QStringLiteral("Search files"),
                            QStringLiteral("Search file(s) in selected folder"), 60);
  remove_ = MakeButton(this, "1030", QStringLiteral("Remove"),
                       QStringLiteral("Remove selected file(s) from the list"), 60);
  removeAll_ = MakeButton(this, "1029", QStringLiteral("Remove All"),
                          QStringLiteral("Remove all files from the list"), 60);

  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("1026"));
  list_->setMinimumHeight(DluY(100));
  list_->setColumnCount(1);
  list_->setHeaderLabels({QStringLiteral("File Name")});
  list_->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  list_->header()->setStretchLastSection(false);
  // Paths are long: the column starts wide, and never narrower than its heading.
  list_->header()->resizeSection(0, std::max(500, list_->header()->sectionSizeHint(0)));
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setIconSize(QSize(16, 16));
  list_->setItemDelegate(new velmora::sourcepage::FileListDelegate(list_));
  files_ = new velmora::sourcepage::SourceFileList(list_);

  // A status line cut to its width with an ellipsis (the whole text in its tooltip): it shows
  // paths of any length.
  status_ = new velmora::optionspage::ElidedLabel(this);
  status_->setObjectName(QStringLiteral("1037"));
  status_->setMinimumHeight(DluY(17));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("1032"));
  progress_->setFixedHeight(DluY(10));
  progress_->setTextVisible(false);

  help_ = MakeButton(this, "1021", QStringLiteral("Help"),
                     QStringLiteral("Help for Velmora Msg to Pst Converter"), 55);
  helpMenu_ = new QMenu(help_);
  QAction* helpAction = helpMenu_->addAction(QStringLiteral("Help"));
  helpAction->setObjectName(QStringLiteral("32771"));
  QAction* aboutAction = helpMenu_->addAction(QStringLiteral("About"));
  aboutAction->setObjectName(QStringLiteral("32775"));
  help_->setMenu(helpMenu_);

  hint_ = new QLabel(QStringLiteral("Please wait while process is running...."), this);
  hint_->setObjectName(QStringLiteral("1050"));
  // The whole gap between Help and Stop, the text centred in it; wide enough for every hint the
  // page shows.
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setMinimumWidth(velmora::ui::WidestTextWidth(
      hint_, {hint_->text(), velmora::sourcepage::kHintAddFiles, velmora::sourcepage::kHintWait,
              velmora::sourcepage::kHintNext}));
  stop_ = MakeButton(this, "1051", QStringLiteral("Stop"),
                     QStringLiteral("Stop adding the file(s) in the list..."), 45);
  next_ = MakeButton(this, "1001", QStringLiteral("Next"),
                     QStringLiteral("Click next button to continue the application"), 55);
  close_ = MakeButton(this, "2", QStringLiteral("Close"), QStringLiteral("Close the application"),
                      55);
  minimize_ = MakeTitleButton(this, "1023", QStringLiteral("_"),
                              QStringLiteral("Minimize the application"), kMinimizeX);
  titleClose_ = MakeTitleButton(this, "1024", QStringLiteral("x"),
                                QStringLiteral("Close the application"), kCloseX);

  // Stop and the bar keep their room while hidden, so nothing moves when they come and go.
  for (QWidget* w : {static_cast<QWidget*>(stop_), static_cast<QWidget*>(progress_)}) {
    QSizePolicy policy = w->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    w->setSizePolicy(policy);
  }

  // The template's rows, from the top, each indented as the template has it: the commands, the
  // list (taking what height is left), the status line, the bar, and the bottom row.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(DluX(5), DluY(56), DluX(5), DluY(4));
  page->setSpacing(DluY(3));
  auto row = [page](QLayout* layout, int left, int right, int stretch = 0) {
    layout->setContentsMargins(DluX(left), 0, DluX(right), 0);
    page->addLayout(layout, stretch);
    return layout;
  };
  auto* commands = new QHBoxLayout;
  commands->setSpacing(DluX(6));
  for (QPushButton* b : {addFiles_, searchFiles_, remove_, removeAll_}) commands->addWidget(b);
  commands->addStretch();
  row(commands, 5, 0);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(list_);
  row(listRow, 5, 4, 1);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status_);
  row(statusRow, 6, 6);
  auto* barRow = new QHBoxLayout;
  barRow->addWidget(progress_);
  row(barRow, 2, 2);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(DluX(3));
  bottom->addWidget(help_);
  bottom->addWidget(hint_, 1);
  bottom->addWidget(stop_);
  bottom->addWidget(next_);
  bottom->addWidget(close_);
  page->addLayout(bottom);

  searchTimer_ = new QTimer(this);
  searchTimer_->setObjectName(QStringLiteral("1000"));
  searchTimer_->setInterval(kSearchTimerMilliseconds);

  keyFilter_ = velmora::ui::DialogKeyFilter::Install(this);
  keyFilter_->SetMenuButton(help_);

  connect(addFiles_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnAddFiles);
  connect(searchFiles_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnSearchFiles);
  connect(remove_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnRemove);
  connect(removeAll_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnRemoveAll);
  connect(next_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnNext);
  connect(stop_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnStop);
  connect(close_, &QPushButton::clicked, this, &CVelmoraSrcFilesDlg::OnClose);
  connect(titleClose_, &QToolButton::clicked, this, &CVelmoraSrcFilesDlg::OnClose);
  connect(minimize_, &QToolButton::clicked, this, &CVelmoraSrcFilesDlg::OnMinimize);
  connect(helpAction, &QAction::triggered, this, &CVelmoraSrcFilesDlg::OnHelp);
  connect(aboutAction, &QAction::triggered, this, &CVelmoraSrcFilesDlg::OnAbout);
  connect(searchTimer_, &QTimer::timeout, this, &CVelmoraSrcFilesDlg::OnSearchTimer);
}

void CVelmoraSrcFilesDlg::OpenRunLog() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (!app_.RunLog().Create(app_.LogFolder().toStdString(), local)) {
    // The fixed text, then which file was tried and why it could not be.
    const velmora::conversion::RunLog& log = app_.RunLog();
    Inform(QStringLiteral("Log File Cannot be created") + QLatin1Char('\n') +
           QString::fromStdString(log.TriedPath().string()) + QStringLiteral(": ") +
           QString::fromStdString(log.CreateFailure()));
    return;
  }
  status_->SetFullText(QStringLiteral("Log Created in path: ") +
                       QString::fromStdString(app_.RunLog().Path().string()));
}

int CVelmoraSrcFilesDlg::exec() {
  // Page 1 hides itself while page 2 is shown; unlike a plain dialog loop, this one goes on until
  // the program is asked to quit.
  show();
  QEventLoop loop;
  return loop.exec(QEventLoop::DialogExec);
}

void CVelmoraSrcFilesDlg::SetPickers(velmora::ui::Pickers* pickers) {
  pickers_ = pickers ? pickers : ownPickers_.get();
}

void CVelmoraSrcFilesDlg::SetListImage(const QIcon& image) {
  listImage_ = image;
  files_->SetImage(image);
}

void CVelmoraSrcFilesDlg::Inform(const QString& text) {
  PromptRequest request;
  request.owner = this;
  request.text = text;
  request.caption = velmora::ui::kAppTitle;
  app_.Prompts().Ask(request);
}

bool CVelmoraSrcFilesDlg::RefuseWhileBusy(const QString& text) {
  // A stopped worker that has not yet finished its last steps still counts as running.
  if (app_.IsProcessRunning() != 1 && !(worker_.joinable() && !workerDone_.load()))
    return false;
  Inform(text);
  return true;
}

SourcePageParts CVelmoraSrcFilesDlg::Parts() const {
  SourcePageParts parts;
  parts.page = const_cast<CVelmoraSrcFilesDlg*>(this);
  parts.files = files_;
  parts.status = status_;
  parts.hint = hint_;
  parts.bar = progress_;
  parts.stop = stop_;
  parts.searchTimer = searchTimer_;
  return parts;
}

WorkerEnvironment CVelmoraSrcFilesDlg::Environment() const {
  WorkerEnvironment env;
  env.busy = app_.BusyFlag();
  env.log = &app_.RunLog();
  env.prompts = &app_.Prompts();
  env.pickers = pickers_;
  return env;
}

template <typename Worker>
void CVelmoraSrcFilesDlg::StartWorker() {
  if (worker_.joinable()) worker_.join(); // done: its last step on this thread is behind it
  workerDone_.store(false);
  worker_ = std::thread([this, parts = Parts(), env = Environment()] {
    Worker(parts, env).Run();
    workerDone_.store(true);
    QMetaObject::invokeMethod(this, [this] { WorkerFinished(); }, Qt::QueuedConnection);
  });
}

void CVelmoraSrcFilesDlg::WorkerFinished() {
  if (!worker_.joinable() || !workerDone_.load()) return;
  worker_.join();
  // A question or notice opened while the worker ran no longer holds.
  app_.Prompts().DismissOpen();
  emit workerFinished();
}

void CVelmoraSrcFilesDlg::OnAddFiles() {
  if (RefuseWhileBusy(QStringLiteral("Please stop the running process to add file(s) in the list.")))
    return;
  velmora::sourcepage::LogLine(app_.RunLog(), QStringLiteral("Total number of msg files:"));
  StartWorker<AddFilesWorker>();
}

void CVelmoraSrcFilesDlg::OnSearchFiles() {
  if (RefuseWhileBusy(QStringLiteral("Please stop the running process to search msg files")))
    return;
  StartWorker<FolderSearchWorker>();
}

void CVelmoraSrcFilesDlg::OnSearchTimer() { velmora::sourcepage::AdvanceSearchBar(progress_); }

void CVelmoraSrcFilesDlg::OnRemove() {
  if (RefuseWhileBusy(
          QStringLiteral("Please stop the running process to remove file(s) from the list.")))
    return;
  if (files_->Count() == 0) {
    Inform(QStringLiteral("No file(s) is present in the list to remove."));
    return;
  }
  if (!list_->selectionModel()->hasSelection()) {
    Inform(QStringLiteral("No file(s) selected to remove."));
    return;
  }
  files_->RemoveSelected();
  if (const int n = files_->Count(); n > 0) {
    const QString total = velmora::sourcepage::TotalFilesText(n);
    status_->SetFullText(total);
    velmora::sourcepage::LogLine(app_.RunLog(), total);
  } else {
    status_->SetFullText(velmora::sourcepage::kHintAddFiles);
  }
}

void CVelmoraSrcFilesDlg::OnRemoveAll() {
  if (RefuseWhileBusy(
          QStringLiteral("Please stop the running process to remove file(s) from the list.")))
    return;
  if (files_->Count() == 0) {
    Inform(QStringLiteral("No file is present in the list to remove"));
    return;
  }
  files_->RemoveAll();
  status_->SetFullText(velmora::sourcepage::kHintAddFiles);
  velmora::sourcepage::LogLine(app_.RunLog(), velmora::sourcepage::kHintAddFiles);
}

void CVelmoraSrcFilesDlg::OnNext() {
  if (RefuseWhileBusy(QStringLiteral("Please stop the running process to continue the next process.")))
    return;
  if (files_->Count() == 0) {
    Inform(QStringLiteral("Please add file(s) to continue the application."));
    return;
  }
  // A fresh page 2 each time (its constructor empties the date ranges); Back destroys it.
  page2_ = new CVelmoraDesPathDlg(app_, this);
  page2_->SetPickers(pickers_);
  page2_->show();
  hide();
}

void CVelmoraSrcFilesDlg::OnStop() {
  PromptRequest question;
  question.owner = this;
  question.text = QStringLiteral("Do you want to stop the running process.");
  question.caption = velmora::ui::kAppTitle;
  question.icon = PromptIcon::Information;
  question.buttons = PromptButtons::YesNo;
  const velmora::ui::PromptResult result = app_.Prompts().Ask(question);
  // Answered for the user when the worker ended: a late Yes stops nothing.
  if (result.answer == PromptAnswer::Yes && !result.dismissed) app_.SetProcessRunning(0);
}

void CVelmoraSrcFilesDlg::OnClose() {
  if (RefuseWhileBusy(QStringLiteral("Please stop the running process to close the application.")))
    return;
  if (!velmora::ui::ConfirmCloseApplication(app_.Prompts(), this)) return;
  app_.RemoveScratchFolder();
  QCoreApplication::exit(0);
}

void CVelmoraSrcFilesDlg::OnMinimize() { showMinimized(); }

void CVelmoraSrcFilesDlg::OnHelp() { app_.ShowHelp(this); }

// OnAbout and ApplyLook: src_files_dlg_look.cpp.

void CVelmoraSrcFilesDlg::closeEvent(QCloseEvent* event) {
  // The window system's close request (Alt+F4) is the Close command.
  event->ignore();
  OnClose();
}

void CVelmoraSrcFilesDlg::accept() {
  // Only Close ends the page.
}

void CVelmoraSrcFilesDlg::reject() {
  // Esc and the dialog's own reject path end nothing.
}
