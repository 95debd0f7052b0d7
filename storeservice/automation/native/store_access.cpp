#include "storeservice/automation/native/store_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "storeservice/automation/native/text.h"
#include "storeservice/pst/check/ndb_checker.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/ndb/pst_file_writer.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::automation::native {

namespace {

using Clock = std::chrono::steady_clock;

// For the kill campaign (scripts/kill_campaign.py): when VELMORA_COMMIT_TRACE names a file, each
// commit that is on disk appends "committed <messages>" to it, so that a run killed at any moment
// can be held against its last checkpoint. A process kill keeps what was written, so one write()
// a line is enough.
class CommitTrace {
 public:
  CommitTrace() {
    if (const char* path = std::getenv("VELMORA_COMMIT_TRACE"); path != nullptr && *path != '\0')
      fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~CommitTrace() {
    if (fd_ >= 0) ::close(fd_);
  }
  CommitTrace(const CommitTrace&) = delete;
  CommitTrace& operator=(const CommitTrace&) = delete;
  void Committed(std::size_t messages) const {
    if (fd_ < 0) return;
    const std::string line = "committed " + std::to_string(messages) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd_, line.data(), line.size());
  }

 private:
  int fd_ = -1;
};

// The messages in the folders of the store file at `path`, as a reader finds them.
std::size_t MessagesInFile(const std::string& path) {
  const auto reader = pst::StoreReader::Open(path);
  std::size_t messages = 0;
  std::vector<Nid> pending{reader->RootFolder()};
  std::set<Nid> seen;
  while (!pending.empty()) {
    const Nid folder = pending.back();
    pending.pop_back();
    if (!seen.insert(folder).second) continue;
    messages += reader->Messages(folder).size();
    for (Nid child : reader->ChildFolders(folder)) pending.push_back(child);
  }
  return messages;
}

// A store being written. A write that fails (a full disk, an I/O error) ends its writing for good:
// what the file holds on disk is its last commit, and every later save and the final Close fail
// with the first reason, so no message can be reported saved after the store stopped taking them.
// When the failure leaves it unknown which commit the file holds (a sync that failed after the
// final header was written), the file is read back and what it holds is what is kept; a file
// someone deleted keeps nothing.
class WritableStore final : public StoreAccess {
 public:
  // `before`: the messages the file held when it was opened (a store that existed), which a
  // count read back leaves out.
  WritableStore(std::string path, std::unique_ptr<pst::PstStore> store, CheckpointPolicy policy, std::size_t before = 0)
      : path_(std::move(path)), store_(std::move(store)), policy_(policy), before_(before), lastCommitEnd_(Clock::now()) {}
  ~WritableStore() override {
    try {
      Close();
    } catch (...) {
      // The file keeps its last checkpoint.
    }
  }

  std::u16string DisplayName() const override {
    const std::lock_guard lock(mutex_);
    return store_->DisplayName();
  }
  Nid IpmSubtree() const override {
    const std::lock_guard lock(mutex_);
    return store_->IpmSubtree();
  }
  Nid Inbox() const override {
    const std::lock_guard lock(mutex_);
    return store_->Inbox();
  }
  std::u16string FolderName(Nid folder) const override {
    const std::lock_guard lock(mutex_);
    return store_->FolderName(folder);
  }
  Nid ParentFolder(Nid folder) const override {
    const std::lock_guard lock(mutex_);
    return store_->ParentFolder(folder);
  }
  std::optional<Nid> FindChildFolder(Nid parent, std::u16string_view name) const override {
    const std::lock_guard lock(mutex_);
    return store_->FindChildFolder(parent, name);
  }
  Nid CreateFolder(Nid parent, std::u16string_view name, std::u16string_view containerClass) override {
    const std::lock_guard lock(mutex_);
    ThrowIfFailed();
    return store_->CreateFolder(parent, name, containerClass);
  }
  void AddMessage(Nid folder, const mapi::Message& message, const std::function<void()>& beforeKeep,
                  std::optional<pst::messaging::BuiltMessage> prepared) override {
    const std::lock_guard lock(mutex_);
    ThrowIfFailed();
    try {
      if (prepared)
        store_->AddPrepared(folder, std::move(*prepared), beforeKeep);
      else
        store_->AddMessage(folder, message, beforeKeep);
    } catch (const std::system_error& e) {
      Failed(e);
      ThrowIfFailed();
    }
    ++added_;
    // The store has taken the message; whether the file keeps it is the checkpoint's outcome,
    // which a failure records for every later call and for the final count (KeptMessages).
    if (++sinceCheckpoint_ >= policy_.messages || CheckpointIsDue()) Commit();
  }
  std::optional<pst::messaging::BuiltMessage> PrepareMessage(const mapi::Message& message) override {
    const std::shared_lock alive(lifetime_);
    if (!preparing_) return std::nullopt;
    return store_->PrepareMessage(message);
  }
  void Close() override {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      ThrowIfFailed();
      return;
    }
    closed_ = true;
    ThrowIfFailed();
    StopPreparing();
    try {
      store_->Close();
      kept_ = added_;
      trace_.Committed(kept_);
    } catch (const std::exception& e) {
      Failed(e);
      ThrowIfFailed();
    }
  }
  std::size_t KeptMessages() const override {
    const std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  bool CheckpointIsDue() const {
    const auto wait = std::max<Clock::duration>(policy_.interval, 10 * lastCommitTook_);
    return Clock::now() - lastCommitEnd_ >= wait;
  }
  void Commit() {
    const auto start = Clock::now();
    try {
      store_->Commit();
    } catch (const std::exception& e) {
      Failed(e);
      return;
    }
    kept_ = added_;
    trace_.Committed(kept_);
    sinceCheckpoint_ = 0;
    lastCommitEnd_ = Clock::now();
    lastCommitTook_ = lastCommitEnd_ - start;
  }
  void Failed(const std::exception& e) {
    if (!failure_.empty()) return;
    failure_ = e.what();
    const bool inDoubt = store_->CommitInDoubt();
    // Nothing more is written: the engine must not try a commit of its own when it is let go.
    StopPreparing();
    store_->Abandon();
    if (dynamic_cast<const pst::ndb::FileUnlinked*>(&e) != nullptr) {
      kept_ = 0;
    } else if (inDoubt) {
      try {
        const std::size_t held = MessagesInFile(path_);
        kept_ = std::min(held - std::min(held, before_), added_);
        failure_ += "; whether its last commit reached the disk is unknown: read back, the file holds " +
                    std::to_string(kept_) + " message(s)";
      } catch (const std::exception& readBack) {
        kept_ = 0;
        failure_ += std::string("; whether its last commit reached the disk is unknown, and the file could not be "
                                "read back: ") + readBack.what();
      }
    }
  }
  // Waits for the messages being prepared; none is prepared after this.
  void StopPreparing() {
    const std::unique_lock wait(lifetime_);
    preparing_ = false;
  }
  void ThrowIfFailed() const {
    if (!failure_.empty()) throw std::runtime_error("the store could not be written: " + failure_);
  }

  mutable std::mutex mutex_;  // one call at a time into the engine, PrepareMessage aside
  std::shared_mutex lifetime_;  // held shared while a message is prepared, alone to stop that
  bool preparing_ = true;       // under lifetime_
  std::string path_;
  std::unique_ptr<pst::PstStore> store_;
  CheckpointPolicy policy_;
  std::size_t before_ = 0;
  std::size_t sinceCheckpoint_ = 0;
  std::size_t added_ = 0;
  std::size_t kept_ = 0;
  Clock::time_point lastCommitEnd_;
  Clock::duration lastCommitTook_{};
  std::string failure_;
  CommitTrace trace_;
};

class ReadOnlyStore final : public StoreAccess {
 public:
  explicit ReadOnlyStore(std::unique_ptr<pst::StoreReader> reader) : reader_(std::move(reader)) {}

