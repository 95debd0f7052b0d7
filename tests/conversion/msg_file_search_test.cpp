#include "conversion/msg_file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // The window's search counts ".msg" too: the text after the last full stop is "msg".
  for (const char* f : {"A.MSG", "b.msg", "c.msg.txt", "d.eml", "msg", ".msgx", ".msg", "e.msgx"})
    Touch(root_ / f);
  fs::create_directories(root_ / "x.msg");
  EXPECT_EQ(Found(), (std::vector<std::string>{".msg", "A.MSG", "b.msg"}));
}

TEST_F(MsgFileSearchTest, DepthFirstInNameOrderAndStopsWhenAsked) {
  Touch(root_ / "a" / "1.msg");
  Touch(root_ / "a" / "b" / "2.Msg");
  Touch(root_ / "c.msg");
  fs::create_symlink(root_ / "c.msg", root_ / "a" / "b" / "link.msg"); // a link to a file counts
  EXPECT_EQ(Found(), (std::vector<std::string>{"a/1.msg", "a/b/2.Msg", "a/b/link.msg", "c.msg"}));
  EXPECT_EQ(Found(2), (std::vector<std::string>{"a/1.msg", "a/b/2.Msg"}));
}

// Links to folders are followed as folders, and no folder is entered twice: each case's tree holds
// real files in real folders plus the links named, and the walk must list exactly `expected`,
// with no folder reported as unreadable.
TEST_F(MsgFileSearchTest, LinksToFoldersAreWalkedOnceAndNeverLoop) {
  struct Link {
    const char* at;
    const char* to;  // relative to the tree's top; "/..." outside it
  };
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::vector<Link> links;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"loop to the top", {"a/1.msg"}, {{"a/loop", ""}}, {"a/1.msg"}},
      {"loop to the parent", {"a/b/1.msg"}, {{"a/b/up", "a"}}, {"a/b/1.msg"}},
      {"two links into each other", {"x/1.msg", "y/2.msg"}, {{"x/toy", "y"}, {"y/tox", "x"}},
       {"x/1.msg", "x/toy/2.msg"}},
      {"link before its sibling", {"z/1.msg", "z/d/2.msg"}, {{"a", "z"}},
       {"a/1.msg", "a/d/2.msg"}},
      {"link after its sibling", {"a/1.msg"}, {{"z", "a"}}, {"a/1.msg"}},
      {"link out of the tree", {"1.msg"}, {{"out", "/outside"}}, {"1.msg", "out/3.msg"}},
      {"dangling links", {"1.msg"},
       {{"gone", "missing"}, {"gone.msg", "missing.msg"}, {"self", "self"}, {"under", "1.msg/x"}},
       {"1.msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path outside = root_.string() + "-outside";
    fs::remove_all(outside);
    Touch(outside / "3.msg");
    for (const char* f : c.files) Touch(root_ / f);
    for (const Link& l : c.links) {
      const std::string to = l.to;
      const fs::path target = to.rfind("/outside", 0) == 0 ? outside : root_ / to;
      fs::create_directories((root_ / l.at).parent_path());
      fs::create_symlink(target, root_ / l.at);
    }
    std::vector<std::string> found;
    std::vector<std::string> problems;
    SearchMsgFiles(
        root_,
        [&](const fs::path& p) {
          found.push_back(p.lexically_relative(root_).string());
          return true;
        },
        [&](const fs::path& folder, const std::error_code& why) {
          problems.push_back(folder.string() + ": " + why.message());
        });
    fs::remove_all(outside);
    EXPECT_EQ(found, c.expected);
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

TEST_F(MsgFileSearchTest, TheTopMayBeALinkToAFolder) {
  Touch(root_ / "real" / "1.msg");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  std::vector<fs::path> found;
  SearchMsgFiles(root_ / "link", [&](const fs::path& p) {
    found.push_back(p);
    return true;
  });
  EXPECT_EQ(found, std::vector<fs::path>{root_ / "link" / "1.msg"});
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

namespace {

// What msg2pst convert takes from a folder, by name and first line; the window's search beside it
// keeps to .msg (and .pst).
TEST_F(MsgFileSearchTest, TheMailSearchTakesMessageFilesAndMboxesByNameAndFirstLine) {
  const std::string fromLine = "From someone@example.com Mon Dec 14 10:00:00 2026\nSubject: s\n\nx\n";
  struct Row {
    const char* name;
    std::string bytes;
    bool taken;
  } rows[] = {
      {"a.MSG", "anything", true},                        // the name decides, nothing is read
      {"b.eml", "", true},
      {"c.mbox", "not even an mbox", true},               // taken, and refused when converted
      {"d.MBX", fromLine, true},
      {"old.PST", "anything", true},                      // an Outlook store, by its name
      {"old.pst.bak", "!BDN", false},
      {"Inbox", fromLine, true},                          // Thunderbird's folder, its first line
      {"Inbox.msf", fromLine, false},                     // its index, never a source
      {"Trash", "", true},                                // an empty folder beside its .msf
      {"Trash.msf", "", false},
      {"lists.debian", fromLine, true},                   // a folder name with a full stop, by its .msf
      {"lists.debian.msf", "", false},
      {"mutt-box", fromLine, true},                       // no extension: by its first line
      {"README", "From the author: read me\n", false},    // a From line without a date and time
      {"empty", "", false},                               // empty, and no index beside it
      {"notes.txt", fromLine, false},                     // another extension: not read at all
      {"photo.jpg", "\xff\xd8\xff", false},
  };
  for (const Row& row : rows) std::ofstream(root_ / row.name, std::ios::binary) << row.bytes;
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);  // never opened: it would block the search
  std::vector<std::string> found;
  velmora::conversion::SearchMailFiles(root_, [&](const fs::path& p) {
    found.push_back(p.filename().string());
    return true;
  });
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(velmora::conversion::IsMailFile(root_ / row.name), row.taken);
    if (row.taken) expected.push_back(row.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(Found(), std::vector<std::string>{"a.MSG"});
}

} // namespace
