#include "conversion/conversion_run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "conversion/ctoken.h"
#include "conversion/digest_set.h"
#include "conversion/file_names.h"
#include "conversion/folder_type_table.h"
#include "conversion/msg_file_search.h"
#include "conversion/ordered_pool.h"
#include "conversion/ole_date.h"
#include "conversion/text.h"
#include "storeservice/automation/kept_messages.h"
#include "storeservice/automation/path_text.h"
#include "storeservice/mime/input_kind.h"
#include "storeservice/mime/mbox_import.h"

namespace velmora::conversion {

namespace {

namespace fs = std::filesystem;

// Source paths are the platform's; folder paths inside the store keep the backslash.
constexpr char16_t kSourceSeparator = u'/';
constexpr char16_t kStoreSeparator = u'\\';

const std::u16string kSessionNotCreated =
    u"Saving process stopped,Please register \"Redemption.dll\" to process the saving process, "
    u"please check ms outlook version should be 32 bit.";
const std::u16string kNoMailClient =
    u"Saving process stopped,Please install MS Outlook(2000,2003,2007 or higher version) and "
    u"configured it properly on your system to run application.";
const std::u16string kStoreNotOpened = u"Conversion to Msg to PST process aborted.";
const std::u16string kCompleted = u"Conversion process completed.";
const std::u16string kStoreName = u"Resultant";
const std::u16string kStoreFileName = u"Resultant.pst";
// The store's name while the run writes it: only a run that finished the store renames it to
// Resultant.pst, so a store left by a crash, a kill or a failed final write says what it is.
const std::u16string kUnfinishedStoreFileName = u"Resultant (unfinished).pst";
// The names of a series of stores split by size: "{n}" is "" for the first, "_2", "_3", ... after.
const std::u16string kSeriesStoreFileName = u"Resultant{n}.pst";
const std::u16string kSeriesUnfinishedStoreFileName = u"Resultant{n} (unfinished).pst";

std::u16string SeriesName(const std::u16string& pattern, std::int32_t number) {
  std::u16string name = pattern;
  const std::size_t at = name.rfind(u"{n}");
  std::u16string n;
  if (number > 1)
    for (char c : "_" + std::to_string(number)) n.push_back(static_cast<char16_t>(c));
  return name.replace(at, 3, n);
}
// Further names for the output folder when the time-based one exists: "..._2", "..._3", ...
constexpr int kMaxFolderSuffix = 9999;
constexpr int kMessageFileFormat = 3; // ImportFile's code for a .msg file
constexpr int kStandardFolderInbox = 6;
constexpr std::int32_t kStoreFormat = 1;

std::u16string FromAscii(const char* text) {
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

std::u16string Widen(const std::string& utf8) { return Utf8ToUtf16(utf8); }

fs::path ToPath(const std::u16string& text) { return fs::path(automation::PathBytes(text)); }

std::u16string ErrnoText(int err) { return Widen(std::strerror(err)); }

// A service's reason without the lead that the run's own sentence already says.
std::u16string WithoutLead(const std::string& reason, std::u16string_view lead) {
  std::u16string text = Widen(reason);
  if (text.rfind(lead, 0) == 0) text.erase(0, lead.size());
  return text;
}

// Renames without ever replacing a file of the new name (nothing but this run writes in its
// folder, but a store is never overwritten); where the file system cannot rename that way, a hard
// link and an unlink do the same.
bool RenameNoReplace(const std::u16string& from, const std::u16string& to) {
  const std::string a = automation::PathBytes(from), b = automation::PathBytes(to);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(a.c_str(), b.c_str()) != 0) return false;
  ::unlink(a.c_str());
  return true;
}

// Makes a change of names in `folder` (a new folder, a rename) survive a power loss; 0, or the
// errno of the failure. EINVAL is a file system that has no use for it.
int SyncFolder(const std::u16string& folder) {
  const int fd = ::open(automation::PathBytes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

// The folder part's components, in order, empty ones left out.
std::vector<std::u16string> FolderComponents(const std::u16string& sourcePath) {
  const std::size_t last = sourcePath.rfind(kSourceSeparator);
  const std::u16string folderPart =
      last == std::u16string::npos ? std::u16string() : sourcePath.substr(0, last);
  std::vector<std::u16string> components;
  CToken token(folderPart);
  token.SetDelimiter(std::u16string(1, kSourceSeparator));
  while (token.HasNext(false)) {
    std::u16string component = token.Next();
    if (!component.empty()) components.push_back(std::move(component));
  }
  return components;
}

// Thunderbird keeps the subfolders of its folder X in a folder "X.sbd" beside the mbox X.
bool IsSubfolderFolder(const std::u16string& name) {
  if (name.size() <= 4) return false;
  const std::u16string_view tail = std::u16string_view(name).substr(name.size() - 4);
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return tail[0] == u'.' && lower(tail[1]) == u's' && lower(tail[2]) == u'b' && lower(tail[3]) == u'd';
}

// A source store's own folder: its file name without ".pst".
std::u16string StoreFolderName(const std::u16string& storePath) {
  const std::size_t slash = storePath.rfind(kSourceSeparator);
  std::u16string name = slash == std::u16string::npos ? storePath : storePath.substr(slash + 1);
  if (conversion::HasStoreExtension(fs::path(automation::PathBytes(name))) && name.size() > 4) name.resize(name.size() - 4);
  return name;
}

// An mbox's chain of folders in the store: its source folders, "X.sbd" taken as X, then its own;
// a source store's the same, ending in the folder of its name.
std::vector<std::u16string> MailboxFolderComponents(const std::u16string& mboxPath) {
  std::vector<std::u16string> components = FolderComponents(mboxPath);
  for (std::u16string& component : components)
    if (IsSubfolderFolder(component)) component.resize(component.size() - 4);
  if (ConversionRun::IsSourceStore(mboxPath))
    components.push_back(StoreFolderName(mboxPath));
  else
    components.push_back(automation::PathText(mime::MboxFolderName(automation::PathBytes(mboxPath))));
  return components;
}

constexpr std::size_t kItemsInHand = 64;
constexpr std::uint64_t kSourceBytesInHand = std::uint64_t{64} << 20;

// The threads that read, decode and build messages: one per CPU this process may run on, up to 32
// (one thread adds what they build to the store, and it is the limit well before that).
std::size_t ReadingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t n = std::thread::hardware_concurrency();
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  return std::clamp<std::size_t>(n, 1, 32);
}

} // namespace

struct ConversionRun::Context {
  CStore store;
  std::u16string rootPath;
  CStoreItemList defaultItems;
  Variant omitted = Variant::Omitted();
};

struct ConversionRun::Prepared {
  enum class Kind {
    kFile,            // the message of a message file
    kMailboxMessage,  // a message of an mbox
    kMailboxFailed,   // an mbox that could not be opened or read on: fails as a file
    kMailboxDone,     // the end of an mbox
  };
  Kind kind = Kind::kFile;
  std::size_t row = 0;
  std::u16string path;
  std::uint64_t index = 0;   // a message's place in its mbox
  bool hierarchy = false;
  CStoreMessage item;        // imported; null when the message failed or is left out
  std::u16string failure;    // why it failed
  bool keep = true;          // false: the date filter leaves it out
  bool toImport = false;     // kFile: the item waits for the pool to import its file
  bool fromStore = false;    // a message of a source store: its flags stay as the store has them
  std::uint64_t sourceBytes = 0;  // kFile: the file's size, as far as it is known before reading
  bool toTheEnd = false;     // kMailboxDone: the mbox was read to its end
  std::vector<std::u16string> notes;           // what the import noted about the message
  std::vector<CStoreMailbox::Doubt> doubts;    // where an mbox message may hold another one
  std::optional<DigestSet::Key> key;           // with --skip-duplicates: the message's duplicate key
};

ConversionRun::ConversionRun(Environment environment, RunOptions& options, RunReports& reports)
    : env_(std::move(environment)), options_(options), reports_(reports) {}

ConversionRun::~ConversionRun() = default;

std::tm ConversionRun::Now() const {
  if (env_.now) return env_.now();
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::u16string ConversionRun::OutputFolderName(const std::tm& t) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "MSG_TO_PST(%s-%02d-%04d_%02d-%02d-%02d-%s)",
                kMonths[((t.tm_mon % 12) + 12) % 12], t.tm_mday, t.tm_year + 1900, hour12,
                t.tm_min, t.tm_sec, t.tm_hour < 12 ? "AM" : "PM");
  return FromAscii(text);
}

std::u16string ConversionRun::RunStartStamp(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d::%d-%d-%d", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return FromAscii(text);
}

std::u16string ConversionRun::RelativeFolderPath(const std::u16string& sourcePath) {
  std::u16string relative;
  for (const auto& component : FolderComponents(sourcePath)) {
    relative += MakeValidFileName(std::u16string_view(automation::DisplayText(component)));
    relative += kStoreSeparator;
  }
  return relative;
}

std::u16string ConversionRun::RelativeMailboxFolderPath(const std::u16string& mboxPath) {
  std::u16string relative;
  for (const auto& component : MailboxFolderComponents(mboxPath)) {
    relative += MakeValidFileName(std::u16string_view(automation::DisplayText(component)));
    relative += kStoreSeparator;
  }
  return relative;
}

bool ConversionRun::IsMailbox(const std::u16string& sourcePath) {
  // Decided by the name where it can be (.msg never reads a byte), else by the first line.
  return mime::DetectInternetMail(automation::PathBytes(sourcePath)) == mime::InternetMailKind::kMbox;
}

bool ConversionRun::IsSourceStore(const std::u16string& sourcePath) {
  const std::string path = automation::PathBytes(sourcePath);
  if (HasStoreExtension(fs::path(path))) return true;
  if (HasMsgExtension(fs::path(path))) return false;
  // A store under another name: "!BDN", then the client magic "SM".
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char head[10] = {};
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = regular ? ::pread(fd, head, sizeof head, 0) : 0;
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "!BDN", 4) == 0 && head[8] == 'S' && head[9] == 'M';
}

