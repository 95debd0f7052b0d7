// `msg2pst convert` given .eml files: each goes through the store service's ImportFile like a .msg,
// and the date filter reads its dates. (mbox files: convert_mbox_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::mime {
namespace {

namespace fs = std::filesystem;
using pst::testing::CheckErrors;
using pst::testing::RunTool;
using pst::testing::ScratchDir;

std::vector<std::string> Corpus() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(std::string(VELMORA_MIME_TESTS_DIR) + "/corpus"))
    if (e.path().extension() == ".eml") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The output folder of a run, made as a user would before running it.
std::string OutputDir(const ScratchDir& dir) {
  fs::create_directories(dir / "out");
  return dir / "out";
}

std::string TheStore(const std::string& output) {
  for (const auto& e : fs::recursive_directory_iterator(output))
    if (e.path().filename() == "Resultant.pst") return e.path().string();
  return {};
}

std::vector<std::u16string> InboxSubjects(const std::string& path) {
  const auto reader = pst::StoreReader::Open(path);
  std::vector<std::u16string> out;
  for (pst::Nid f : reader->ChildFolders(reader->IpmSubtree())) {
    if (reader->Folder(f).name != u"Inbox") continue;
    for (pst::Nid m : reader->Messages(f)) out.push_back(reader->ReadMessage(m).props.Text(0x0037).value_or(u""));
  }
  return out;
}

TEST(ConvertEml, EveryFileIsSavedAndTheStoreChecks) {
  ScratchDir dir;
  const std::vector<std::string> files = Corpus();
  std::vector<std::string> argv = {VELMORA_MSG2PST, "convert", "--output", OutputDir(dir)};
  argv.insert(argv.end(), files.begin(), files.end());
  const auto run = RunTool(argv);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(std::to_string(files.size()) + " message(s) saved, 0 failed"), std::string::npos) << run.output;
  const std::string store = TheStore(dir / "out");
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(CheckErrors(store), "");
  const auto subjects = InboxSubjects(store);
  EXPECT_EQ(subjects.size(), files.size());
  EXPECT_NE(std::find(subjects.begin(), subjects.end(), u"Crème brûlée à la française"), subjects.end());
  EXPECT_NE(std::find(subjects.begin(), subjects.end(), u"こんにちは"), subjects.end());
}

TEST(ConvertEml, TheDateFilterReadsTheMailDates) {
  // The corpus is dated 30 Nov to 11 Dec 2026; a range's days are both included, so 1..3 Dec
  // keeps the messages of 1 to 3 Dec (latin1, cyrillic, alternative), read in UTC.
  ::setenv("TZ", "UTC", 1);
  ScratchDir dir;
  std::vector<std::string> argv = {VELMORA_MSG2PST, "convert", "--output", OutputDir(dir),
                                   "--date-range", "2026-12-01..2026-12-03", "--mode", "between"};
  for (const std::string& f : Corpus()) argv.push_back(f);
  const auto run = RunTool(argv);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string store = TheStore(dir / "out");
  ASSERT_FALSE(store.empty()) << run.output;
  auto subjects = InboxSubjects(store);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"Crème brûlée à la française", u"Offers in euro",
                                                   u"Привет из Москвы"}));
}

// An empty .eml, or an empty message of an mbox, is no message: it fails with that reason, and GMime
// is never handed the null buffer it asserts on (with G_DEBUG=fatal-criticals an assertion would
// end the process).
TEST(ConvertEml, AnEmptyMessageFailsClearlyAndGMimeNeverAsserts) {
  ::setenv("G_DEBUG", "fatal-criticals", 1);
  const std::string from = "From a@example.com Mon Dec 14 10:00:00 2026\n";
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    const char* counts;
  } cases[] = {
      {"an empty .eml", "empty.eml", "", "0 message(s) saved, 1 failed"},
      {"an empty first message of an mbox", "mail.mbox", from + "\n" + from + "Subject: two\n\ny\n",
       "1 message(s) saved, 1 failed"},
      {"an empty last message of an mbox", "mail.mbox", from + "Subject: one\n\ny\n\n" + from,
       "1 message(s) saved, 1 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir / c.file;
    std::ofstream(path, std::ios::binary) << c.bytes;
    const auto run = RunTool({VELMORA_MSG2PST, "convert", "--output", OutputDir(dir), path});
    EXPECT_EQ(run.exit_code, 1) << run.output;  // a failure, not a trap
    EXPECT_NE(run.output.find(": the message is empty"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.counts), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("CRITICAL"), std::string::npos) << run.output;
  }
  ::unsetenv("G_DEBUG");
}

}  // namespace
}  // namespace velmora::mime
