/*
 * Checks how the program's data and log folders are chosen from the place of the program, the help
 * file that marks a data folder, and the environment. Each test lays out a small tree under a
 * temporary root and passes a lookup function that reads a map instead of the real environment.
 * The last test checks the rules for the user's state folder alone.
 */
#include "app/program_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using velmora::app::ResolveProgramFolders;
using velmora::app::UserStateFolder;

namespace {

// FakeEnv is a plain function and can carry no state of its own, so it reaches the current test's
// map through this pointer. It is valid only between SetUp and TearDown.
std::map<std::string, std::string>* g_env = nullptr;
// Answers like getenv: null for a name that is not there, an empty string for one that is set to
// nothing. The pointer stays valid only while the map entry is unchanged.
const char* FakeEnv(const char* name) {
  const auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

class ProgramFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-folders-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // XDG_STATE_HOME is left out, so the log folder falls back to the one under HOME unless a test
    // says otherwise.
    env_ = {{"HOME", "/home/ann"}};
    g_env = &env_;
  }
  void TearDown() override {
    fs::remove_all(root_);
    g_env = nullptr;
  }
  static void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  fs::path root_;
  std::map<std::string, std::string> env_;
};

}  // namespace

// Both places hold the help file here, so the test shows the order: a page beside the program wins
// over the share folder.
TEST_F(ProgramFoldersTest, ABuildFolderKeepsEverythingBesideTheProgram) {
  const fs::path bin = root_ / "build" / "bin";
  Touch(bin / "help.html");
  // An installed tree elsewhere on the machine changes nothing for a build folder.
  Touch(root_ / "build" / "share" / "velmora-msg2pst" / "help.html");
  const auto f = ResolveProgramFolders(bin, "help.html", FakeEnv);
  EXPECT_FALSE(f.installed);
  EXPECT_EQ(f.data, bin);
  EXPECT_EQ(f.log, bin);
}

// The program's folder exists but has no help file, which sends the lookup to the share folder
// next to bin.
TEST_F(ProgramFoldersTest, AnInstalledProgramReadsShareAndLogsIntoTheStateFolder) {
  const fs::path bin = root_ / "usr" / "bin";
  fs::create_directories(bin);
  Touch(root_ / "usr" / "share" / "velmora-msg2pst" / "help.html");
  const auto f = ResolveProgramFolders(bin, "help.html", FakeEnv);
  EXPECT_TRUE(f.installed);
  EXPECT_EQ(f.data, root_ / "usr" / "share" / "velmora-msg2pst");
  EXPECT_EQ(f.log, fs::path("/home/ann/.local/state/velmora-msg2pst"));
}

// Not even the program folder is created, so the resolver has to cope with paths that do not
// exist.
TEST_F(ProgramFoldersTest, WithNoDataAnywhereTheProgramFolderStands) {
  const fs::path bin = root_ / "nowhere" / "bin";
  const auto f = ResolveProgramFolders(bin, "help.html", FakeEnv);
  EXPECT_FALSE(f.installed);
  EXPECT_EQ(f.data, bin);
  EXPECT_EQ(f.log, bin);
}

// Only an absolute XDG_STATE_HOME is used; a relative or empty one counts as unset. Without HOME
// the fallback starts at the root, giving /.local/state.
TEST_F(ProgramFoldersTest, StateFolderFollowsTheBaseDirectoryRules) {
  const struct {
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {{{"HOME", "/home/ann"}, {"XDG_STATE_HOME", "/var/state/ann"}}, "/var/state/ann/velmora-msg2pst"},
      {{{"HOME", "/home/ann"}, {"XDG_STATE_HOME", "relative/state"}}, "/home/ann/.local/state/velmora-msg2pst"},
      {{{"HOME", "/home/ann"}, {"XDG_STATE_HOME", ""}}, "/home/ann/.local/state/velmora-msg2pst"},
      {{}, "/.local/state/velmora-msg2pst"},
  };
  for (const auto& c : cases) {
    // The map is assigned in place, so g_env still points to it and FakeEnv sees the new case.
    env_ = c.env;
    EXPECT_EQ(UserStateFolder(FakeEnv), fs::path(c.want));
  }
}
