// The conversion run over mbox files with the native store service: every message of an mbox is an
// item of its own (log line, date filter, failure with its place), Stop ends the mbox after the
// message in hand, and with the folder hierarchy an mbox is a folder of its name in the chain of its
// source folders. The stores are read back with our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/text.h"
#include "storeservice/automation/native_service.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/conversion/list_run_options.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::conversion {
namespace {

namespace fs = std::filesystem;
using pst::testing::CheckErrors;
using pst::testing::ScratchDir;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

struct Mail {
  std::string subject;
  std::string date = "Mon, 14 Dec 2026 10:00:00 +0000";
};

// One message of an mbox: its From_ line, headers, a body with a line that must come back unquoted.
std::string MboxEntry(const Mail& m) {
  return "From sender@example.com Mon Dec 14 10:00:00 2026\n"
         "From: Sender <sender@example.com>\nTo: someone@example.com\nSubject: " +
         m.subject + "\nDate: " + m.date + "\n\nBody of " + m.subject + "\n>From the quoted line\n\n";
}

// Bytes that hold no header block: the mapping refuses them.
const std::string kBrokenEntry = "From sender@example.com Mon Dec 14 10:01:00 2026\n\x01\x02 no header here\n\n";

std::string Mbox(const std::vector<Mail>& mails) {
  std::string out;
  for (const Mail& m : mails) out += MboxEntry(m);
  return out;
}

using Options = velmora::testing::ListRunOptions;

struct Reports : RunReports {
  std::vector<std::string> events;
  std::vector<std::u16string> messages;
  std::function<void(std::uint64_t)> onSaved;
  void EnterRunningState(std::size_t) override {}
  void SetProgress(std::size_t i) override { events.push_back("file " + std::to_string(i)); }
  void LeaveRunningState(std::size_t) override {}
  void SetStatusText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& t) override { messages.push_back(t); }
  void FileFailed(const std::u16string& path, const std::u16string&) override {
    events.push_back("failed " + fs::path(Utf16ToUtf8(path)).filename().string());
  }
  void MessageSaved(const std::u16string&, std::uint64_t index) override {
    events.push_back("saved " + std::to_string(index));
    if (onSaved) onSaved(index);
  }
  void MessageSkipped(const std::u16string&, std::uint64_t index) override {
    events.push_back("skipped " + std::to_string(index));
  }
  void MessagesFailed(const std::u16string&, std::uint64_t first, std::uint64_t last,
                      const std::u16string&) override {
    events.push_back("failed " + std::to_string(first) + ".." + std::to_string(last));
  }
  void MailboxDone(const std::u16string& path, bool toTheEnd) override {
    events.push_back("done " + fs::path(Utf16ToUtf8(path)).filename().string() + (toTheEnd ? "" : " early"));
  }
};

class MboxConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::RegisterNativeStoreService();
    fs::create_directories(dir_ / "out");
    ASSERT_TRUE(log_.CreateAt(dir_ / "run.log"));
  }

  std::string Write(const std::string& relative, const std::string& bytes) {
    const fs::path p = dir_.path() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  // Prepare + Work as the command line does; the run's counts afterwards.
  void Convert() {
    ConversionRun::Environment env;
    env.log = &log_;
    env.busy = &busy_;
    ConversionRun run(env, options_, reports_);
    ASSERT_FALSE(run.Prepare(U(dir_ / "out")).has_value());
    ASSERT_EQ(run.Work(), 1);
    saved_ = run.SavedCount();
    failed_ = run.FailedCount();
    notProcessed_ = run.NotProcessedCount();
    store_ = Utf16ToUtf8(run.StorePath());
    ASSERT_TRUE(run.StoreFinished());
    EXPECT_EQ(CheckErrors(store_), "");
  }

  std::vector<std::u16string> LogLines() const {
    std::ifstream in(log_.Path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::u16string> lines;
    std::u16string line;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const char16_t u = static_cast<unsigned char>(bytes[i]) |
                         static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (u == u'\n') {
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(u);
      }
    }
    return lines;
  }

  // Subjects of the messages of the folder at `path` below the top of the store ("Inbox",
  // "tmp\\x\\Inbox"); nullopt when there is no such folder.
  std::optional<std::vector<std::u16string>> Subjects(const std::u16string& path) const {
    const auto reader = pst::StoreReader::Open(store_);
    pst::Nid folder = reader->IpmSubtree();
    std::size_t at = 0;
    while (at <= path.size()) {
      const std::size_t end = std::min(path.find(u'\\', at), path.size());
      const std::u16string name = path.substr(at, end - at);
      bool found = false;
      for (pst::Nid child : reader->ChildFolders(folder))
        if (reader->Folder(child).name == name) {
          folder = child;
          found = true;
          break;
        }
      if (!found) return std::nullopt;
      at = end + 1;
    }
    std::vector<std::u16string> out;
    for (pst::Nid m : reader->Messages(folder))
      out.push_back(reader->ReadMessage(m).props.Text(0x0037).value_or(u"?"));
    return out;
  }

  std::u16string FolderClass(const std::u16string& path) const {
    const auto reader = pst::StoreReader::Open(store_);
    pst::Nid folder = reader->IpmSubtree();
    std::size_t at = 0;
    while (at <= path.size()) {
      const std::size_t end = std::min(path.find(u'\\', at), path.size());
      for (pst::Nid child : reader->ChildFolders(folder))
        if (reader->Folder(child).name == path.substr(at, end - at)) folder = child;
      at = end + 1;
    }
    return reader->Folder(folder).container_class;
  }

  ScratchDir dir_;
  RunLog log_;
  std::atomic<int> busy_{0};
  Options options_;
  Reports reports_;
  std::size_t saved_ = 0, failed_ = 0, notProcessed_ = 0;
  std::string store_;
};

