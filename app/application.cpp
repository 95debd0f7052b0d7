#include "app/application.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "app/instance_guard.h"
#include "app/program_folders.h"
#include "conversion/file_names.h"
#include "ui/app_look.h"
#include "ui/desktop_open.h"

CCVelmoraEmailConverterProjApp theApp;
velmora::conversion::RunLog& g_runLog = theApp.RunLog();

const QString CCVelmoraEmailConverterProjApp::kHelpFileName =
    QStringLiteral("Velmora Msg to Pst Converter.html");
const QString CCVelmoraEmailConverterProjApp::kSettingsRoot =
    QStringLiteral("VelmoraMSG2PstFullx86v1");

CCVelmoraEmailConverterProjApp::CCVelmoraEmailConverterProjApp()
    : ownPrompts_(std::make_unique<velmora::ui::MessageBoxPrompts>()),
      prompts_(ownPrompts_.get()),
      urlOpener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

CCVelmoraEmailConverterProjApp::~CCVelmoraEmailConverterProjApp() {
  dateRanges_.clear();
  runLog_.Close();
}

void CCVelmoraEmailConverterProjApp::SetPrompts(velmora::ui::Prompts* prompts) {
  prompts_ = prompts ? prompts : ownPrompts_.get();
}

void CCVelmoraEmailConverterProjApp::SetUrlOpener(UrlOpener opener) {
  urlOpener_ = opener ? std::move(opener)
                      : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

QString CCVelmoraEmailConverterProjApp::ModuleName() const {
  const QString name = QCoreApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("velmora-msg2pst") : name;
}

QString CCVelmoraEmailConverterProjApp::ProgramFolder() const {
  if (!programFolder_.isEmpty()) return programFolder_;
  return QCoreApplication::applicationDirPath();
}

static velmora::app::ProgramFolders ResolveFolders(const QString& program) {
  return velmora::app::ResolveProgramFolders(std::filesystem::path(program.toStdString()),
                                             CCVelmoraEmailConverterProjApp::kHelpFileName.toStdString());
}

QString CCVelmoraEmailConverterProjApp::DataFolder() const {
  return QString::fromStdString(ResolveFolders(ProgramFolder()).data.string());
}

QString CCVelmoraEmailConverterProjApp::LogFolder() const {
  const velmora::app::ProgramFolders folders = ResolveFolders(ProgramFolder());
  if (folders.installed) {
    // Private to the user, as the state folder's parents are meant to be; a failure shows when
    // the log is created there.
    std::error_code ec;
    std::filesystem::create_directories(folders.log, ec);
    std::filesystem::permissions(folders.log, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  return QString::fromStdString(folders.log.string());
}

int CCVelmoraEmailConverterProjApp::InitInstance(int instanceGuardError,
                                                 const MainPageFactory& makeMainPage) {
  // The look first: every window of the program, the first message box included, wears it.
  velmora::ui::ApplyAppLook();
  // The settings root; nothing of ours is stored under it. The application name stays the
  // executable's, which is the caption of the toolkit's plain message boxes.
  QCoreApplication::setOrganizationName(kSettingsRoot);
  if (instanceGuardError == velmora::app::InstanceGuard::kAlreadyExists) {
    velmora::ui::PromptRequest request;
    request.text = QStringLiteral("Another instance of application is already running");
    request.caption = velmora::ui::kAppTitle;
    Prompts().Ask(request);
    return ExitInstance();
  }
  {
    std::unique_ptr<QDialog> page = makeMainPage();
    page->exec();
  }
  return ExitInstance();
}

int CCVelmoraEmailConverterProjApp::ExitInstance() { return 0; }

void CCVelmoraEmailConverterProjApp::ShowHelp(QWidget* owner) {
  const QString path = DataFolder() + QLatin1Char('/') + kHelpFileName;
  if (!QFileInfo::exists(path)) {
    velmora::ui::PromptRequest request;
    request.owner = owner;
    request.text = QStringLiteral(
        "Velmora Msg to Pst Converter help file not found, please re-install the software.");
    request.caption = velmora::ui::kAppTitle;
    Prompts().Ask(request);
    return;
  }
  // A handler that was started but then fails (a browser that cannot show the page) is the
  // handler's own affair; one that cannot be started at all is said, with the page's path.
  velmora::ui::OpenOrSayWhere(urlOpener_, Prompts(), owner, QUrl::fromLocalFile(path));
}

int CCVelmoraEmailConverterProjApp::RemoveScratchFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = scratchFolder_.toStdString();
  if (scratchFolder_.isEmpty() || !fs::exists(fs::symlink_status(folder, ec))) return -1;
  DeleteFolderContents(scratchFolder_);
  return fs::remove(folder, ec) ? 1 : 0;
}

void CCVelmoraEmailConverterProjApp::DeleteFolderContents(const QString& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder.toStdString()), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // A link is removed as itself, never followed: the clean-up stays inside its own folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      DeleteFolderContents(QString::fromStdString(it->path().string()));
    }
    fs::remove(it->path(), ignored); // a failed deletion leaves the entry and the walk goes on
  }
}

QString CCVelmoraEmailConverterProjApp::MakeValidFileName(const QString& text) {
  const std::u16string valid = velmora::conversion::MakeValidFileName(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size())));
  return QString::fromUtf16(valid.data(), static_cast<qsizetype>(valid.size()));
}
