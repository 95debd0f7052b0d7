// msg2pst convert: the same conversion run as the window's, fed from the command line.
//
// Exit codes: 0 every file converted and the store finished; 1 a file failed, a named path or a
// searched folder could not be read (files may be missing), the store could not be created or
// finished; 2 a usage error; 128 + n when signal n (SIGINT, SIGTERM) stopped the run, which then
// ends as Stop ends it in the window: the file in hand is finished, the store committed and
// renamed, and the counts reported. A second signal, of either kind, ends the process at once with
// the same status (128 + the first signal); the store is then left unfinished and holds its last
// checkpoint, and no report is written.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/convert_report.h"
#include "cli/progress_line.h"
#include "cli/whole_file.h"
#include "conversion/conversion_run.h"
#include "conversion/msg_file_search.h"
#include "conversion/run_summary.h"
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
// The first stop signal; 0 until one came. Taken with one exchange, so that of two signals handled
// at once on two threads exactly one is the first.
std::atomic<int> g_stopSignal{0};
// What a second signal prints as it ends the process: set once the store is named.
std::atomic<const char*> g_secondSignalNote{"msg2pst: a second signal ended the run at once\n"};

void OnStopSignal(int signo) {
  int first = 0;
  if (!g_stopSignal.compare_exchange_strong(first, signo)) {
    // A second signal, of either kind: the process ends here, with the status of the first.
    const char* note = g_secondSignalNote.load();
    const ssize_t written = ::write(STDERR_FILENO, note, std::strlen(note));
    static_cast<void>(written);
    ::_exit(128 + first);
  }
  if (std::atomic<int>* busy = g_busy) busy->store(0);
  static const char kStopping[] =
      "msg2pst: stopping after the messages in hand; a second signal ends the run at once\n";
  const ssize_t written = ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
  static_cast<void>(written);
}

static_assert(std::atomic<int>::is_always_lock_free, "the handler stores into the busy flag and the signal");
static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads the note");

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESTART;
  // Neither signal interrupts the handler of the other on its thread.
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

struct CommandLine {
  std::string output;
  std::string into;  // --into STORE.pst: add to this store instead of making a new one
  bool hierarchy = false;
  DateRangeList ranges;
  std::optional<DateRangeMode> mode;
  std::vector<std::string> paths;
  std::string log;     // --log FILE: the run log the window writes
  std::string report;  // --report FILE.json
  bool quiet = false;
  std::uint64_t maxStoreBytes = 0;  // --max-store-size SIZE
  bool skipDuplicates = false;      // --skip-duplicates
};

