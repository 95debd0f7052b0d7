#pragma once
// What a conversion run reads and reports, so the same run serves the window and the command line.
// The window answers both interfaces with blocking calls onto its interface thread; the command
// line answers them directly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "conversion/date_range.h"

namespace velmora::conversion {

// Read afresh for every file.
class RunOptions {
 public:
  virtual ~RunOptions() = default;
  virtual std::size_t SourceCount() = 0;
  virtual std::u16string SourcePath(std::size_t row) = 0;
  virtual bool SaveInFolderHierarchy() = 0;
  virtual bool DateRangeSelected() = 0;
  virtual DateRangeMode Mode() = 0;
  virtual const DateRangeList& Ranges() = 0;
  // An existing store to add the messages to, instead of a new store in a folder of the run's
  // own; empty: a new store.
  virtual std::u16string IntoStore() { return {}; }
  // Stores of at most this many bytes on disk each: Resultant.pst, Resultant_2.pst, ...; 0: one
  // store, however large. At least 16 MiB otherwise.
  virtual std::uint64_t MaxStoreBytes() { return 0; }
  // Each message saved once: one met again (the same duplicate key) is left out and reported.
  virtual bool SkipDuplicates() { return false; }
};

class RunReports {
 public:
  virtual ~RunReports() = default;
  // The page's running state: progress bar and Stop shown, range 0..fileCount, options disabled.
  virtual void EnterRunningState(std::size_t fileCount) = 0;
  virtual void SetProgress(std::size_t position) = 0;
  // The page's idle state again: progress at fileCount, bar and Stop hidden, options enabled.
  virtual void LeaveRunningState(std::size_t fileCount) = 0;
  virtual void SetStatusText(const std::u16string& text) = 0;
  // A message over the page (information icon, OK).
  virtual void ShowMessage(const std::u16string& text) = 0;
  // The store is being written under `unfinishedPath`; it becomes `finishedPath` when the run ends
  // with its final write on disk.
  virtual void StoreOpened(const std::u16string& /*unfinishedPath*/, const std::u16string& /*finishedPath*/) {}
  // Per-file outcomes, for callers that show them as they come (the log has them already).
  virtual void FileSaved(const std::u16string& /*path*/) {}
  virtual void FileFailed(const std::u16string& /*path*/, const std::u16string& /*reason*/) {}
  // The messages of an mbox, each named by the mbox's path and its place in the file (1 for the
  // first). The mbox is the file of SetProgress; it fails as a file (FileFailed) when it cannot be
  // opened, is no mbox, or cannot be read to its end.
  virtual void MessageSaved(const std::u16string& /*mbox*/, std::uint64_t /*index*/) {}
  virtual void MessageSkipped(const std::u16string& /*mbox*/, std::uint64_t /*index*/) {}  // date filter
  // Messages first..last could not be converted: one message, or those of a stretch the store
  // lost at a failed final write.
  virtual void MessagesFailed(const std::u16string& /*mbox*/, std::uint64_t /*first*/, std::uint64_t /*last*/,
                              const std::u16string& /*reason*/) {}
  // What the import noted about a message (`index` 0 for a message file; else its place in the mbox).
  virtual void MessageNoted(const std::u16string& /*path*/, std::uint64_t /*index*/, const std::u16string& /*note*/) {}
  // Message `index` of the mbox may hold another message: a line at byte `offset` looks like the
  // start of one and was not taken for it, or the message was cut short inside a MIME part.
  virtual void MessageDoubted(const std::u16string& /*mbox*/, std::uint64_t /*index*/, std::uint64_t /*offset*/,
                              const std::u16string& /*what*/) {}
  // The run is done with the mbox: `readToTheEnd` unless Stop or a read failure ended it early.
  virtual void MailboxDone(const std::u16string& /*mbox*/, bool /*readToTheEnd*/) {}
  // With stores split by size: the message just saved (index 0 for a message file) is in store
  // `number` (1 for the first), which is `storePath` once the run has finished it.
  virtual void MessageStored(const std::u16string& /*path*/, std::uint64_t /*index*/, std::int32_t /*number*/,
                             const std::u16string& /*storePath*/) {}
  // With --skip-duplicates: the message (index 0 for a message file) was not saved, as it is the
  // same as `firstPlace` ("/mail/a.msg", "/mail/box: message 3"), saved before in this run.
  virtual void MessageDuplicate(const std::u16string& /*path*/, std::uint64_t /*index*/,
                                const std::u16string& /*firstPlace*/) {}
};

} // namespace velmora::conversion
