#pragma once
// The lists-tables-properties layer of a .pst ([MS-PST] 2.3), in its own terms.
//
// Heap-on-node (HN): a node's data tree, one heap page per data block.
//   block 0:            HNHDR      ibHnpm(2) bSig=0xEC(1) bClientSig(1) hidUserRoot(4) rgbFillLevel(4)
//   block 8 + 128 k:    HNBITMAPHDR ibHnpm(2) rgbFillLevel(64)
//   any other block:    HNPAGEHDR  ibHnpm(2)
//   then the allocations, then at ibHnpm (2-byte aligned) the HNPAGEMAP:
//                       cAlloc(2) cFree(2) rgibAlloc[cAlloc + 1](2 each; the last one ends the data)
// An allocation is addressed by a HID: hidType(5 bits, 0) hidIndex(11 bits, 1-based) hidBlockIndex(16).
// Fill levels are one nibble per block (block 0 keeps blocks 0..7, a bitmap page the next 128).
//
// BTree-on-heap (BTH): BTHHEADER bType=0xB5(1) cbKey(1) cbEnt(1) bIdxLevels(1) hidRoot(4); leaf
// allocations hold sorted key+data records, index levels hold key+HID records.
//
// Property context (PC): an HN with bClientSig 0xBC whose root is a BTH of
//   wPropId(2) -> wPropType(2) dwValueHnid(4)
// Values of up to 4 bytes sit in dwValueHnid; bigger ones in a heap allocation (up to 3580 bytes)
// or, past that, in a subnode of the node (the HNID is then the subnode's NID).
//
// Table context (TC): an HN with bClientSig 0x7C whose root is TCINFO
//   bType=0x7C(1) cCols(1) rgib[4](2 each: ends of the 8/4-byte, 2-byte, 1-byte groups, row size)
//   hidRowIndex(4) hnidRows(4) hidIndex(4, unused) rgTCOLDESC[cCols] (tag(4) ibData(2) cbData(1) iBit(1))
// The row index is a BTH dwRowID(4) -> dwRowIndex(4); the row matrix is a heap allocation, or a
// subnode whose data blocks each hold a whole number of rows. Each row ends with the cell existence
// bitmap (one bit per column, iBit, most significant bit first).
#include <cstddef>
#include <cstdint>

#include "storeservice/pst/node_content.h"

namespace velmora::pst::ltp {

using Hid = std::uint32_t;
using Hnid = std::uint32_t;

inline constexpr std::uint8_t bTypeReserved = 0x6C;
inline constexpr std::uint8_t bTypeTC = 0x7C;
inline constexpr std::uint8_t bTypeBTH = 0xB5;
inline constexpr std::uint8_t bTypePC = 0xBC;
inline constexpr std::uint8_t bSigHN = 0xEC;

inline constexpr std::size_t kHnHdrSize = 12;
inline constexpr std::size_t kHnPageHdrSize = 2;
inline constexpr std::size_t kHnBitmapHdrSize = 66;
inline constexpr std::size_t kMaxHeapAlloc = 3580;     // largest heap allocation
// Largest value (of a property context, or a cell or row matrix of a table context) kept in the
// heap; a bigger one gets a subnode of its own. The format allows up to kMaxHeapAlloc, but Outlook
// moves anything over 1 KiB out of the heap, and a heap of small items is what its code expects.
inline constexpr std::size_t kMaxHeapValue = 1024;
inline constexpr std::size_t kMaxAllocsPerPage = 2047; // hidIndex has 11 bits
inline constexpr std::size_t kBthHeaderSize = 8;
inline constexpr std::size_t kTcInfoSize = 22;
inline constexpr std::size_t kTcolDescSize = 8;

// TCINFO.rgib indexes.
inline constexpr int TCI_4b = 0, TCI_2b = 1, TCI_1b = 2, TCI_bm = 3;

// Node types of [MS-PST] 2.2.2.1 that this layer hands out for its own subnodes.
inline constexpr Nid NID_TYPE_HID = 0x00;
inline constexpr Nid NID_TYPE_LTP = 0x1F;

inline constexpr Hid MakeHid(std::uint32_t block, std::uint32_t index) { return (block << 16) | (index << 5); }
inline constexpr std::uint32_t HidBlock(Hid hid) { return hid >> 16; }
inline constexpr std::uint32_t HidIndex(Hid hid) { return (hid >> 5) & 0x7FF; }
inline constexpr bool IsHid(Hnid hnid) { return (hnid & 0x1F) == NID_TYPE_HID; }

// Block kinds by index: the header page, a fill-level bitmap page, or a plain page.
inline constexpr bool IsBitmapPage(std::size_t block) { return block >= 8 && (block - 8) % 128 == 0; }
inline constexpr std::size_t PageHeaderSize(std::size_t block) {
  return block == 0 ? kHnHdrSize : IsBitmapPage(block) ? kHnBitmapHdrSize : kHnPageHdrSize;
}

// [MS-PST] 2.3.1.5 fill levels: how much of a page is still free, in 16 steps.
inline constexpr std::uint8_t FillLevel(std::size_t free_bytes) {
  constexpr std::size_t kAtLeast[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
  for (std::uint8_t i = 0; i < 15; ++i)
    if (free_bytes >= kAtLeast[i]) return i;
  return 15;
}

} // namespace velmora::pst::ltp