// "512M", "20G", "16777216": bytes, with K, M, G as powers of 1024; nothing when it is no size.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (n > (std::uint64_t{1} << 50)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
  if (i + 1 == text.size()) {
    switch (text[i]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return std::nullopt;
    }
  } else if (i != text.size()) {
    return std::nullopt;
  }
  if (n > (std::uint64_t{1} << (62 - shift))) return std::nullopt;
  return n << shift;
}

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
    } else if (a == "--into") {
      auto v = value("--into");
      if (!v) return "--into needs a store file";
      cl.into = *v;
    } else if (a == "--log") {
      auto v = value("--log");
      if (!v) return "--log needs a file";
      cl.log = *v;
    } else if (a == "--report") {
      auto v = value("--report");
      if (!v) return "--report needs a file";
      cl.report = *v;
    } else if (a == "--quiet") {
      cl.quiet = true;
    } else if (a == "--hierarchy") {
      cl.hierarchy = true;
    } else if (a == "--skip-duplicates") {
      cl.skipDuplicates = true;
    } else if (a == "--max-store-size") {
      auto v = value("--max-store-size");
      const auto size = v ? ParseSize(*v) : std::nullopt;
      if (!size) return "--max-store-size takes a size in bytes, or with K, M or G (powers of 1024): 20G";
      if (*size < (std::uint64_t{16} << 20)) return "--max-store-size must be at least 16M (16777216 bytes)";
      cl.maxStoreBytes = *size;
    } else if (a == "--date-range") {
      auto v = value("--date-range");
      const std::size_t dots = v ? v->find("..") : std::string::npos;
      if (dots == std::string::npos) return "--date-range takes YYYY-MM-DD..YYYY-MM-DD";
      const auto start = ParseDay(v->substr(0, dots)), end = ParseDay(v->substr(dots + 2));
      if (!start || !end) return "--date-range takes YYYY-MM-DD..YYYY-MM-DD";
      if (*start > *end) return "a date range must not end before it starts";
      // Days, both included: the range runs to the last second of its last day.
      cl.ranges.push_back(DateRange{*start, *end + std::chrono::days(1) - std::chrono::seconds(1)});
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
  if (!cl.into.empty() && cl.maxStoreBytes != 0)
    return "--into and --max-store-size do not go together: a store that exists is added to, not split";
  if (!cl.into.empty() && !cl.output.empty())
    return "--into and --output do not go together: --into adds to the store named, --output makes a new one";
  if (cl.output.empty() && cl.into.empty()) return "--output (or --into) is required";
  if (cl.paths.empty()) return "name at least one message file, mbox, store or folder";
  if (!cl.ranges.empty() && !cl.mode) return "--date-range needs --mode between or --mode outside";
  if (cl.ranges.empty() && cl.mode) return "--mode needs at least one --date-range";
  return std::nullopt;
}

class CommandLineRun : public conversion::RunOptions, public conversion::RunReports {
 public:
  CommandLineRun(const CommandLine& cl, std::vector<std::u16string> files, std::atomic<int>& busy)
      : cl_(cl), files_(std::move(files)), busy_(&busy),
        terminal_(!cl.quiet && ::isatty(STDERR_FILENO) == 1), records_(files_.size()) {}