std::optional<std::u16string> ConversionRun::Prepare(const std::u16string& destinationText) {
  if (env_.busy->load() != 0)
    return std::u16string(u"Please wait while email converting process is in progress.");
  std::error_code ec;
  if (destinationText.empty() || !fs::exists(ToPath(destinationText), ec))
    return std::u16string(u"Please select valid destination path to save files.");
  if (options_.DateRangeSelected() && options_.Ranges().empty())
    return std::u16string(u"Please add time range to process the application.");

  destination_ = destinationText;
  if (destination_.back() != kSourceSeparator) destination_ += kSourceSeparator;
  env_.log->WriteLine(u"Output folder: " + destination_);
  env_.log->WriteLine(u"Email Conversion for selected files starts   " + RunStartStamp(Now()));
  failed_ = saved_ = notProcessed_ = failedMailboxMessages_ = mailboxesInDoubt_ = skippedByDate_ = 0;
  stopped_ = false;
  figures_ = RunFigures{};
  lastRowInDoubt_.reset();
  // Busy from here on, so Back and Close refuse before the worker has even started.
  env_.busy->store(1);
  return std::nullopt;
}

int ConversionRun::Work() {
  env_.busy->store(1);
  // This is where a platform with object apartments would enter one for the worker.
  session_ = std::make_unique<CStoreSession>();
  if (!session_->CreateDispatch(env_.progId.c_str())) {
    EndEarly(kSessionNotCreated, /*removeScratch=*/false, /*logBeforeClearingBusy=*/true);
    return 0;
  }
  if (session_->GetClientText().empty()) {
    EndEarly(kNoMailClient, false, false);
    return 0;
  }
  if (RunConversion() == 1) return 1;
  EndEarly(kStoreNotOpened, true, false);
  return 0;
}

