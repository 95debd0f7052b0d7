// msg2pst convert: the same conversion run as the window's, fed from the command line.
//
// Exit codes: 0 every file converted and the store finished; 1 a file failed, a named path or a
// searched folder could not be read (files may be missing), the store could not be created or
// finished; 2 a usage error; 128 + n when signal n (SIGINT, SIGTERM) stopped the run, which then
// ends as Stop ends it in the window: the file in hand is finished, the store committed and
// renamed, and the counts reported. A second signal ends the process at once; the store is then
// left unfinished and holds its last checkpoint.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "conversion/conversion_run.h"
#include "conversion/msg_file_search.h"
#include "conversion/text.h"
#include "storeservice/automation/native_service.h"
#include "storeservice/automation/path_text.h"

namespace velmora::cli {

namespace {

namespace fs = std::filesystem;
using conversion::DateRange;
using conversion::DateRangeList;
using conversion::DateRangeMode;
using conversion::Utf16ToUtf8;
using conversion::Utf8ToUtf16;
using automation::PathText;

// The run's busy flag, for the signal handler: clearing it is what Stop does.
std::atomic<std::atomic<int>*> g_busy{nullptr};
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int signo) {
  g_stopSignal = signo;
  if (std::atomic<int>* busy = g_busy) busy->store(0);
  // The next one is not caught: a second Ctrl-C ends the process.
  ::signal(signo, SIG_DFL);
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into the busy flag");

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

constexpr const char* kUsage =
    "usage: msg2pst convert --output DIR [--hierarchy] [--date-range YYYY-MM-DD..YYYY-MM-DD]...\n"
    "                       [--mode between|outside] PATH...\n";

struct CommandLine {
  std::string output;
  bool hierarchy = false;
  DateRangeList ranges;
  std::optional<DateRangeMode> mode;
  std::vector<std::string> paths;
};

std::optional<conversion::LocalTime> ParseDay(const std::string& text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m),
                                        std::chrono::day(d)};
  if (!day.ok()) return std::nullopt;
  return conversion::LocalTime(std::chrono::local_days(day));
}

// Returns an error text, or nothing when the arguments are sound.
std::optional<std::string> Parse(const Args& args, CommandLine& cl) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    if (a == "--output") {
      auto v = value("--output");
      if (!v) return "--output needs a folder";
      cl.output = *v;
    } else if (a == "--hierarchy") {
      cl.hierarchy = true;
    } else if (a == "--date-range") {
      auto v = value("--date-range");
      const std::size_t dots = v ? v->find("..") : std::string::npos;
      if (dots == std::string::npos) return "--date-range takes YYYY-MM-DD..YYYY-MM-DD";
      const auto start = ParseDay(v->substr(0, dots)), end = ParseDay(v->substr(dots + 2));
      if (!start || !end) return "--date-range takes YYYY-MM-DD..YYYY-MM-DD";
      if (*start >= *end) return "a date range must end on a later day than it starts";
      cl.ranges.push_back(DateRange{*start, *end});
    } else if (a == "--mode") {
      auto v = value("--mode");
      if (v && *v == "between") cl.mode = DateRangeMode::SaveBetween;
      else if (v && *v == "outside") cl.mode = DateRangeMode::DoNotSaveBetween;
      else return "--mode takes between or outside";
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return "unknown option " + a;
    } else {
      cl.paths.push_back(a);
    }
  }
  if (cl.output.empty()) return "--output is required";
  if (cl.paths.empty()) return "name at least one .msg file or folder";
  if (!cl.ranges.empty() && !cl.mode) return "--date-range needs --mode between or --mode outside";
  if (cl.ranges.empty() && cl.mode) return "--mode needs at least one --date-range";
  return std::nullopt;
}

class CommandLineRun : public conversion::RunOptions, public conversion::RunReports {
 public:
  CommandLineRun(const CommandLine& cl, std::vector<std::u16string> files, std::atomic<int>& busy)
      : cl_(cl), files_(std::move(files)), busy_(&busy), terminal_(::isatty(STDERR_FILENO) == 1) {}

  std::size_t SourceCount() override { return files_.size(); }
  std::u16string SourcePath(std::size_t row) override { return files_.at(row); }
  bool SaveInFolderHierarchy() override { return cl_.hierarchy; }
  bool DateRangeSelected() override { return !cl_.ranges.empty(); }
  DateRangeMode Mode() override { return cl_.mode.value_or(DateRangeMode::None); }
  const DateRangeList& Ranges() override { return cl_.ranges; }

