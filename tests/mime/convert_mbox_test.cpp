// `msg2pst convert` given mbox files and folders of mail, run as a program: the corpus as .eml files
// and as one mbox lands twice, our checker and the independent readers agree with the sources; a
// searched Thunderbird folder tree with a broken message is converted with its folders, and the
// report and the closing line count the same messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/pst_messaging/oracle.h"

namespace velmora::mime {
namespace {

namespace fs = std::filesystem;
using pst::testing::CheckErrors;
using pst::testing::FindTool;
using pst::testing::RunTool;
using pst::testing::ScratchDir;

// These tests run msg2pst convert as a separate program in a scratch folder, then judge it by its
// exit code, its printed lines, the JSON report, the log and the store it leaves. The first
// converts the corpus both as .eml files and as one mbox built by MboxOf, while the others write
// small mailboxes by hand so that counts and byte offsets are known exactly. The report is
// searched as plain text, so key order and spacing are part of what is checked.
std::vector<std::string> EmlCorpus() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(std::string(VELMORA_MIME_TESTS_DIR) + "/corpus"))
    if (e.path().extension() == ".eml") files.push_back(e.path().string());
  // A directory is listed in no fixed order. Sorting gives the arguments and the messages of the
  // mbox the same order on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing report shows up as a failed search.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files as one mbox, written as mboxrd writers do: every line that reads ">*From " gets one
// more '>', and an empty line ends each message.
std::string MboxOf(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files) {
    out += "From corpus@example.com Mon Dec 14 10:00:00 2026\n";
    std::istringstream in(ReadAll(f));
    std::string line;
    while (std::getline(in, line)) {
      // Finds the first character after any leading '>' signs. "From x" becomes ">From x" and
      // ">>From x" becomes ">>>From x", while "> quoted" stays as it is. An empty line or one of
      // nothing but '>' gives npos, which must be ruled out first because compare throws for a
      // position past the end.
      const std::size_t quotes = line.find_first_not_of('>');
      if (quotes != std::string::npos && line.compare(quotes, 5, "From ") == 0) out += '>';
      // getline removes only the LF, so a CR stays in the line and CRLF mails keep their endings.
      // A last line without a line break gains one, which the next separator needs.
      out += line + "\n";
    }
    out += "\n";
  }
  return out;
}

// Searches below the output folder because a run puts its store in a subfolder of its own. The
// result is empty if there is no store, and the first one met if there were several, so each test
// uses a fresh output folder for a single run.
std::string TheStore(const std::string& output) {
  for (const auto& e : fs::recursive_directory_iterator(output))
    if (e.path().filename() == "Resultant.pst") return e.path().string();
  return {};
}

TEST(ConvertMbox, TheCorpusAsEmlFilesAndAsAnMboxReadsBackTheSame) {
  ScratchDir dir;
  const std::vector<std::string> files = EmlCorpus();
  ASSERT_FALSE(files.empty());
  const std::string mbox = dir / "corpus.mbox";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(mbox, std::ios::binary) << MboxOf(files);
  fs::create_directories(dir / "out");
  std::vector<std::string> argv = {VELMORA_MSG2PST, "convert", "--output", dir / "out", "--report", dir / "r.json"};
  argv.insert(argv.end(), files.begin(), files.end());
  argv.push_back(mbox);
  const auto run = RunTool(argv);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Every message goes in twice, once as a file and once inside the mbox. With 3 corpus files, 6
  // messages must be saved, but the report lists 4 files, since the mbox counts as one.
  const std::string n = std::to_string(files.size()), twice = std::to_string(2 * files.size());
  EXPECT_NE(run.output.find(twice + " message(s) saved, 0 failed"), std::string::npos) << run.output;
  const std::string report = ReadAll(dir / "r.json");
  EXPECT_NE(report.find("\"outcome\": \"saved\", \"reason\": null, \"folder\": \"Inbox\", \"mbox\": true, \"messages_saved\": " +
                        n + ", \"messages_failed\": 0, \"messages_skipped\": 0, \"messages_duplicate\": 0, \"failed_messages\": [], \"messages_found\": " + n +
                        ", \"doubts\": []"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"files\": " + std::to_string(files.size() + 1) + ", \"saved\": " +
                        std::to_string(files.size() + 1)),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"messages_saved\": " + twice +
                        ", \"messages_failed\": 0, \"messages_skipped\": 0, \"messages_duplicate\": 0, \"mboxes_in_doubt\": 0}"),
            std::string::npos)
      << report;

  const std::string store = TheStore(dir / "out");
  ASSERT_FALSE(store.empty());
  EXPECT_EQ(CheckErrors(store), "");
  const auto check = RunTool({VELMORA_MSG2PST, "check", store});
  EXPECT_EQ(check.exit_code, 0) << check.output;

  const std::string py = "/usr/bin/python3";
  // Skipping comes last, so the checks above still run on a machine without the independent
  // readers.
  if (::access(py.c_str(), X_OK) != 0 || !pst::testing::HasPypff() || FindTool("readpst").empty() ||
      FindTool("pffexport").empty())
    GTEST_SKIP() << "python3-pypff, readpst or pffexport not installed";
  std::vector<std::string> readBack = {py, std::string(VELMORA_MIME_TESTS_DIR) + "/read_back.py", store,
                                       dir / "oracles"};
  // The sources are passed once although the store holds each message twice, so the script has to
  // report twice as many messages as it was given files.
  readBack.insert(readBack.end(), files.begin(), files.end());
  const auto oracles = RunTool(readBack);
  EXPECT_EQ(oracles.exit_code, 0) << oracles.output;
  EXPECT_NE(oracles.output.find("checked " + twice + " messages, 0 mismatches"), std::string::npos) << oracles.output;
}

