#include "storeservice/pst/ndb/ansi.h"

#include "storeservice/pst/ndb/crc.h"

namespace velmora::pst::ndb::ansi {

namespace {
std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
} // namespace

std::string DecodeHeader(const std::uint8_t* p, std::size_t n, Header& h) {
  if (n < kHeaderSize) return "the file is shorter than the 512-byte header of an ANSI store";
  if (Load32(p) != kHeaderMagic || Load16(p + 0x008) != kMagicClient) return "dwMagic and wMagicClient must be \"!BDN\" and \"SM\"";
  const std::uint32_t partial = Crc32(p + 0x008, 471);
  if (Load32(p + 0x004) != partial) return "dwCRCPartial " + Hex(Load32(p + 0x004)) + " is not the CRC " + Hex(partial) + " of bytes 0x8..0x1de";
  if (p[0x1CC] != kSentinel) return "bSentinel must be 0x80";
  h = Header{};
  h.wVer = Load16(p + 0x00A);
  h.wVerClient = Load16(p + 0x00C);
  h.bPlatformCreate = p[0x00E];
  h.bPlatformAccess = p[0x00F];
  h.bidNextB = Load32(p + 0x018);
  h.bidNextP = Load32(p + 0x01C);
  h.dwUnique = Load32(p + 0x020);
  for (int i = 0; i < 32; ++i) h.rgnid[i] = Load32(p + 0x024 + 4 * i);
  const std::uint8_t* r = p + 0x0A4;
  h.root.ibFileEof = Load32(r + 0x04);
  h.root.ibAMapLast = Load32(r + 0x08);
  h.root.cbAMapFree = Load32(r + 0x0C);
  h.root.cbPMapFree = Load32(r + 0x10);
  h.root.BREFNBT = {Load32(r + 0x14), Load32(r + 0x18)};
  h.root.BREFBBT = {Load32(r + 0x1C), Load32(r + 0x20)};
  h.root.fAMapValid = r[0x24];
  const std::uint8_t crypt = p[0x1CD];
  if (crypt > 2) return "bCryptMethod " + std::to_string(crypt) + " is none of 0, 1, 2";
  h.bCryptMethod = static_cast<CryptMethod>(crypt);
  return {};
}

std::string DecodeBtPage(const std::uint8_t* page, PType type, Ib ib, Bid bid, BtPage& out) {
  const std::uint8_t* t = page + kPageContent;
  if (t[0] != static_cast<std::uint8_t>(type) || t[1] != t[0]) return "ptype " + Hex(t[0]) + " is not that of the tree";
  if (Load32(t + 4) != static_cast<std::uint32_t>(bid)) return "the trailer's bid " + Hex(Load32(t + 4)) + " is not the BREF's " + Hex(bid);
  if (Load16(t + 2) != ComputeSig(ib, bid)) return "wSig does not match the page's offset and BID";
  if (Load32(t + 8) != Crc32(page, kPageContent)) return "dwCRC does not match the page's content";
  out.cEnt = page[496];
  out.cbEnt = page[498];
  out.cLevel = page[499];
  out.entries = page;
  const std::size_t want = out.cLevel > 0 ? 12 : type == PType::kNBT ? 16 : 12;
  if (out.cbEnt != want) return "cbEnt " + std::to_string(out.cbEnt) + " where " + std::to_string(want) + " is the entry size";
  if (out.cLevel > kMaxBTreeLevel) return "cLevel " + std::to_string(out.cLevel) + " is beyond any B-tree";
  if (std::size_t(out.cEnt) * out.cbEnt > 496) return "cEnt " + std::to_string(out.cEnt) + " entries do not fit the page";
  for (std::size_t i = 1; i < out.cEnt; ++i)
    if (out.Key(i) <= out.Key(i - 1)) return "keys do not ascend";
  return {};
}

BbtEntry DecodeBbtEntry(const std::uint8_t* p) { return {Load32(p), Load32(p + 4), Load16(p + 8), Load16(p + 10)}; }

NbtEntry DecodeNbtEntry(const std::uint8_t* p) { return {Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12)}; }

std::string CheckBlock(const std::uint8_t* block, std::uint64_t disk, Bid bid, Ib ib, std::uint16_t cb) {
  const std::uint8_t* t = block + disk - kTrailerSize;
  if (Load16(t) != cb) return "the trailer's cb " + std::to_string(Load16(t)) + " is not the block B-tree's " + std::to_string(cb);
  if (Load32(t + 4) != static_cast<std::uint32_t>(bid)) return "the trailer's bid " + Hex(Load32(t + 4)) + " is not " + Hex(bid);
  if (Load16(t + 2) != ComputeSig(ib, bid)) return "wSig does not match the block's offset and BID";
  if (Load32(t + 8) != Crc32(block, cb)) return "dwCRC does not match the block's data";
  return {};
}

std::string DecodeXBlock(const std::uint8_t* d, std::size_t cb, XBlock& out) {
  if (cb < 8) return "shorter than its 8-byte header";
  if (d[0] != kBTypeX) return "btype " + Hex(d[0]) + " is not 0x01";
  if (d[1] != 1 && d[1] != 2) return "cLevel " + std::to_string(d[1]) + " is not 1 or 2";
  const std::size_t n = Load16(d + 2);
  if (8 + 4 * n > cb) return "cEnt " + std::to_string(n) + " BIDs do not fit the block";
  out.cLevel = d[1];
  out.lcbTotal = Load32(d + 4);
  out.rgbid.clear();
  for (std::size_t i = 0; i < n; ++i) out.rgbid.push_back(Load32(d + 8 + 4 * i));
  return {};
}

std::string DecodeSBlock(const std::uint8_t* d, std::size_t cb, SBlock& out) {
  if (cb < 4) return "shorter than its 4-byte header";
  if (d[0] != kBTypeS) return "btype " + Hex(d[0]) + " is not 0x02";
  if (d[1] > 1) return "cLevel " + std::to_string(d[1]) + " is not 0 or 1";
  const std::size_t n = Load16(d + 2);
  const std::size_t size = d[1] == 0 ? 12 : 8;
  if (4 + size * n > cb) return "cEnt " + std::to_string(n) + " entries do not fit the block";
  if (n == 0) return "a subnode block without entries";
  out.cLevel = d[1];
  out.entries.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* e = d + 4 + size * i;
    out.entries.push_back({Load32(e), Load32(e + 4), size == 12 ? Load32(e + 8) : 0});
  }
  return {};
}

} // namespace velmora::pst::ndb::ansi
