#include "storeservice/pst/ndb/header.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "storeservice/pst/ndb/crc.h"

namespace velmora::pst::ndb {
namespace {

constexpr std::size_t kRoot = 0x0B4;

void EncodeRoot(const Root& r, std::uint8_t* p) {
  Store32(p + 0x00, r.dwReserved);
  Store64(p + 0x04, r.ibFileEof);
  Store64(p + 0x0C, r.ibAMapLast);
  Store64(p + 0x14, r.cbAMapFree);
  Store64(p + 0x1C, r.cbPMapFree);
  Store64(p + 0x24, r.BREFNBT.bid);
  Store64(p + 0x2C, r.BREFNBT.ib);
  Store64(p + 0x34, r.BREFBBT.bid);
  Store64(p + 0x3C, r.BREFBBT.ib);
  p[0x44] = r.fAMapValid;
  p[0x45] = r.bReserved;
  Store16(p + 0x46, r.wReserved);
}

Root DecodeRoot(const std::uint8_t* p) {
  Root r;
  r.dwReserved = Load32(p + 0x00);
  r.ibFileEof = Load64(p + 0x04);
  r.ibAMapLast = Load64(p + 0x0C);
  r.cbAMapFree = Load64(p + 0x14);
  r.cbPMapFree = Load64(p + 0x1C);
  r.BREFNBT = {Load64(p + 0x24), Load64(p + 0x2C)};
  r.BREFBBT = {Load64(p + 0x34), Load64(p + 0x3C)};
  r.fAMapValid = p[0x44];
  r.bReserved = p[0x45];
  r.wReserved = Load16(p + 0x46);
  return r;
}

std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

} // namespace

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  std::array<std::uint8_t, kHeaderSize> a{};
  std::uint8_t* p = a.data();
  Store32(p + 0x000, kHeaderMagic);
  Store16(p + 0x008, kMagicClient);
  Store16(p + 0x00A, h.wVer);
  Store16(p + 0x00C, h.wVerClient);
  p[0x00E] = h.bPlatformCreate;
  p[0x00F] = h.bPlatformAccess;
  Store32(p + 0x010, h.dwReserved1);
  Store32(p + 0x014, h.dwReserved2);
  Store64(p + 0x018, h.bidUnused);
  Store64(p + 0x020, h.bidNextP);
  Store32(p + 0x028, h.dwUnique);
  for (int i = 0; i < 32; ++i) Store32(p + 0x02C + 4 * i, h.rgnid[i]);
  Store64(p + 0x0AC, h.qwUnused);
  EncodeRoot(h.root, p + kRoot);
  std::memcpy(p + 0x100, h.rgbFM.data(), 128);
  std::memcpy(p + 0x180, h.rgbFP.data(), 128);
  p[0x200] = kSentinel;
  p[0x201] = static_cast<std::uint8_t>(h.bCryptMethod);
  Store64(p + 0x204, h.bidNextB);
  std::memcpy(p + 0x210, h.rgbReservedTail.data(), h.rgbReservedTail.size());
  Store32(p + 0x004, Crc32(p + kCrcPartialFrom, kCrcPartialLen));
  Store32(p + 0x20C, Crc32(p + kCrcFullFrom, kCrcFullLen));
  return a;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeaderAfter(const Header& h,
                                                        const std::array<std::uint8_t, kHeaderSize>& previous) {
  // dwCRCFull over the first sector of `bytes` followed by the covered part of previous's second.
  auto mixed = [&](const std::array<std::uint8_t, kHeaderSize>& bytes) {
    std::uint8_t buf[kCrcFullLen];
    std::memcpy(buf, bytes.data() + kCrcFullFrom, kSectorSize - kCrcFullFrom);
    std::memcpy(buf + (kSectorSize - kCrcFullFrom), previous.data() + kSectorSize, kCrcFullFrom + kCrcFullLen - kSectorSize);
    return Crc32(buf, kCrcFullLen);
  };
  auto with = [&](std::uint32_t low) {
    Header v = h;
    v.bidUnused = (h.bidUnused & ~Bid{0xFFFFFFFF}) | low;
    return EncodeHeader(v);
  };
  const std::uint32_t target = Crc32(previous.data() + kCrcFullFrom, kCrcFullLen);
  // The CRC is linear in the bytes: mixed(x) = base ^ M x over GF(2). Solve M x = target ^ base.
  const std::uint32_t base = mixed(with(0));
  std::array<std::uint64_t, 32> rows{};  // row j: bit i = bit j of column i; bit 32 = the right side
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t column = mixed(with(1u << i)) ^ base;
    for (int j = 0; j < 32; ++j)
      if (column >> j & 1) rows[j] |= std::uint64_t{1} << i;
  }
  for (int j = 0; j < 32; ++j)
    if ((target ^ base) >> j & 1) rows[j] |= std::uint64_t{1} << 32;
  for (int i = 0; i < 32; ++i) {
    int pivot = i;
    while (pivot < 32 && !(rows[pivot] >> i & 1)) ++pivot;
    // Four consecutive bytes under a CRC of degree 32 always give a full-rank system.
    if (pivot == 32) throw std::logic_error("header CRC: no solution for bidUnused");
    std::swap(rows[i], rows[pivot]);
    for (int j = 0; j < 32; ++j)
      if (j != i && (rows[j] >> i & 1)) rows[j] ^= rows[i];
  }
  std::uint32_t x = 0;
  for (int i = 0; i < 32; ++i)
    if (rows[i] >> 32 & 1) x |= 1u << i;
  return with(x);
}