TEST_F(MboxConversion, ABrokenMessageIsReportedWithItsPlaceAndTheOthersAreStored) {
  const std::string first = MboxEntry({"one"});
  const std::string box = Write("box.mbox", first + kBrokenEntry + Mbox({{"three"}, {"four"}}));
  const std::string notAnMbox = Write("other.mbox", "this is no mbox\n");
  const std::string after = Write("after", Mbox({{"after"}}));  // an mbox by its first line
  options_.files = {U(box), U(notAnMbox), U(after)};
  Convert();

  EXPECT_EQ(saved_, 4u);
  EXPECT_EQ(failed_, 2u);  // the broken message and the file that is no mbox
  EXPECT_EQ(Subjects(u"Inbox"), (std::vector<std::u16string>{u"one", u"three", u"four", u"after"}));
  EXPECT_EQ(reports_.events,
            (std::vector<std::string>{"file 0", "saved 1", "failed 2..2", "saved 3", "saved 4", "done box.mbox",
                                      "file 1", "failed other.mbox", "file 2", "saved 1", "done after"}));
  const std::vector<std::u16string> all = LogLines();
  const auto at = std::find(all.begin(), all.end(), U(box) + u": message 1 saving...");
  ASSERT_GE(std::distance(at, all.end()), 6) << "no line for the first message";
  const std::vector<std::u16string> lines(at, at + 6);
  const std::u16string place = U(box) + u": message 2 at byte " + U(std::to_string(first.size())) + u": ";
  EXPECT_EQ(lines[1].rfind(U(box) + u": message 2 could not be converted: " + place, 0), 0u) << Utf16ToUtf8(lines[1]);
  EXPECT_EQ(lines[2], U(box) + u": message 3 saving...");
  EXPECT_EQ(lines[3], U(box) + u": message 4 saving...");
  EXPECT_EQ(lines[4].rfind(U(notAnMbox) + u" could not be converted: ", 0), 0u);
  EXPECT_NE(lines[4].find(u"does not begin with a \"From \" line"), std::u16string::npos) << Utf16ToUtf8(lines[4]);
  EXPECT_EQ(lines[5], U(after) + u": message 1 saving...");
  ASSERT_EQ(reports_.messages.size(), 1u);
  EXPECT_EQ(reports_.messages[0], u"Conversion process completed.\n4 message(s) saved in " + U(store_) +
                                      u"\n2 files and messages of mboxes could not be converted; the log lists them.");
  // The body came through with its quoted line unquoted.
  const auto reader = pst::StoreReader::Open(store_);
  for (pst::Nid f : reader->ChildFolders(reader->IpmSubtree())) {
    if (reader->Folder(f).name == u"Inbox") {
      EXPECT_EQ(reader->ReadMessage(reader->Messages(f).at(0)).props.Text(0x1000), u"Body of one\nFrom the quoted line\n");
    }
  }
}

