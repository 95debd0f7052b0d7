#include "storeservice/pst/ltp/heap.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

using ndb::Load16;
using ndb::Load32;
using ndb::Store16;
using ndb::Store32;

std::size_t PageMapSize(std::size_t allocs) { return 4 + 2 * (allocs + 1); }

[[noreturn]] void Fail(std::uint64_t offset, const std::string& structure, const std::string& rule) {
  throw FormatError("heap", offset, structure, rule);
}

} // namespace

std::size_t HeapBuilder::Needed(std::size_t block, const Page& p, std::size_t extra, std::size_t allocs) {
  const std::size_t data = std::max(p.bytes.size(), PageHeaderSize(block)) + extra;
  return data + (data & 1) + PageMapSize(allocs);
}

Hid HeapBuilder::Allocate(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxHeapAlloc) throw std::length_error("a heap allocation holds at most 3580 bytes");
  if (pages_.empty() || pages_.back().ends.size() >= kMaxAllocsPerPage ||
      Needed(pages_.size() - 1, pages_.back(), data.size(), pages_.back().ends.size() + 1) > kMaxBlockData) {
    if (pages_.size() >= 0xFFFF) throw std::length_error("a heap holds at most 65535 pages");
    Page& fresh = pages_.emplace_back();
    fresh.bytes.reserve(kMaxBlockData);
    fresh.bytes.resize(PageHeaderSize(pages_.size() - 1), 0);
  }
  Page& p = pages_.back();
  p.bytes.insert(p.bytes.end(), data.begin(), data.end());
  p.ends.push_back(static_cast<std::uint16_t>(p.bytes.size()));
  if (data.empty()) ++p.empty;
  return MakeHid(static_cast<std::uint32_t>(pages_.size() - 1), static_cast<std::uint32_t>(p.ends.size()));
}

std::span<std::uint8_t> HeapBuilder::At(Hid hid) {
  const std::uint32_t block = HidBlock(hid), index = HidIndex(hid);
  if ((hid & 0x1F) != 0 || block >= pages_.size() || index == 0 || index > pages_[block].ends.size())
    throw std::out_of_range("no heap allocation with that HID");
  Page& p = pages_[block];
  const std::size_t begin = index == 1 ? PageHeaderSize(block) : p.ends[index - 2];
  return std::span<std::uint8_t>(p.bytes.data() + begin, p.ends[index - 1] - begin);
}

std::size_t HeapBuilder::OffsetInBlock(Hid hid) {
  return static_cast<std::size_t>(At(hid).data() - pages_[HidBlock(hid)].bytes.data());
}

std::uint8_t HeapBuilder::LevelOf(std::size_t block) const {
  const Page& p = pages_[block];
  return p.taken ? p.level : FillLevel(kMaxBlockData - Needed(block, p, 0, p.ends.size()));
}

Bytes HeapBuilder::EncodePage(std::size_t block, Page& p, bool last) {
  const std::size_t allocs = p.ends.size();
  const std::size_t map = PageMapSize(allocs);
  std::size_t used = std::max(p.bytes.size(), PageHeaderSize(block));
  used += used & 1;
  // A page before the last fills its block; the map goes at the very end.
  const std::size_t ib = last ? used : kMaxBlockData - map;
  Bytes page = std::move(p.bytes);
  if (page.size() < PageHeaderSize(block)) page.resize(PageHeaderSize(block), 0);
  page.resize(ib + map, 0);
  std::uint8_t* m = page.data() + ib;
  Store16(m, static_cast<std::uint16_t>(allocs));
  // An allocation of no bytes is a free slot as the page map counts it (Outlook frees by
  // shrinking an item to nothing, and an empty value looks the same).
  Store16(m + 2, p.empty);
  Store16(m + 4, static_cast<std::uint16_t>(PageHeaderSize(block)));
  for (std::size_t i = 0; i < allocs; ++i) Store16(m + 6 + 2 * i, p.ends[i]);
  Store16(page.data(), static_cast<std::uint16_t>(ib));
  return page;
}

void HeapBuilder::RecordLevels(Bytes& page, std::size_t block, const std::vector<std::uint8_t>& fill) {
  // Page 0 counts pages 0 to 7 at byte 8; a bitmap page counts itself and the next 127 at byte 2.
  std::uint8_t* levels = page.data() + (block == 0 ? 8 : 2);
  const std::size_t span = block == 0 ? 8 : 128;
  for (std::size_t slot = 0; slot < span && block + slot < fill.size(); ++slot)
    levels[slot / 2] |= static_cast<std::uint8_t>(fill[block + slot] << (4 * (slot % 2)));
}

