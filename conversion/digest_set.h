#pragma once
// The messages a run has saved, by their 16-byte duplicate keys, each with a 4-byte number (the
// run's count of messages saved before it), in 20 bytes a slot: for --skip-duplicates over runs of
// a million messages and more.
//
// Open addressing with linear probing in a chain of tables, each twice the size of the one before
// and filled to at most 7/8 before the next is begun: nothing is ever copied, so there is no peak
// of two tables at once, and a million keys take at most 2^21 slot_array (40 MiB only past 1,835,008
// keys). A lookup probes every table; the keys are digests, evenly spread, so each probe is short.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora::conversion {

class DigestSet {
 public:
  using Key = std::array<std::uint8_t, 16>;

  // The number kept with `key`, if the set holds it.
  std::optional<std::uint32_t> Find(const Key& key) const {
    for (const Table& t : tables_)
      if (const Slot* s = t.Find(key); s->tag != 0) return s->tag - 1;
    return std::nullopt;
  }
  // Adds `key` with `value` (below 2^32 - 1) unless the set holds it; false when it does.
  bool Insert(const Key& key, std::uint32_t value) {
    if (Find(key)) return false;
    if (tables_.empty() || tables_.back().count * 8 >= tables_.back().slot_array.size() * 7)
      tables_.emplace_back(tables_.empty() ? kFirstSlots : tables_.back().slot_array.size() * 2);
    Table& t = tables_.back();
    Slot* s = t.Find(key);
    s->key = key;
    s->tag = value + 1;
    ++t.count;
    ++size_;
    return true;
  }
  std::size_t size() const { return size_; }
  // The bytes of the slot_array.
  std::size_t MemoryBytes() const {
    std::size_t n = 0;
    for (const Table& t : tables_) n += t.slot_array.size() * sizeof(Slot);
    return n;
  }

 private:
  static constexpr std::size_t kFirstSlots = 1024;
  struct Slot {
    Key key{};
    std::uint32_t tag = 0;  // the value + 1; 0: a free slot
  };
  static_assert(sizeof(Slot) == 20);
  struct Table {
    explicit Table(std::size_t n) : slot_array(n) {}
    std::vector<Slot> slot_array;
    std::size_t count = 0;
    // The slot of `key`, or the free one where it would go.
    Slot* Find(const Key& key) const {
      std::uint64_t h;
      std::memcpy(&h, key.data(), sizeof h);
      const std::size_t mask = slot_array.size() - 1;
      for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slot_array[i];
        if (s.tag == 0 || s.key == key) return const_cast<Slot*>(&s);
      }
    }
  };
  std::vector<Table> tables_;
  std::size_t size_ = 0;
};

}  // namespace velmora::conversion