  void EnterRunningState(std::size_t n) override {
    total_ = n;
    // The run marks itself busy when it starts its work; a signal that came before (while the
    // folders were searched) stops it before its first file. From here the handler clears the flag.
    if (g_stopSignal != 0) busy_->store(0);
  }
  void SetProgress(std::size_t i) override {
    if (!terminal_) return;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", i + 1, total_, Utf16ToUtf8(files_[i]).c_str());
    std::fflush(stderr);
  }
  void LeaveRunningState(std::size_t) override {
    if (terminal_) std::fputs("\r\033[K", stderr);
  }
  void SetStatusText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& text) override {
    std::printf("%s\n", Utf16ToUtf8(text).c_str());
  }
  void StoreOpened(const std::u16string& unfinished, const std::u16string& finished) override {
    std::fprintf(stderr, "msg2pst: writing %s; it is renamed %s when the run ends\n",
                 Utf16ToUtf8(unfinished).c_str(), Utf16ToUtf8(finished).c_str());
  }
  void FileFailed(const std::u16string& path, const std::u16string& reason) override {
    if (terminal_) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "msg2pst: %s: could not be converted: %s\n", Utf16ToUtf8(path).c_str(),
                 Utf16ToUtf8(reason).c_str());
  }

 private:
  const CommandLine& cl_;
  std::vector<std::u16string> files_;
  std::atomic<int>* busy_;
  bool terminal_;
  std::size_t total_ = 0;
};

} // namespace

int RunConvert(const Args& args) {
  CommandLine cl;
  if (auto error = Parse(args, cl)) {
    std::fprintf(stderr, "msg2pst convert: %s\n%s", error->c_str(), kUsage);
    return 2;
  }
  CatchStopSignals();  // from the start: a stop while folders are searched still ends the run properly
  // Files as named, folders searched as the window's Search files does; each file once.
  // Paths stay the bytes the arguments and the folders gave (PathText carries them losslessly);
  // only what is printed is converted.
  std::vector<std::u16string> files;
  int missing = 0;
  std::size_t unsearched = 0;
  for (const auto& p : cl.paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      conversion::SearchMsgFiles(
          p,
          [&](const fs::path& f) {
            files.push_back(PathText(f.native()));
            return true;
          },
          [&](const fs::path& folder, const std::error_code& why) {
            ++unsearched;
            std::fprintf(stderr, "msg2pst: %s: could not be searched: %s\n",
                         Utf16ToUtf8(PathText(folder.native())).c_str(), why.message().c_str());
          });
    } else if (fs::exists(p, ec)) {
      files.push_back(PathText(fs::absolute(p, ec).native()));
    } else {
      std::fprintf(stderr, "msg2pst: %s: no such file or folder\n",
                   Utf16ToUtf8(PathText(p)).c_str());
      ++missing;
    }
  }
  if (unsearched > 0)
    std::fprintf(stderr, "msg2pst: %zu folder(s) could not be searched; message files in them may be missing\n",
                 unsearched);
  if (files.empty()) {
    std::fprintf(stderr, "msg2pst convert: no .msg files to convert\n");
    return 1;
  }

  automation::RegisterNativeStoreService();
  static std::atomic<int> busy{0};  // static: the signal handler may see it until the process ends
  g_busy = &busy;
  CommandLineRun host(cl, std::move(files), busy);
  conversion::RunLog noLog; // the command line reports on its own streams
  conversion::ConversionRun::Environment env;
  env.log = &noLog;
  env.busy = &busy;
  conversion::ConversionRun run(env, host, host);
  std::error_code ec;
  if (auto refusal = run.Prepare(PathText(fs::absolute(cl.output, ec).native()))) {
    std::fprintf(stderr, "msg2pst convert: %s\n", Utf16ToUtf8(*refusal).c_str());
    return 1;
  }
  const int completed = run.Work();
  if (completed != 1) return 1;  // the run has shown why
  std::printf("%s: %zu message(s) saved, %zu failed\n", Utf16ToUtf8(run.StorePath()).c_str(),
              run.SavedCount(), run.FailedCount());
  if (!run.StoreFinished())
    std::printf("%s: the store is unfinished\n", Utf16ToUtf8(run.StorePath()).c_str());
  if (g_stopSignal != 0) {
    std::printf("stopped by signal %d: %zu file(s) not converted\n", static_cast<int>(g_stopSignal),
                run.NotProcessedCount());
    return 128 + g_stopSignal;
  }
  return run.StoreFinished() && run.FailedCount() == 0 && missing == 0 && unsearched == 0 ? 0 : 1;
}

} // namespace velmora::cli