Header DecodeHeader(const std::uint8_t* p) {
  Header h;
  h.wVer = Load16(p + 0x00A);
  h.wVerClient = Load16(p + 0x00C);
  h.bPlatformCreate = p[0x00E];
  h.bPlatformAccess = p[0x00F];
  h.dwReserved1 = Load32(p + 0x010);
  h.dwReserved2 = Load32(p + 0x014);
  h.bidUnused = Load64(p + 0x018);
  h.bidNextP = Load64(p + 0x020);
  h.dwUnique = Load32(p + 0x028);
  for (int i = 0; i < 32; ++i) h.rgnid[i] = Load32(p + 0x02C + 4 * i);
  h.qwUnused = Load64(p + 0x0AC);
  h.root = DecodeRoot(p + kRoot);
  std::memcpy(h.rgbFM.data(), p + 0x100, 128);
  std::memcpy(h.rgbFP.data(), p + 0x180, 128);
  h.bCryptMethod = static_cast<CryptMethod>(p[0x201]);
  h.bidNextB = Load64(p + 0x204);
  std::memcpy(h.rgbReservedTail.data(), p + 0x210, h.rgbReservedTail.size());
  return h;
}

bool IsUnicodeLayout(std::uint16_t wVer) { return wVer == kVerUnicode || wVer == kVerUnicodeWip; }

bool IsAnsiHeader(const std::uint8_t* p, std::size_t n) {
  if (n < 0x0C || Load32(p) != kHeaderMagic || Load16(p + 0x008) != kMagicClient) return false;
  const std::uint16_t ver = Load16(p + 0x00A);
  return ver == kVerAnsi || ver == kVerAnsiLegacy;
}

void ValidateHeader(const std::uint8_t* p, Findings& out) {
  auto fail = [&](std::uint64_t off, std::string rule) { out.push_back({off, "HEADER", std::move(rule)}); };
  if (IsAnsiHeader(p, kHeaderSize)) {
    fail(0x00A, "wVer " + std::to_string(Load16(p + 0x00A)) +
                    ": an ANSI (Outlook 97-2002) store, which this version does not read or check");
    return;
  }
  if (Load32(p) != kHeaderMagic) fail(0x000, "dwMagic must be \"!BDN\"");
  if (Load16(p + 0x008) != kMagicClient) fail(0x008, "wMagicClient must be \"SM\" for a .pst");
  const std::uint16_t ver = Load16(p + 0x00A);
  if (!IsUnicodeLayout(ver))
    fail(0x00A, "wVer " + std::to_string(ver) + " is not the Unicode format with 512-byte pages (23, or 37 with Windows Information Protection)");
  // wVerClient: new stores SHOULD carry 19, and a reader must not refuse another value.
  const std::uint32_t partial = Crc32(p + kCrcPartialFrom, kCrcPartialLen);
  if (Load32(p + 0x004) != partial)
    fail(0x004, "dwCRCPartial " + Hex(Load32(p + 0x004)) + " is not the CRC " + Hex(partial) + " of bytes 0x8..0x1df");
  const std::uint32_t full = Crc32(p + kCrcFullFrom, kCrcFullLen);
  if (Load32(p + 0x20C) != full)
    fail(0x20C, "dwCRCFull " + Hex(Load32(p + 0x20C)) + " is not the CRC " + Hex(full) + " of bytes 0x8..0x20b");
  if (p[0x200] != kSentinel) fail(0x200, "bSentinel must be 0x80");
  const std::uint8_t crypt = p[0x201];
  if (crypt != 0x00 && crypt != 0x01 && crypt != 0x02)
    fail(0x201, "bCryptMethod " + Hex(crypt) + " is none of NDB_CRYPT_NONE, _PERMUTE, _CYCLIC");
  const std::uint8_t valid = p[kRoot + 0x44];
  if (valid != 0x00 && valid != 0x01 && valid != 0x02)
    fail(kRoot + 0x44, "ROOT.fAMapValid " + Hex(valid) + " is not a defined value");
}

} // namespace velmora::pst::ndb
