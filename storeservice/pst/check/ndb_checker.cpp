#include "storeservice/pst/check/ndb_checker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/dlist.h"
#include "storeservice/pst/ndb/pst_file_reader.h"

namespace velmora::pst::check {
namespace {

using namespace velmora::pst::ndb;

std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

class Checker {
 public:
  Checker(const PstFileReader& r, Findings& out) : r_(r), out_(out) {}

  void Run() {
    const Header& h = r_.header();
    CheckRoot(h);
    if (!maps_usable_) return;
    CheckMaps();
    CheckPagesAndBlocks(h);
    CheckReferences();
    CheckTrees();
    CheckCounters(h);
    CheckAllocation(h);
  }

 private:
  void Error(std::uint64_t off, std::string what, std::string rule) {
    out_.push_back({off, std::move(what), std::move(rule), Severity::kError});
  }
  void Note(std::uint64_t off, std::string what, std::string rule) {
    out_.push_back({off, std::move(what), std::move(rule), Severity::kNote});
  }

  // The checker judges the store as its last commit left it: ROOT.ibFileEof is where that store
  // ends. A run killed after a commit leaves bytes past it (blocks it had begun to append); no
  // reader looks there, so they are a note, not a fault.
  void CheckRoot(const Header& h) {
    const Root& root = h.root;
    constexpr Ib kRootAt = 0x0B4;
    if (root.ibFileEof > r_.file_size())
      Error(kRootAt + 0x04, "ROOT", "ibFileEof " + Hex(root.ibFileEof) + " lies past the end of the file " + Hex(r_.file_size()) +
                                        ": the file is cut short");
    else if (root.ibFileEof < r_.file_size())
      Note(root.ibFileEof, "file", "the store was not closed after its last commit: " + std::to_string(r_.file_size() - root.ibFileEof) +
                                       " bytes lie past its committed end (ROOT.ibFileEof " + Hex(root.ibFileEof) + ") and were not judged");
    eof_ = std::min<std::uint64_t>(root.ibFileEof, r_.file_size());
    if (root.ibFileEof < kFirstAMapOffset + kAMapInterval || (root.ibFileEof - kFirstAMapOffset) % kAMapInterval != 0) {
      Error(kRootAt + 0x04, "ROOT", "ibFileEof " + Hex(root.ibFileEof) + " does not end an AMap interval (0x4400 + n * 253952)");
      maps_usable_ = eof_ >= kFirstAMapOffset + kAMapInterval;
    }
    intervals_ = IntervalCount(eof_);
    // Only whole intervals have maps to judge against; a file cut inside one ends the data area
    // at the last whole interval.
    data_end_ = kFirstAMapOffset + intervals_ * kAMapInterval;
    if (intervals_ == 0) maps_usable_ = false;
    if (intervals_ && root.ibAMapLast != AMapOffset(intervals_ - 1))
      Error(kRootAt + 0x0C, "ROOT", "ibAMapLast " + Hex(root.ibAMapLast) + " is not the last AMap " + Hex(AMapOffset(intervals_ - 1)));
    // [MS-PST] 2.2.2.5: VALID_AMAP2 (0x02) and the deprecated VALID_AMAP1 (0x01) both say the maps
    // are valid (Outlook 2003's stores carry the latter); INVALID_AMAP (0x00) asks for a rebuild.
    // A write stopped between invalidating the maps and its commit leaves INVALID_AMAP; a reader
    // then rebuilds the maps from the B-trees, so they are no part of the committed store.
    maps_valid_ = root.fAMapValid != kAMapInvalid;
    if (!maps_valid_)
      Note(kRootAt + 0x44, "ROOT", "fAMapValid is INVALID_AMAP: a write stopped before its commit ended; the allocation maps "
                                   "and the density list are to be rebuilt and were not compared with the space in use");
  }