std::optional<std::u16string> ConversionRun::CreateOutputFolder(const std::u16string& destination,
                                                                const std::tm& local,
                                                                std::u16string& created) {
  // mkdir fails on a name that exists, so a folder this call creates is this run's alone: two runs
  // in the same second, in one process or two, never share a folder or a store.
  const std::u16string first = destination + OutputFolderName(local);
  for (int n = 1; n <= kMaxFolderSuffix; ++n) {
    const std::u16string name = n == 1 ? first : first + u"_" + Widen(std::to_string(n));
    if (::mkdir(automation::PathBytes(name).c_str(), 0777) == 0) {
      created = name;
      // The folder's name on disk before the store that will be committed in it.
      if (const int err = SyncFolder(destination)) {
        ::rmdir(automation::PathBytes(name).c_str());
        return u"The output folder " + name + u" could not be made durable: " + ErrnoText(err);
      }
      return std::nullopt;
    }
    if (errno != EEXIST)
      return u"The output folder " + name + u" could not be created: " + ErrnoText(errno);
  }
  return u"The output folder " + first + u" and its numbered alternatives all exist.";
}

void ConversionRun::EndEarly(const std::u16string& text, bool removeScratch,
                             bool logBeforeClearingBusy) {
  session_.reset();
  if (removeScratch) RemoveScratchFolder();
  if (logBeforeClearingBusy) env_.log->WriteLine(text);
  env_.busy->store(0);
  if (!logBeforeClearingBusy) env_.log->WriteLine(text);
  // The fixed text first, then why, on a line of its own.
  if (!abortReason_.empty()) env_.log->WriteLine(abortReason_);
  reports_.ShowMessage(abortReason_.empty() ? text : text + u"\n" + abortReason_);
}

void ConversionRun::ReleaseSession() { session_.reset(); }

void ConversionRun::RemoveScratchFolder() {
  if (env_.removeScratchFolder) env_.removeScratchFolder();
}

