/*
 * Exercises the one global theApp object through replacements: scripted prompts record the boxes
 * it would show, and a callback records the URLs it would open. The fixture points the program
 * folder at a fresh temporary directory before a test and clears what was set afterwards, because
 * theApp outlives the tests and would carry state from one into the next. The tests cover the busy
 * flag, the refusal of a second copy, where the help page and the logs are looked for, removal of
 * the scratch folder and the cleaning of file names.
 */
#include "app/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDialog>
#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "app/instance_guard.h"

namespace fs = std::filesystem;
using velmora::ui::PromptIcon;
using velmora::ui::ScriptedPrompts;

namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directories apart when several test programs run
    // at the same time.
    dir_ = fs::temp_directory_path() /
           ("velmora-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind by an earlier run could hold a help page or scratch files that a
    // test expects to be absent.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(QString::fromStdString(dir_.string()));
    // Returning true tells theApp that the page was opened; a callback that returns false leads to
    // the warning box tested further down.
    theApp.SetUrlOpener([this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    });
  }
  // theApp holds a pointer to prompts_ and a callback that captures this fixture, so both are
  // withdrawn here, before the members they refer to are destroyed.
  void TearDown() override {
    theApp.SetPrompts(nullptr);
    theApp.SetUrlOpener(nullptr);
    theApp.SetProgramFolder(QString());
    theApp.SetScratchFolderPath(QString());
    fs::remove_all(dir_);
  }
  // The parent folder must exist already: a stream creates the file but no directories.
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path dir_;
  ScriptedPrompts prompts_;
  std::vector<QUrl> opened_;
};

TEST_F(ApplicationTest, StartsIdleWithNoList) {
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_EQ(theApp.GetFileListCtrl(), nullptr);
  theApp.SetProcessRunning(1);
  EXPECT_EQ(theApp.IsProcessRunning(), 1);
  // Put back to 0 because the flag lives in the shared theApp and later tests expect it idle.
  theApp.SetProcessRunning(0);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
}

// The guard's error code is passed in as an argument, so no second process is needed here. The
// page factory only notes that it was called, which shows whether the refusal came before any
// window was made.
TEST_F(ApplicationTest, SecondCopyIsRefusedWithoutAWindow) {
  bool pageMade = false;
  const int code = theApp.InitInstance(velmora::app::InstanceGuard::kAlreadyExists, [&] {
    pageMade = true;
    return std::unique_ptr<QDialog>();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(pageMade);
  const auto requests = prompts_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, "Another instance of application is already running");
  EXPECT_EQ(requests[0].caption, "Velmora MSG to PST Converter v1.0");
  EXPECT_EQ(requests[0].icon, PromptIcon::Information);
  // No window has been made at this point, so the box has no owner.
  EXPECT_EQ(requests[0].owner, nullptr);
}

// The same object is asked twice, first with an empty program folder and then with the page in
// place, so a miss must not be remembered: the lookup is made again at the second call.
TEST_F(ApplicationTest, ShowHelpOpensThePageBesideTheProgramOrSaysItIsMissing) {
  theApp.ShowHelp(nullptr);
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(prompts_.Texts().size(), 1u);
  EXPECT_EQ(prompts_.Texts()[0],
            "Velmora Msg to Pst Converter help file not found, please re-install the software.");

  prompts_.Clear();
  Touch(dir_ / "Velmora Msg to Pst Converter.html");
  theApp.ShowHelp(nullptr);
  EXPECT_TRUE(prompts_.Texts().empty());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].toLocalFile().toStdString(),
            (dir_ / "Velmora Msg to Pst Converter.html").string());
}

// No program could be started for the help page (no browser, no xdg-open, as on a minimal
// system): a box over the page says so and gives the page's path, whether the opener is a stub
// that fails or the desktop's own (QDesktopServices), which the offscreen platform cannot serve.
TEST_F(ApplicationTest, HelpThatCannotBeOpenedSaysWhereThePageIs) {
  const fs::path page = dir_ / "Velmora Msg to Pst Converter.html";
  Touch(page);
  const std::string expected =
      "The help page could not be opened: no web browser was found to show it.\n"
      "Open it in a browser: " + page.string();
  QWidget owner;
  // The URL is recorded before the failure is returned, which shows that the page was found and
  // the opener was really tried before the box appeared.
  theApp.SetUrlOpener([this](const QUrl& url) {
    opened_.push_back(url);
    return false;
  });
  theApp.ShowHelp(&owner);
  ASSERT_EQ(opened_.size(), 1u);
  auto requests = prompts_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text.toStdString(), expected);
  EXPECT_EQ(requests[0].owner, &owner);
  EXPECT_EQ(requests[0].icon, PromptIcon::Warning);
  EXPECT_EQ(requests[0].caption, "Velmora MSG to PST Converter v1.0");

  prompts_.Clear();
  theApp.SetUrlOpener(nullptr);  // QDesktopServices
  theApp.ShowHelp(&owner);
  requests = prompts_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text.toStdString(), expected);
}