TEST_F(MboxConversion, StopEndsTheMboxAfterTheMessagesInHand) {
  std::vector<Mail> mails;
  for (int i = 1; i <= 600; ++i) mails.push_back({std::to_string(i)});
  const std::string box = Write("box.mbox", Mbox(mails));
  const std::string next = Write("next.mbox", Mbox({{"next"}}));
  options_.files = {U(box), U(next)};
  reports_.onSaved = [this](std::uint64_t index) {
    if (index == 2) busy_.store(0);  // Stop answered Yes while message 2 was saved
  };
  Convert();
  // Message 2 is finished, and those read ahead while it was saved (64 at most); nothing after
  // them, and not the next file.
  const auto found = Subjects(u"Inbox");
  ASSERT_TRUE(found.has_value());
  const std::vector<std::u16string>& subjects = *found;
  ASSERT_GE(subjects.size(), 2u);
  ASSERT_LT(subjects.size(), 600u);
  std::vector<std::string> events{"file 0"};
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    EXPECT_EQ(subjects[i], U(std::to_string(i + 1)));
    events.push_back("saved " + std::to_string(i + 1));
  }
  events.push_back("done box.mbox early");
  EXPECT_EQ(saved_, subjects.size());
  EXPECT_EQ(failed_, 0u);
  EXPECT_EQ(notProcessed_, 1u);
  EXPECT_EQ(reports_.events, events);
  const auto lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], u"Stopped by the user: 1 of the 2 listed files were not reached.");
}

TEST_F(MboxConversion, TheDateFilterJudgesEveryMessage) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Received is the delivery time the filter reads first; Date (the sent time) when there is none.
  const std::string received = "From sender@example.com Mon Dec 14 10:00:00 2026\n"
                               "Received: from a by b; Tue, 2 Mar 2026 09:00:00 +0000\n"
                               "Date: Fri, 20 Feb 2026 10:00:00 +0000\nSubject: received in range\n\nx\n\n";
  const std::string box = Write("dated.mbox", Mbox({{"before", "Sat, 28 Feb 2026 23:59:59 +0000"},
                                                    {"inside", "Sun, 1 Mar 2026 12:00:00 +0000"}}) +
                                                  received + Mbox({{"after", "Wed, 4 Mar 2026 00:00:00 +0000"}}));
  using namespace std::chrono;
  const LocalTime start = local_days(2026y / March / 1), end = local_days(2026y / March / 3) - seconds(1);
  struct Case {
    DateRangeMode mode;
    std::vector<std::u16string> saved;
    std::vector<std::string> events;
  } cases[] = {
      {DateRangeMode::SaveBetween, {u"inside", u"received in range"},
       {"file 0", "skipped 1", "saved 2", "saved 3", "skipped 4", "done dated.mbox"}},
      {DateRangeMode::DoNotSaveBetween, {u"before", u"after"},
       {"file 0", "saved 1", "skipped 2", "skipped 3", "saved 4", "done dated.mbox"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    reports_ = Reports();
    options_.files = {U(box)};
    options_.dateSelected = true;
    options_.mode = c.mode;
    options_.ranges = {{start, end}};
    Convert();
    EXPECT_EQ(Subjects(u"Inbox"), c.saved);
    EXPECT_EQ(reports_.events, c.events);
    EXPECT_EQ(saved_, 2u);
    EXPECT_EQ(failed_, 0u);
  }
}

// A store as the source goes the way of an mbox, its messages read on the pool's threads: each is
// judged by the date filter and saved in order; a draft stays a draft, and a message its store
// gave no class is stored as a note (the store checks).
TEST_F(MboxConversion, AStoreSourceIsReadOnThePoolsThreadsAndFilteredByDate) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const auto filetime = [](int day) {  // March `day`, 2026, 12:00 UTC, as FILETIME ticks
    const std::int64_t unix_seconds = 1772366400 + std::int64_t{day - 1} * 86400;
    return (unix_seconds + 11644473600) * 10000000;
  };
  const std::string source = (dir_.path() / "old.pst").string();
  {
    auto store = pst::PstStore::Create(source, u"old");
    int n = 0;
    for (const auto& [subject, day] : std::vector<std::pair<std::u16string, int>>{
             {u"before", 1}, {u"inside", 2}, {u"inside too", 2}, {u"after", 5}}) {
      mapi::Message m;
      m.props.Add({0x0037, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, subject)});
      m.props.Add({0x0E06, std::nullopt, 6, mapi::PropValue(mapi::PT_SYSTIME, filetime(day))});
      m.props.Add({0x0E07, std::nullopt, 6, mapi::PropValue(mapi::PT_LONG, std::int32_t{n++ == 1 ? 9 : 1})});
      store->AddMessage(store->Inbox(), m);
    }
    store->Close();
  }
  using namespace std::chrono;
  options_.files = {U(source)};
  options_.dateSelected = true;
  options_.mode = DateRangeMode::SaveBetween;
  options_.ranges = {{local_days(2026y / March / 2), local_days(2026y / March / 3) - seconds(1)}};
  Convert();
  EXPECT_EQ(Subjects(u"Inbox"), (std::vector<std::u16string>{u"inside", u"inside too"}));
  EXPECT_EQ(reports_.events, (std::vector<std::string>{"file 0", "skipped 1", "saved 2", "saved 3", "skipped 4", "done old.pst"}));
  EXPECT_EQ(saved_, 2u);
  EXPECT_EQ(failed_, 0u);
  // A draft stays a draft.
  const auto reader = pst::StoreReader::Open(store_);
  const auto inbox = reader->ChildFolders(reader->IpmSubtree());
  bool draft_kept = false;
  for (pst::Nid f : inbox)
    for (pst::Nid m : reader->Messages(f)) {
      const mapi::Message msg = reader->ReadMessage(m);
      if (msg.props.Text(0x0037) == u"inside") draft_kept = (msg.props.Int(mapi::MakeTag(0x0E07, mapi::PT_LONG)).value_or(0) & 8) != 0;
    }
  EXPECT_TRUE(draft_kept);
}

