/*
 * Drives ConversionRun against a fake store service, whose FakeWorld records what was read and
 * saved and can be told to fail. The fixture adds a fixed clock, a real log file, a busy flag and
 * a recording report sink, so that folder names, log lines, progress and closing message can be
 * compared exactly. Prepare must accept before Work is called: Prepare sets the busy flag, Work
 * clears it at the end, and clearing it during a run is the signal to stop. The last tests check
 * helpers alone: output folder names, path splitting, folder types and OLE dates.
 */
#include "conversion/conversion_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "conversion/ctoken.h"
#include "conversion/folder_type_table.h"
#include "conversion/ole_date.h"
#include "conversion/text.h"
#include "tests/conversion/fake_store_service.h"
#include "tests/conversion/list_run_options.h"

namespace fs = std::filesystem;
using namespace velmora::conversion;
using velmora::automation::VarType;
using velmora::testing::FakeServiceRegistration;
using velmora::testing::FakeWorld;

namespace {

// std::tm counts years from 1900 and months from 0, so 3 January 2027 is stored as year 127, month
// 0, day 3. The weekday is not filled in.
std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// A local time with no zone attached, so the expected values do not depend on the time zone of the
// machine.
LocalTime At(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  return local_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) +
         seconds(second);
}

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

using TestOptions = velmora::testing::ListRunOptions;

// Keeps the running state and progress in one list, so that their order can be checked, and the
// status and message texts in two others. The order between a text and a progress step is
// therefore not recorded.
struct TestReports : RunReports {
  std::vector<std::string> events;
  std::vector<std::u16string> messages, statuses;
  void EnterRunningState(std::size_t n) override { events.push_back("running " + std::to_string(n)); }
  void SetProgress(std::size_t i) override { events.push_back("progress " + std::to_string(i)); }
  void LeaveRunningState(std::size_t n) override { events.push_back("idle " + std::to_string(n)); }
  void SetStatusText(const std::u16string& t) override { statuses.push_back(t); }
  void ShowMessage(const std::u16string& t) override { messages.push_back(t); }
};

class ConversionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    // The log is created with 09:00:00 while the run's clock says 21:05:07, so a time in the run's
    // lines can be seen to come from the run's own clock.
    ASSERT_TRUE(log_.Create(dir_, Local(2027, 1, 3, 9, 0, 0)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The environment points at members of the fixture, so a run must not outlive the test. Options
  // are read when they are needed: a test may change options_ after the run was made, as
  // PrepareRefusesBadStarts does.
  ConversionRun MakeRun(const std::string& progId) {
    ConversionRun::Environment env;
    env.log = &log_;
    env.busy = &busy_;
    env.removeScratchFolder = [this] { ++scratchRemovals_; };
    // The clock stands still, so each run computes the same output folder name. Tests with several
    // runs either clear the output folder in between or expect a numbered name.
    env.now = [] { return Local(2027, 1, 3, 21, 5, 7); };
    env.progId = progId;
    return ConversionRun(env, options_, reports_);
  }

  // Prepare + Work, as Convert files and its worker do.
  int Convert(const std::string& progId) {
    ConversionRun run = MakeRun(progId);
    auto refusal = run.Prepare(Dest());
    EXPECT_FALSE(refusal.has_value());
    // -1 cannot be mistaken for a result of Work, which gives 1 for a completed run and 0 for an
    // aborted one in these tests.
    if (refusal) return -1;
    const int code = run.Work();
    // The run ends with this function, so its count is copied for the test to check.
    failed_ = run.FailedCount();
    return code;
  }

  std::u16string Dest() const { return U((dir_ / "out").string()); }

  // Reads the log as UTF-16 with the low byte first and splits it at line feeds. Text after the
  // last line feed is not returned. The file must hold at least two complete lines, because the
  // first two are dropped at the end.
  std::vector<std::u16string> LogLines() {
    std::ifstream in(log_.Path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::u16string> lines;
    std::u16string line;
    // Starts at 2 because the first two bytes of the file belong to no line, and stops where fewer
    // than two bytes remain.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended and
      // spoiling the other half. The bytes 2F 00 give the unit 002F, a slash.
      const char16_t u = static_cast<unsigned char>(bytes[i]) |
                         static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (u == u'\n') {
        // The log's lines end in carriage return and line feed; the tests compare without either.
        if (!line.empty() && line.back() == u'\r') line.pop_back();
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(u);
      }
    }
    return {lines.begin() + 2, lines.end()}; // past the separator and the empty line
  }

  fs::path dir_;
  RunLog log_;
  // 1 while a run is prepared or working, 0 when idle. It is atomic because a hook may clear it,
  // as Stop does, while the run is reading on one thread and saving on another.
  std::atomic<int> busy_{0};
  int scratchRemovals_ = 0;
  std::size_t failed_ = 0;
  TestOptions options_;
  TestReports reports_;
  FakeWorld world_;
};

TEST_F(ConversionRunTest, FlatRunLogsStoresAndRegistersExactly) {
  FakeServiceRegistration service(world_, "Velmora.Test.Flat");
  options_.files = {u"/data/a.msg", u"/data/sub/b.msg"};
  // The folder name uses a padded twelve-hour clock, so 21:05:07 becomes 09-05-07-PM. The start
  // line in the log uses day, month and year without padding and 24 hours: 3-1-2027::21-5-7.
  const std::u16string out = Dest() + u"/MSG_TO_PST(Jan-03-2027_09-05-07-PM)";
  // While the run writes it, the store has a name that says it is not finished.
  std::vector<bool> unfinishedWhileRunning;
  // Called for each file as it is read, so the two recorded values also show that the store file
  // exists before the first message is imported.
  world_.onImport = [&](const std::u16string&) {
    unfinishedWhileRunning.push_back(fs::exists(Utf16ToUtf8(out + u"/Resultant (unfinished).pst")) &&
                                     !fs::exists(Utf16ToUtf8(out + u"/Resultant.pst")));
  };
  EXPECT_EQ(Convert(service.progId()), 1);

  EXPECT_TRUE(fs::is_directory(Utf16ToUtf8(out)));
  EXPECT_EQ(world_.storePath, out + u"/Resultant (unfinished).pst");
  EXPECT_EQ(unfinishedWhileRunning, (std::vector<bool>{true, true}));
  EXPECT_TRUE(fs::exists(Utf16ToUtf8(out + u"/Resultant.pst")));  // renamed once finished
  EXPECT_FALSE(fs::exists(Utf16ToUtf8(world_.storePath)));
  EXPECT_EQ(LogLines(), (std::vector<std::u16string>{
                            u"Output folder: " + Dest() + u"/",
                            u"Email Conversion for selected files starts   3-1-2027::21-5-7",
                            u"/data/a.msg saving...",
                            u"/data/sub/b.msg saving...",
                            u"Conversion process completed.",
                            u"2 message(s) saved in " + out + u"/Resultant.pst",
                        }));
  EXPECT_EQ(world_.inbox->savedMessages,
            (std::vector<std::u16string>{u"/data/a.msg", u"/data/sub/b.msg"}));
  EXPECT_EQ(world_.root->children.size(), 3u); // flat mode creates no folder
  // The store is registered under its final name, so the renaming has to be done before this step.
  EXPECT_EQ(world_.addedStoreFiles, std::vector<std::u16string>{out + u"/Resultant.pst"});
  EXPECT_EQ(world_.connectedNames, std::vector<std::u16string>{u"velmora"});
  EXPECT_EQ(world_.sessionsCreated, 2);
  EXPECT_EQ(reports_.events,
            (std::vector<std::string>{"running 2", "progress 0", "progress 1", "idle 2"}));
  // In a flat run the saving lines go to the log only; the status text changes just once, at the
  // end.
  EXPECT_EQ(reports_.statuses, std::vector<std::u16string>{u"Conversion process completed."});
  EXPECT_EQ(reports_.messages, std::vector<std::u16string>{u"Conversion process completed.\n2 message(s) saved in " +
                                                           out + u"/Resultant.pst"});
  EXPECT_EQ(busy_.load(), 0);
  EXPECT_EQ(scratchRemovals_, 1);
  // A new session is not connected, so the run opens the store without disconnecting first.
  EXPECT_EQ(world_.trace[0], "Session.GetClientText");
  EXPECT_EQ(world_.trace[1], "Session.IsConnected");
  EXPECT_EQ(world_.trace[2], "Session.OpenNewStore");
}

TEST_F(ConversionRunTest, HierarchyRebuildsSourceFoldersOnceWithTheirTypes) {
  FakeServiceRegistration service(world_, "Velmora.Test.Tree");
  options_.hierarchy = true;
  // The paths cover a chain shared by two files, a standard name in another place of the tree, a
  // name with characters that must be replaced, doubled slashes, and a file with no folder at all.
  options_.files = {u"/d/mail/inbox/a.msg", u"/d/mail/inbox/b.msg", u"/d/Notes/c.msg",
                    u"/d/x:y|z/d.msg", u"//server//share/e.msg", u"f.msg"};
  EXPECT_EQ(Convert(service.progId()), 1);
  EXPECT_EQ(failed_, 0u);

  auto& top = *world_.root;
  ASSERT_EQ(top.children.size(), 5u); // 3 standard + d, server; nothing for f.msg
  const auto& d = *top.children[3];
  EXPECT_EQ(d.name, u"d");
  // A name that is not a standard one passes the type as an omitted argument.
  EXPECT_TRUE(d.type.IsOmitted());
  ASSERT_EQ(d.children.size(), 3u);
  const auto& mail = *d.children[0];
  ASSERT_EQ(mail.children.size(), 1u); // the second file found the chain the first made
  const auto& inbox = *mail.children[0];
  EXPECT_EQ(inbox.name, u"inbox"); // keeps its own case, takes the Inbox type
  EXPECT_EQ(inbox.type.type(), VarType::Int);
  // 6 is the number that FolderTypeTable gives for Inbox. The name alone decides it, however deep
  // the folder lies.
  EXPECT_EQ(inbox.type.AsInt(), 6);
  EXPECT_EQ(inbox.savedMessages,
            (std::vector<std::u16string>{u"/d/mail/inbox/a.msg", u"/d/mail/inbox/b.msg"}));
  EXPECT_EQ(d.children[1]->name, u"Notes");
  EXPECT_EQ(d.children[1]->type.AsBstr(), u"IPF.StickyNote");
  // Both the colon and the bar in x:y|z are replaced, one underscore each.
  EXPECT_EQ(d.children[2]->name, u"x_y_z");
  const auto& server = *top.children[4];
  EXPECT_EQ(server.name, u"server"); // empty components skipped
  ASSERT_EQ(server.children.size(), 1u);
  EXPECT_EQ(server.children[0]->savedMessages, std::vector<std::u16string>{u"//server//share/e.msg"});
  EXPECT_EQ(top.savedMessages, std::vector<std::u16string>{u"f.msg"}); // no folder part: the top
  // With the hierarchy option the saving lines also appear as status text, unlike in the flat run
  // above.
  EXPECT_EQ(reports_.statuses.front(), u"/d/mail/inbox/a.msg saving...");
}

TEST_F(ConversionRunTest, DateFilterDecidesWhatIsSaved) {
  // The range runs from 10:00:00 to 10:00:00 on the next day, and both ends belong to it. The
  // messages sit one second outside each end and exactly on each end, so an off-by-one comparison
  // shows at once.
  const LocalTime start = At(2026, 3, 1, 10, 0, 0), end = At(2026, 3, 2, 10, 0, 0);
  struct Message {
    const char16_t* path;
    std::optional<LocalTime> date;
  };
  const std::vector<Message> messages = {
      {u"/m/before.msg", At(2026, 3, 1, 9, 59, 59)}, {u"/m/start.msg", start},
      {u"/m/end.msg", end},                          {u"/m/after.msg", At(2026, 3, 2, 10, 0, 1)},
      {u"/m/nodate.msg", std::nullopt},
  };
  struct Case {
    bool selected;
    DateRangeMode mode;
    // A message without a date lies in no range: SaveBetween leaves it out and DoNotSaveBetween
    // saves it. A date filter that is selected but has no mode saves nothing.
    std::vector<std::u16string> saved;
  } cases[] = {
      {false, DateRangeMode::None,
       {u"/m/before.msg", u"/m/start.msg", u"/m/end.msg", u"/m/after.msg", u"/m/nodate.msg"}},
      {true, DateRangeMode::SaveBetween, {u"/m/start.msg", u"/m/end.msg"}},
      {true, DateRangeMode::DoNotSaveBetween, {u"/m/before.msg", u"/m/after.msg", u"/m/nodate.msg"}},
      {true, DateRangeMode::None, {}},
  };
  for (const auto& c : cases) {
    // Tells the cases apart in a failure report: the mode's number, plus 10 when the filter is
    // selected.
    SCOPED_TRACE(static_cast<int>(c.mode) + 10 * c.selected);
    // Each case gets its own world, so messages saved in one case cannot show up in the next. The
    // options belong to the fixture and are emptied by hand below.
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Dates");
    for (const auto& m : messages) {
      options_.files.push_back(m.path);
      // A message without a date gets no entry at all, rather than an entry with a zero date,
      // which would be 30 December 1899.
      if (m.date) world.dates[m.path] = LocalToOleDate(*m.date);
    }
    options_.dateSelected = c.selected;
    options_.mode = c.mode;
    options_.ranges = {{start, end}};
    ConversionRun run = MakeRun(service.progId());
    ASSERT_FALSE(run.Prepare(Dest()).has_value());
    EXPECT_EQ(run.Work(), 1);
    EXPECT_EQ(world.inbox->savedMessages, c.saved);
    // A message that the filter leaves out is not a failure.
    EXPECT_EQ(run.FailedCount(), 0u);
    options_.files.clear();
    // Each second of the fixed clock makes the same folder name; keep runs apart.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
  }
}

// Stop while the first file is read: the files the run had taken in hand are finished (it reads
// up to 64 ahead of the one it saves), none after them; the store holds a prefix of the list
// and the closing lines count what was not reached.
TEST_F(ConversionRunTest, StopFinishesTheFilesInHandAndEndsNormally) {
  FakeServiceRegistration service(world_, "Velmora.Test.Stop");
  // Far more files than the run reads ahead, so that it cannot have taken the whole list in hand
  // before the stop is seen.
  for (int i = 0; i < 600; ++i) options_.files.push_back(U("/m/" + std::to_string(i) + ".msg"));
  world_.onImport = [this](const std::u16string& path) {
    if (path == u"/m/0.msg") busy_.store(0);  // Stop answered Yes
  };
  // A stopped run still ends as a completed one and returns 1.
  EXPECT_EQ(Convert(service.progId()), 1);
  const auto& saved = world_.inbox->savedMessages;
  // How many files were in hand depends on the timing of the two threads, so only the bounds are
  // fixed here and the later expectations are computed from the number actually saved.
  ASSERT_GE(saved.size(), 1u);
  ASSERT_LT(saved.size(), 600u);
  for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(saved[i], options_.files[i]);
  EXPECT_EQ(world_.imported.size(), saved.size());  // what was read was saved
  std::vector<std::string> events{"running 600"};
  for (std::size_t i = 0; i < saved.size(); ++i) events.push_back("progress " + std::to_string(i));
  // The running state is left with the length of the whole list, not with the number of files
  // reached.
  events.push_back("idle 600");
  EXPECT_EQ(reports_.events, events);
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  const std::vector<std::u16string> tail(lines.end() - 3, lines.end());
  // With 65 files saved, for example, the line would say that 535 of the 600 were not reached.
  const std::u16string notReached = U(std::to_string(600 - saved.size()));
  EXPECT_EQ(tail, (std::vector<std::u16string>{
                      u"Conversion process completed.",
                      u"Stopped by the user: " + notReached + u" of the 600 listed files were not reached.",
                      U(std::to_string(saved.size())) + u" message(s) saved in " + world_.addedStoreFiles.at(0)}));
  EXPECT_EQ(reports_.messages.at(0), tail[0] + u"\n" + tail[1] + u"\n" + tail[2]);
  // The store of a stopped run is finished and registered like any other.
  EXPECT_EQ(world_.addedStoreFiles.size(), 1u);
}

TEST_F(ConversionRunTest, UnconvertibleFileIsLoggedWithItsReasonAndTheRunGoesOn) {
  FakeServiceRegistration service(world_, "Velmora.Test.Bad");
  options_.files = {u"/m/good.msg", u"/m/unreadable.msg", u"/m/also-good.msg"};
  EXPECT_EQ(Convert(service.progId()), 1);
  EXPECT_EQ(failed_, 1u);
  const auto lines = LogLines();
  EXPECT_EQ(lines[2], u"/m/good.msg saving...");
  // A failed file gets this line in place of its saving line, at its own position in the list.
  EXPECT_EQ(lines[3], u"/m/unreadable.msg could not be converted: not a message file");
  EXPECT_EQ(lines[4], u"/m/also-good.msg saving...");
  EXPECT_EQ(lines[5], u"Conversion process completed.");
  EXPECT_EQ(lines[6], u"2 message(s) saved in " + world_.addedStoreFiles.at(0));
  // One failure uses the singular wording; the test with six failures checks the plural. Without a
  // failure the line is absent, as in the flat run.
  EXPECT_EQ(lines[7], u"1 file could not be converted; the log lists it.");
  EXPECT_EQ(world_.inbox->savedMessages,
            (std::vector<std::u16string>{u"/m/good.msg", u"/m/also-good.msg"}));
  ASSERT_EQ(reports_.messages.size(), 1u);
  EXPECT_EQ(reports_.messages[0], lines[5] + u"\n" + lines[6] + u"\n" + lines[7]);
}

// A source read twice may give two answers: a file that changed while it was read fails, and a
// second read of what is left of it (a cut message) must never turn that into a saved message.
// Only a save that failed for a reason other than its source is made once more.
TEST_F(ConversionRunTest, AFailureOfTheSourceStandsWhateverASecondReadWouldGive) {
  using velmora::automation::kDispException;
  using velmora::automation::kSourceFailure;
  const std::string changed = "the file changed while it was read";
  // Each failure happens only once, so a second attempt would succeed and leave a saved message
  // behind. That makes a forbidden retry visible in the first three cases and the permitted one
  // visible in the last.
  struct Case {
    const char* name;
    // Points to one of the two failure maps in FakeWorld, so that one loop can plant the fault
    // either in the import or in the save.
    std::map<std::u16string, FakeWorld::FailOnce> FakeWorld::*failures;
    FakeWorld::FailOnce failure;
    bool saved;
  } cases[] = {
      {"import, the service says the source failed", &FakeWorld::importFailsOnce, {kSourceFailure, changed}, false},
      {"import, a plain failure", &FakeWorld::importFailsOnce, {kDispException, changed}, false},
      {"save, the service says the source failed", &FakeWorld::saveFailsOnce,
       {kSourceFailure, "the message could not be saved: " + changed}, false},
      {"save, a passing fault of the store", &FakeWorld::saveFailsOnce, {kDispException, "busy"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    FakeServiceRegistration service(world, "Velmora.Test.Changed");
    (world.*c.failures)[u"/m/big.eml"] = c.failure;
    options_.files = {u"/m/big.eml", u"/m/after.msg"};
    ConversionRun run = MakeRun(service.progId());
    ASSERT_FALSE(run.Prepare(Dest()).has_value());
    EXPECT_EQ(run.Work(), 1);
    if (c.saved) {
      EXPECT_EQ(world.inbox->savedMessages, (std::vector<std::u16string>{u"/m/big.eml", u"/m/after.msg"}));
      EXPECT_EQ(run.FailedCount(), 0u);
    } else {
      // The file after the failed one is saved in any case, so one bad source does not end the
      // run.
      EXPECT_EQ(world.inbox->savedMessages, std::vector<std::u16string>{u"/m/after.msg"});
      EXPECT_EQ(run.SavedCount(), 1u);
      EXPECT_EQ(run.FailedCount(), 1u);
      // The line is searched for instead of indexed, because the log is shared by all the cases
      // and grows from one to the next.
      const auto lines = LogLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          u"/m/big.eml could not be converted: " + U(c.failure.reason)),
                lines.end());
    }
    fs::remove_all(dir_ / "out");  // the fixed clock names every run's folder alike
    fs::create_directories(dir_ / "out");
  }
}

// The next file is read on a second thread while the last is saved; what the user sees must be
// what one thread would have done: every save, failure, log line and progress step in list order.
TEST_F(ConversionRunTest, ReadingAheadKeepsTheListOrderInStoreLogAndProgress) {
  FakeServiceRegistration service(world_, "Velmora.Test.Order");
  std::vector<std::u16string> expectedLog, expectedSaved;
  std::vector<std::string> expectedEvents{"running 40"};
  for (int i = 0; i < 40; ++i) {
    // Numbers 3, 10, 17, 24, 31 and 38 leave a remainder of 3 when divided by 7, so 6 of the 40
    // files fail and 34 are saved.
    const std::u16string path = U("/m/" + std::to_string(i) + (i % 7 == 3 ? "-unreadable" : "") + ".msg");
    options_.files.push_back(path);
    // A progress step is expected for failed files too, so the progress reaches the end of the
    // list whatever happens to single files.
    expectedEvents.push_back("progress " + std::to_string(i));
    if (i % 7 == 3) {
      expectedLog.push_back(path + u" could not be converted: not a message file");
    } else {
      expectedLog.push_back(path + u" saving...");
      expectedSaved.push_back(path);
    }
  }
  expectedEvents.push_back("idle 40");
  // Uneven reading and saving times, so that either thread is sometimes the one that waits.
  int n = 0;
  // Reading waits 0, 300 or 600 microseconds in turn, and saving waits 0 or 500 depending on how
  // many files have been read so far.
  world_.onImport = [&](const std::u16string&) { std::this_thread::sleep_for(std::chrono::microseconds(n++ % 3 * 300)); };
  world_.onSave = [&](const std::u16string&) { std::this_thread::sleep_for(std::chrono::microseconds(n % 2 * 500)); };
  EXPECT_EQ(Convert(service.progId()), 1);

  auto lines = LogLines();
  ASSERT_GE(lines.size(), 5u);
  // Leaves out the two opening lines and the three closing ones: completed, number saved, number
  // failed.
  EXPECT_EQ(std::vector<std::u16string>(lines.begin() + 2, lines.end() - 3), expectedLog);
  EXPECT_EQ(lines[lines.size() - 2], U(std::to_string(expectedSaved.size())) + u" message(s) saved in " +
                                         world_.addedStoreFiles.at(0));
  EXPECT_EQ(lines.back(), u"6 files could not be converted; the log lists them.");
  EXPECT_EQ(world_.inbox->savedMessages, expectedSaved);
  EXPECT_EQ(reports_.events, expectedEvents);
  EXPECT_EQ(failed_, 6u);
}

// Stop while a file is saved: that file and those in hand are finished, no other file is read,
// and what the store holds is a prefix of the list.
TEST_F(ConversionRunTest, StopDuringASaveFinishesTheFilesInHandOnly) {
  FakeServiceRegistration service(world_, "Velmora.Test.StopSave");
  for (int i = 0; i < 600; ++i) options_.files.push_back(U("/m/" + std::to_string(i) + ".msg"));
  world_.onSave = [this](const std::u16string& path) {
    // The stop comes in the middle of the fifth save. That message must still be finished, which
    // is why at least five are expected below.
    if (path == u"/m/4.msg") busy_.store(0);
  };
  ConversionRun run = MakeRun(service.progId());
  ASSERT_FALSE(run.Prepare(Dest()).has_value());
  EXPECT_EQ(run.Work(), 1);
  const auto& saved = world_.inbox->savedMessages;
  ASSERT_GE(saved.size(), 5u);
  ASSERT_LT(saved.size(), 600u);
  for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(saved[i], U("/m/" + std::to_string(i) + ".msg"));
  // Every file that was read was also saved, so reading ahead throws no work away on a stop.
  EXPECT_EQ(world_.imported.size(), saved.size());
  EXPECT_TRUE(run.Stopped());
  EXPECT_EQ(run.SavedCount(), saved.size());
  EXPECT_EQ(run.NotProcessedCount(), 600 - saved.size());
  const auto lines = LogLines();
  // The last line but one; the number of saved messages follows it.
  EXPECT_EQ(lines[lines.size() - 2], u"Stopped by the user: " + U(std::to_string(600 - saved.size())) +
                                         u" of the 600 listed files were not reached.");
}

TEST_F(ConversionRunTest, EarlyEndsLogShowAndLeaveTheRunIdle) {
  struct Case {
    const char* name;
    // Applied to the world before the service is registered; a null function leaves the world as
    // it is.
    std::function<void(FakeWorld&)> breakIt;
    bool registered;
    std::u16string text;
    // The scratch folder is removed only in the case that got as far as opening a store; the two
    // earlier ends leave it alone.
    int scratchRemovals;
    std::u16string reasonStart = {};  // the line after the text, when the run says why
  } cases[] = {
      {"A: no session", nullptr, false,
       u"Saving process stopped,Please register \"Redemption.dll\" to process the saving process, "
       u"please check ms outlook version should be 32 bit.",
       0},
      {"B: no client", [](FakeWorld& w) { w.clientText.clear(); }, true,
       u"Saving process stopped,Please install MS Outlook(2000,2003,2007 or higher version) and "
       u"configured it properly on your system to run application.",
       0},
      {"C: no store", [](FakeWorld& w) { w.failOpenStore = true; }, true,
       u"Conversion to Msg to PST process aborted.", 1, u"The store "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWorld world;
    if (c.breakIt) c.breakIt(world);
    // Held in an optional because the first case must run with no service registered at all. The
    // registration ends with each pass of the loop.
    std::optional<FakeServiceRegistration> service;
    if (c.registered) service.emplace(world, "Velmora.Test.Early");
    options_.files = {u"/m/a.msg"};
    // The reports and the counter belong to the fixture and would otherwise add up over the cases.
    reports_ = TestReports();
    scratchRemovals_ = 0;
    ConversionRun run = MakeRun("Velmora.Test.Early");
    ASSERT_FALSE(run.Prepare(Dest()).has_value());
    EXPECT_EQ(busy_.load(), 1); // guarded before the worker starts
    EXPECT_EQ(run.Work(), 0);
    EXPECT_EQ(busy_.load(), 0);
    // The log also keeps the lines of the earlier cases, so only its last lines are looked at.
    const auto lines = LogLines();
    ASSERT_EQ(reports_.messages.size(), 1u);
    if (c.reasonStart.empty()) {
      EXPECT_EQ(lines.back(), c.text);
      EXPECT_EQ(reports_.messages[0], c.text);
    } else {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], c.text);
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      EXPECT_EQ(lines.back().rfind(c.reasonStart, 0), 0u) << Utf16ToUtf8(lines.back());
      EXPECT_NE(lines.back().find(u"cannot create"), std::u16string::npos);  // the service's reason
      EXPECT_EQ(reports_.messages[0], c.text + u"\n" + lines.back());
    }
    EXPECT_TRUE(reports_.events.empty()); // never entered the running state
    EXPECT_EQ(scratchRemovals_, c.scratchRemovals);
  }
}

