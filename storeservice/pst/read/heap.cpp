#include "storeservice/pst/read/heap.h"

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::read {

std::string HexOf(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

namespace {

using ndb::Load16;
using ndb::Load32;

// [MS-PST] 2.3.1.2: the fill level a page's free bytes call for.
std::uint8_t FillLevelOf(std::size_t free) {
  static constexpr std::size_t kAtLeast[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                             512,  256,  128,  64,   32,   16,   8};
  for (std::uint8_t i = 0; i < 15; ++i)
    if (free >= kAtLeast[i]) return i;
  return 15;
}

} // namespace

Heap::Heap(const NodeContent& content, NodePlace place, ndb::Findings* strict) : place_(std::move(place)) {
  if (content.blocks.empty()) place_.Fail("HNHDR", "the node has no data, so no heap");
  if (content.blocks.size() > 0xFFFF) place_.Fail("HNHDR", "more heap pages than a HID can name");
  std::vector<std::uint8_t> levels(content.blocks.size(), 0);
  for (std::size_t i = 0; i < content.blocks.size(); ++i) {
    const Bytes& b = content.blocks[i];
    const std::string what = i == 0 ? "HNHDR" : IsBitmapPage(i) ? "HNBITMAPHDR" : "HNPAGEHDR";
    const std::size_t hdr = i == 0 ? 12 : IsBitmapPage(i) ? 66 : 2;
    if (b.size() < hdr + 4) place_.Fail(what, "heap page " + std::to_string(i) + " is too short for its header and map");
    if (i == 0) {
      if (b[2] != kHeapSig) place_.Fail(what, "bSig " + HexOf(b[2]) + " is not 0xEC");
      client_sig_ = b[3];
      user_root_ = Load32(b.data() + 4);
      for (std::size_t k = 0; k < 8 && k < content.blocks.size(); ++k) levels[k] = (b[8 + k / 2] >> (4 * (k % 2))) & 0xF;
    } else if (IsBitmapPage(i)) {
      for (std::size_t k = 0; k < 128 && i + k < content.blocks.size(); ++k) levels[i + k] = (b[2 + k / 2] >> (4 * (k % 2))) & 0xF;
    }
    const std::size_t ibHnpm = Load16(b.data());
    const std::string where = "heap page " + std::to_string(i);
    if (ibHnpm < hdr || ibHnpm + 4 > b.size())
      place_.Fail(what, where + ": ibHnpm " + std::to_string(ibHnpm) + " lies outside the page");
    if (ibHnpm % 2 != 0) place_.Note(strict, "HNPAGEMAP", where + ": the page map is not 2-byte aligned");
    const std::size_t cAlloc = Load16(b.data() + ibHnpm), cFree = Load16(b.data() + ibHnpm + 2);
    if (ibHnpm + 4 + 2 * (cAlloc + 1) > b.size())
      place_.Fail("HNPAGEMAP", where + ": cAlloc " + std::to_string(cAlloc) + " runs past the end of the page");
    if (cAlloc > 0x7FF) place_.Fail("HNPAGEMAP", where + ": cAlloc " + std::to_string(cAlloc) + " exceeds 2047 items");
    // The map need not end the page: Outlook leaves free bytes after it, and counts them free.
    const std::size_t map_end = ibHnpm + 4 + 2 * (cAlloc + 1);
    Page p;
    p.data = &b;
    for (std::size_t k = 0; k <= cAlloc; ++k) p.bounds.push_back(Load16(b.data() + ibHnpm + 4 + 2 * k));
    if (p.bounds.front() != hdr) place_.Fail("HNPAGEMAP", where + ": the first item does not start right after the page header");
    std::size_t freed = 0;
    for (std::size_t k = 1; k < p.bounds.size(); ++k) {
      if (p.bounds[k] < p.bounds[k - 1]) place_.Fail("HNPAGEMAP", where + ": rgibAlloc offsets are not ascending");
      if (p.bounds[k] == p.bounds[k - 1]) ++freed;
    }
    if (p.bounds.back() > ibHnpm) place_.Fail("HNPAGEMAP", where + ": items run into the page map");
    if (freed != cFree)
      place_.Note(strict, "HNPAGEMAP", where + ": cFree " + std::to_string(cFree) + " where " + std::to_string(freed) + " items are free");
    if (strict && b.size() <= kMaxBlockData) {
      // Free: what the block could still grow by, the bytes between the items and the map, and
      // the bytes after the map. A fill level is an allocation hint in bands of free bytes, and
      // Outlook counts its map a little differently (pages with 5 to 7 free bytes carry level 14,
      // whose band starts at 8): a level within 8 bytes of its band is taken as right.
      const std::size_t free = (kMaxBlockData - b.size()) + (ibHnpm - p.bounds.back()) + (b.size() - map_end);
      const std::uint8_t emptiest = FillLevelOf(free + 8), fullest = FillLevelOf(free >= 8 ? free - 8 : 0);
      if (levels[i] < emptiest || levels[i] > fullest)
        place_.Note(strict, what, where + ": fill level " + std::to_string(levels[i]) + " where its " +
                                      std::to_string(free) + " free bytes call for " + std::to_string(FillLevelOf(free)));
    }
    pages_.push_back(std::move(p));
  }
  if (user_root_ != 0 && !Has(user_root_)) place_.Fail("HNHDR", "hidUserRoot " + HexOf(user_root_) + " names no item");
}

bool Heap::Has(Hid hid) const {
  if (!IsHid(hid) || HidIndex(hid) == 0) return false;
  const std::size_t blk = HidBlock(hid);
  return blk < pages_.size() && HidIndex(hid) < pages_[blk].bounds.size();
}

std::span<const std::uint8_t> Heap::Item(Hid hid) const {
  if (hid == 0) return {};
  if (!Has(hid)) place_.Fail("HID", "HID " + HexOf(hid) + " names no item of the heap");
  const Page& p = pages_[HidBlock(hid)];
  const std::size_t i = HidIndex(hid);
  return std::span<const std::uint8_t>(p.data->data() + p.bounds[i - 1], p.bounds[i] - p.bounds[i - 1]);
}

std::vector<Hid> Heap::AllItems() const {
  std::vector<Hid> out;
  for (std::size_t b = 0; b < pages_.size(); ++b)
    for (std::size_t i = 1; i < pages_[b].bounds.size(); ++i)
      out.push_back(static_cast<Hid>(b << 16 | i << 5));
  return out;
}

} // namespace velmora::pst::read