  void CheckMaps() {
    ondisk_.Resize(intervals_);
    computed_.Resize(intervals_);
    std::vector<std::uint8_t> bits(intervals_ * kPageContent);
    for (std::uint64_t k = 0; k < intervals_; ++k) {
      for (const MapPage& m : MapPagesOf(k)) {
        Page p{};
        r_.ReadAt(m.ib, p.size(), p.data());
        ValidatePage(p.data(), m.type, m.ib, 0, out_);
        if (m.type == PType::kAMap) std::copy(p.begin(), p.begin() + kPageContent, bits.begin() + k * kPageContent);
      }
    }
    for (std::uint64_t k = 0; k < intervals_; ++k) ondisk_.LoadAMap(k, bits.data() + k * kPageContent);
    for (std::uint64_t k = 0; k < intervals_ && maps_valid_; ++k)
      for (const MapPage& m : MapPagesOf(k))
        for (Ib ib = m.ib; ib < m.ib + kPageSize; ib += kBlockAlign)
          if (!(bits[(ib - kFirstAMapOffset) / kBlockAlign >> 3] & (0x80u >> (((ib - kFirstAMapOffset) / kBlockAlign) & 7)))) {
            Error(AMapOffset(k), "AMap page", "the map page at " + Hex(m.ib) + " is not marked allocated in its own AMap");
            break;
          }
    Page dl{};
    r_.ReadAt(kDListOffset, dl.size(), dl.data());
    // An all-zero page is no density list at all, which is allowed: the list is a hint that a
    // writer rebuilds (many of Outlook's own stores have none).
    if (!std::all_of(dl.begin(), dl.end(), [](std::uint8_t b) { return b == 0; })) {
      ValidateDList(dl.data(), maps_valid_ ? &ondisk_ : nullptr, out_);
      // The signature covers only the low 32 bits of the BID; the rest must still be a page BID
      // the header has handed out. (Outlook signs the list with bidNextP itself.)
      dlist_bid_ = DecodePageTrailer(dl.data()).bid;
      if (dlist_bid_ == 0 || dlist_bid_ > r_.header().bidNextP)
        Error(kDListOffset + kPageContent + 8, "DList page", "PAGETRAILER.bid " + Hex(dlist_bid_) +
                                                                 " is not a page BID up to HEADER.bidNextP " + Hex(r_.header().bidNextP));
    }
  }

  // Marks [ib, ib + size) as used, reporting overlaps with what is already there.
  void Claim(Ib ib, std::uint64_t size, const std::string& what) {
    if (ib < kFirstAMapOffset || ib > data_end_ || size > data_end_ - ib) {
      Error(ib, what, "lies outside the data area of the store (0x4400 up to ROOT.ibFileEof)");
      return;
    }
    if (computed_.AnyMarked(ib, size)) {
      Error(ib, what, "overlaps another block, page or map page");
      return;
    }
    computed_.Mark(ib, size);
  }

  void CheckPagesAndBlocks(const Header& h) {
    std::set<Bid> page_bids;
    if (dlist_bid_ != 0) page_bids.insert(dlist_bid_);
    for (const auto& p : r_.pages()) {
      Claim(p.ib, kPageSize, PTypeName(p.type));
      max_page_bid_ = std::max(max_page_bid_, p.bid);
      if (!page_bids.insert(p.bid).second)
        Error(p.ib + kPageContent + 8, PTypeName(p.type), "page BID " + Hex(p.bid) + " is used by another page");
    }
    for (const auto& [bid, e] : r_.bbt()) {
      const std::string what = IsInternal(bid) ? "internal block" : "data block";
      max_block_bid_ = std::max(max_block_bid_, bid);
      if (e.cb > kMaxBlockData) {
        Error(e.ib, what, "BBTENTRY.cb " + std::to_string(e.cb) + " exceeds 8176");
        continue;
      }
      if (e.ib % kBlockAlign != 0) {
        Error(e.ib, what, "block " + Hex(bid) + " is not 64-byte aligned");
        continue;
      }
      if (e.cRef == 0) Error(e.ib, what, "BBTENTRY.cRef of a block in the tree is zero");
      const std::uint64_t disk = BlockDiskSize(e.cb);
      const std::size_t before = out_.size();
      Claim(e.ib, disk, what);
      if (out_.size() != before) continue;
      Bytes raw(disk);
      r_.ReadAt(e.ib, disk, raw.data());
      ValidateBlock(raw.data(), disk, bid, e.ib, e.cb, out_);
      if (IsInternal(bid)) {
        raw.resize(e.cb);
        internal_[bid] = std::move(raw);
      }
    }
    (void)h;
  }

