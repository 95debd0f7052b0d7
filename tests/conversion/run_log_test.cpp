/*
 * Checks the run log by the bytes it leaves on disk: name, head and UTF-16 lines, and what happens
 * when it cannot be created, is already held or fails to write. Utf16Le and Head build the
 * expected bytes without RunLog's help, and ReadAll fetches the real ones. The fixture gives each
 * test an empty folder, and fixed times from Local make the file names predictable.
 */
#include "conversion/run_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using velmora::conversion::RunLog;

namespace {

// std::tm counts years from 1900 and months from 0, so Local(2027, 1, 3, 9, 5, 7) gives tm_year
// 127 and tm_mon 0. The weekday stays zero and is not computed.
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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first and without a byte order mark: U+0416 becomes 16 04. Units are taken one by one,
// so a surrogate pair would pass through as its two halves.
std::string Utf16Le(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// 308 bytes: two for the byte order mark, then 149 asterisks and two line ends, 153 units of two
// bytes each.
std::string Head() { return "\xFF\xFE" + Utf16Le(std::u16string(149, u'*') + u"\r\n\r\n"); }

class RunLogTest : public ::testing::Test {
 protected:
  // Process id and test name together keep tests run side by side in separate processes out of
  // each other's folder; clearing it first removes leftovers of an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velmora-runlog-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(RunLogName, DayMonthYearHourMinuteSecondUnpadded) {
  struct Case {
    std::tm when;
    const char* name;
  } cases[] = {
      {Local(2027, 1, 3, 9, 5, 7), "log_3-1-2027-9-5-7.txt"},
      {Local(2026, 12, 31, 23, 59, 59), "log_31-12-2026-23-59-59.txt"},
      {Local(2030, 10, 10, 0, 0, 0), "log_10-10-2030-0-0-0.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunLog::FileNameFor(c.when), c.name);
}

TEST_F(RunLogTest, WritesHeadAndLinesByteForByte) {
  RunLog log;
  ASSERT_TRUE(log.Create(dir_, Local(2027, 1, 3, 9, 5, 7)));
  EXPECT_EQ(log.Path(), dir_ / "log_3-1-2027-9-5-7.txt");
  log.WriteLine(std::string_view("Total number of msg files:"));
  log.WriteLine(std::u16string_view(u"C:/mail/\u0416\u00e9.msg saving..."));
  log.WriteLine(std::string_view(""));
  log.Close();
  EXPECT_EQ(ReadAll(dir_ / "log_3-1-2027-9-5-7.txt"),
            Head() + Utf16Le(u"Total number of msg files:\r\n") +
                Utf16Le(u"C:/mail/\u0416\u00e9.msg saving...\r\n") + Utf16Le(u"\r\n"));
}

TEST_F(RunLogTest, SameSecondEmptiesAndReusesTheFile) {
  const auto when = Local(2027, 1, 3, 9, 5, 7);
  {
    // The inner block ends this log and so frees the file; with it still open the second Create
    // would be refused, as HeldExclusivelyWhileOpen shows.
    RunLog first;
    ASSERT_TRUE(first.Create(dir_, when));
    first.WriteLine(std::string_view("from the first start"));
  }
  RunLog second;
  ASSERT_TRUE(second.Create(dir_, when));
  second.Close();
  EXPECT_EQ(ReadAll(dir_ / RunLog::FileNameFor(when)), Head());
}

TEST_F(RunLogTest, HeldExclusivelyWhileOpen) {
  const auto when = Local(2027, 1, 3, 9, 5, 7);
  RunLog first;
  ASSERT_TRUE(first.Create(dir_, when));
  first.WriteLine(std::string_view("kept"));
  RunLog second;
  EXPECT_FALSE(second.Create(dir_, when)); // neither takes it over nor empties it
  // Read while the first log is still open, so a line has to reach the file when it is written and
  // not only at Close.
  EXPECT_EQ(ReadAll(first.Path()), Head() + Utf16Le(u"kept\r\n"));
}

TEST_F(RunLogTest, UncreatableLogDropsLinesHarmlessly) {
  RunLog log;
  EXPECT_FALSE(log.Create(dir_ / "no" / "such" / "folder", Local(2027, 1, 3, 9, 5, 7)));
  EXPECT_FALSE(log.IsOpen());
  log.WriteLine(std::string_view("dropped"));
  log.WriteLine(std::u16string_view(u"dropped too"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A write that fails (here: past the file size limit, as a full disk fails it) is not dropped
// quietly: the handler hears of it once with the path and the reason, the log ends with the last
// whole line, and it takes no line after, even one that would fit.
TEST_F(RunLogTest, AFailedWriteIsToldOnceAndTheLogEndsWithAWholeLine) {
  RunLog log;
  ASSERT_TRUE(log.Create(dir_, Local(2027, 1, 3, 9, 5, 7)));
  std::vector<std::pair<fs::path, int>> told;
  log.OnWriteFailure([&](const fs::path& path, int error) { told.emplace_back(path, error); });
  const std::string line(40, 'x');  // 84 bytes a line in the file
  // Room for the head, three lines and 50 bytes of a fourth: 308 + 252 + 50 = 610. The fourth line
  // needs 84, so it cannot fit whole, and no part of it may remain in the file.
  const std::size_t limit = Head().size() + 3 * 84 + 50;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG
  // instead.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 6; ++i) log.WriteLine(std::string_view(line));
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  log.WriteLine(std::string_view("x"));  // would fit now: the log has stopped all the same

  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, log.Path());
  EXPECT_EQ(told[0].second, EFBIG);
  EXPECT_EQ(log.WriteFailure(), EFBIG);
  std::string expected = Head();
  for (int i = 0; i < 3; ++i) expected += Utf16Le(std::u16string(40, u'x') + u"\r\n");
  EXPECT_EQ(ReadAll(log.Path()), expected);
}

TEST_F(RunLogTest, LinesFromManyThreadsNeverInterleave) {
  RunLog log;
  ASSERT_TRUE(log.Create(dir_, Local(2027, 1, 3, 9, 5, 7)));
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      // Number and length both differ by thread, 49 characters for thread 0 and 70 for thread 3,
      // which makes a line mixed from two threads stand out.
      const std::string text = "thread " + std::to_string(t) + " " + std::string(40 + t * 7, 'x');
      for (int i = 0; i < kLines; ++i) log.WriteLine(std::string_view(text));
    });
  for (auto& th : threads) th.join();
  const fs::path path = log.Path();
  log.Close();

  const std::string bytes = ReadAll(path).substr(Head().size());
  std::multiset<std::string> seen;
  std::string line;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = static_cast<unsigned char>(bytes[i]) |
                       static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u == u'\n') {
      ASSERT_FALSE(line.empty());
      ASSERT_EQ(line.back(), '\r');
      line.pop_back();
      seen.insert(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(u));
    }
  }
  EXPECT_TRUE(line.empty());
  for (int t = 0; t < kThreads; ++t) {
    const std::string text = "thread " + std::to_string(t) + " " + std::string(40 + t * 7, 'x');
    EXPECT_EQ(seen.count(text), static_cast<std::size_t>(kLines));
  }
  // With 500 copies of each of the four texts counted above, a total of 2000 leaves no room for a
  // damaged or extra line.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

} // namespace