std::vector<Bytes> HeapBuilder::Build() {
  if (pages_.empty()) {
    Page& p = pages_.emplace_back();
    p.bytes.resize(PageHeaderSize(0), 0);
  }
  const std::size_t count = pages_.size();
  std::vector<std::uint8_t> fill(count, 0);
  for (std::size_t b = 0; b < count; ++b) fill[b] = LevelOf(b);
  std::vector<Bytes> out;
  out.reserve(count);
  for (std::size_t b = 0; b < count; ++b)
    out.push_back(pages_[b].taken ? Bytes() : EncodePage(b, pages_[b], b + 1 == count));
  Bytes& h = out[0];
  h[2] = bSigHN;
  h[3] = client_sig_;
  Store32(h.data() + 4, user_root_);
  RecordLevels(h, 0, fill);
  for (std::size_t b = 8; b < count; b += 128)
    if (!pages_[b].taken) RecordLevels(out[b], b, fill);
  return out;
}

std::vector<std::pair<std::size_t, Bytes>> HeapBuilder::TakeFinishedPages() {
  std::vector<std::pair<std::size_t, Bytes>> out;
  const std::size_t count = pages_.size();
  auto take = [&](std::size_t b) {
    Page& p = pages_[b];
    const std::uint8_t level = LevelOf(b);
    out.emplace_back(b, EncodePage(b, p, false));
    p.level = level;
    p.taken = true;
    p.ends = {};
    p.bytes = {};
  };
  for (; next_plain_ + 1 < count; ++next_plain_)
    if (next_plain_ != 0 && !IsBitmapPage(next_plain_)) take(next_plain_);
  for (; next_bitmap_ + 128 < count; next_bitmap_ += 128) {
    std::vector<std::uint8_t> fill(next_bitmap_ + 128, 0);
    for (std::size_t b = next_bitmap_; b < fill.size(); ++b) fill[b] = LevelOf(b);
    take(next_bitmap_);
    RecordLevels(out.back().second, next_bitmap_, fill);
  }
  return out;
}

HeapReader::HeapReader(const std::vector<Bytes>& blocks) {
  if (blocks.empty()) Fail(0, "HNHDR", "a heap has at least one page");
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const Bytes& blk = blocks[b];
    const std::uint64_t where = b * kMaxBlockData;
    if (blk.size() < PageHeaderSize(b) + 4) Fail(where, "heap page", "too short for its header and page map");
    const std::size_t ib = Load16(blk.data());
    if (ib & 1) Fail(where, "HNPAGEMAP", "ibHnpm is not on a 2-byte boundary");
    if (ib < PageHeaderSize(b) || ib + 4 > blk.size()) Fail(where, "HNPAGEMAP", "ibHnpm points outside the page");
    const std::size_t cAlloc = Load16(blk.data() + ib);
    if (ib + PageMapSize(cAlloc) > blk.size()) Fail(where + ib, "HNPAGEMAP", "rgibAlloc runs past the page");
    Page p{&blk, {}};
    for (std::size_t i = 0; i <= cAlloc; ++i) {
      const std::uint16_t o = Load16(blk.data() + ib + 4 + 2 * i);
      if (o < PageHeaderSize(b) || o > ib || (!p.offsets.empty() && o < p.offsets.back()))
        Fail(where + ib + 4 + 2 * i, "HNPAGEMAP", "rgibAlloc entries must rise within the page data");
      p.offsets.push_back(o);
    }
    pages_.push_back(std::move(p));
  }
  const Bytes& h = blocks[0];
  if (h[2] != bSigHN) Fail(2, "HNHDR", "bSig is not 0xEC");
  client_sig_ = h[3];
  user_root_ = Load32(h.data() + 4);
}

std::span<const std::uint8_t> HeapReader::Get(Hid hid) const {
  const std::uint32_t block = HidBlock(hid), index = HidIndex(hid);
  if ((hid & 0x1F) != 0 || block >= pages_.size() || index == 0 || index >= pages_[block].offsets.size())
    Fail(block * kMaxBlockData, "HID", "no allocation with HID " + std::to_string(hid));
  const Page& p = pages_[block];
  return std::span<const std::uint8_t>(p.block->data() + p.offsets[index - 1], p.offsets[index] - p.offsets[index - 1]);
}

std::uint8_t HeapReader::RecordedFillLevel(std::size_t block) const {
  const std::uint8_t* levels;
  std::size_t slot;
  if (block < 8) {
    levels = pages_[0].block->data() + 8;
    slot = block;
  } else {
    const std::size_t bitmap = 8 + (block - 8) / 128 * 128;
    levels = pages_[bitmap].block->data() + 2;
    slot = block - bitmap;
  }
  return static_cast<std::uint8_t>((levels[slot / 2] >> (4 * (slot % 2))) & 0xF);
}

std::size_t HeapReader::FreeBytes(std::size_t block) const {
  const Page& p = pages_[block];
  std::size_t used = p.offsets.back();
  used += (used & 1) + PageMapSize(p.offsets.size() - 1);
  return kMaxBlockData - used;
}

} // namespace velmora::pst::ltp