  void Ref(Bid bid, std::uint64_t where, const std::string& who) {
    if (bid == 0) return;
    auto it = r_.bbt().find(bid & ~kBidReserved);
    if (it == r_.bbt().end()) {
      Error(where, who, "names BID " + Hex(bid) + ", which is not in the block B-tree");
      return;
    }
    ++refs_[it->first];
  }

  void CheckReferences() {
    for (const auto& [nid, e] : r_.nbt()) {
      Ref(e.bidData, 0, "NBTENTRY " + Hex(nid));
      Ref(e.bidSub, 0, "NBTENTRY " + Hex(nid));
      if (e.bidData && IsInternal(e.bidData) == false && e.bidSub && !IsInternal(e.bidSub))
        Error(0, "NBTENTRY " + Hex(nid), "bidSub must name an internal block (SLBLOCK or SIBLOCK)");
    }
    for (const auto& [bid, data] : internal_) {
      const Ib at = r_.bbt().at(bid).ib;
      if (data.size() < 2) {
        Error(at, "internal block", "too short to hold a block type");
        continue;
      }
      if (data[0] == kBTypeX) {
        XBlock x;
        const std::string bad = DecodeXBlock(data.data(), data.size(), x);
        if (!bad.empty()) {
          Error(at, "XBLOCK", bad);
          continue;
        }
        for (Bid c : x.rgbid) Ref(c, at, x.cLevel == 2 ? "XXBLOCK" : "XBLOCK");
      } else if (data[0] == kBTypeS) {
        SBlock s;
        const std::string bad = DecodeSBlock(data.data(), data.size(), s);
        if (!bad.empty()) {
          Error(at, "SLBLOCK", bad);
          continue;
        }
        for (const SEntry& e : s.entries) {
          Ref(e.bidData, at, s.cLevel ? "SIBLOCK" : "SLBLOCK");
          Ref(e.bidSub, at, "SLBLOCK");
        }
      } else {
        Error(at, "internal block", "btype " + Hex(data[0]) + " is neither 0x01 (XBLOCK) nor 0x02 (SLBLOCK)");
      }
    }
    for (const auto& [bid, e] : r_.bbt()) {
      const std::uint32_t refs = refs_.count(bid) ? refs_[bid] : 0;
      // A block nothing refers to, counted once: Outlook leaves such blocks behind; they cost
      // space and nothing else.
      if (refs == 0 && e.cRef <= 1) continue;
      if (e.cRef != refs + 1)
        Error(e.ib, "BBTENTRY " + Hex(bid), "cRef " + std::to_string(e.cRef) + " where " + std::to_string(refs) +
                                                " references call for " + std::to_string(refs + 1));
    }
  }

  const Bytes* Internal(Bid bid) const {
    auto it = internal_.find(bid & ~kBidReserved);
    return it == internal_.end() ? nullptr : &it->second;
  }

