#include "storeservice/pst/ndb/amap.h"

#include <cassert>
#include <cstring>

namespace velmora::pst::ndb {

std::vector<MapPage> MapPagesOf(std::uint64_t k) {
  std::vector<MapPage> v;
  Ib ib = AMapOffset(k);
  v.push_back({PType::kAMap, ib});
  if (HasPMap(k)) v.push_back({PType::kPMap, ib += kPageSize});
  if (HasFMap(k)) v.push_back({PType::kFMap, ib += kPageSize});
  if (HasFPMap(k)) v.push_back({PType::kFPMap, ib += kPageSize});
  return v;
}

Ib FirstDataOffset(std::uint64_t k) { return MapPagesOf(k).back().ib + kPageSize; }

void AllocationBitmap::Resize(std::uint64_t intervals) {
  const std::uint64_t old = intervals_;
  intervals_ = intervals;
  bits_.resize(intervals * kPageContent, 0);
  for (std::uint64_t k = old; k < intervals; ++k)
    for (const MapPage& m : MapPagesOf(k)) Mark(m.ib, kPageSize);
}

void AllocationBitmap::Mark(Ib ib, std::uint64_t size) {
  assert(ib >= kFirstAMapOffset && ib % kBlockAlign == 0 && size % kBlockAlign == 0);
  const std::uint64_t first = (ib - kFirstAMapOffset) / kBlockAlign;
  const std::uint64_t n = size / kBlockAlign;
  assert((first + n) <= bits_.size() * 8);
  for (std::uint64_t s = first; s < first + n; ++s) bits_[s >> 3] |= static_cast<std::uint8_t>(0x80u >> (s & 7));
}

bool AllocationBitmap::IsMarked(Ib ib) const {
  const std::uint64_t s = (ib - kFirstAMapOffset) / kBlockAlign;
  return s < bits_.size() * 8 && (bits_[s >> 3] & (0x80u >> (s & 7)));
}

bool AllocationBitmap::AnyMarked(Ib ib, std::uint64_t size) const {
  for (std::uint64_t off = 0; off < size; off += kBlockAlign)
    if (IsMarked(ib + off)) return true;
  return false;
}

std::uint64_t AllocationBitmap::FreeSlots(std::uint64_t k) const {
  std::uint64_t used = 0;
  const std::uint8_t* b = BitsOf(k);
  for (std::size_t i = 0; i < kPageContent; ++i) used += static_cast<unsigned>(__builtin_popcount(b[i]));
  return kSlotsPerAMap - used;
}

std::uint64_t AllocationBitmap::FreeBytes() const {
  std::uint64_t free = 0;
  for (std::uint64_t k = 0; k < intervals_; ++k) free += FreeSlots(k);
  return free * kBlockAlign;
}

Page AllocationBitmap::BuildAMap(std::uint64_t k) const {
  Page p{};
  std::memcpy(p.data(), BitsOf(k), kPageContent);
  SealPage(p, PType::kAMap, AMapOffset(k), 0);
  return p;
}

Page BuildFullMap(PType type, Ib ib) {
  Page p{};
  std::memset(p.data(), 0xFF, kPageContent);
  SealPage(p, type, ib, 0);
  return p;
}

std::vector<std::pair<Ib, std::uint64_t>> FreeRuns(const AllocationBitmap& bm) {
  std::vector<std::pair<Ib, std::uint64_t>> runs;
  const std::uint64_t slots = bm.intervals() * kSlotsPerAMap;
  const std::uint8_t* bits = bm.BitsOf(0);
  std::uint64_t s = 0;
  while (s < slots) {
    if (bits[s >> 3] == 0xFF && (s & 7) == 0) {
      s += 8;
      continue;
    }
    if (bits[s >> 3] & (0x80u >> (s & 7))) {
      ++s;
      continue;
    }
    const std::uint64_t start = s;
    while (s < slots && !(bits[s >> 3] & (0x80u >> (s & 7)))) ++s;
    runs.emplace_back(kFirstAMapOffset + start * kBlockAlign, (s - start) * kBlockAlign);
  }
  return runs;
}

} // namespace velmora::pst::ndb