// In a Thunderbird profile a mailbox is a file without an extension, its subfolders lie in a
// folder of the same name ending in .sbd, and .msf files are indexes. The search has to take the
// mailboxes and the .eml file and pass over the rest.
TEST(ConvertMbox, AFolderSearchTakesMailFilesAndTheHierarchyKeepsThunderbirdsFolders) {
  ScratchDir dir;
  const fs::path profile = fs::path(dir / "profile");
  const fs::path local = profile / "Local Folders";
  fs::create_directories(local / "Inbox.sbd");
  auto write = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  // Its length is also the offset of the message after it: 44 bytes of separator line, 13 of
  // subject, 1 for the empty line and 3 for the text and its closing empty line put message 2 at
  // byte 61.
  const std::string one = "From a@example.com Mon Dec 14 10:00:00 2026\nSubject: one\n\nx\n\n";
  write(local / "Inbox", one + "From a@example.com Mon Dec 14 10:01:00 2026\n\x01 no header\n\n" +
                             "From a@example.com Mon Dec 14 10:02:00 2026\nSubject: three\n\ny\n");
  write(local / "Inbox.msf", "// Thunderbird's index");
  // The dot in the name looks like an extension, but this is a mailbox and must be converted.
  write(local / "Inbox.sbd" / "Lists.debian", "From a@example.com Mon Dec 14 10:00:00 2026\nSubject: list\n\nz\n");
  write(local / "Inbox.sbd" / "Lists.debian.msf", "");
  // Begins just like an mbox, so taking files by their first line alone would wrongly include it.
  write(local / "notes.txt", "From a@example.com Mon Dec 14 10:00:00 2026\nnot mail, a text file\n");
  fs::copy_file(std::string(VELMORA_MIME_TESTS_DIR) + "/corpus/plain_ascii.eml", profile / "saved.eml");
  fs::create_directories(dir / "out");

  const auto run = RunTool({VELMORA_MSG2PST, "convert", "--output", dir / "out", "--hierarchy", "--report",
                            dir / "r.json", "--log", dir / "run.log", profile.string()});
  EXPECT_EQ(run.exit_code, 1) << run.output;  // a message failed
  const std::string inbox = (local / "Inbox").string();
  const std::string oneSize = std::to_string(one.size());
  EXPECT_NE(run.output.find("msg2pst: " + inbox + ": message 2 could not be converted: " + inbox +
                            ": message 2 at byte " + oneSize + ": "),
            std::string::npos)
      << run.output;
  // Inbox gives two saved and one failed, Lists.debian one and saved.eml one, hence 4 and 1.
  EXPECT_NE(run.output.find("4 message(s) saved, 1 failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 message of an mbox could not be converted"), std::string::npos) << run.output;

  const std::string report = ReadAll(dir / "r.json");
  std::string chain;  // the profile's folders as the store names them
  for (const auto& part : local.relative_path()) chain += part.string() + "\\\\";
  EXPECT_NE(report.find("\"path\": \"" + inbox + "\", \"outcome\": \"failed\", \"reason\": \"1 of its messages could not be "
                        "converted\", \"folder\": \"" + chain + "Inbox\", \"mbox\": true, \"messages_saved\": 2, "
                        "\"messages_failed\": 1, \"messages_skipped\": 0, \"messages_duplicate\": 0, \"failed_messages\": [{\"message\": 2, "
                        "\"reason\": \"" + inbox + ": message 2 at byte " + oneSize),
            std::string::npos)
      << report;
  // The .sbd ending is gone from the folder name: Lists.debian sits directly under Inbox.
  EXPECT_NE(report.find("\"folder\": \"" + chain + "Inbox\\\\Lists.debian\", \"mbox\": true, \"messages_saved\": 1"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("notes.txt"), std::string::npos) << report;
  EXPECT_EQ(report.find(".msf"), std::string::npos) << report;
  EXPECT_NE(report.find("saved.eml\", \"outcome\": \"saved\""), std::string::npos) << report;
  // One failed message makes its whole file count as failed, so Inbox is the 1 here even though
  // two of its messages were saved.
  EXPECT_NE(report.find("\"files\": 3, \"saved\": 2, \"failed\": 1"), std::string::npos) << report;
  EXPECT_NE(report.find("\"messages_saved\": 4, \"messages_failed\": 1, \"messages_skipped\": 0, \"messages_duplicate\": 0, \"mboxes_in_doubt\": 0}"),
            std::string::npos)
      << report;
  EXPECT_EQ(CheckErrors(TheStore(dir / "out")), "");
}

TEST(ConvertMbox, AnMboxThatMayHoldMoreMessagesSaysSoEverywhere) {
  ScratchDir dir;
  // Message 1 holds a dated From_ line with no empty line before it and no header block after it:
  // kept as its text, and a doubt. Message 2 has no Date: its separator dates it, with a note.
  const std::string head = "From a@example.com Mon Dec 14 10:00:00 2026\nSubject: one\nDate: Mon, 14 Dec 2026 10:00:00 +0000\n\nhi\n";
  // The closing empty line matters: it lets the separator of message 2 be recognised as a real
  // one, so that only the line starting this block is in doubt.
  const std::string inner = "From b@example.com Mon Dec 14 09:00:00 2026 wrote:\n> quoted\n\n";
  const std::string two = "From c@example.com Tue Dec 15 08:30:00 2026\nSubject: two\n\nbody\n";
  const std::string mbox = dir / "doubt.mbox";
  std::ofstream(mbox, std::ios::binary) << head + inner + two;
  fs::create_directories(dir / "out");
  const auto run = RunTool({VELMORA_MSG2PST, "convert", "--output", dir / "out", "--report", dir / "r.json", "--log",
                            dir / "run.log", mbox});
  // Nothing failed, yet the exit code is 1: a doubt alone is enough for a script calling the tool
  // to notice.
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("msg2pst: " + mbox + ": message 1 may hold another message: "), std::string::npos) << run.output;
  // The offset is that of the doubtful line, counted from the start of the file and not of the
  // text: 44 + 13 + 38 + 1 + 3 = 99 bytes come before it.
  EXPECT_NE(run.output.find("(at byte " + std::to_string(head.size()) + ")"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("2 message(s) saved, 0 failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("1 mbox may hold more messages than were saved"), std::string::npos) << run.output;

  const std::string report = ReadAll(dir / "r.json");
  EXPECT_NE(report.find("\"messages_found\": 2, \"doubts\": [{\"message\": 1, \"offset\": " + std::to_string(head.size())),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"notes\": [{\"message\": 2, \"note\": \"the message has no Date: header; the sent time is "
                        "taken from the mbox separator line\"}]"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"mboxes_in_doubt\": 1}"), std::string::npos) << report;

  // The log names the same places (UTF-16LE; its ASCII letters are every other byte).
  std::string log;
  // Dropping the NUL bytes leaves ASCII text readable. Other characters would come out as stray
  // bytes, so only ASCII can be searched for in this way.
  for (const char c : ReadAll(dir / "run.log"))
    if (c != '\0') log += c;
  EXPECT_NE(log.find(mbox + ": message 1 may hold another message: "), std::string::npos) << log;
  EXPECT_NE(log.find(mbox + ": message 2: note: the message has no Date: header"), std::string::npos) << log;
  EXPECT_EQ(CheckErrors(TheStore(dir / "out")), "");
}

}  // namespace
}  // namespace velmora::mime