  // The records for the report: each with its path, and the reason that goes without saying where
  // none was given (a record keeps neither while the run goes, so a run of many files does not
  // hold two more strings a file).
  std::vector<ConvertRecord> Records() const {
    std::vector<ConvertRecord> out = records_;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].path = files_[i];
      if (!out[i].reason.empty()) continue;
      if (out[i].outcome == ConvertRecord::Outcome::NotConverted) out[i].reason = u"the run ended before this file";
      if (out[i].outcome == ConvertRecord::Outcome::Skipped && !out[i].mailbox)
        out[i].reason = u"its date is not among the messages kept (--date-range, --mode)";
    }
    return out;
  }

  std::size_t SourceCount() override { return files_.size(); }
  std::u16string SourcePath(std::size_t row) override { return files_.at(row); }
  bool SaveInFolderHierarchy() override { return cl_.hierarchy; }
  std::u16string IntoStore() override {
    std::error_code ec;
    return cl_.into.empty() ? std::u16string() : PathText(fs::absolute(cl_.into, ec).native());
  }
  bool DateRangeSelected() override { return !cl_.ranges.empty(); }
  DateRangeMode Mode() override { return cl_.mode.value_or(DateRangeMode::None); }
  const DateRangeList& Ranges() override { return cl_.ranges; }
  std::uint64_t MaxStoreBytes() override { return cl_.maxStoreBytes; }
  bool SkipDuplicates() override { return cl_.skipDuplicates; }

  void EnterRunningState(std::size_t n) override {
    progress_.Start(n);
    // The run marks itself busy when it starts its work; a signal that came before (while the
    // folders were searched) stops it before its first file. From here the handler clears the flag.
    if (g_stopSignal.load() != 0) busy_->store(0);
  }
  void SetProgress(std::size_t i) override {
    // Neither saved nor failed by the next file: the date filter left it out.
    current_ = i;
    records_[i].outcome = ConvertRecord::Outcome::Skipped;
    inHand_ = true;
    // Every file done is a message handled, but an mbox counts its own messages instead.
    messages_ = i - mailboxesDone_ + mailboxMessages_;
    if (terminal_) progress_.Update(i, messages_, mailboxMessages_ == 0, Utf16ToUtf8(files_[i]));
  }
  void LeaveRunningState(std::size_t) override { progress_.Clear(); }
  // The log could not be written: said once, and the summary then points to what was printed.
  void LogFailed(const fs::path& path, int error) {
    logFailed_ = true;
    progress_.Clear();
    std::fprintf(stderr, "msg2pst: the log %s could not be written: %s; it stops there, failures are printed here\n",
                 Utf16ToUtf8(PathText(path.native())).c_str(), std::strerror(error));
  }
  void SetStatusText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& text) override {
    std::printf("%s\n", Utf16ToUtf8(WhereFailuresAre(text)).c_str());
  }
  void StoreOpened(const std::u16string& unfinished, const std::u16string& finished) override {
    if (unfinished == finished)
      std::fprintf(stderr, "msg2pst: adding to %s\n", Utf16ToUtf8(unfinished).c_str());
    else
      std::fprintf(stderr, "msg2pst: writing %s; it is renamed %s when the run ends\n",
                   Utf16ToUtf8(unfinished).c_str(), Utf16ToUtf8(finished).c_str());
    // Kept for the life of the process: the signal handler may print it until the end.
    static const std::string note = "msg2pst: a second signal ended the run at once; the store, unless it was finished, stays " +
                                    Utf16ToUtf8(unfinished) + "\n";
    g_secondSignalNote = note.c_str();
  }
  void FileSaved(const std::u16string& path) override {
    ConvertRecord& r = RecordOf(path);
    r.outcome = ConvertRecord::Outcome::Saved;
    r.reason.clear();
    if (cl_.hierarchy) {
      r.folder = conversion::ConversionRun::RelativeFolderPath(path);
      if (!r.folder.empty()) r.folder.pop_back();  // the trailing separator
    } else {
      r.folder = u"Inbox";
    }
  }
  void FileFailed(const std::u16string& path, const std::u16string& reason) override {
    ConvertRecord& r = RecordOf(path);
    r.outcome = ConvertRecord::Outcome::Failed;
    r.reason = reason;
    if (r.mailbox) {
      r.mailbox->failedAsAFile = true;  // read part of the way: its saved messages keep their folder
    } else {
      r.folder.clear();
    }
    progress_.Clear();
    std::fprintf(stderr, "msg2pst: %s: could not be converted: %s\n", Utf16ToUtf8(path).c_str(),
                 Utf16ToUtf8(reason).c_str());
  }
  void MessageSaved(const std::u16string& mbox, std::uint64_t index) override {
    ++MailboxOf(mbox).saved;
    MessageHandled(mbox, index);
  }
  void MessageSkipped(const std::u16string& mbox, std::uint64_t index) override {
    ++MailboxOf(mbox).skipped;
    MessageHandled(mbox, index);
  }
  void MessagesFailed(const std::u16string& mbox, std::uint64_t first, std::uint64_t last,
                      const std::u16string& reason) override {
    MailboxCounts& m = MailboxOf(mbox);
    const std::size_t n = static_cast<std::size_t>(last - first + 1);
    const bool lost = m.done;  // after its end: saved before, lost by the final write
    if (lost) m.saved -= std::min(m.saved, n);
    m.failed += n;
    m.failures.push_back({first, last, reason});
    if (lost) SettleMailboxRecord(*mailboxRecord_);
    progress_.Clear();
    const std::string which = first == last ? "message " + std::to_string(first)
                                            : "messages " + std::to_string(first) + " to " + std::to_string(last);
    std::fprintf(stderr, "msg2pst: %s: %s could not be converted: %s\n", Utf16ToUtf8(mbox).c_str(),
                 which.c_str(), Utf16ToUtf8(reason).c_str());
    if (!lost) MessageHandled(mbox, last);
  }
  void MessageNoted(const std::u16string& path, std::uint64_t index, const std::u16string& note) override {
    // Before the message's outcome: the record is the one in hand.
    ConvertRecord& r = current_ < records_.size() && files_[current_] == path ? records_[current_] : records_.at(current_);
    r.notes.push_back({index, note});
  }
  void MessageDoubted(const std::u16string& mbox, std::uint64_t index, std::uint64_t offset,
                      const std::u16string& what) override {
    MailboxOf(mbox).doubts.push_back({index, offset, what});
    progress_.Clear();
    std::fprintf(stderr, "msg2pst: %s: message %llu may hold another message: %s (at byte %llu)\n",
                 Utf16ToUtf8(mbox).c_str(), static_cast<unsigned long long>(index), Utf16ToUtf8(what).c_str(),
                 static_cast<unsigned long long>(offset));
  }
  void MessageStored(const std::u16string& path, std::uint64_t index, std::int32_t, const std::u16string& store) override {
    ConvertRecord& r = index == 0 ? FileInHand(path) : *mailboxRecordFor(path);
    if (!r.stores.empty() && r.stores.back().store == store && index != 0 && r.stores.back().last + 1 == index)
      r.stores.back().last = index;
    else
      r.stores.push_back({index, index, store});
  }
  void MessageDuplicate(const std::u16string& path, std::uint64_t index, const std::u16string& first) override {
    if (index == 0) {
      ConvertRecord& r = FileInHand(path);
      r.outcome = ConvertRecord::Outcome::Skipped;
      r.reason = u"the same message as " + first + u" (--skip-duplicates)";
      r.duplicates.push_back({0, first});
    } else {
      ++MailboxOf(path).duplicates;
      mailboxRecord_->duplicates.push_back({index, first});
    }
    // Printed as failures are: the summary points here when there is no log to list them.
    progress_.Clear();
    const std::string place = Utf16ToUtf8(path) + (index == 0 ? "" : ": message " + std::to_string(index));
    std::fprintf(stderr, "msg2pst: %s: not saved, the same message as %s\n", place.c_str(), Utf16ToUtf8(first).c_str());
    if (index != 0) MessageHandled(path, index);
  }
  void MailboxDone(const std::u16string& mbox, bool readToTheEnd) override {
    MailboxCounts& m = MailboxOf(mbox);
    m.readToTheEnd = readToTheEnd;
    m.done = true;
    ++mailboxesDone_;
    SettleMailboxRecord(*mailboxRecord_);
    inHand_ = false;
  }

 private:
  // The counts of the mbox in hand, else (messages the final write lost) of the done mbox of that
  // path.
  MailboxCounts& MailboxOf(const std::u16string& mbox) {
    ConvertRecord* r = nullptr;
    if (current_ < records_.size() && files_[current_] == mbox &&
        !(records_[current_].mailbox && records_[current_].mailbox->done)) {
      r = &records_[current_];
    } else {
      for (std::size_t i = records_.size(); i-- > 0;)
        if (files_[i] == mbox && records_[i].mailbox) {
          r = &records_[i];
          break;
        }
      if (!r) r = &records_.at(current_);
    }
    if (!r->mailbox) {
      r->mailbox.emplace();
      r->mailbox->sourceStore = conversion::ConversionRun::IsSourceStore(mbox);
      r->folder = cl_.hierarchy ? conversion::ConversionRun::RelativeMailboxFolderPath(mbox) : u"Inbox";
      if (cl_.hierarchy && !r->folder.empty()) r->folder.pop_back();  // the trailing separator
    }
    mailboxRecord_ = r;
    return *r->mailbox;
  }
  ConvertRecord* mailboxRecordFor(const std::u16string& mbox) {
    MailboxOf(mbox);
    return mailboxRecord_;
  }
  void MessageHandled(const std::u16string& mbox, std::uint64_t index) {
    ++mailboxMessages_;
    if (terminal_)
      progress_.Update(current_, current_ - mailboxesDone_ + mailboxMessages_, false,
                       Utf16ToUtf8(mbox) + ": message " + std::to_string(index));
  }

  const CommandLine& cl_;
  std::vector<std::u16string> files_;
  std::atomic<int>* busy_;
  // The run's summary says "the log lists them"; without --log, or when the log could not be
  // written to its end, the failures were printed instead (they always are).
  std::u16string WhereFailuresAre(std::u16string text) const {
    const bool inLog = !cl_.log.empty() && !logFailed_;
    return conversion::WhereDetailsAre(std::move(text), inLog ? conversion::DetailsIn::kLog
                                                              : conversion::DetailsIn::kPrintedAbove);
  }

  // The file in hand, or (a message lost at the final write) the saved file of that path.
  // The record of the file in hand, for what is said of it before its outcome (which RecordOf takes).
  ConvertRecord& FileInHand(const std::u16string& path) {
    if (current_ < records_.size() && files_[current_] == path) return records_[current_];
    return RecordOf(path);
  }
  ConvertRecord& RecordOf(const std::u16string& path) {
    if (inHand_ && current_ < records_.size() && files_[current_] == path) {
      inHand_ = false;
      return records_[current_];
    }
    for (std::size_t i = records_.size(); i-- > 0;)
      if (files_[i] == path && records_[i].outcome == ConvertRecord::Outcome::Saved) return records_[i];
    return records_.at(current_);
  }

  bool terminal_;  // a person watches stderr and asked for no --quiet: draw the progress line
  bool logFailed_ = false;
  ProgressLine progress_{stderr};
  std::vector<ConvertRecord> records_;
  std::size_t current_ = 0;
  bool inHand_ = false;
  std::size_t messages_ = 0;          // handled: files done, mboxes by their messages
  std::size_t mailboxesDone_ = 0;
  std::size_t mailboxMessages_ = 0;   // messages of mboxes handled
  ConvertRecord* mailboxRecord_ = nullptr;
};

} // namespace