// Installed: the program in <prefix>/bin, its data in <prefix>/share/velmora-msg2pst; the help page
// comes from there and the run log goes to a private folder in the user's state folder.
TEST_F(ApplicationTest, InstalledProgramReadsItsDataFolderAndLogsIntoTheStateFolder) {
  // The help page goes only into share, never into bin, so the data folder cannot resolve to the
  // program's own folder.
  const fs::path bin = dir_ / "usr" / "bin", share = dir_ / "usr" / "share" / "velmora-msg2pst";
  fs::create_directories(bin);
  fs::create_directories(share);
  Touch(share / "Velmora Msg to Pst Converter.html");
  theApp.SetProgramFolder(QString::fromStdString(bin.string()));
  const char* oldState = std::getenv("XDG_STATE_HOME");
  // The old value is copied because setenv may invalidate the pointer that getenv returned. The
  // pointer itself is still tested later, to tell an unset variable from an empty one.
  const std::string saved = oldState ? oldState : "";
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);

  EXPECT_EQ(theApp.DataFolder().toStdString(), share.string());
  theApp.ShowHelp(nullptr);
  EXPECT_TRUE(prompts_.Texts().empty());
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].toLocalFile().toStdString(), (share / "Velmora Msg to Pst Converter.html").string());

  const fs::path log = dir_ / "state" / "velmora-msg2pst";
  EXPECT_EQ(theApp.LogFolder().toStdString(), log.string());
  // The test never makes this folder itself, so it exists only if the calls above created it.
  ASSERT_TRUE(fs::is_directory(log));
  // Exactly read, write and search for the owner (mode 0700): a bit for group or others would make
  // the comparison fail.
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_all);

  // The environment belongs to the whole process, so the next tests would otherwise log into this
  // test's deleted directory.
  if (oldState) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
}

// An unset path and a path that does not exist both give -1, and keep.txt shows that neither is
// taken for the folder around it.
TEST_F(ApplicationTest, RemoveScratchFolderWithNothingThereTouchesNothing) {
  Touch(dir_ / "keep.txt");
  theApp.SetScratchFolderPath(QString());
  EXPECT_EQ(theApp.RemoveScratchFolder(), -1);
  theApp.SetScratchFolderPath(QString::fromStdString((dir_ / "missing").string()));
  EXPECT_EQ(theApp.RemoveScratchFolder(), -1);
  EXPECT_TRUE(fs::exists(dir_ / "keep.txt"));
}

TEST_F(ApplicationTest, RemoveScratchFolderDeletesTheTreeButNeverFollowsLinks) {
  const fs::path scratch = dir_ / "scratch", outside = dir_ / "outside";
  fs::create_directories(scratch / "a" / "b");
  fs::create_directories(outside);
  Touch(scratch / "top.tmp");
  Touch(scratch / "a" / "b" / ".hidden");
  Touch(outside / "precious.txt");
  // The link stands inside the tree to be deleted but points out of it. Only the link itself may
  // go; a removal that walked through it would take precious.txt along.
  fs::create_directory_symlink(outside, scratch / "a" / "link-to-outside");

  theApp.SetScratchFolderPath(QString::fromStdString(scratch.string()));
  EXPECT_EQ(theApp.RemoveScratchFolder(), 1);
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

// Each of the nine characters becomes one underscore, so the length stays the same. Letters
// outside ASCII and spaces pass unchanged: the two bytes in the second case are the UTF-8 form of
// a single Cyrillic letter.
TEST(MakeValidFileNameOnText, KeepsLengthAndEverythingButTheNine) {
  EXPECT_EQ(CCVelmoraEmailConverterProjApp::MakeValidFileName(
                QStringLiteral("a\\b/c:d*e?f\"g<h>i|j")),
            QStringLiteral("a_b_c_d_e_f_g_h_i_j"));
  EXPECT_EQ(CCVelmoraEmailConverterProjApp::MakeValidFileName(QString::fromUtf8("\xd0\x96 x")),
            QString::fromUtf8("\xd0\x96 x"));
  EXPECT_EQ(CCVelmoraEmailConverterProjApp::MakeValidFileName(QString()), QString());
}

} // namespace
