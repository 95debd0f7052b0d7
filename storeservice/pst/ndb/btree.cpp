#include "storeservice/pst/ndb/btree.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace velmora::pst::ndb {

void EncodeBbtEntry(const BbtEntry& e, std::uint8_t* p) {
  Store64(p, e.bid);
  Store64(p + 8, e.ib);
  Store16(p + 16, e.cb);
  Store16(p + 18, e.cRef);
  Store32(p + 20, 0);
}

BbtEntry DecodeBbtEntry(const std::uint8_t* p) { return {Load64(p), Load64(p + 8), Load16(p + 16), Load16(p + 18)}; }

void EncodeNbtEntry(const NbtEntry& e, std::uint8_t* p) {
  Store64(p, e.nid);
  Store64(p + 8, e.bidData);
  Store64(p + 16, e.bidSub);
  Store32(p + 24, e.nidParent);
  Store32(p + 28, 0);
}

NbtEntry DecodeNbtEntry(const std::uint8_t* p) {
  return {static_cast<Nid>(Load64(p)), Load64(p + 8), Load64(p + 16), Load32(p + 24)};
}

bool DecodeBtPage(const std::uint8_t* page, PType type, Ib ib, BtPage& out, Findings& f) {
  const std::string what = PTypeName(type);
  out.cEnt = page[488];
  out.cEntMax = page[489];
  out.cbEnt = page[490];
  out.cLevel = page[491];
  out.entries = page;
  const std::size_t want = out.cLevel == 0 ? LeafEntrySize(type) : kBTEntrySize;
  char buf[160];
  if (out.cbEnt != want) {
    std::snprintf(buf, sizeof buf, "cbEnt %u where entries of level %u are %zu bytes", out.cbEnt, out.cLevel, want);
    f.push_back({ib + 490, what, buf});
    return false;
  }
  if (out.cEntMax != MaxEntries(want)) {
    std::snprintf(buf, sizeof buf, "cEntMax %u where %zu entries fit", out.cEntMax, MaxEntries(want));
    f.push_back({ib + 489, what, buf});
  }
  if (out.cEnt > MaxEntries(want)) {
    f.push_back({ib + 488, what, "cEnt exceeds the entries a page holds"});
    return false;
  }
  if (out.cLevel > kMaxBTreeLevel) {
    f.push_back({ib + 491, what, "cLevel is deeper than any B-tree of a .pst"});
    return false;
  }
  bool ordered = true;
  for (std::size_t i = 1; i < out.cEnt; ++i)
    if (out.Key(i) <= out.Key(i - 1)) {
      f.push_back({ib + i * out.cbEnt, what, "keys are not in strictly ascending order"});
      ordered = false;
      break;
    }
  return ordered;
}

Bref BuildBTree(PType type, const std::vector<std::uint8_t>& leaf_entries, const PagePlacement& io) {
  std::size_t cbEnt = LeafEntrySize(type);
  assert(leaf_entries.size() % cbEnt == 0);
  std::vector<std::uint8_t> level_entries = leaf_entries;
  std::uint8_t level = 0;
  for (;;) {
    const std::size_t n = level_entries.size() / cbEnt;
    const std::size_t cap = MaxEntries(cbEnt);
    const std::size_t pages = n == 0 ? 1 : (n + cap - 1) / cap;
    std::vector<std::uint8_t> parents;
    std::size_t next = 0;
    Bref last{};
    for (std::size_t pi = 0; pi < pages; ++pi) {
      // Spread entries evenly so no page but by one differs from its neighbours.
      const std::size_t take = n / pages + (pi < n % pages ? 1 : 0);
      Page page{};
      // An empty tree is one empty page; its entries' vector may hold no storage at all.
      if (take) std::memcpy(page.data(), level_entries.data() + next * cbEnt, take * cbEnt);
      page[488] = static_cast<std::uint8_t>(take);
      page[489] = static_cast<std::uint8_t>(cap);
      page[490] = static_cast<std::uint8_t>(cbEnt);
      page[491] = level;
      last = io.place();
      SealPage(page, type, last.ib, last.bid);
      io.emit(last, page);
      std::uint8_t e[kBTEntrySize];
      Store64(e, take ? Load64(level_entries.data() + next * cbEnt) : 0);
      Store64(e + 8, last.bid);
      Store64(e + 16, last.ib);
      parents.insert(parents.end(), e, e + kBTEntrySize);
      next += take;
    }
    if (pages == 1) return last;
    level_entries.swap(parents);
    cbEnt = kBTEntrySize;
    ++level;
  }
}

} // namespace velmora::pst::ndb