int ConversionRun::RunConversion() {
  abortReason_.clear();
  savedStretches_.clear();
  storeFinished_ = false;
  // Into a store that exists: no folder of the run's own, no name to give at the end.
  const std::u16string into = options_.IntoStore();
  std::u16string outputFolder;
  if (into.empty()) {
    if (auto why = CreateOutputFolder(destination_, Now(), outputFolder)) {
      abortReason_ = *why;
      return 0;
    }
  }
  std::u16string finishedPath = into.empty() ? outputFolder + kSourceSeparator + kStoreFileName : into;
  storePath_ = into.empty() ? outputFolder + kSourceSeparator + kUnfinishedStoreFileName : into;
  intoExisting_ = !into.empty();
  const std::size_t n = options_.SourceCount();
  maxStoreBytes_ = options_.MaxStoreBytes();
  skipDuplicates_ = options_.SkipDuplicates();
  storeNumber_ = 1;
  storeMessages_ = 0;
  seen_ = DigestSet();
  duplicates_ = 0;

  if (intoExisting_ && maxStoreBytes_ != 0) {
    abortReason_ = u"A store that exists is added to, not split: a store size limit does not go with it.";
    return 0;
  }
  if (session_->IsConnected()) session_->Disconnect();
  if (maxStoreBytes_ != 0 &&
      !session_->SetStoreSeries(maxStoreBytes_, outputFolder + kSourceSeparator + kSeriesUnfinishedStoreFileName,
                                outputFolder + kSourceSeparator + kSeriesStoreFileName)) {
    abortReason_ = u"The stores could not be limited in size: " + Widen(session_->LastFailure());
    ::rmdir(automation::PathBytes(outputFolder).c_str());
    return 0;
  }
  outputFolder_ = outputFolder;
  Context context;
  if (intoExisting_) {
    context.store = session_->OpenExistingStore(storePath_);
    if (context.store.IsNull()) {
      abortReason_ = u"The store " + storePath_ + u" could not be opened: " +
                     (session_->LastFailure().empty()
                          ? std::u16string(u"the store service gave no store")
                          : WithoutLead(session_->LastFailure(), u"the store could not be opened: ")) +
                     u". Nothing was written to it.";
      return 0;
    }
  } else {
    context.store = session_->OpenNewStore(storePath_, Variant::I4(kStoreFormat),
                                           Variant::Bstr(kStoreName), context.omitted,
                                           context.omitted);
  }
  if (context.store.IsNull()) {
    abortReason_ = u"The store " + storePath_ + u" could not be created: " +
                   (session_->LastFailure().empty()
                        ? std::u16string(u"the store service gave no store")
                        : WithoutLead(session_->LastFailure(), u"the store could not be created: "));
    ::rmdir(automation::PathBytes(outputFolder).c_str());  // this run's, and empty
    return 0;
  }
  reports_.StoreOpened(storePath_, finishedPath);

  context.store.PrepareStore();
  {
    CStoreFolder root = context.store.GetRootFolder();
    if (!root.IsNull()) context.rootPath = root.GetFolderPath();
    root.ReleaseDispatch();
  }
  {
    CStoreFolder inbox = session_->GetStandardFolder(kStandardFolderInbox);
    context.defaultItems = inbox.GetItems();
    inbox.ReleaseDispatch();
  }

  reports_.EnterRunningState(n);
  std::size_t processed = 0;
  {
    // The reading thread makes the items in list order (folders, mbox messages); a pool imports
    // and filters message files and builds what each item will store, several at once; this
    // thread saves them in list order. Stop ends the list where the reading thread is: the items
    // it made before (64 at most) are finished, so the store holds a prefix of the list.
    const std::size_t threads = ReadingThreads();
    // Items in hand: enough that the other threads go on while one works on a large message (the
    // next to save), few enough that memory stays flat: 64 at most, of 64 MiB of source together.
    OrderedPool<Prepared> pool(threads, kItemsInHand, kSourceBytesInHand, [this](Prepared& p) { WorkOnPrepared(p); });
    std::thread reader([&] {
      const Handover handover = [&](Prepared& p) {
        const bool work = !p.item.IsNull();
        const std::uint64_t weight = p.sourceBytes;
        return pool.Put(std::move(p), work, weight);
      };
      for (std::size_t i = 0; i < n; ++i) {
        if (env_.busy->load() == 0) {
          stopped_ = true;
          break;
        }
        bool more = true;
        try {
          more = ReadSourceFile(i, context, handover);
        } catch (const std::exception& e) {
          // The wrappers report through LastFailure; anything else still fails only this file.
          Prepared failed;
          failed.row = i;
          try {
            failed.path = options_.SourcePath(i);
          } catch (const std::exception&) {
          }
          failed.failure = Widen(e.what());
          more = handover(failed);
        }
        if (!more) break;  // what was not taken is released unsaved: nothing of it is in the store
      }
      pool.Finish();
    });
    std::optional<std::size_t> row;
    std::size_t maker = 0;
    while (auto prepared = pool.Take(&maker)) {
      if (row != prepared->row) {
        row = prepared->row;
        reports_.SetProgress(*row);
        ++processed;
      }
      SavePrepared(*prepared);
      pool.GiveBack(std::move(*prepared), maker);
    }
    pool.Close();
    reader.join();
  }
  notProcessed_ = n - processed;

  std::int32_t storeCount = 1;
  if (maxStoreBytes_ != 0) {
    const std::int32_t last = session_->GetStoreCount();
    storeCount = last;
    finishedPath = outputFolder + kSourceSeparator + SeriesName(kSeriesStoreFileName, last);
    storePath_ = outputFolder + kSourceSeparator + SeriesName(kSeriesUnfinishedStoreFileName, last);
    std::error_code ec;
    if (!fs::exists(ToPath(storePath_), ec) && fs::exists(ToPath(finishedPath), ec)) {
      // The service finished this store and renamed it, then could not begin the next one.
      storePath_ = finishedPath;
      storeFinished_ = true;
    }
  }
  context.store.ReleaseDispatch();
  context.defaultItems.ReleaseDispatch();
  session_->Disconnect();
  const std::u16string finishedName = finishedPath.substr(finishedPath.find_last_of(kSourceSeparator) + 1);
  std::u16string problem;
  if (!session_->LastFailure().empty()) {
    problem = StoreNotFinished(session_->LastFailure());
  } else if (intoExisting_) {
    storeFinished_ = true;  // its name is its own: nothing to rename
  } else if (!RenameNoReplace(storePath_, finishedPath)) {
    if (errno == ENOENT) {
      // Deleted after its last commit: nothing the run saved is kept.
      problem = StoreNotFinished("the store file was deleted before it could be renamed " +
                                 automation::PathBytes(finishedName) + " " + automation::KeptMessagesNote(0));
    } else {
      problem = u"The store is complete, but could not be renamed " + finishedName + u": " + ErrnoText(errno) +
                u". It is " + storePath_ + u".";
    }
  } else {
    storePath_ = finishedPath;
    storeFinished_ = true;
    if (const int err = SyncFolder(outputFolder)) {
      problem = u"The store is complete and named " + finishedName + u", but its folder could not be synced (" +
                ErrnoText(err) + u"): a power loss now could lose its name.";
    }
  }
  AddToSecondSession();
  reports_.LeaveRunningState(n);
  session_->Disconnect();
  session_.reset();
  RemoveScratchFolder();
  env_.busy->store(0);

  std::error_code ec;
  figures_.storePath = storePath_;
  figures_.storeFinished = storeFinished_;
  figures_.storeExists = fs::exists(ToPath(storePath_), ec);
  figures_.listed = n;
  figures_.saved = saved_;
  figures_.failed = failed_;
  figures_.failedMailboxMessages = failedMailboxMessages_;
  figures_.skippedByDate = skippedByDate_;
  figures_.notReached = notProcessed_;
  figures_.mailboxesInDoubt = mailboxesInDoubt_;
  figures_.duplicates = duplicates_;
  figures_.storeCount = static_cast<std::size_t>(storeCount);
  figures_.stopped = stopped_;
  if (stopped_ && env_.stopCause) figures_.stoppedBy = env_.stopCause();
  figures_.storeProblem = problem;

  // The fixed line first, then the figures, in the log as in the message.
  env_.log->WriteLine(kCompleted);
  reports_.SetStatusText(kCompleted);
  std::u16string message = kCompleted;
  for (const std::u16string& line : SummaryLines(figures_)) {
    env_.log->WriteLine(line);
    message += u"\n" + line;
  }
  reports_.ShowMessage(message);
  return 1;
}

