#pragma once
// What the native objects need of an open store, over either engine: a store being written
// (PstStore) or a finished file opened for reading (StoreReader). Every object of one store shares
// one StoreAccess; once the session lets the store go, the access is closed and every later call
// through any object of that store fails.
//
// A store being written may be called from several threads at once (the conversion reads and
// prepares the next messages while the previous one is saved): its calls are serialised inside,
// but for PrepareMessage, which runs alongside them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/messaging/message_builder.h"
#include "storeservice/pst/node_content.h"

namespace velmora::automation::native {

using pst::Nid;

class StoreAccess {
 public:
  virtual ~StoreAccess() = default;

  virtual std::u16string DisplayName() const = 0;
  virtual Nid IpmSubtree() const = 0;
  virtual Nid Inbox() const = 0;
  virtual std::u16string FolderName(Nid folder) const = 0;
  virtual Nid ParentFolder(Nid folder) const = 0;
  virtual std::optional<Nid> FindChildFolder(Nid parent, std::u16string_view name) const = 0;

  // Writing; a store opened for reading refuses with std::runtime_error.
  virtual Nid CreateFolder(Nid parent, std::u16string_view name, std::u16string_view containerClass) = 0;
  // `beforeKeep` runs once the message has been read whole, before the store takes it; what it
  // throws fails the save and leaves the store as it was.
  // `prepared`, when given, is what PrepareMessage built of this message.
  virtual void AddMessage(Nid folder, const mapi::Message& message, const std::function<void()>& beforeKeep = {},
                          std::optional<pst::messaging::BuiltMessage> prepared = std::nullopt) = 0;
  // Builds what AddMessage keeps of the message, ahead and off the store's other calls: several
  // threads may prepare messages while another adds them. Nothing when this store cannot (one
  // opened for reading, closed or failed; a message built only as it is added); then AddMessage
  // builds it, and says what fails. Throws what building the message throws.
  virtual std::optional<pst::messaging::BuiltMessage> PrepareMessage(const mapi::Message&) { return std::nullopt; }

  // Finishes the file (a store being written commits for the last time). Throws
  // std::runtime_error with the reason when the file could not be finished; a store whose writing
  // failed once fails the same way on every later call.
  virtual void Close() = 0;
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }
  // Messages of the last commit on disk, counted in the order they were added: a store that
  // failed keeps the first KeptMessages() of them and none after.
  virtual std::size_t KeptMessages() const = 0;

  // Where the last message added went: the number of the store of a series (1 for the first), and
  // whether it was larger than the series' limit and was given a store of its own.
  struct SavedWhere {
    std::int32_t storeNumber = 1;
    bool alone = false;
  };
  virtual SavedWhere LastSaved() const { return {}; }
  // The stores begun so far: 1 but for a series.
  virtual std::int32_t StoreCount() const { return 1; }

 protected:
  std::atomic<bool> closed_{false};
};

// When a store being written commits between its first and its last commit: after this many
// messages, or once this much time has passed since the last commit ended, whichever comes first.
// The time is never less than ten times what the last commit took, so a large store does not
// spend more than a tenth of its time committing. Time is what bounds the work a crash can cost;
// the count only caps it for very fast runs, since each commit waits for four fsyncs while the
// kernel would otherwise write the data out in the background.
struct CheckpointPolicy {
  std::size_t messages = 10000;
  std::chrono::milliseconds interval{5000};
};

// The default policy, or with VELMORA_CHECKPOINT_MESSAGES (a positive count) set, a checkpoint every
// that many messages: for scripts/kill_campaign.py, whose short runs would otherwise commit only
// when the store is created and at the end.
CheckpointPolicy CheckpointPolicyFromEnvironment();

// A store that is a series of stores of at most `maxBytes` each on disk (allocation pages
// included). Store n is written as unfinishedPattern and renamed finishedPattern once its final
// commit is on disk, "{n}" in the patterns' file names standing for "" in the first store's names
// and for "_n" after; the next message that would take a store past the limit goes into a new
// one, with the folders it needs (named as in the first: folder handles stay valid across the
// series), and a message whose store would outgrow the limit by itself has a store of its own.
// The last store is left as a single store is: closed under its unfinished name, for the caller.
struct StoreSeries {
  std::uint64_t maxBytes = 0;  // 0: one store, no limit
  std::string unfinishedPattern, finishedPattern;
};
inline constexpr std::uint64_t kMinimumStoreLimit = 16ull << 20;
// The pattern's "{n}" (its last, in the file name) replaced for store `number`.
std::string SeriesPath(const std::string& pattern, std::int32_t number);

// A new store at `path`, named `displayName`. Throws on failure, with the reason as the message.
std::shared_ptr<StoreAccess> CreateWritableStore(const std::string& path, const std::u16string& displayName,
                                                 CheckpointPolicy checkpoints = {}, StoreSeries series = {});
// An existing Unicode store at `path`, to add to: locked, then judged by the checker, and
// refused (nothing written) when it is an ANSI store, the checker finds an error, another program
// holds it locked, or it may not be written. Throws with the reason as the message.
std::shared_ptr<StoreAccess> OpenWritableStore(const std::string& path, CheckpointPolicy checkpoints = {});
// A finished store file, for reading. Throws on failure, with the reason as the message.
std::shared_ptr<StoreAccess> OpenStoreForReading(const std::string& path);

} // namespace velmora::automation::native
