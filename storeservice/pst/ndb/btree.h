#pragma once
// The two B-trees of the NDB ([MS-PST] 2.2.2.7.7): one BTPAGE per 512-byte page,
//
//   0 rgentries[488]   488 cEnt   489 cEntMax   490 cbEnt   491 cLevel   492 dwPadding(4)
//   496 PAGETRAILER (ptypeBBT or ptypeNBT)
//
// cLevel 0 pages hold leaf entries, higher ones BTENTRYs pointing one level down:
//   BTENTRY  (24) btkey(8) BREF{bid(8), ib(8)}                  key = first key of the child
//   BBTENTRY (24) BREF{bid(8), ib(8)} cb(2) cRef(2) dwPadding(4) key = bid
//   NBTENTRY (32) nid(8) bidData(8) bidSub(8) nidParent(4) dwPadding(4)   key = nid
// Keys ascend strictly within a page and across the leaves left to right.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storeservice/pst/ndb/finding.h"
#include "storeservice/pst/ndb/header.h"
#include "storeservice/pst/ndb/page.h"

namespace velmora::pst::ndb {

inline constexpr std::size_t kBTEntriesSize = 488;
inline constexpr std::size_t kBTEntrySize = 24, kBBTEntrySize = 24, kNBTEntrySize = 32;
inline constexpr std::uint8_t kMaxBTreeLevel = 8;  // far beyond any real file; bounds a reader's descent

struct BbtEntry {
  Bid bid = 0;
  Ib ib = 0;
  std::uint16_t cb = 0;
  std::uint16_t cRef = 0;
};

struct NbtEntry {
  Nid nid = 0;
  Bid bidData = 0;
  Bid bidSub = 0;
  Nid nidParent = 0;
};

struct BtEntry {
  std::uint64_t btkey = 0;
  Bref bref;
};

inline std::size_t LeafEntrySize(PType t) { return t == PType::kNBT ? kNBTEntrySize : kBBTEntrySize; }
inline std::size_t MaxEntries(std::size_t cbEnt) { return kBTEntriesSize / cbEnt; }

void EncodeBbtEntry(const BbtEntry& e, std::uint8_t* p);
BbtEntry DecodeBbtEntry(const std::uint8_t* p);
void EncodeNbtEntry(const NbtEntry& e, std::uint8_t* p);
NbtEntry DecodeNbtEntry(const std::uint8_t* p);

// The parsed frame of one BTPAGE; entries are left raw, `cbEnt` bytes each.
struct BtPage {
  std::uint8_t cEnt = 0, cEntMax = 0, cbEnt = 0, cLevel = 0;
  const std::uint8_t* entries = nullptr;
  std::uint64_t Key(std::size_t i) const { return Load64(entries + i * cbEnt); }
  BtEntry Branch(std::size_t i) const {
    const std::uint8_t* p = entries + i * cbEnt;
    return {Load64(p), {Load64(p + 8), Load64(p + 16)}};
  }
};

// The frame rules of a page of the given tree: cbEnt and cEntMax for its level, cEnt in range,
// keys ascending. Returns false (with findings) when the entries cannot be trusted.
bool DecodeBtPage(const std::uint8_t* page, PType type, Ib ib, BtPage& out, Findings& findings);

// Writes a tree bottom-up from leaf entries already in key order (`cbEnt` bytes each, key in the
// first 8). `place` gives each new page its BID and offset; `emit` receives the finished page.
// An empty tree is one empty leaf page. Returns the root's BREF.
struct PagePlacement {
  std::function<Bref()> place;
  std::function<void(const Bref&, const Page&)> emit;
};
Bref BuildBTree(PType type, const std::vector<std::uint8_t>& leaf_entries, const PagePlacement& io);

// The same with the leaf entries handed over one by one (`count` of them, in key order), so that a
// tree of millions of entries is written without its entries being gathered first: only the
// entries of the levels above the leaves (one per leaf page) are held.
class BTreeWriter {
 public:
  BTreeWriter(PType type, std::size_t count, const PagePlacement& io);
  ~BTreeWriter();
  BTreeWriter(const BTreeWriter&) = delete;
  BTreeWriter& operator=(const BTreeWriter&) = delete;
  // Throws std::logic_error past `count` entries.
  void Add(const std::uint8_t* entry);
  // The root, once `count` entries were added. Throws std::logic_error for fewer.
  Bref Finish();

 private:
  struct Leaves;
  PType type_;
  const PagePlacement& io_;
  std::unique_ptr<Leaves> leaves_;
};

} // namespace velmora::pst::ndb