std::u16string ConversionRun::StoreNotFinished(const std::string& failure) {
  // The store holds the first `kept` messages saved and none after: every message saved after
  // them is reported as not converted, so no message is counted saved that the store does not hold.
  const std::size_t kept = std::min(automation::ParseKeptMessages(failure).value_or(0), saved_);
  const std::u16string reason = Widen(failure);
  std::uint64_t before = 0;  // messages saved before the stretch in hand
  for (const SavedStretch& stretch : savedStretches_) {
    const std::uint64_t keptHere = kept > before ? std::min<std::uint64_t>(kept - before, stretch.count) : 0;
    before += stretch.count;
    if (keptHere == stretch.count) continue;
    const std::u16string path = options_.SourcePath(stretch.row);
    if (stretch.first == 0)
      FileFailed(path, u"its message was lost: " + reason);
    else
      MessagesFailed(path, stretch.first + keptHere, stretch.first + stretch.count - 1,
                     u"the store lost them: " + reason);
  }
  saved_ = kept;
  savedStretches_.clear();
  std::error_code ec;
  if (maxStoreBytes_ != 0) {
    // A series: the stores finished before the last one keep their messages whatever became of it.
    const std::u16string last = storeFinished_ ? u". The last store finished is " + storePath_
                                : fs::exists(ToPath(storePath_), ec) ? u". It is left unfinished as " + storePath_
                                                                     : u". The store " + storePath_ + u" no longer exists";
    return u"The store was not finished: " + WithoutLead(failure, u"the store could not be finished: ") + last +
           u"; the run's stores hold " + Widen(std::to_string(kept)) + u" message(s) together.";
  }
  std::u16string where;
  if (!fs::exists(ToPath(storePath_), ec))
    where = u". The store " + storePath_ + u" no longer exists: no message is kept.";
  else if (intoExisting_)
    where = u". " + storePath_ + u" keeps what it held before the run and " + Widen(std::to_string(kept)) +
            u" of the message(s) this run added.";
  else
    where = u". It is left unfinished as " + storePath_ + u" and holds " + Widen(std::to_string(kept)) + u" message(s).";
  return u"The store was not finished: " + WithoutLead(failure, u"the store could not be finished: ") + where;
}

void ConversionRun::AddToSecondSession() {
  CStoreSession second;
  if (!second.CreateDispatch(env_.progId.c_str())) return;
  CStoreConnectionInfo info = second.GetConnectionInfo();
  const std::u16string name = info.GetConnectionName();
  info.ReleaseDispatch();
  const Variant omitted = Variant::Omitted();
  second.Connect(Variant::Bstr(name), omitted, omitted, omitted, omitted, omitted);
  CStoreList stores = second.GetStoreList();
  stores.AddStoreFile(storePath_, Variant::I4(kStoreFormat), Variant::Bstr(kStoreName));
  stores.ReleaseDispatch();
  second.Disconnect();
}