  // A data tree: a data block, or an XBLOCK/XXBLOCK over data blocks, all full but the last.
  void CheckDataTree(Bid root, const std::string& owner) {
    if (root == 0 || !seen_data_.insert(root).second) return;
    if (!r_.bbt().count(root & ~kBidReserved)) return;  // already reported
    if (!IsInternal(root)) return;
    const Bytes* d = Internal(root);
    const Ib at = r_.bbt().at(root & ~kBidReserved).ib;
    XBlock x;
    if (!d || !DecodeXBlock(d->data(), d->size(), x).empty()) {
      if (d && (*d)[0] != kBTypeX) Error(at, owner, "a data tree root must be a data block, XBLOCK or XXBLOCK");
      return;
    }
    std::vector<std::pair<Bid, std::uint16_t>> leaves;
    std::uint64_t total = 0;
    auto take_leaves = [&](const XBlock& xb, Ib xat) -> std::uint64_t {
      std::uint64_t sum = 0;
      for (Bid c : xb.rgbid) {
        auto it = r_.bbt().find(c & ~kBidReserved);
        if (it == r_.bbt().end()) continue;
        if (IsInternal(c)) {
          Error(xat, "XBLOCK", "an XBLOCK entry " + Hex(c) + " must be a data block");
          continue;
        }
        leaves.emplace_back(c, it->second.cb);
        sum += it->second.cb;
      }
      if (sum != xb.lcbTotal)
        Error(xat + 4, "XBLOCK", "lcbTotal " + std::to_string(xb.lcbTotal) + " differs from its blocks' " + std::to_string(sum) + " bytes");
      return sum;
    };
    if (x.cLevel == 1) {
      total = take_leaves(x, at);
    } else {
      for (Bid c : x.rgbid) {
        const Bytes* cd = Internal(c);
        if (!cd) {
          if (!IsInternal(c)) Error(at, "XXBLOCK", "an XXBLOCK entry must be an XBLOCK");
          continue;
        }
        XBlock x1;
        const Ib cat = r_.bbt().at(c & ~kBidReserved).ib;
        if (!DecodeXBlock(cd->data(), cd->size(), x1).empty() || x1.cLevel != 1) {
          Error(cat, "XBLOCK", "an XXBLOCK entry must be an XBLOCK of cLevel 1");
          continue;
        }
        total += take_leaves(x1, cat);
      }
      if (total != x.lcbTotal)
        Error(at + 4, "XXBLOCK", "lcbTotal " + std::to_string(x.lcbTotal) + " differs from its blocks' " + std::to_string(total) + " bytes");
    }
    for (std::size_t i = 0; i + 1 < leaves.size(); ++i)
      if (leaves[i].second != kMaxBlockData) {
        Error(r_.bbt().at(leaves[i].first).ib, "data block",
              "block " + std::to_string(i) + " of the data tree of " + owner + " holds " +
                  std::to_string(leaves[i].second) + " bytes; every block but the last must hold 8176");
        break;
      }
  }

  void CheckSubnodeTree(Bid root, const std::string& owner, int depth) {
    if (root == 0 || !seen_sub_.insert(root).second) return;
    if (!r_.bbt().count(root & ~kBidReserved)) return;
    const Ib at = r_.bbt().at(root & ~kBidReserved).ib;
    if (depth > 64) {
      Error(at, "SLBLOCK", "subnode trees nest deeper than 64 levels");
      return;
    }
    const Bytes* d = Internal(root);
    SBlock s;
    if (!d || !DecodeSBlock(d->data(), d->size(), s).empty()) {
      if (!IsInternal(root) || (d && (*d)[0] != kBTypeS))
        Error(at, owner, "a subnode tree root must be an SLBLOCK or SIBLOCK");
      return;
    }
    std::vector<SEntry> all;
    if (s.cLevel == 0) {
      all = s.entries;
    } else {
      for (const SEntry& si : s.entries) {
        const Bytes* cd = Internal(si.bidData);
        SBlock leaf;
        if (!cd || !DecodeSBlock(cd->data(), cd->size(), leaf).empty() || leaf.cLevel != 0) {
          Error(at, "SIBLOCK", "an SIENTRY must point to an SLBLOCK");
          continue;
        }
        if (leaf.entries.front().nid != si.nid) Error(at, "SIBLOCK", "SIENTRY.nid differs from the first nid of its SLBLOCK");
        all.insert(all.end(), leaf.entries.begin(), leaf.entries.end());
      }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i > 0 && all[i].nid <= all[i - 1].nid) Error(at, "SLBLOCK", "subnode nids are not in ascending order");
      nids_in_use_.insert(all[i].nid);
      const std::string sub = "subnode " + Hex(all[i].nid) + " of " + owner;
      CheckDataTree(all[i].bidData, sub);
      if (all[i].bidSub && !IsInternal(all[i].bidSub)) Error(at, "SLBLOCK", "SLENTRY.bidSub must name an internal block");
      CheckSubnodeTree(all[i].bidSub, sub, depth + 1);
    }
  }

  void CheckTrees() {
    for (const auto& [nid, e] : r_.nbt()) {
      const std::string owner = "node " + Hex(nid);
      nids_in_use_.insert(nid);
      CheckDataTree(e.bidData, owner);
      CheckSubnodeTree(e.bidSub, owner, 0);
    }
  }