  std::u16string DisplayName() const override { return reader_->DisplayName(); }
  Nid IpmSubtree() const override { return reader_->IpmSubtree(); }
  Nid Inbox() const override {
    const auto inbox = FindChildFolder(IpmSubtree(), u"Inbox");
    if (!inbox) throw std::runtime_error("the store has no Inbox");
    return *inbox;
  }
  std::u16string FolderName(Nid folder) const override { return reader_->Folder(folder).name; }
  Nid ParentFolder(Nid folder) const override {
    // The reader knows children, not parents: look for the folder below the top.
    const auto parent = FindParent(IpmSubtree(), folder, 0);
    if (!parent) throw std::runtime_error("the folder is not below the top of the store");
    return *parent;
  }
  std::optional<Nid> FindChildFolder(Nid parent, std::u16string_view name) const override {
    for (Nid child : reader_->ChildFolders(parent))
      if (EqualNoCase(reader_->Folder(child).name, name)) return child;
    return std::nullopt;
  }
  Nid CreateFolder(Nid, std::u16string_view, std::u16string_view) override { ReadOnly(); }
  void AddMessage(Nid, const mapi::Message&, const std::function<void()>&,
                  std::optional<pst::messaging::BuiltMessage>) override {
    ReadOnly();
  }
  void Close() override { closed_ = true; }
  std::size_t KeptMessages() const override { return 0; }

 private:
  [[noreturn]] static void ReadOnly() { throw std::runtime_error("the store is open for reading only"); }
  std::optional<Nid> FindParent(Nid from, Nid folder, int depth) const {
    if (depth > 1000) return std::nullopt;
    for (Nid child : reader_->ChildFolders(from)) {
      if (child == folder) return from;
      if (const auto p = FindParent(child, folder, depth + 1)) return p;
    }
    return std::nullopt;
  }
  std::unique_ptr<pst::StoreReader> reader_;
};

} // namespace

CheckpointPolicy CheckpointPolicyFromEnvironment() {
  CheckpointPolicy policy;
  if (const char* text = std::getenv("VELMORA_CHECKPOINT_MESSAGES"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end != nullptr && *end == '\0' && n > 0) policy.messages = static_cast<std::size_t>(n);
  }
  return policy;
}

std::shared_ptr<StoreAccess> CreateWritableStore(const std::string& path, const std::u16string& displayName,
                                                 CheckpointPolicy checkpoints) {
  return std::make_shared<WritableStore>(path, pst::PstStore::Create(path, displayName), checkpoints);
}

std::shared_ptr<StoreAccess> OpenWritableStore(const std::string& path, CheckpointPolicy checkpoints) {
  std::size_t before = 0;
  // Judged once it is locked, so that what was checked is what is changed.
  auto store = pst::PstStore::Open(path, [&] {
    if (pst::check::IsAnsiStore(path))
      throw std::runtime_error("it is an ANSI store (Outlook 97-2002): only Unicode stores can take new messages");
    const auto findings = pst::check::CheckStore(path);
    for (const auto& f : findings)
      if (f.severity == pst::ndb::Severity::kError)
        throw std::runtime_error("the checker finds it damaged (" + pst::check::FormatFinding(f) +
                                 "); msg2pst check lists every error, and a store that does not check is not changed");
    before = MessagesInFile(path);
  });
  return std::make_shared<WritableStore>(path, std::move(store), checkpoints, before);
}

std::shared_ptr<StoreAccess> OpenStoreForReading(const std::string& path) {
  return std::make_shared<ReadOnlyStore>(pst::StoreReader::Open(path));
}

} // namespace velmora::automation::native