bool ConversionRun::ReadSourceFile(std::size_t row, Context& context, const Handover& handover) {
  Prepared p;
  p.row = row;
  p.path = options_.SourcePath(row);
  if (IsSourceStore(p.path)) return ReadSourceStore(row, p.path, context, handover);
  if (IsMailbox(p.path)) return ReadMailbox(row, p.path, context, handover);
  p.hierarchy = options_.SaveInFolderHierarchy();
  CStoreMessage item;
  if (!p.hierarchy) {
    item = context.defaultItems.AddItem(context.omitted);
    if (item.IsNull()) p.failure = u"no item could be created in the Inbox of the store";
  } else {
    const std::u16string relative = FindOrCreateFolderPath(p.path, context);
    const std::u16string folderPath =
        relative.empty() ? context.rootPath : context.rootPath + kStoreSeparator + relative;
    CStoreFolder folder = session_->GetFolderByPath(folderPath);
    CStoreItemList items = folder.GetItems();
    folder.ReleaseDispatch();
    item = items.AddItem(context.omitted);
    items.ReleaseDispatch();
    if (folder.IsNull() && item.IsNull())
      p.failure = u"the folder " + folderPath + u" could not be created in the store";
    else if (item.IsNull())
      p.failure = u"no item could be created in the folder " + folderPath;
  }
  if (!item.IsNull()) {
    p.item = std::move(item);
    p.toImport = true;
    struct stat st {};
    if (::stat(automation::PathBytes(p.path).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      p.sourceBytes = static_cast<std::uint64_t>(st.st_size);
  }
  return handover(p);
}

void ConversionRun::WorkOnPrepared(Prepared& p) {
  if (p.toImport) {
    try {
      p.item.ImportFile(p.path, Variant::Int(kMessageFileFormat));
      if (!p.item.LastFailure().empty()) {
        p.failure = Widen(p.item.LastFailure());
      } else {
        p.notes = p.item.GetImportNotes();
        p.keep = PassesDateFilter(p.item);
      }
    } catch (const std::exception& e) {
      // The wrappers report through LastFailure; anything else still fails only this file.
      p.failure = Widen(e.what());
    }
  } else if (p.fromStore && p.failure.empty()) {
    // A store's message is read from its source with the first call on it.
    try {
      p.notes = p.item.GetImportNotes();
      if (!p.item.LastFailure().empty())
        p.failure = Widen(p.item.LastFailure());
      else
        p.keep = PassesDateFilter(p.item);
    } catch (const std::exception& e) {
      p.failure = Widen(e.what());
    }
  }
  // A message that failed or is left out is released unsaved: nothing of it stays in the store.
  if (!p.failure.empty() || !p.keep) {
    p.item.ReleaseDispatch();
    return;
  }
  try {
    // A file or internet mail is sent or received mail; a store's message (a draft too) stays
    // what its store says it is.
    if (!p.fromStore) p.item.SetMessageFlag(true);
    p.item.PrepareSave();
  } catch (const std::exception&) {
    // Saving sets and builds what it finds unset or unbuilt, and reports what fails.
  }
  if (skipDuplicates_) {
    try {
      p.key = p.item.GetDuplicateKey();
    } catch (const std::exception&) {
      // Without a key the message is told from no other: it is saved.
    }
  }
}

namespace {
// An item of an mbox or a source store as a whole: its end, or its failure.
template <typename P>
P WholeSourceItem(typename P::Kind kind, std::size_t row, const std::u16string& path, std::u16string failure = {}) {
  P p;
  p.kind = kind;
  p.row = row;
  p.path = path;
  p.failure = std::move(failure);
  return p;
}
}  // namespace

bool ConversionRun::ReadMailbox(std::size_t row, const std::u16string& mboxPath, Context& context,
                                const Handover& handover) {
  Prepared end = WholeSourceItem<Prepared>(Prepared::Kind::kMailboxDone, row, mboxPath);
  auto fail = [&](std::u16string why) {
    Prepared p = WholeSourceItem<Prepared>(Prepared::Kind::kMailboxFailed, row, mboxPath, std::move(why));
    return handover(p);
  };
  CStoreMailbox mailbox = session_->OpenMailbox(mboxPath);
  if (mailbox.IsNull())
    return fail(session_->LastFailure().empty() ? std::u16string(u"the store service opened no mailbox")
                                                : Widen(session_->LastFailure()));
  // Every message of the mbox goes into one folder: the Inbox, or the mbox's own in the hierarchy.
  const bool hierarchy = options_.SaveInFolderHierarchy();
  CStoreItemList items;
  if (!hierarchy) {
    items = context.defaultItems;
  } else {
    const std::u16string relative = FindOrCreateFolders(MailboxFolderComponents(mboxPath), true, context);
    const std::u16string folderPath = context.rootPath + kStoreSeparator + relative;
    CStoreFolder folder = session_->GetFolderByPath(folderPath);
    items = folder.GetItems();
    if (items.IsNull()) return fail(u"the folder " + folderPath + u" could not be created in the store");
  }
  while (true) {  // Stop ends the mbox after the message in hand
    if (env_.busy->load() == 0) {
      stopped_ = true;
      break;
    }
    const bool more = mailbox.ReadNext();
    if (!mailbox.LastFailure().empty()) {
      if (!fail(Widen(mailbox.LastFailure()))) return false;
      break;
    }
    if (!more) {
      end.toTheEnd = true;
      break;
    }
    Prepared p;
    p.kind = Prepared::Kind::kMailboxMessage;
    p.row = row;
    p.path = mboxPath;
    p.hierarchy = hierarchy;
    p.index = mailbox.GetMessageIndex();
    p.doubts = mailbox.GetDoubts();
    CStoreMessage item = items.AddItem(context.omitted);
    if (item.IsNull()) {
      p.failure = u"no item could be created in the store";
    } else {
      item.ImportMailboxMessage(mboxPath, mailbox);
      if (!item.LastFailure().empty()) {
        p.failure = Widen(item.LastFailure());  // released unsaved: nothing of it stays in the store
      } else {
        p.notes = item.GetImportNotes();
        p.keep = PassesDateFilter(item);
        if (p.keep) p.item = std::move(item);
      }
    }
    if (!handover(p)) return false;
  }
  items.ReleaseDispatch();
  mailbox.ReleaseDispatch();
  return handover(end);
}

bool ConversionRun::ReadSourceStore(std::size_t row, const std::u16string& storePath, Context& context,
                                    const Handover& handover) {
  Prepared end = WholeSourceItem<Prepared>(Prepared::Kind::kMailboxDone, row, storePath);
  auto fail = [&](std::u16string why) {
    Prepared p = WholeSourceItem<Prepared>(Prepared::Kind::kMailboxFailed, row, storePath, std::move(why));
    return handover(p);
  };
  CStoreSource source = session_->OpenSourceStore(storePath);
  if (source.IsNull())
    return fail(session_->LastFailure().empty() ? std::u16string(u"the store service opened no source store")
                                                : Widen(session_->LastFailure()));
  // Flat: every message into the Inbox. In the hierarchy: the store's folder tree, names and
  // container classes, under a folder of the store's name at the end of its source folders.
  const bool hierarchy = options_.SaveInFolderHierarchy();
  CStoreItemList topItems = context.defaultItems;
  std::vector<CStoreItemList> folderItems;
  if (hierarchy) {
    const std::u16string relative = FindOrCreateFolders(MailboxFolderComponents(storePath), true, context);
    const std::u16string folderPath = context.rootPath + kStoreSeparator + relative;
    CStoreFolder top = session_->GetFolderByPath(folderPath);
    topItems = top.GetItems();
    if (topItems.IsNull()) return fail(u"the folder " + folderPath + u" could not be created in the store");
    const std::int32_t count = source.GetFolderCount();
    folderItems.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t i = 0; i < count; ++i) {
      CStoreFolder folder = FindOrCreateStoreFolders(top, source.GetFolderChain(i));
      folderItems[static_cast<std::size_t>(i)] = folder.GetItems();
      if (folderItems[static_cast<std::size_t>(i)].IsNull())
        return fail(u"a folder of the store could not be created under " + folderPath);
    }
  }
  while (true) {  // Stop ends the store after the message in hand
    if (env_.busy->load() == 0) {
      stopped_ = true;
      break;
    }
    const bool more = source.ReadNext();
    if (!source.LastFailure().empty()) {
      if (!fail(Widen(source.LastFailure()))) return false;
      break;
    }
    if (!more) {
      end.toTheEnd = true;
      break;
    }
    Prepared p;
    p.kind = Prepared::Kind::kMailboxMessage;
    p.row = row;
    p.path = storePath;
    p.hierarchy = hierarchy;
    p.fromStore = true;
    p.index = source.GetMessageIndex();
    const std::int32_t folder = hierarchy ? source.GetFolderIndex() : -1;
    const CStoreItemList& items =
        folder >= 0 && static_cast<std::size_t>(folder) < folderItems.size() ? folderItems[static_cast<std::size_t>(folder)] : topItems;
    CStoreMessage item = items.AddItem(context.omitted);
    if (item.IsNull()) {
      p.failure = u"no item could be created in the store";
    } else {
      // Taken here, read and judged by the date filter on a thread of the pool (WorkOnPrepared).
      item.ImportSourceStoreMessage(storePath, source);
      if (!item.LastFailure().empty())
        p.failure = Widen(item.LastFailure());  // released unsaved: nothing of it stays in the store
      else
        p.item = std::move(item);
    }
    if (!handover(p)) return false;
  }
  for (CStoreItemList& items : folderItems) items.ReleaseDispatch();
  topItems.ReleaseDispatch();
  source.ReleaseDispatch();
  return handover(end);
}

CStoreFolder ConversionRun::FindOrCreateStoreFolders(const CStoreFolder& parent,
                                                     const std::vector<CStoreSource::ChainFolder>& chain) {
  CStoreFolder current = parent;
  for (const CStoreSource::ChainFolder& f : chain) {
    // A folder has a name in every store Outlook opens; one read without it gets a stand-in.
    const std::u16string name = f.name.empty() ? std::u16string(u"(no name)") : f.name;
    CStoreFolderList list = current.GetSubfolders();
    CStoreFolder folder = list.FindFolder(Variant::Bstr(name));
    if (folder.IsNull())
      // A folder the source gave no class keeps none (an omitted class would make it a mail folder).
      folder = list.AddFolder(name, Variant::Bstr(f.containerClass));
    list.ReleaseDispatch();
    if (folder.IsNull()) return folder;
    current = std::move(folder);
  }
  return current;
}

void ConversionRun::SavePrepared(Prepared& p) {
  using Kind = Prepared::Kind;
  switch (p.kind) {
    case Kind::kMailboxFailed:
      FileFailed(p.path, p.failure);
      return;
    case Kind::kMailboxDone:
      reports_.MailboxDone(p.path, p.toTheEnd);
      return;
    case Kind::kFile:
    case Kind::kMailboxMessage:
      break;
  }
  const bool fromMailbox = p.kind == Kind::kMailboxMessage;
  ReportNotes(p);
  auto failed = [&](const std::u16string& why) {
    if (fromMailbox)
      MessagesFailed(p.path, p.index, p.index, why);
    else
      FileFailed(p.path, why);
  };
  if (!p.failure.empty()) {
    failed(p.failure);
    return;
  }
  if (!p.keep) {
    ++skippedByDate_;
    if (fromMailbox) reports_.MessageSkipped(p.path, p.index);
    return;
  }
  const std::u16string place = fromMailbox ? p.path + u": message " + Widen(std::to_string(p.index)) : p.path;
  if (p.key) {
    if (const auto first = seen_.Find(*p.key)) {
      // The same message was saved before in this run: left out, and said so.
      const std::u16string firstPlace = SavedPlace(*first);
      ++duplicates_;
      env_.log->WriteLine(place + u" is the same message as " + firstPlace + u": not saved again");
      reports_.MessageDuplicate(p.path, fromMailbox ? p.index : 0, firstPlace);
      p.item.ReleaseDispatch();
      return;
    }
  }
  CStoreMessage& item = p.item;
  item.SaveMessage();
  if (!item.LastFailure().empty()) {
    failed(Widen(item.LastFailure()));
    return;
  }
  std::u16string line = place + u" saving...";
  if (maxStoreBytes_ != 0) {
    const std::int32_t number = item.GetSavedStoreNumber();
    if (number != storeNumber_) {
      env_.log->WriteLine(SeriesName(kSeriesStoreFileName, storeNumber_) + u" is finished with " +
                          Widen(std::to_string(storeMessages_)) + u" message(s); the next messages go into " +
                          SeriesName(kSeriesStoreFileName, number) + u".");
      storeNumber_ = number;
      storeMessages_ = 0;
    }
    ++storeMessages_;
    const std::u16string storeName = SeriesName(kSeriesStoreFileName, number);
    if (item.GetSavedAlone())
      env_.log->WriteLine(place + u" is larger than the store size limit: " + storeName + u" holds it alone.");
    line += u" (" + storeName + u")";
    reports_.MessageStored(p.path, fromMailbox ? p.index : 0, number, outputFolder_ + kSourceSeparator + storeName);
  }
  if (p.hierarchy) reports_.SetStatusText(line);
  env_.log->WriteLine(line);
  if (p.key) seen_.Insert(*p.key, static_cast<std::uint32_t>(saved_));
  ++saved_;
  if (!fromMailbox) {
    savedStretches_.push_back({p.row, 0, 1, saved_ - 1});
    reports_.FileSaved(p.path);
    return;
  }
  SavedStretch* last = savedStretches_.empty() ? nullptr : &savedStretches_.back();
  if (last && last->first != 0 && last->row == p.row && last->first + last->count == p.index)
    ++last->count;
  else
    savedStretches_.push_back({p.row, p.index, 1, saved_ - 1});
  reports_.MessageSaved(p.path, p.index);
}

std::u16string ConversionRun::SavedPlace(std::size_t ordinal) {
  // The stretch that holds the ordinal-th message saved.
  auto it = std::upper_bound(savedStretches_.begin(), savedStretches_.end(), ordinal,
                             [](std::size_t o, const SavedStretch& s) { return o < s.before; });
  if (it == savedStretches_.begin()) return u"an earlier message";
  --it;
  const std::u16string path = options_.SourcePath(it->row);
  if (it->first == 0) return path;
  return path + u": message " + Widen(std::to_string(it->first + (ordinal - it->before)));
}

std::u16string ConversionRun::FindOrCreateFolderPath(const std::u16string& sourcePath,
                                                     Context& context) {
  return FindOrCreateFolders(FolderComponents(sourcePath), false, context);
}

std::u16string ConversionRun::FindOrCreateFolders(const std::vector<std::u16string>& components,
                                                  bool lastHoldsMail, Context& context) {
  CStoreFolderList current;
  {
    CStoreFolder root = context.store.GetRootFolder();
    current = root.GetSubfolders();
    root.ReleaseDispatch();
  }
  std::u16string relative;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::u16string name = MakeValidFileName(std::u16string_view(automation::DisplayText(components[i])));
    relative += name;
    if (relative.back() != kStoreSeparator) relative += kStoreSeparator;
    CStoreFolder folder = current.FindFolder(Variant::Bstr(name));
    // An mbox's own folder holds mail whatever its name: "Calendar" or "Notes" there is a mail
    // folder, not the kind of item Outlook would look for in a folder of that name.
    const bool holdsMail = lastHoldsMail && i + 1 == components.size();
    if (folder.IsNull()) folder = current.AddFolder(name, holdsMail ? Variant::Omitted() : FolderTypeTable(name));
    current = folder.GetSubfolders();
    folder.ReleaseDispatch();
  }
  current.ReleaseDispatch();
  return relative;
}

