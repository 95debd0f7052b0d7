#include "storeservice/pst/ndb/block.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "storeservice/pst/ndb/crc.h"

namespace velmora::pst::ndb {

std::vector<std::uint8_t> EncodeBlock(const std::uint8_t* data, std::size_t cb, Bid bid, Ib ib) {
  assert(cb <= kMaxBlockData && ib % kBlockAlign == 0 && (bid & kBidReserved) == 0);
  std::vector<std::uint8_t> b(BlockDiskSize(cb), 0);
  if (cb) std::memcpy(b.data(), data, cb);
  std::uint8_t* t = b.data() + b.size() - kTrailerSize;
  Store16(t, static_cast<std::uint16_t>(cb));
  Store16(t + 2, ComputeSig(ib, bid));
  Store32(t + 4, Crc32(data, cb));
  Store64(t + 8, bid);
  return b;
}

BlockTrailer DecodeBlockTrailer(const std::uint8_t* block, std::uint64_t disk_size) {
  const std::uint8_t* t = block + disk_size - kTrailerSize;
  return {Load16(t), Load16(t + 2), Load32(t + 4), Load64(t + 8)};
}

void ValidateBlock(const std::uint8_t* block, std::uint64_t disk_size, Bid bid, Ib ib, std::uint16_t cb,
                   Findings& out) {
  const BlockTrailer tr = DecodeBlockTrailer(block, disk_size);
  const Ib at = ib + disk_size - kTrailerSize;
  const char* what = IsInternal(bid) ? "internal block" : "data block";
  char buf[160];
  if (tr.cb != cb) {
    std::snprintf(buf, sizeof buf, "BLOCKTRAILER.cb %u differs from the BBT's cb %u", tr.cb, cb);
    out.push_back({at, what, buf});
  }
  if (tr.wSig != ComputeSig(ib, bid)) {
    std::snprintf(buf, sizeof buf, "BLOCKTRAILER.wSig 0x%04x where 0x%04x was expected", tr.wSig, ComputeSig(ib, bid));
    out.push_back({at + 2, what, buf});
  }
  const std::uint32_t crc = Crc32(block, cb);
  if (tr.dwCRC != crc) {
    std::snprintf(buf, sizeof buf, "BLOCKTRAILER.dwCRC 0x%08x is not the CRC 0x%08x of the data", tr.dwCRC, crc);
    out.push_back({at + 4, what, buf});
  }
  if (tr.bid != bid) {
    std::snprintf(buf, sizeof buf, "BLOCKTRAILER.bid 0x%llx differs from the BBT's 0x%llx",
                  static_cast<unsigned long long>(tr.bid), static_cast<unsigned long long>(bid));
    out.push_back({at + 8, what, buf});
  }
  for (std::uint64_t i = cb; i < disk_size - kTrailerSize; ++i)
    if (block[i] != 0) {
      out.push_back({ib + i, what, "padding between data and trailer is not zero"});
      break;
    }
}

std::vector<std::uint8_t> EncodeXBlock(const XBlock& x) {
  assert(!x.rgbid.empty() && x.rgbid.size() <= kXEntries && (x.cLevel == 1 || x.cLevel == 2));
  std::vector<std::uint8_t> b(8 + 8 * x.rgbid.size());
  b[0] = kBTypeX;
  b[1] = x.cLevel;
  Store16(b.data() + 2, static_cast<std::uint16_t>(x.rgbid.size()));
  Store32(b.data() + 4, x.lcbTotal);
  for (std::size_t i = 0; i < x.rgbid.size(); ++i) Store64(b.data() + 8 + 8 * i, x.rgbid[i]);
  return b;
}

std::vector<std::uint8_t> EncodeSBlock(const SBlock& s) {
  const std::size_t w = s.cLevel == 0 ? 24 : 16;
  assert(!s.entries.empty() && s.entries.size() <= (s.cLevel == 0 ? kSLEntries : kSIEntries));
  std::vector<std::uint8_t> b(8 + w * s.entries.size(), 0);
  b[0] = kBTypeS;
  b[1] = s.cLevel;
  Store16(b.data() + 2, static_cast<std::uint16_t>(s.entries.size()));
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    std::uint8_t* e = b.data() + 8 + w * i;
    Store64(e, s.entries[i].nid);
    Store64(e + 8, s.entries[i].bidData);
    if (s.cLevel == 0) Store64(e + 16, s.entries[i].bidSub);
  }
  return b;
}

std::string DecodeXBlock(const std::uint8_t* d, std::size_t cb, XBlock& out) {
  if (cb < 8) return "XBLOCK shorter than its 8-byte header";
  if (d[0] != kBTypeX) return "btype of a data tree block must be 0x01";
  if (d[1] != 1 && d[1] != 2) return "cLevel of an XBLOCK must be 1 (XBLOCK) or 2 (XXBLOCK)";
  const std::size_t n = Load16(d + 2);
  if (n == 0) return "cEnt of an XBLOCK must not be zero";
  if (8 + 8 * n > cb) return "cEnt BIDs do not fit in the block";
  out.cLevel = d[1];
  out.lcbTotal = Load32(d + 4);
  out.rgbid.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.rgbid[i] = Load64(d + 8 + 8 * i);
  return "";
}

std::string DecodeSBlock(const std::uint8_t* d, std::size_t cb, SBlock& out) {
  if (cb < 8) return "SLBLOCK/SIBLOCK shorter than its 8-byte header";
  if (d[0] != kBTypeS) return "btype of a subnode block must be 0x02";
  if (d[1] > 1) return "cLevel of a subnode block must be 0 (SLBLOCK) or 1 (SIBLOCK)";
  const std::size_t w = d[1] == 0 ? 24 : 16;
  const std::size_t n = Load16(d + 2);
  if (n == 0) return "cEnt of a subnode block must not be zero";
  if (8 + w * n > cb) return "cEnt entries do not fit in the block";
  out.cLevel = d[1];
  out.entries.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = d + 8 + w * i;
    out.entries[i].nid = static_cast<Nid>(Load64(e));
    out.entries[i].bidData = Load64(e + 8);
    out.entries[i].bidSub = w == 24 ? Load64(e + 16) : 0;
  }
  return "";
}

} // namespace velmora::pst::ndb