  void CheckCounters(const Header& h) {
    if (max_block_bid_ != 0 && h.bidNextB <= (max_block_bid_ & ~Bid{3}))
      Error(0x204, "HEADER", "bidNextB " + Hex(h.bidNextB) + " is not above the largest block BID " + Hex(max_block_bid_));
    if (max_page_bid_ != 0 && h.bidNextP <= max_page_bid_)
      Error(0x020, "HEADER", "bidNextP " + Hex(h.bidNextP) + " is not above the largest page BID " + Hex(max_page_bid_));
    std::map<Nid, Nid> top;  // type -> largest index in use
    for (Nid nid : nids_in_use_) top[NidType(nid)] = std::max(top[NidType(nid)], NidIndex(nid));
    for (const auto& [type, index] : top)
      if (h.rgnid[type] < index)
        Error(0x02C + 4 * type, "HEADER", "rgnid[" + std::to_string(type) + "] " + Hex(h.rgnid[type]) +
                                              " is below nid index " + Hex(index) + " in use");
  }

  void CheckAllocation(const Header& h) {
    if (!maps_valid_) return;
    // Allocated but unmarked: the next allocation would hand out live bytes. One finding a run.
    // Marked but unused is space lost until the maps are rebuilt; Outlook's stores all have some.
    std::uint64_t missing_runs = 0;
    for (std::uint64_t s = 0; s < intervals_ * kSlotsPerAMap; ++s) {
      const Ib ib = kFirstAMapOffset + s * kBlockAlign;
      const bool used = computed_.IsMarked(ib), marked = ondisk_.IsMarked(ib);
      if (used && !marked) {
        if (missing_runs++ < 32) Error(AMapOffset(s / kSlotsPerAMap), "AMap page", "bytes at " + Hex(ib) + " are in use but marked free");
        while (s + 1 < intervals_ * kSlotsPerAMap && computed_.IsMarked(ib + kBlockAlign) && !ondisk_.IsMarked(ib + kBlockAlign)) {
          ++s;
        }
      }
    }
    if (h.root.cbAMapFree != ondisk_.FreeBytes())
      Error(0x0B4 + 0x14, "ROOT", "cbAMapFree " + std::to_string(h.root.cbAMapFree) + " differs from the " +
                                      std::to_string(ondisk_.FreeBytes()) + " free bytes of the AMaps");
  }

  const PstFileReader& r_;
  Findings& out_;
  bool maps_usable_ = true;
  bool maps_valid_ = true;  // fAMapValid is not INVALID_AMAP
  std::uint64_t eof_ = 0;  // the committed end: ibFileEof, or the file's end when that comes first
  std::uint64_t data_end_ = 0;  // the end of the last whole AMap interval up to eof_
  std::uint64_t intervals_ = 0;
  AllocationBitmap ondisk_, computed_;
  std::map<Bid, Bytes> internal_;
  std::map<Bid, std::uint32_t> refs_;
  std::set<Bid> seen_data_, seen_sub_;
  std::set<Nid> nids_in_use_;
  Bid max_block_bid_ = 0, max_page_bid_ = 0, dlist_bid_ = 0;
};

} // namespace

std::string FormatFinding(const Finding& f) {
  return std::string(f.severity == Severity::kError ? "error" : "note") + " at " + Hex(f.offset) + " in " +
         f.structure + ": " + f.rule;
}

bool IsAnsiStore(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<std::uint8_t, 12> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  return in.gcount() == static_cast<std::streamsize>(head.size()) && IsAnsiHeader(head.data(), head.size());
}

Findings CheckNdb(const std::string& path) {
  Findings out;
  std::unique_ptr<PstFileReader> r;
  try {
    r = PstFileReader::OpenCollecting(path, out);
  } catch (const FormatError& e) {
    out.push_back({e.offset(), e.structure(), e.rule()});
    return out;
  }
  const std::size_t header_faults = out.size();
  const bool header_ok = std::none_of(out.begin(), out.end(), [](const Finding& f) {
    return f.structure == "HEADER" && (f.offset == 0x000 || f.offset == 0x00A);
  });
  (void)header_faults;
  if (!header_ok || r->file_size() < kHeaderSize) return out;
  try {
    Checker(*r, out).Run();
  } catch (const FormatError& e) {
    out.push_back({e.offset(), e.structure(), e.rule()});
  }
  std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  return out;
}

} // namespace velmora::pst::check
