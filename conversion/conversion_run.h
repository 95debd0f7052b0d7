#pragma once
// One conversion: every source file becomes a message of one new store.
//
//   Prepare()  on the caller's thread: checks the destination, writes the run header to the log,
//              marks the run busy. Then Work() on a worker thread (or inline on the command line):
//   Work()     creates the session, tests the client text, RunConversion(): output folder
//              "MSG_TO_PST(<time>)", store "Resultant.pst" named "Resultant", every source file
//              through ImportSourceFile, then the store joins a second session, the page is
//              restored and "Conversion process completed." is logged and shown, with the run's
//              figures under it (Figures(), run_summary.h): the same lines in the log and the message.
//
// The busy flag is the only signal between threads: Stop clears it, the loop reads it before every
// file. A file that cannot be imported or saved is logged with its reason and the run goes on.
//
// The files go through two stages on two threads, so that reading a file and writing the one
// before it overlap: a reader thread makes each message's item and imports the message into it
// (and applies the date filter); the run's own thread takes the items in list order and saves
// them, so messages are saved, logged and reported in the order of the list, as by one thread.
// The reader is never more than one message ahead. Stop ends the reader before its next file or
// mbox message; every message whose reading had begun is finished (at most the one being saved
// and the one being read).
//
// An mbox (a file the store service reads as one: .mbox, .mbx, a From_ first line, an empty
// Thunderbird folder beside its .msf) is one file of the list whose messages the run takes one by
// one through the service's mailbox: each message is an item of its own with the date filter, the
// log line ("<mbox>: message 17 saving...") and the failure of a file, and Stop is read before every
// message. A bad message is logged with its place and the rest of the mbox goes on. With the
// folder hierarchy, the mbox is a folder of its name in the chain of its source folders, and a
// Thunderbird subfolder folder "X.sbd" is the folder "X" of the mbox X. The counts are messages:
// saved, and failed (a message, or a file that could not be converted or read to its end).
//
// What is never lost or shared:
// - The output folder is made with mkdir, which fails on a name that exists; when the time-based
//   name is taken (a run in the same second) the run takes "<name>_2", "<name>_3", ... So a run
//   never writes into a folder or a store it did not create.
// - The store is written as "Resultant (unfinished).pst" and renamed "Resultant.pst" only once
//   its final commit is on disk: a store under the first name was never finished (a crash, a kill,
//   a failed final write) and holds what its last checkpoint held.
// - When the final write fails (a full disk), the store service says how many of the saved
//   messages the file holds; every file saved after them is reported as not converted, with why.
// - When the run cannot start (no folder, no store), the fixed text is followed by the reason.
#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion/digest_set.h"
#include "conversion/run_interfaces.h"
#include "conversion/run_log.h"
#include "conversion/run_summary.h"
#include "conversion/store_wrappers.h"

namespace velmora::conversion {

class ConversionRun {
 public:
  struct Environment {
    RunLog* log = nullptr;                     // required
    std::atomic<int>* busy = nullptr;          // required: the application's busy flag
    std::function<void()> removeScratchFolder; // may be empty
    std::function<std::tm()> now;              // local time; empty: the system clock
    std::string progId = kSessionProgId;
    // Who cleared the busy flag, asked once the run has stopped: "the user", "signal SIGTERM".
    // Empty: the user.
    std::function<std::u16string()> stopCause;
  };

  ConversionRun(Environment environment, RunOptions& options, RunReports& reports);
  ~ConversionRun();

  // The checks and run header of Convert files. Returns the message to show when the run must not
  // start; otherwise the run is marked busy and Work() is to be called.
  std::optional<std::u16string> Prepare(const std::u16string& destinationText);

  // The worker: 1 when the run went through to its end, 0 on an early end.
  int Work();

  // Stop: the loop ends before the next file.
  void RequestStop() { env_.busy->store(0); }

  // Close on the page lets go of a session the run still holds.
  void ReleaseSession();

  const std::u16string& DestinationPath() const { return destination_; }
  // The store's path: ".../Resultant.pst" once finished, else the unfinished name.
  const std::u16string& StorePath() const { return storePath_; }
  bool StoreFinished() const { return storeFinished_; }
  // Messages that could not be converted, and files (an mbox that could not be read) that failed
  // as a whole.
  std::size_t FailedCount() const { return failed_; }
  // Messages the store holds.
  std::size_t SavedCount() const { return saved_; }
  // Mboxes that may hold more messages than were saved (a doubt about where a message begins).
  std::size_t MailboxesInDoubt() const { return mailboxesInDoubt_; }
  // Files of the list never looked at, because Stop ended the run first.
  std::size_t NotProcessedCount() const { return notProcessed_; }
  // Messages left out as the same as one saved before (--skip-duplicates).
  std::size_t DuplicateCount() const { return duplicates_; }
  // Messages the date filter left out.
  std::size_t SkippedByDateCount() const { return skippedByDate_; }
  // Whether Stop ended the run before the end of its list.
  bool Stopped() const { return stopped_; }
  // Everything above with the store's path and what went wrong at its end, as the final message
  // and the log say them (run_summary.h); set when the run has gone through to its end.
  const RunFigures& Figures() const { return figures_; }
  // Why the run could not start its store; empty when it did.
  const std::u16string& AbortReason() const { return abortReason_; }

