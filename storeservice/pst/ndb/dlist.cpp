#include "storeservice/pst/ndb/dlist.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace velmora::pst::ndb {

DList MakeDList(const AllocationBitmap& bm) {
  DList d;
  d.ulCurrentPage = bm.intervals() == 0 ? 0 : static_cast<std::uint32_t>(bm.intervals() - 1);
  for (std::uint64_t k = 0; k < bm.intervals(); ++k) {
    const std::uint64_t free = bm.FreeSlots(k);
    if (free != 0 && k != d.ulCurrentPage) d.entries.push_back({static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(free)});
  }
  std::stable_sort(d.entries.begin(), d.entries.end(),
                   [](const DListEntry& a, const DListEntry& b) { return a.dwFreeSlots > b.dwFreeSlots; });
  if (d.entries.size() > kMaxDListEntries) d.entries.resize(kMaxDListEntries);
  return d;
}

Page EncodeDList(const DList& d, Bid bid) {
  assert(d.entries.size() <= kMaxDListEntries);
  Page p{};
  p[0] = d.bFlags;
  p[1] = static_cast<std::uint8_t>(d.entries.size());
  Store32(p.data() + 4, d.ulCurrentPage);
  for (std::size_t i = 0; i < d.entries.size(); ++i)
    Store32(p.data() + 8 + 4 * i, (d.entries[i].dwPageNum & 0xFFFFF) | (d.entries[i].dwFreeSlots << 20));
  SealPage(p, PType::kDL, kDListOffset, bid);
  return p;
}

DList DecodeDList(const std::uint8_t* p) {
  DList d;
  d.bFlags = p[0];
  d.ulCurrentPage = Load32(p + 4);
  const std::size_t n = std::min<std::size_t>(p[1], kMaxDListEntries);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = Load32(p + 8 + 4 * i);
    d.entries.push_back({v & 0xFFFFF, v >> 20});
  }
  return d;
}

void ValidateDList(const std::uint8_t* p, const AllocationBitmap* amaps, Findings& out) {
  const std::string what = "DList page";
  ValidatePage(p, PType::kDL, kDListOffset, 0, out);
  if (p[0] & ~kDflBackfillComplete) out.push_back({kDListOffset, what, "bFlags has undefined bits"});
  if (p[1] > kMaxDListEntries) out.push_back({kDListOffset + 1, what, "cEntDList exceeds the 119 entries a page holds"});
  if (Load16(p + 2) != 0) out.push_back({kDListOffset + 2, what, "wPadding must be zero"});
  const DList d = DecodeDList(p);
  for (std::size_t i = 0; i < d.entries.size(); ++i) {
    const Ib at = kDListOffset + 8 + 4 * i;
    const DListEntry& e = d.entries[i];
    if (amaps && e.dwPageNum >= amaps->intervals()) {
      out.push_back({at, what, "dwPageNum " + std::to_string(e.dwPageNum) + " names no AMap of the file"});
      continue;
    }
    if (amaps && e.dwFreeSlots != amaps->FreeSlots(e.dwPageNum))
      out.push_back({at, what, "dwFreeSlots " + std::to_string(e.dwFreeSlots) + " differs from the " +
                                   std::to_string(amaps->FreeSlots(e.dwPageNum)) + " free slots of AMap " +
                                   std::to_string(e.dwPageNum)});
    if (i > 0 && e.dwFreeSlots > d.entries[i - 1].dwFreeSlots)
      out.push_back({at, what, "entries are not in descending order of dwFreeSlots (most free space first)"});
  }
  if (amaps && d.ulCurrentPage >= amaps->intervals())
    out.push_back({kDListOffset + 4, what, "ulCurrentPage " + std::to_string(d.ulCurrentPage) + " names no AMap of the file"});
  for (std::size_t i = 484; i < kPageContent; ++i)
    if (p[i] != 0) {
      out.push_back({kDListOffset + i, what, "rgPadding must be zero"});
      break;
    }
}

} // namespace velmora::pst::ndb
