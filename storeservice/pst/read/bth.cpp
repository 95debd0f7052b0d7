#include "storeservice/pst/read/bth.h"

#include <algorithm>

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::read {

std::uint64_t BthRecord::KeyValue() const {
  std::uint64_t v = 0;
  for (std::size_t i = key.size(); i-- > 0;) v = v << 8 | key[i];
  return v;
}

namespace {

bool KeyLess(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Keys are little-endian numbers: compare from the most significant byte.
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

bool KeyEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

Bth ReadBth(const Heap& heap, Hid header, ndb::Findings* strict) {
  const NodePlace& at = heap.place();
  const auto h = heap.Item(header);
  if (h.size() != 8) at.Fail("BTHHEADER", "the header item is " + std::to_string(h.size()) + " bytes, not 8");
  if (h[0] != kClientBTH) at.Fail("BTHHEADER", "bType " + HexOf(h[0]) + " is not 0xB5");
  Bth t;
  t.cbKey = h[1];
  t.cbEnt = h[2];
  t.levels = h[3];
  const Hid root = ndb::Load32(h.data() + 4);
  if (t.cbKey != 2 && t.cbKey != 4 && t.cbKey != 8 && t.cbKey != 16)
    at.Fail("BTHHEADER", "cbKey " + std::to_string(t.cbKey) + " is not 2, 4, 8 or 16");
  if (t.cbEnt == 0 || t.cbEnt > 32) at.Fail("BTHHEADER", "cbEnt " + std::to_string(t.cbEnt) + " is not in 1..32");
  if (root == 0) return t;  // an empty tree
  if (t.levels > 8) at.Fail("BTHHEADER", "bIdxLevels " + std::to_string(t.levels) + " is deeper than any heap can need");

  struct Work {
    Hid hid;
    int level;
    std::span<const std::uint8_t> parent_key;
  };
  std::vector<Work> work{{root, t.levels, {}}};
  std::size_t visited = 0;
  const std::size_t max_items = heap.AllItems().size();
  while (!work.empty()) {
    const Work w = work.back();
    work.pop_back();
    if (++visited > max_items) at.Fail("BTH", "index records reach more items than the heap holds (a cycle)");
    const auto item = heap.Item(w.hid);
    const std::size_t rec = w.level > 0 ? t.cbKey + 4u : std::size_t(t.cbKey) + t.cbEnt;
    if (item.empty() || item.size() % rec != 0)
      at.Fail("BTH", "item " + HexOf(w.hid) + " of " + std::to_string(item.size()) + " bytes is not a whole number of " +
                         std::to_string(rec) + "-byte records");
    const std::size_t n = item.size() / rec;
    if (!w.parent_key.empty() && !KeyEqual(w.parent_key, item.first(t.cbKey)))
      at.Note(strict, "BTH", "index key of item " + HexOf(w.hid) + " differs from the first key of that item");
    for (std::size_t i = 1; w.level > 0 && i < n; ++i)
      if (!KeyLess(item.subspan((i - 1) * rec, t.cbKey), item.subspan(i * rec, t.cbKey)))
        at.Note(strict, "BTH", "keys of item " + HexOf(w.hid) + " are not ascending");
    if (w.level > 0) {
      for (std::size_t i = n; i-- > 0;) {
        const Hid child = ndb::Load32(item.data() + i * rec + t.cbKey);
        work.push_back({child, w.level - 1, item.subspan(i * rec, t.cbKey)});
      }
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      BthRecord r{item.subspan(i * rec, t.cbKey), item.subspan(i * rec + t.cbKey, t.cbEnt)};
      if (!t.records.empty() && !KeyLess(t.records.back().key, r.key))
        at.Note(strict, "BTH", "leaf keys are not ascending across the leaves");
      t.records.push_back(r);
    }
  }
  return t;
}

} // namespace velmora::pst::read
