#pragma once
// HEADER and ROOT of a Unicode store ([MS-PST] 2.2.2.5, 2.2.2.6), 564 bytes at offset 0:
//
//   0x000 dwMagic "!BDN"        0x004 dwCRCPartial (471 bytes from 0x008)
//   0x008 wMagicClient "SM"     0x00A wVer 23       0x00C wVerClient 19
//   0x00E bPlatformCreate 1     0x00F bPlatformAccess 1
//   0x010 dwReserved1, dwReserved2        0x018 bidUnused      0x020 bidNextP
//   0x028 dwUnique              0x02C rgnid[32]     0x0AC qwUnused
//   0x0B4 ROOT (72 bytes):
//         +0x00 dwReserved  +0x04 ibFileEof  +0x0C ibAMapLast  +0x14 cbAMapFree  +0x1C cbPMapFree
//         +0x24 BREFNBT {bid, ib}   +0x34 BREFBBT {bid, ib}
//         +0x44 fAMapValid  +0x45 bReserved  +0x46 wReserved
//   0x0FC dwAlign               0x100 rgbFM[128]    0x180 rgbFP[128]
//   0x200 bSentinel 0x80        0x201 bCryptMethod  0x202 rgbReserved[2]
//   0x204 bidNextB              0x20C dwCRCFull (516 bytes from 0x008)
//   0x210 rgbReserved2[3], bReserved, rgbReserved3[32]
#include <array>
#include <cstdint>

#include "storeservice/pst/ndb/finding.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ndb {

inline constexpr std::uint32_t kHeaderMagic = 0x4E444221;   // "!BDN"
inline constexpr std::uint16_t kMagicClient = 0x4D53;       // "SM"
inline constexpr std::uint16_t kVerUnicode = 23;
// A Unicode store written by an Outlook with Windows Information Protection: the same layout (some
// values may be encrypted by that protection, which is not the file format's concern).
inline constexpr std::uint16_t kVerUnicodeWip = 37;
// The 4 KiB-page layout of offline stores, which this version neither reads nor checks.
inline constexpr std::uint16_t kVerUnicode4k = 36;
inline constexpr std::uint16_t kVerClient = 19;
inline constexpr std::uint8_t kSentinel = 0x80;
inline constexpr std::uint8_t kAMapValid2 = 0x02;           // VALID_AMAP2
inline constexpr std::uint8_t kAMapInvalid = 0x00;
inline constexpr std::size_t kCrcPartialFrom = 0x008, kCrcPartialLen = 471;
inline constexpr std::size_t kCrcFullFrom = 0x008, kCrcFullLen = 516;

struct Bref {
  Bid bid = 0;
  Ib ib = 0;
};

struct Root {
  std::uint32_t dwReserved = 0;
  Ib ibFileEof = 0;
  Ib ibAMapLast = 0;
  std::uint64_t cbAMapFree = 0;
  std::uint64_t cbPMapFree = 0;
  Bref BREFNBT;
  Bref BREFBBT;
  std::uint8_t fAMapValid = kAMapValid2;
  std::uint8_t bReserved = 0;
  std::uint16_t wReserved = 0;
};

struct Header {
  std::uint16_t wVer = kVerUnicode;
  std::uint16_t wVerClient = kVerClient;
  std::uint8_t bPlatformCreate = 0x01;
  std::uint8_t bPlatformAccess = 0x01;
  std::uint32_t dwReserved1 = 0;
  std::uint32_t dwReserved2 = 0;
  Bid bidUnused = 0;
  Bid bidNextP = 0;
  std::uint32_t dwUnique = 0;
  std::array<std::uint32_t, 32> rgnid{};
  std::uint64_t qwUnused = 0;
  Root root;
  std::array<std::uint8_t, 128> rgbFM{};
  std::array<std::uint8_t, 128> rgbFP{};
  CryptMethod bCryptMethod = CryptMethod::kNone;
  Bid bidNextB = 0;
  // Kept from the file read so a rewrite leaves the reserved tail as it was.
  std::array<std::uint8_t, 36> rgbReservedTail{};
};

// Fills both CRCs; the result is ready to write at offset 0.
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const Header& h);

// The header spans two 512-byte sectors, 0x000-0x1FF and 0x200-0x233, and dwCRCFull (in the
// second) covers bytes of both: a header write torn at the sector boundary would leave a header
// no reader that checks dwCRCFull accepts. This encoding keeps the first sector's share of
// dwCRCFull as `previous` has it, by choosing the low half of bidUnused (padding that nothing
// reads): then either sector of the result goes with either sector of `previous`, both CRCs
// hold in all four pairs, and a header whose second sector is unchanged is written in one sector.
std::array<std::uint8_t, kHeaderSize> EncodeHeaderAfter(const Header& h,
                                                        const std::array<std::uint8_t, kHeaderSize>& previous);
inline constexpr std::size_t kSectorSize = 512;

// Reads the fields without judging them.
Header DecodeHeader(const std::uint8_t* raw);

// wVer of the ANSI format (Outlook 97-2002): another header, 32-bit BIDs and offsets, other
// B-tree and block layouts. This version neither reads nor checks it.
inline constexpr std::uint16_t kVerAnsi = 14, kVerAnsiLegacy = 15;

// Whether wVer names the Unicode layout with 512-byte pages that this version reads.
bool IsUnicodeLayout(std::uint16_t wVer);

// Whether the first bytes of a file (at least 12) are an ANSI store's header.
bool IsAnsiHeader(const std::uint8_t* raw, std::size_t n);

// Every rule of the header a reader relies on: magic, versions, sentinel, both CRCs, the
// encoding and the AMap state. Findings name offsets inside the header. An ANSI header is one
// finding that says so, not a list of the Unicode rules it breaks.
void ValidateHeader(const std::uint8_t* raw, Findings& out);

} // namespace velmora::pst::ndb