int RunConvert(const Args& args) {
  CommandLine cl;
  if (auto error = Parse(args, cl)) {
    return UsageError("convert", *error);
  }
  // The report's file is made first, so a path that cannot be written stops the run before it starts.
  // It is put at its path whole when the run ends: a run killed before leaves no report at all.
  std::optional<WholeFile> report;
  if (!cl.report.empty()) {
    std::string why;
    report = WholeFile::Begin(cl.report, why);
    if (!report) {
      std::fprintf(stderr, "msg2pst convert: the report %s could not be created: %s\n",
                   Utf16ToUtf8(PathText(cl.report)).c_str(), why.c_str());
      return 1;
    }
  }
  std::vector<ConvertRecord> missingRecords;
  ConvertSummary summary;
  // Every way out writes the report, when one was asked for.
  auto finish = [&](int code, const std::vector<ConvertRecord>& records) {
    if (!report) return code;
    std::vector<ConvertRecord> all = records;
    all.insert(all.end(), missingRecords.begin(), missingRecords.end());
    std::string why;
    if (!report->Commit(ConvertReportJson(all, summary), why)) {
      std::fprintf(stderr, "msg2pst convert: the report %s could not be written: %s\n",
                   Utf16ToUtf8(PathText(cl.report)).c_str(), why.c_str());
      return code == 0 ? 1 : code;
    }
    return code;
  };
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
      conversion::SearchMailFiles(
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
      missingRecords.push_back({PathText(p), ConvertRecord::Outcome::Missing, u"no such file or folder", {}, {}, {}, {}, {}});
    }
  }
  if (unsearched > 0)
    std::fprintf(stderr, "msg2pst: %zu folder(s) could not be searched; message files in them may be missing\n",
                 unsearched);
  summary.unsearchedFolders = unsearched;
  if (files.empty()) {
    std::fprintf(stderr, "msg2pst convert: no message files, mboxes or stores to convert\n");
    return finish(1, {});
  }

  automation::RegisterNativeStoreService();
  static std::atomic<int> busy{0};  // static: the signal handler may see it until the process ends
  g_busy = &busy;
  CommandLineRun host(cl, std::move(files), busy);
  // Without --log the log stays closed and drops its lines: the command line reports on its streams.
  conversion::RunLog log;
  conversion::ConversionRun::Environment env;
  env.log = &log;
  env.busy = &busy;
  // Nothing but a signal stops a run of the command line.
  env.stopCause = [] {
    const int signo = g_stopSignal.load();
    const char* name = signo != 0 ? ::sigabbrev_np(signo) : nullptr;
    return Utf8ToUtf16(name ? "signal SIG" + std::string(name) : std::string("a signal"));
  };
  conversion::ConversionRun run(env, host, host);
  std::error_code ec;
  if (!cl.log.empty() && !log.CreateAt(cl.log)) {
    std::fprintf(stderr, "msg2pst convert: the log %s could not be created: %s\n",
                 Utf16ToUtf8(PathText(cl.log)).c_str(), std::strerror(errno));
    return finish(1, host.Records());
  }
  log.OnWriteFailure([&host](const fs::path& path, int error) { host.LogFailed(path, error); });
  // The window asks for an existing folder; on the command line a folder named is a folder wanted.
  // A run into a store that exists works in the store's folder.
  fs::path destination = cl.output;
  if (!cl.into.empty()) {
    if (!fs::is_regular_file(cl.into, ec)) {
      std::fprintf(stderr, "msg2pst convert: --into %s: there is no store file of that name\n",
                   Utf16ToUtf8(PathText(cl.into)).c_str());
      return finish(1, host.Records());
    }
    destination = fs::absolute(cl.into, ec).parent_path();
  } else if (!fs::create_directories(cl.output, ec) && ec) {
    std::fprintf(stderr, "msg2pst convert: the output folder %s could not be created: %s\n",
                 Utf16ToUtf8(PathText(cl.output)).c_str(), ec.message().c_str());
    return finish(1, host.Records());
  }
  if (auto refusal = run.Prepare(PathText(fs::absolute(destination, ec).native()))) {
    std::fprintf(stderr, "msg2pst convert: %s\n", Utf16ToUtf8(*refusal).c_str());
    return finish(1, host.Records());
  }
  const int completed = run.Work();
  if (!run.StorePath().empty()) summary.store = run.StorePath();
  summary.storeFinished = run.StoreFinished();
  if (completed != 1) return finish(1, host.Records());  // the run has shown why
  std::printf("%s\n", Utf16ToUtf8(conversion::ClosingLine(run.Figures())).c_str());
  if (!run.StoreFinished())
    std::printf("%s: the store is unfinished\n", Utf16ToUtf8(run.StorePath()).c_str());
  if (log.IsOpen()) {
    const std::string path = Utf16ToUtf8(PathText(log.Path().native()));
    if (const int error = log.WriteFailure(); error != 0)
      std::printf("the log %s is incomplete (%s); see standard error\n", path.c_str(), std::strerror(error));
    else
      std::printf("the log is %s\n", path.c_str());
  }
  if (const int signo = g_stopSignal.load(); signo != 0) {
    std::printf("stopped by signal %d: %zu file(s) not converted\n", signo, run.NotProcessedCount());
    return finish(128 + signo, host.Records());
  }
  // A log asked for and not written whole is work that failed too.
  const bool clean = run.StoreFinished() && run.FailedCount() == 0 && missing == 0 && unsearched == 0 &&
                     log.WriteFailure() == 0 && run.MailboxesInDoubt() == 0;
  return finish(clean ? 0 : 1, host.Records());
}

} // namespace velmora::cli
