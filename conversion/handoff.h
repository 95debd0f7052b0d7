#pragma once
// A handoff between two threads, one item at a time: Put waits until the taker has taken the item,
// so the putter is never more than one item ahead (the one it is working on). Either side can end
// it: the putter with Finish (nothing more comes), the taker with Close (nothing more is wanted;
// a Put waiting or to come returns false and keeps its item).
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::conversion {

template <typename T>
class Handoff {
 public:
  // False when the taker closed the handoff; the item then stays with the caller.
  bool Put(T& item) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    slot_.emplace(std::move(item));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !slot_ || closed_; });
    if (slot_) {  // closed before it was taken
      item = std::move(*slot_);
      slot_.reset();
      return false;
    }
    return true;
  }

  // The next item; nothing once the putter finished or the handoff was closed.
  std::optional<T> Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return slot_ || finished_ || closed_; });
    if (!slot_ || closed_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    changed_.notify_all();
    return item;
  }

  // Items the taker is done with go back to the putter's thread, which made them, to be let go
  // there: memory is then freed by the thread that allocated it (a general-purpose allocator pays
  // dearly for frees from another thread, more than the second thread gains on a small machine).
  void GiveBack(T item) {
    const std::lock_guard lock(mutex_);
    spent_.push_back(std::move(item));
  }
  std::vector<T> TakeBack() {
    const std::lock_guard lock(mutex_);
    return std::exchange(spent_, {});
  }

  void Finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  std::vector<T> spent_;
  bool finished_ = false;
  bool closed_ = false;
};

} // namespace velmora::conversion