TEST_F(ConversionRunTest, AnOutputFolderThatCannotBeMadeEndsInTheAbortedOutcomeWithItsReason) {
  FakeServiceRegistration service(world_, "Velmora.Test.FileDest");
  std::ofstream(dir_ / "file.txt") << "x";
  struct Case {
    const char* name;
    fs::path destination;
    const char16_t* reason;  // strerror's text, as the run shows it
  } cases[] = {
      {"a file", dir_ / "file.txt", u"Not a directory"},
      {"below a file", dir_ / "file.txt" / "sub", u"Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_ = TestReports();
    options_.files = {u"/m/a.msg"};
    // For the plain file Prepare may accept, since the path exists; the failure then comes in
    // Work, when the run's folder has to be made inside it.
    ConversionRun run = MakeRun(service.progId());
    // Prepare only asks that the destination exists; "below a file" is refused there.
    const auto refusal = run.Prepare(U(c.destination.string()));
    if (refusal) {
      EXPECT_EQ(*refusal, u"Please select valid destination path to save files.");
      continue;
    }
    EXPECT_EQ(run.Work(), 0);
    ASSERT_EQ(reports_.messages.size(), 1u);
    const std::u16string& shown = reports_.messages[0];
    EXPECT_EQ(shown.rfind(u"Conversion to Msg to PST process aborted.\nThe output folder ", 0), 0u)
        << Utf16ToUtf8(shown);
    EXPECT_NE(shown.find(c.reason), std::u16string::npos) << Utf16ToUtf8(shown);
    // The box joins its lines with line feeds, so what follows the first one is the reason, and
    // the log must end with the same text.
    EXPECT_EQ(LogLines().back(), shown.substr(shown.find(u'\n') + 1));
    EXPECT_TRUE(world_.storePath.empty());  // no store was asked for
  }
}

// The folder with the plain name is taken before the first run, so the runs get _2, _3 and _4:
// each finds the folders of those before it and moves on to the next free number.
TEST_F(ConversionRunTest, RunsInTheSameSecondNeverShareAFolderOrAStore) {
  FakeServiceRegistration service(world_, "Velmora.Test.Clash");
  const std::u16string first = Dest() + u"/MSG_TO_PST(Jan-03-2027_09-05-07-PM)";
  // A folder of that name with a finished store in it, left by an earlier run: never touched.
  fs::create_directories(Utf16ToUtf8(first));
  std::ofstream(Utf16ToUtf8(first + u"/Resultant.pst")) << "earlier store";
  std::vector<std::u16string> stores;
  for (int run = 0; run < 3; ++run) {  // the fixed clock: every run starts in the same second
    options_.files = {u"/m/a.msg"};
    EXPECT_EQ(Convert(service.progId()), 1);
    // world_ is shared by the three runs and collects their stores, so the last entry is the one
    // of this run.
    stores.push_back(world_.addedStoreFiles.back());
  }
  EXPECT_EQ(stores, (std::vector<std::u16string>{first + u"_2/Resultant.pst", first + u"_3/Resultant.pst",
                                                 first + u"_4/Resultant.pst"}));
  std::ifstream earlier(Utf16ToUtf8(first + u"/Resultant.pst"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier store");
  // Exactly one entry, the earlier store: no run put even a temporary file into that folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Utf16ToUtf8(first)), fs::directory_iterator()), 1);
}

TEST_F(ConversionRunTest, AFailedFinalWriteReportsEveryFileTheStoreDoesNotHold) {
  FakeServiceRegistration service(world_, "Velmora.Test.Full");
  // Three messages are saved during the run, but the store keeps only the first. So 1.msg counts
  // as saved, while 2.msg and 3.msg join the unreadable file, which makes three failures.
  world_.finishFailure = "the store could not be finished: No space left on device (messages kept: 1)";
  options_.files = {u"/m/1.msg", u"/m/unreadable.msg", u"/m/2.msg", u"/m/3.msg"};
  ConversionRun run = MakeRun(service.progId());
  ASSERT_FALSE(run.Prepare(Dest()).has_value());
  // The run reached its end, so it returns 1; that the store is incomplete is told by
  // StoreFinished and the closing lines.
  EXPECT_EQ(run.Work(), 1);
  EXPECT_EQ(run.SavedCount(), 1u);   // only what the store holds
  EXPECT_EQ(run.FailedCount(), 3u);  // the unreadable file and the two the store lost
  EXPECT_FALSE(run.StoreFinished());
  const std::u16string folder = Dest() + u"/MSG_TO_PST(Jan-03-2027_09-05-07-PM)";
  // The final name is given only to a finished store, so this one keeps the name that marks it as
  // incomplete.
  EXPECT_EQ(run.StorePath(), folder + u"/Resultant (unfinished).pst");
  EXPECT_TRUE(fs::exists(Utf16ToUtf8(run.StorePath())));
  EXPECT_FALSE(fs::exists(Utf16ToUtf8(folder + u"/Resultant.pst")));
  const auto lines = LogLines();
  const std::u16string lost = u" could not be converted: its message was lost: " + U(world_.finishFailure);
  const std::vector<std::u16string> tail(lines.end() - 6, lines.end());
  // The lost files are logged after the run's ordinary lines, since their loss is known only when
  // the store is being finished. Both had a normal saving line before.
  EXPECT_EQ(tail[0], u"/m/2.msg" + lost);
  EXPECT_EQ(tail[1], u"/m/3.msg" + lost);
  // Under the fixed line, first that the store is unfinished and what it holds, then the figures.
  EXPECT_EQ(tail[2], u"Conversion process completed.");
  // This line gives the reason without its opening words, "the store could not be finished", while
  // the lines of the lost files quote it in full.
  EXPECT_EQ(tail[3], u"The store was not finished: No space left on device (messages kept: 1). It is left "
                     u"unfinished as " + run.StorePath() + u" and holds 1 message(s).");
  EXPECT_EQ(tail[4], u"1 message(s) saved in " + run.StorePath());
  EXPECT_EQ(tail[5], u"3 files could not be converted; the log lists them.");
  ASSERT_EQ(reports_.messages.size(), 1u);
  EXPECT_EQ(reports_.messages[0], tail[2] + u"\n" + tail[3] + u"\n" + tail[4] + u"\n" + tail[5]);
}

TEST_F(ConversionRunTest, PrepareRefusesBadStarts) {
  // No service is registered under this name, and Prepare still accepts at the end, so the session
  // is a matter for Work alone.
  ConversionRun run = MakeRun("unused");
  EXPECT_EQ(run.Prepare(U((dir_ / "missing").string())),
            u"Please select valid destination path to save files.");
  EXPECT_EQ(run.Prepare(u""), u"Please select valid destination path to save files.");
  // The date filter is selected without any range having been added, which would leave nothing to
  // compare with.
  options_.dateSelected = true;
  EXPECT_EQ(run.Prepare(Dest()), u"Please add time range to process the application.");
  options_.dateSelected = false;
  // Stands for a run already in progress; the flag is cleared again so that the last call can be
  // accepted.
  busy_.store(1);
  EXPECT_EQ(run.Prepare(Dest()), u"Please wait while email converting process is in progress.");
  busy_.store(0);
  EXPECT_TRUE(LogLines().empty()); // refusals write no run header
  // A destination that already ends in a slash is kept as it is, while one without gets a slash
  // added, as the log line of the flat run shows.
  ASSERT_FALSE(run.Prepare(Dest() + u"/").has_value());
  EXPECT_EQ(run.DestinationPath(), Dest() + u"/"); // not doubled
}

// The hours 0 and 12 are both written as 12, the first with AM and the second with PM; 15 becomes
// 03 with PM. Months are English abbreviations, and day, hour, minute and second have two digits.
TEST(OutputFolderName, TwelveHourClockInEnglish) {
  struct Case {
    std::tm when;
    const char16_t* name;
  } cases[] = {
      {Local(2026, 12, 14, 15, 55, 19), u"MSG_TO_PST(Dec-14-2026_03-55-19-PM)"},
      {Local(2027, 1, 3, 0, 5, 7), u"MSG_TO_PST(Jan-03-2027_12-05-07-AM)"},
      {Local(2027, 5, 30, 12, 0, 0), u"MSG_TO_PST(May-30-2027_12-00-00-PM)"},
      {Local(2027, 9, 9, 11, 59, 59), u"MSG_TO_PST(Sep-09-2027_11-59-59-AM)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConversionRun::OutputFolderName(c.when), c.name);
}

// A text with at least one delimiter gives one token more than it has delimiters, empty ones
// included: two backslashes in a row give an empty token between them, and one at the end gives an
// empty last token. A text with no delimiter gives none, not even itself.
TEST(CToken, SplitsAtEveryDelimiterAndYieldsNothingWithoutOne) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"C:\\Users\\x\\mail", {u"C:", u"Users", u"x", u"mail"}},
      {u"C:", {}},
      {u"", {}},
      {u"\\\\server\\share", {u"", u"", u"server", u"share"}},
      {u"a\\\\b", {u"a", u"", u"b"}},
      {u"a\\", {u"a", u""}},
  };
  for (const auto& c : cases) {
    CToken token(c.text);
    token.SetDelimiter(u"\\");
    std::vector<std::u16string> got;
    while (token.HasNext(false)) got.push_back(token.Next());
    EXPECT_EQ(got, c.tokens) << Utf16ToUtf8(c.text);
  }
}

TEST(FolderTypeTable, StandardNamesIgnoringCaseElseOmitted) {
  // The kind matters only for Int and the class name only for Bstr; the rows marked Error stand
  // for names without a type. Inbox2 shows that the whole name must match and not just its
  // beginning.
  struct Case {
    const char16_t* name;
    VarType type;
    int kind;
    const char16_t* className;
  } cases[] = {
      {u"Tasks", VarType::Bstr, 0, u"IPF.Task"},     {u"deleted items", VarType::Int, 3, nullptr},
      {u"SENT ITEMS", VarType::Int, 5, nullptr},     {u"Junk E-mail", VarType::Int, 23, nullptr},
      {u"inbox", VarType::Int, 6, nullptr},          {u"Outbox", VarType::Int, 4, nullptr},
      {u"Drafts", VarType::Int, 16, nullptr},        {u"RSS Feeds", VarType::Int, 25, nullptr},
      {u"Calendar", VarType::Bstr, 0, u"IPF.Appointment"},
      {u"Contacts", VarType::Int, 10, nullptr},      {u"notes", VarType::Bstr, 0, u"IPF.StickyNote"},
      {u"Journal", VarType::Bstr, 0, u"IPF.Journal"}, {u"Inbox2", VarType::Error, 0, nullptr},
      {u"", VarType::Error, 0, nullptr},
  };
  for (const auto& c : cases) {
    const auto v = FolderTypeTable(c.name);
    // An assertion that ends the test on a mismatch, so that the value is never read below as a
    // type it does not have.
    ASSERT_EQ(v.type(), c.type) << Utf16ToUtf8(c.name);
    if (c.type == VarType::Int) {
      EXPECT_EQ(v.AsInt(), c.kind);
    } else if (c.type == VarType::Bstr) {
      EXPECT_EQ(v.AsBstr(), c.className);
    } else {
      EXPECT_TRUE(v.IsOmitted());
    }
  }
}

// An OLE date counts days from 30 December 1899, with the time of day as the fraction. Before that
// day the fraction still runs forward: -1.25 is day -1, 29 December, plus a quarter of a day, so
// 06:00 and not 18:00 of the day before. The value 25569 is 1 January 1970.
TEST(OleDate, ConvertsBothWaysAroundTheEpochs) {
  struct Case {
    double ole;
    LocalTime local;
  } cases[] = {
      {0.0, At(1899, 12, 30, 0, 0, 0)},     {2.5, At(1900, 1, 1, 12, 0, 0)},
      {-1.25, At(1899, 12, 29, 6, 0, 0)},   {25569.0, At(1970, 1, 1, 0, 0, 0)},
      {46024.75, At(2026, 1, 2, 18, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OleDateToLocal(c.ole), c.local) << c.ole;
    EXPECT_DOUBLE_EQ(LocalToOleDate(c.local), c.ole);
  }
  // What cannot be expressed as a date, not-a-number or a count of days far out of range, gives an
  // empty result instead of a wrong time.
  EXPECT_FALSE(OleDateToLocal(std::nan("")).has_value());
  EXPECT_FALSE(OleDateToLocal(1e12).has_value());
}

} // namespace
