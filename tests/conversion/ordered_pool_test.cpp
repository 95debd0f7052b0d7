// The pool that works on items on several threads and hands them on in order: order, the window,
// items that need no work, ending from either side, and items let go by the thread that filled them.
#include "conversion/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace velmora::conversion {
namespace {

struct Item {
  int index = -1;
  int worked = 0;
  bool needsWork = true;
};

TEST(OrderedPoolTest, ItemsComeOutInOrderEachWorkedOnceAndNeverMoreInHandThanTheWindow) {
  constexpr int kItems = 2000;
  constexpr std::size_t kWindow = 6;
  std::atomic<int> workCalls{0};
  std::atomic<int> put{0};
  OrderedPool<Item> pool(4, kWindow, UINT64_MAX, [&](Item& item) {
    ++workCalls;
    ++item.worked;
    // Uneven work, so that later items are often done before earlier ones.
    thread_local std::minstd_rand rng(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
  });
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      Item item{i, 0, i % 5 != 0};  // every fifth passes without work
      ASSERT_TRUE(pool.Put(item, item.needsWork));
      ++put;
    }
    pool.Finish();
  });
  int expected = 0;
  while (auto item = pool.Take()) {
    EXPECT_LE(put.load() - (expected + 1), static_cast<int>(kWindow));
    ASSERT_EQ(item->index, expected);
    EXPECT_EQ(item->worked, item->needsWork ? 1 : 0);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(expected, kItems);
  EXPECT_EQ(workCalls.load(), kItems - kItems / 5);
}

// Heavy items (large files) hold the producer by their weight as well as by their number; one
// heavier than the limit alone still passes, once nothing else is in hand.
TEST(OrderedPoolTest, TheWeightInHandStaysWithinItsLimit) {
  OrderedPool<Item> pool(2, 50, 100, [](Item&) {});
  const std::uint64_t weights[] = {30, 30, 30, 30, 150, 10};
  std::atomic<int> put{0};
  std::thread producer([&] {
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(pool.Put(Item{i}, true, weights[i]));
      ++put;
    }
    pool.Finish();
  });
  auto settle = [&](int n) {  // waits (5 s at most) until n items are in
    for (int i = 0; i < 500 && put.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // and a moment for one too many
    return put.load();
  };
  EXPECT_EQ(settle(3), 3);  // 90 in hand: a fourth 30 would pass the limit
  EXPECT_EQ(pool.Take()->index, 0);
  EXPECT_EQ(settle(4), 4);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(pool.Take()->index, i);
  EXPECT_EQ(settle(5), 5);  // 150 alone; the 10 after it waits
  EXPECT_EQ(pool.Take()->index, 4);
  EXPECT_EQ(settle(6), 6);
  EXPECT_EQ(pool.Take()->index, 5);
  EXPECT_FALSE(pool.Take().has_value());
  producer.join();
}

TEST(OrderedPoolTest, ClosingByTheTakerReleasesAWaitingProducerAndLetsItemsGo) {
  std::atomic<bool> refused{false};
  {
    OrderedPool<Item> pool(2, 3, UINT64_MAX, [](Item& item) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++item.worked;
    });
    std::thread producer([&] {
      for (int i = 0; i < 1000; ++i)
        if (!pool.Put(Item{i}, true)) {
          refused = true;
          break;
        }
      pool.Finish();
    });
    ASSERT_TRUE(pool.Take().has_value());
    pool.Close();  // the producer is waiting for room, or soon will be
    EXPECT_FALSE(pool.Take().has_value());
    producer.join();
  }  // the pool's threads end with it, items in hand or not
  EXPECT_TRUE(refused);
}

// What a worker filled goes back to that worker to be let go; what needed no work, to the producer.
TEST(OrderedPoolTest, ItemsGivenBackAreLetGoByTheThreadThatFilledThem) {
  struct Record {
    std::mutex mutex;
    int letGo = 0, elsewhere = 0;
  } record;
  struct Filled {
    Record* record = nullptr;
    std::thread::id filledBy;
    Filled() = default;
    Filled(Record* r, std::thread::id by) : record(r), filledBy(by) {}
    Filled(Filled&& o) noexcept : record(std::exchange(o.record, nullptr)), filledBy(o.filledBy) {}
    Filled& operator=(Filled&& o) noexcept {
      record = std::exchange(o.record, nullptr);
      filledBy = o.filledBy;
      return *this;
    }
    ~Filled() {
      if (!record) return;
      const std::lock_guard lock(record->mutex);
      ++record->letGo;
      if (std::this_thread::get_id() != filledBy) ++record->elsewhere;
    }
  };
  int given = 0;
  {
    OrderedPool<Filled> pool(3, 8, UINT64_MAX, [](Filled& f) { f.filledBy = std::this_thread::get_id(); });
    std::thread producer([&] {
      for (int i = 0; i < 500; ++i) pool.Put(Filled(&record, std::this_thread::get_id()), i % 4 != 0);
      pool.Finish();
    });
    std::size_t maker = 0;
    while (auto f = pool.Take(&maker)) {
      pool.GiveBack(std::move(*f), maker);
      ++given;
    }
    producer.join();
    // Each thread lets its items go before it fills the next; the last ones go with the pool.
    const std::lock_guard lock(record.mutex);
    EXPECT_GT(record.letGo, 0);
    EXPECT_EQ(record.elsewhere, 0);
  }
  EXPECT_EQ(given, 500);
  EXPECT_EQ(record.letGo, 500);
}

} // namespace
} // namespace velmora::conversion
