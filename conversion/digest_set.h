#pragma once
// The messages a run has saved, by their 16-byte duplicate keys, each with a 4-byte number (the
// run's count of messages saved before it), in 20 bytes a slot: for --skip-duplicates over runs of
// a million messages and more.
//
// Open addressing with linear probing in a chain of tables, each half as large again as the one
// before and filled to at most 7/8 before the next is begun: nothing is ever copied, so there is no
// peak of two tables at once. The tables together have at most 3 times the slots of the last one,
// and those before it, full to 7/8, hold close to 1.75 times its slots in keys once there are
// many: a key costs at most 40 bytes from 100,000 keys on, tending to 20 * 3 / 1.75 ≈ 34.3 wherever
// the count falls (1,000,000 keys: at most 40 MB). A lookup probes every table; the keys are
// digests, evenly spread, so each probe is short.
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
      tables_.emplace_back(tables_.empty() ? kFirstSlots : tables_.back().slot_array.size() * 3 / 2);
    Table& t = tables_.back();
    Slot* s = t.Find(key);
    s->key = key;
    s->tag = value + 1;
    ++t.count;
    ++size_;
    return true;
  }
  std::size_t size() const { return size_; }
  // The bytes of the slot arrays.
  std::size_t MemoryBytes() const {
    std::size_t n = 0;
    for (const Table& t : tables_) n += t.slot_array.size() * sizeof(Slot);
    return n;
  }

 private:
  static constexpr std::size_t kFirstSlots = 16384;
  struct Slot {
    Key key{};
    std::uint32_t tag = 0;  // the value + 1; 0: a free slot
  };
  static_assert(sizeof(Slot) == 20);
  struct Table {
    explicit Table(std::size_t n) : slot_array(n) {}
    std::vector<Slot> slot_array;
    std::size_t count = 0;
    // The slot of `key`, or the free one where it would go: the key's first 8 bytes scaled to the
    // table's size, then onwards.
    Slot* Find(const Key& key) const {
      std::uint64_t h;
      std::memcpy(&h, key.data(), sizeof h);
      const std::size_t n = slot_array.size();
      for (std::size_t i = static_cast<std::size_t>((static_cast<unsigned __int128>(h) * n) >> 64);;
           i = i + 1 == n ? 0 : i + 1) {
        const Slot& s = slot_array[i];
        if (s.tag == 0 || s.key == key) return const_cast<Slot*>(&s);
      }
    }
  };
  std::vector<Table> tables_;
  std::size_t size_ = 0;
};

}  // namespace velmora::conversion
