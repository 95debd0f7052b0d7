#pragma once
// Items worked on by several threads at once and handed on in the order they came.
//
// One producer Puts items in order; each item that asks for it is worked on by one of the pool's
// threads (the earliest waiting first), the others pass as they are; one taker Takes them in the
// order they were put, each once it has been worked on. At most `window` items, and items of at
// most `weight` together (the producer weighs each, say by its bytes; an item heavier than that
// alone is let in when nothing else is in hand), are in hand at a time (put and not yet taken), so
// a slow taker holds the producer and memory stays flat.
//
// Either side can end it: the producer with Finish (nothing more comes; the taker still gets
// everything put), the taker with Close (nothing more is wanted: a Put waiting or to come returns
// false; the items in hand are let go, unworked, with the pool).
//
// Items the taker is done with go back with GiveBack to the thread that filled them (the worker
// that worked on one, else the producer), to be let go there: memory is then freed by the thread
// that allocated it, which a general-purpose allocator does far more cheaply than a free from
// another thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::conversion {

template <typename T>
class OrderedPool {
 public:
  // `work` runs on the pool's threads and must not throw; it may run on several items at once.
  OrderedPool(std::size_t threads, std::size_t window, std::uint64_t weight, std::function<void(T&)> work)
      : work_(std::move(work)),
        window_(window < 1 ? 1 : window),
        weight_(weight),
        spent_((threads < 1 ? 1 : threads) + 1) {
    const std::size_t n = threads < 1 ? 1 : threads;
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this, i] { WorkerLoop(i); });
  }
  ~OrderedPool() {
    Close();
    for (std::thread& t : workers_) t.join();
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waits for room in the window. False when the taker closed the pool; the item is then let go.
  bool Put(T item, bool needsWork, std::uint64_t weight = 0) {
    LetGo(Producer());
    std::unique_lock lock(mutex_);
    ++producerWaiting_;
    room_.wait(lock, [&] {
      return closed_ || slots_.empty() || (slots_.size() < window_ && weightInHand_ + weight <= weight_);
    });
    --producerWaiting_;
    if (closed_) return false;
    Slot& slot = slots_.emplace_back();
    slot.item.emplace(std::move(item));
    slot.maker = Producer();
    slot.weight = weight;
    weightInHand_ += weight;
    if (needsWork) {
      slot.state = Slot::State::kWaiting;
      ++waiting_;
      if (idleWorkers_ > 0) work_available_.notify_one();
    } else {
      slot.state = Slot::State::kDone;
      if (slots_.size() == 1 && takerWaiting_) ready_.notify_one();
    }
    return true;
  }

  // The next item in order, once worked on; nothing once the producer finished and every item was
  // taken, or once the pool was closed.
  std::optional<T> Take(std::size_t* maker = nullptr) {
    std::unique_lock lock(mutex_);
    takerWaiting_ = true;
    ready_.wait(lock, [this] {
      return closed_ || (!slots_.empty() && slots_.front().state == Slot::State::kDone) ||
             (finished_ && slots_.empty());
    });
    takerWaiting_ = false;
    if (closed_ || slots_.empty()) return std::nullopt;
    std::optional<T> item = std::move(slots_.front().item);
    if (maker) *maker = slots_.front().maker;
    weightInHand_ -= slots_.front().weight;
    slots_.pop_front();
    if (producerWaiting_) room_.notify_one();
    return item;
  }

  // Hands a taken item back to the thread that filled it (`maker` as Take gave it).
  void GiveBack(T item, std::size_t maker) {
    const std::lock_guard lock(mutex_);
    spent_[maker < spent_.size() ? maker : Producer()].push_back(std::move(item));
  }

  void Finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    ready_.notify_all();
  }

  void Close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    room_.notify_all();
    ready_.notify_all();
    work_available_.notify_all();
  }

 private:
  struct Slot {
    enum class State { kWaiting, kWorking, kDone };
    std::optional<T> item;
    State state = State::kDone;
    std::size_t maker = 0;
    std::uint64_t weight = 0;
  };

  std::size_t Producer() const { return spent_.size() - 1; }

  void LetGo(std::size_t who) {
    std::vector<T> spent;
    {
      const std::lock_guard lock(mutex_);
      spent.swap(spent_[who]);
    }
  }

  void WorkerLoop(std::size_t me) {
    while (true) {
      LetGo(me);
      std::unique_lock lock(mutex_);
      ++idleWorkers_;
      work_available_.wait(lock, [this] { return closed_ || waiting_ > 0; });
      --idleWorkers_;
      if (closed_) return;
      // The earliest waiting item: the taker needs it first. Slots live in a deque, so one in
      // hand keeps its place while others are put and taken.
      Slot* slot = nullptr;
      for (Slot& s : slots_)
        if (s.state == Slot::State::kWaiting) {
          slot = &s;
          break;
        }
      slot->state = Slot::State::kWorking;
      slot->maker = me;
      --waiting_;
      lock.unlock();
      work_(*slot->item);
      lock.lock();
      slot->state = Slot::State::kDone;
      if (takerWaiting_ && slot == &slots_.front()) ready_.notify_one();
    }
  }

  const std::function<void(T&)> work_;
  const std::size_t window_;
  const std::uint64_t weight_;
  std::mutex mutex_;
  std::condition_variable room_;            // the producer waits for room in the window
  std::condition_variable ready_;           // the taker waits for the first item to be done
  std::condition_variable work_available_;  // workers wait for an item to work on
  std::deque<Slot> slots_;                  // in hand, in the order put
  std::uint64_t weightInHand_ = 0;
  std::size_t waiting_ = 0;
  std::size_t idleWorkers_ = 0;
  std::size_t producerWaiting_ = 0;
  bool takerWaiting_ = false;
  bool finished_ = false;
  bool closed_ = false;
  std::vector<std::vector<T>> spent_;  // per worker, and the producer's last
  std::vector<std::thread> workers_;
};

} // namespace velmora::conversion