bool ConversionRun::PassesDateFilter(const CStoreMessage& item) {
  if (!options_.DateRangeSelected()) return true;
  const DateRangeMode mode = options_.Mode();
  if (mode == DateRangeMode::None) return false;
  bool inRanges = false; // a date that cannot be read lies in no range
  try {
    if (const auto when = OleDateToLocal(item.GetMessageDate()))
      inRanges = IsInDateRanges(options_.Ranges(), *when);
  } catch (const std::exception&) {
  }
  return mode == DateRangeMode::SaveBetween ? inRanges : !inRanges;
}

void ConversionRun::ReportNotes(const Prepared& p) {
  const bool fromMailbox = p.kind == Prepared::Kind::kMailboxMessage;
  const std::u16string place = fromMailbox ? p.path + u": message " + Widen(std::to_string(p.index)) : p.path;
  for (const std::u16string& note : p.notes) {
    env_.log->WriteLine(place + u": note: " + note);
    reports_.MessageNoted(p.path, fromMailbox ? p.index : 0, note);
  }
  if (p.doubts.empty()) return;
  if (!lastRowInDoubt_ || *lastRowInDoubt_ != p.row) {
    lastRowInDoubt_ = p.row;
    ++mailboxesInDoubt_;
  }
  for (const CStoreMailbox::Doubt& d : p.doubts) {
    env_.log->WriteLine(place + u" may hold another message: " + d.what + u" (at byte " +
                        Widen(std::to_string(d.offset)) + u")");
    reports_.MessageDoubted(p.path, p.index, d.offset, d.what);
  }
}

void ConversionRun::FileFailed(const std::u16string& sourcePath, const std::u16string& reason) {
  ++failed_;
  env_.log->WriteLine(sourcePath + u" could not be converted: " + reason);
  reports_.FileFailed(sourcePath, reason);
}

void ConversionRun::MessagesFailed(const std::u16string& mboxPath, std::uint64_t first, std::uint64_t last,
                                   const std::u16string& reason) {
  const std::uint64_t count = last - first + 1;
  failed_ += count;
  failedMailboxMessages_ += count;
  const std::u16string which = first == last ? u": message " + Widen(std::to_string(first))
                                             : u": messages " + Widen(std::to_string(first)) + u" to " +
                                                   Widen(std::to_string(last));
  env_.log->WriteLine(mboxPath + which + u" could not be converted: " + reason);
  reports_.MessagesFailed(mboxPath, first, last, reason);
}

} // namespace velmora::conversion