TEST_F(MboxConversion, TheHierarchyMakesAnMboxAFolderOfItsNameInItsChain) {
  // Thunderbird's layout: the folder "Inbox" (an mbox) with its subfolders in "Inbox.sbd".
  const std::string inbox = Write("Mail/Local Folders/Inbox", Mbox({{"in inbox"}}));
  Write("Mail/Local Folders/Inbox.msf", "// the index");
  const std::string work = Write("Mail/Local Folders/Inbox.sbd/Work", Mbox({{"in work"}}));
  const std::string deeper = Write("Mail/Local Folders/Inbox.sbd/Work.sbd/Deeper", Mbox({{"in deeper"}}));
  const std::string takeout = Write("Takeout/All mail Including Spam and Trash.mbox", Mbox({{"taken out"}}));
  const std::string calendar = Write("Takeout/Calendar.MBX", Mbox({{"mail, not a meeting"}}));
  const std::string emptyFolder = Write("Mail/Local Folders/Trash", "");
  Write("Mail/Local Folders/Trash.msf", "");
  options_.files = {U(inbox), U(work), U(deeper), U(takeout), U(calendar), U(emptyFolder)};
  options_.hierarchy = true;
  Convert();
  EXPECT_EQ(failed_, 0u);

  std::u16string top;  // the scratch folder's own chain
  for (const auto& part : fs::path(dir_.path()).relative_path()) top += U(part.string()) + u"\\";
  struct Row {
    std::string source;
    std::u16string folder;  // below the top of the store, after the scratch folder's chain
    std::vector<std::u16string> subjects;
  } rows[] = {
      {inbox, u"Mail\\Local Folders\\Inbox", {u"in inbox"}},
      {work, u"Mail\\Local Folders\\Inbox\\Work", {u"in work"}},
      {deeper, u"Mail\\Local Folders\\Inbox\\Work\\Deeper", {u"in deeper"}},
      {takeout, u"Takeout\\All mail Including Spam and Trash", {u"taken out"}},
      {calendar, u"Takeout\\Calendar", {u"mail, not a meeting"}},
      {emptyFolder, u"Mail\\Local Folders\\Trash", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(ConversionRun::RelativeMailboxFolderPath(U(row.source)), top + row.folder + u"\\");
    EXPECT_EQ(Subjects(top + row.folder), row.subjects);
  }
  EXPECT_EQ(Subjects(top + u"Mail\\Local Folders\\Inbox.sbd"), std::nullopt);
  // An mbox's folder holds mail whatever its name says.
  EXPECT_EQ(FolderClass(top + u"Takeout\\Calendar"), u"IPF.Note");
  EXPECT_EQ(Subjects(u"Inbox"), std::vector<std::u16string>{});
}

}  // namespace
}  // namespace velmora::conversion
