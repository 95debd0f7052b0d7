#pragma once
// The ANSI node database of Outlook 97-2002 stores ([MS-PST] 2.2.2, wVer 14 or 15): the same
// structures as the Unicode format with 32-bit BIDs, IBs and NIDs, so every entry, trailer and
// internal block is narrower. Read only: stores are never written in this format.
//
// HEADER (512 bytes at 0):
//   0x000 dwMagic "!BDN"  0x004 dwCRCPartial (471 bytes from 0x008)  0x008 wMagicClient "SM"
//   0x00A wVer 14/15      0x00C wVerClient  0x00E bPlatformCreate  0x00F bPlatformAccess
//   0x010 dwReserved1, dwReserved2   0x018 bidNextB(4)   0x01C bidNextP(4)   0x020 dwUnique
//   0x024 rgnid[32]       0x0A4 ROOT (40 bytes):
//         +0x00 dwReserved +0x04 ibFileEof(4) +0x08 ibAMapLast(4) +0x0C cbAMapFree(4)
//         +0x10 cbPMapFree(4) +0x14 BREFNBT {bid(4), ib(4)} +0x1C BREFBBT +0x24 fAMapValid ...
//   0x0CC rgbFM[128]      0x14C rgbFP[128]    0x1CC bSentinel 0x80   0x1CD bCryptMethod
//
// PAGE: 500 bytes of content, then PAGETRAILER {ptype, ptypeRepeat, wSig(2), bid(4), dwCRC(4)}.
// BTPAGE: rgentries[496] cEnt(1) cEntMax(1) cbEnt(1) cLevel(1); entries
//   BTENTRY (12) btkey(4) BREF{bid(4), ib(4)}
//   BBTENTRY (12) BREF(8) cb(2) cRef(2)
//   NBTENTRY (16) nid(4) bidData(4) bidSub(4) nidParent(4)
// BLOCK: data, padding to 64 with the trailer, BLOCKTRAILER {cb(2), wSig(2), bid(4), dwCRC(4)};
//   at most 8180 data bytes.
// XBLOCK/XXBLOCK: btype cLevel cEnt(2) lcbTotal(4) rgbid[cEnt](4 each)
// SLBLOCK: btype 2 cLevel 0 cEnt(2) SLENTRY {nid(4), bidData(4), bidSub(4)}
// SIBLOCK: btype 2 cLevel 1 cEnt(2) SIENTRY {nid(4), bid(4)}
#include <cstdint>
#include <string>

#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/btree.h"
#include "storeservice/pst/ndb/header.h"

namespace velmora::pst::ndb::ansi {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kPageContent = 500;
inline constexpr std::size_t kTrailerSize = 12;
inline constexpr std::size_t kMaxBlockData = 8180;

inline constexpr std::uint64_t BlockDiskSize(std::size_t cb) { return AlignUp(cb + kTrailerSize, kBlockAlign); }

// The header's fields in the Unicode header's form (32-bit values widened). "" or the broken rule.
std::string DecodeHeader(const std::uint8_t* raw, std::size_t n, Header& out);

// A B-tree page: its frame, trailer (type, signature, CRC, BID) and entry sizes. "" or the broken rule.
struct BtPage {
  std::uint8_t cEnt = 0, cbEnt = 0, cLevel = 0;
  const std::uint8_t* entries = nullptr;
  std::uint64_t Key(std::size_t i) const { return Load32(entries + i * cbEnt); }
  BtEntry Branch(std::size_t i) const {
    const std::uint8_t* p = entries + i * cbEnt;
    return {Load32(p), {Load32(p + 4), Load32(p + 8)}};
  }
};
std::string DecodeBtPage(const std::uint8_t* page, PType type, Ib ib, Bid bid, BtPage& out);
BbtEntry DecodeBbtEntry(const std::uint8_t* p);
NbtEntry DecodeNbtEntry(const std::uint8_t* p);

// The trailer of a block read from disk (`disk` bytes): cb, signature, BID, CRC. "" or the broken rule.
std::string CheckBlock(const std::uint8_t* block, std::uint64_t disk, Bid bid, Ib ib, std::uint16_t cb);

std::string DecodeXBlock(const std::uint8_t* data, std::size_t cb, XBlock& out);
std::string DecodeSBlock(const std::uint8_t* data, std::size_t cb, SBlock& out);

} // namespace velmora::pst::ndb::ansi
