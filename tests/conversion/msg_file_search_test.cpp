#include "conversion/msg_file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using velmora::conversion::SearchMsgFiles;

namespace {

class MsgFileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velmora-search-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // rm removes trees deeper than a path may be long; std::filesystem does not.
  void TearDown() override { std::system(("rm -rf '" + root_.string() + "'").c_str()); }
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::vector<std::string> Found(std::size_t stopAfter = 1000) {
    std::vector<std::string> found;
    SearchMsgFiles(root_, [&](const fs::path& p) {
      found.push_back(p.lexically_relative(root_).string());
      return found.size() < stopAfter;
    });
    return found;
  }
  fs::path root_;
};

TEST_F(MsgFileSearchTest, MatchesTheExtensionInAnyCaseAndNothingElse) {
  for (const char* f : {"A.MSG", "b.msg", "c.msg.txt", "d.eml", "msg", ".msgx"}) Touch(root_ / f);
  fs::create_directories(root_ / "x.msg");
  EXPECT_EQ(Found(), (std::vector<std::string>{"A.MSG", "b.msg"}));
}

TEST_F(MsgFileSearchTest, DepthFirstWithoutFollowingLinksAndStopsWhenAsked) {
  Touch(root_ / "a" / "1.msg");
  Touch(root_ / "a" / "b" / "2.Msg");
  Touch(root_ / "c.msg");
  fs::create_directory_symlink(root_, root_ / "a" / "loop");
  fs::create_symlink(root_ / "c.msg", root_ / "a" / "b" / "link.msg"); // a link to a file counts
  EXPECT_EQ(Found(), (std::vector<std::string>{"a/1.msg", "a/b/2.Msg", "a/b/link.msg", "c.msg"}));
  EXPECT_EQ(Found(2), (std::vector<std::string>{"a/1.msg", "a/b/2.Msg"}));
}

TEST_F(MsgFileSearchTest, MissingFolderFindsNothing) {
  std::vector<fs::path> found;
  SearchMsgFiles(root_ / "missing", [&](const fs::path& p) {
    found.push_back(p);
    return true;
  });
  EXPECT_TRUE(found.empty());
}

// Folders below root_/<name> nested until their path is longer than a path may be (PATH_MAX),
// made one level at a time relative to the last, with `file` at the bottom. Returns the depth
// at which the path first exceeds the limit.
int MakeTooDeepTree(const fs::path& top, const std::string& file) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string component(200, 'd');
  std::size_t length = top.string().size();
  int depth = 0, tooLongAt = 0;
  while (length <= 4096 + 400) {
    if (::mkdirat(fd, component.c_str(), 0755) != 0) return -1;
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    length += 1 + component.size();
    ++depth;
    if (tooLongAt == 0 && length >= 4096) tooLongAt = depth;
  }
  ::close(::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644));
  ::close(fd);
  return tooLongAt;
}

TEST_F(MsgFileSearchTest, FoldersItCannotEnterAreToldWithTheirReasonAndTheWalkGoesOn) {
  Touch(root_ / "a.msg");
  Touch(root_ / "z" / "z.msg");
  ASSERT_GT(MakeTooDeepTree(root_ / "m", "deep.msg"), 0);
  const bool asRoot = ::geteuid() == 0;  // root enters a folder without permissions anyway
  if (!asRoot) {
    Touch(root_ / "shut" / "hidden.msg");
    fs::permissions(root_ / "shut", fs::perms::none);
  }
  std::vector<std::string> found;
  std::vector<std::pair<fs::path, int>> problems;
  SearchMsgFiles(
      root_,
      [&](const fs::path& p) {
        found.push_back(p.lexically_relative(root_).string());
        return true;
      },
      [&](const fs::path& folder, const std::error_code& why) { problems.emplace_back(folder, why.value()); });
  if (!asRoot) fs::permissions(root_ / "shut", fs::perms::owner_all);

  EXPECT_EQ(found, (std::vector<std::string>{"a.msg", "z/z.msg"}));
  ASSERT_EQ(problems.size(), asRoot ? 1u : 2u);
  EXPECT_GE(problems[0].first.string().size(), 4096u);  // the first folder too deep to name
  EXPECT_EQ(problems[0].first.string().rfind((root_ / "m").string(), 0), 0u);
  EXPECT_EQ(problems[0].second, ENAMETOOLONG);
  if (!asRoot) {
    EXPECT_EQ(problems[1].first, root_ / "shut");
    EXPECT_EQ(problems[1].second, EACCES);
  }
}

} // namespace
