#pragma once
// The density list ([MS-PST] 2.2.2.7.4), one page at 0x4200:
//
//   0 bFlags (DFL_BACKFILL_COMPLETE = 0x01)   1 cEntDList   2 wPadding   4 ulCurrentPage
//   8 rgDListPageEnt[119]: 32 bits each, dwPageNum (AMap index, low 20 bits) | dwFreeSlots << 20
//   484 rgPadding[12]   496 PAGETRAILER (ptypeDL, signed with a page BID)
//
// [MS-PST] 1.3.2.3 and 2.2.2.7.4.2: the entries are sorted by free space, most free slots first,
// and the page allocations currently come from (ulCurrentPage) is not among them. Outlook writes
// it so: its stores list every other AMap, ties in page order, and an empty list when the file has
// one AMap. We write the same: every AMap with free slots but the current one (the last, where the
// writer appends).
#include <cstdint>
#include <vector>

#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/finding.h"
#include "storeservice/pst/ndb/page.h"

namespace velmora::pst::ndb {

inline constexpr std::uint8_t kDflBackfillComplete = 0x01;
inline constexpr std::size_t kMaxDListEntries = 119;

struct DListEntry {
  std::uint32_t dwPageNum = 0;
  std::uint32_t dwFreeSlots = 0;
};

struct DList {
  std::uint8_t bFlags = kDflBackfillComplete;
  std::uint32_t ulCurrentPage = 0;
  std::vector<DListEntry> entries;
};

DList MakeDList(const AllocationBitmap& bm);
Page EncodeDList(const DList& d, Bid bid);
DList DecodeDList(const std::uint8_t* page);

// Entry count, padding, ordering and (with the bitmap read from the AMaps) the page numbers and
// the free counts.
void ValidateDList(const std::uint8_t* page, const AllocationBitmap* amaps, Findings& out);

} // namespace velmora::pst::ndb