  // Creates the run's output folder below `destination` (which ends with a separator): the
  // time-based name, else the first free "<name>_<n>". Returns why it could not, else sets `created`.
  static std::optional<std::u16string> CreateOutputFolder(const std::u16string& destination,
                                                          const std::tm& local, std::u16string& created);

  // "MSG_TO_PST(Dec-14-2026_03-55-19-PM)": English month names and AM/PM whatever the locale.
  static std::u16string OutputFolderName(const std::tm& local);
  // "3-1-2027::9-5-7"
  static std::u16string RunStartStamp(const std::tm& local);
  // The relative store path for a source file's folders ("home\u\mail\"), empty components skipped.
  static std::u16string RelativeFolderPath(const std::u16string& sourcePath);
  // The same for an mbox: its folders ("X.sbd" as "X"), then the folder of its name
  // ("home\u\Local Folders\Inbox\" for /home/u/Local Folders/Inbox); for a source store the
  // folder of its name without ".pst", which holds the store's folder tree.
  static std::u16string RelativeMailboxFolderPath(const std::u16string& mboxPath);
  // Whether the store service reads the source as an mbox rather than as one message.
  static bool IsMailbox(const std::u16string& sourcePath);
  // Whether the file is an Outlook store (.pst by name, or by its first bytes), read message by
  // message like an mbox.
  static bool IsSourceStore(const std::u16string& sourcePath);

 private:
  struct Context;
  int RunConversion();
  // Saved messages in the order of saving, which is the store's: a file, or a stretch of an mbox's
  // messages one after another (so an mbox costs an entry per stretch, not one per message).
  struct SavedStretch {
    std::size_t row = 0;      // of the source list: the path is read again only if it is needed
    std::uint64_t first = 0;  // the place of the stretch's first message; 0: a file
    std::uint64_t count = 1;
    std::size_t before = 0;   // messages saved before it
  };
  // What the reader hands to the saving thread: a message ready to save (or why it is not), or
  // the end of an mbox.
  struct Prepared;
  using Handover = std::function<bool(Prepared&)>;  // false: the run takes no more
  // The reader's stage for source file `row`: its message, or an mbox's messages one by one, each
  // item made, imported and filtered, handed over in order. False when the handover was refused.
  bool ReadSourceFile(std::size_t row, Context& context, const Handover& handover);
  bool ReadMailbox(std::size_t row, const std::u16string& mboxPath, Context& context, const Handover& handover);
  bool ReadSourceStore(std::size_t row, const std::u16string& storePath, Context& context, const Handover& handover);
  // The pool's stage for an item: a message file's imported and filtered, and what a kept message
  // will store built ahead of its save.
  void WorkOnPrepared(Prepared& prepared);
  // The saving stage, on the run's thread.
  void SavePrepared(Prepared& prepared);
  std::u16string FindOrCreateFolderPath(const std::u16string& sourcePath, Context& context);
  // "/mail/a.msg" or "/mail/box: message 3": the source of the ordinal-th message saved (0 first).
  std::u16string SavedPlace(std::size_t ordinal);
  // The chain of a source store's folder below `parent`, each made with its container class.
  CStoreFolder FindOrCreateStoreFolders(const CStoreFolder& parent, const std::vector<CStoreSource::ChainFolder>& chain);
  std::u16string FindOrCreateFolders(const std::vector<std::u16string>& components, bool lastHoldsMail,
                                     Context& context);
  bool PassesDateFilter(const CStoreMessage& item);
  void FileFailed(const std::u16string& sourcePath, const std::u16string& reason);
  void MessagesFailed(const std::u16string& mboxPath, std::uint64_t first, std::uint64_t last,
                      const std::u16string& reason);
  // The log lines and reports of what the import noted, and of where an mbox message may hold another.
  void ReportNotes(const Prepared& prepared);
  std::u16string StoreNotFinished(const std::string& failure);
  void EndEarly(const std::u16string& text, bool removeScratch, bool logBeforeClearingBusy);
  void AddToSecondSession();
  void RemoveScratchFolder();
  std::tm Now() const;

  Environment env_;
  RunOptions& options_;
  RunReports& reports_;
  std::unique_ptr<CStoreSession> session_; // the page's store-service handle
  std::u16string destination_;
  std::u16string storePath_;
  std::size_t failed_ = 0;
  std::size_t saved_ = 0;
  std::size_t notProcessed_ = 0;
  std::size_t failedMailboxMessages_ = 0;  // of failed_
  std::size_t skippedByDate_ = 0;
  std::atomic<bool> stopped_{false};  // set by the reading thread, read once it has ended
  RunFigures figures_;
  std::size_t mailboxesInDoubt_ = 0;       // mboxes with a place where a message may begin unsplit
  std::optional<std::size_t> lastRowInDoubt_;
  std::vector<SavedStretch> savedStretches_;
  std::u16string abortReason_;
  bool intoExisting_ = false;  // the run adds to a store that exists (RunOptions::IntoStore)
  bool storeFinished_ = false;
  std::uint64_t maxStoreBytes_ = 0;   // stores split by size; 0: one store
  bool skipDuplicates_ = false;
  std::int32_t storeNumber_ = 1;      // of the store the last message went into
  std::size_t storeMessages_ = 0;     // messages saved into it
  std::u16string outputFolder_;
  DigestSet seen_;                    // duplicate keys of the messages saved, with their ordinals
  std::size_t duplicates_ = 0;        // messages left out as the same as one saved before
};

} // namespace velmora::conversion
