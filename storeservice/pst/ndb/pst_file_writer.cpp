#include "storeservice/pst/ndb/pst_file_writer.h"

#include <algorithm>
#include <utility>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/crc.h"
#include "storeservice/pst/ndb/dlist.h"
#include "storeservice/pst/ndb/permute.h"
#include "storeservice/pst/ndb/pst_file_reader.h"

namespace velmora::pst::ndb {
namespace {

constexpr int kMaxSubnodeDepth = 64;  // embedded messages nest; nothing real comes near this
constexpr Nid kMaxNidIndex = (1u << 27) - 1;
constexpr std::uint32_t kFirstNidIndex = 0x400;  // Outlook keeps the indexes below for its own nodes

} // namespace

std::unique_ptr<PstFileWriter> PstFileWriter::Create(const std::string& path, WriterOptions options) {
  if (options.encoding == CryptMethod::kCyclic) throw std::invalid_argument("cyclic encoding is not written");
  return std::unique_ptr<PstFileWriter>(new PstFileWriter(std::make_unique<WriterFile>(path), options));
}

PstFileWriter::PstFileWriter(std::unique_ptr<WriterFile> file, WriterOptions options)
    : file_(std::move(file)), options_(options) {
  header_.bCryptMethod = options_.encoding;
  header_.bidNextB = kBidStep;
  header_.bidNextP = 1;
  header_.dwUnique = 0;
  header_.rgnid.fill(kFirstNidIndex);
  // Outlook starts search folders, normal messages and associated messages higher up.
  header_.rgnid[0x03] = 0x4000;
  header_.rgnid[0x04] = 0x10000;
  header_.rgnid[0x08] = 0x8000;
  // Deprecated free maps: filled with 0xFF, which tells a reader to ignore them.
  header_.rgbFM.fill(0xFF);
  header_.rgbFP.fill(0xFF);
  EnsureIntervals(1);
  reserve_begin_ = FirstDataOffset(0);
  append_ = reserve_begin_ + kTreePageReserve * kPageSize;
  if (options_.write_buffer < kMaxBlockSize) options_.write_buffer = kMaxBlockSize;
  buf_.reserve(options_.write_buffer);
}

std::unique_ptr<PstFileWriter> PstFileWriter::Open(const std::string& path, WriterOptions options,
                                                   const std::function<void()>& verify) {
  auto file = std::make_unique<WriterFile>(path, WriterFile::Existing{});
  if (verify) verify();
  std::unique_ptr<PstFileWriter> w(new PstFileWriter(std::move(file), options));
  w->LoadExisting();
  return w;
}

void PstFileWriter::LoadExisting() {
  // The lock is held (file_) before anything is read, so what is read is what is changed.
  opened_ = PstFileReader::OpenOnDemand(file_->path());
  const PstFileReader* reader = opened_.get();
  if (reader->ansi())
    throw std::invalid_argument("an ANSI store (Outlook 97-2002 format) cannot take new items; only Unicode stores can");
  const Header& h = reader->header();
  if (h.wVer != kVerUnicode)
    throw std::invalid_argument("the store's format version " + std::to_string(h.wVer) + " is not the Unicode one (23) this writer writes");
  if (h.bCryptMethod == CryptMethod::kCyclic)
    throw std::invalid_argument("the store uses cyclic encoding, which this writer does not write");
  file_->ReadAt(0, written_header_.data(), written_header_.size());
  header_ = h;
  options_.encoding = h.bCryptMethod;
  changed_ = false;
  const Root& root = h.root;
  if (root.ibFileEof < kFirstAMapOffset + kAMapInterval || (root.ibFileEof - kFirstAMapOffset) % kAMapInterval != 0 ||
      root.ibAMapLast != AMapOffset(IntervalCount(root.ibFileEof) - 1))
    throw std::invalid_argument("the store's end (ibFileEof) is not the end of an allocation map's interval");
  if (file_->Size() < root.ibFileEof) throw std::invalid_argument("the store file is shorter than its header says");

  // The B-trees are walked page by page, straight into the writer's own tables: what is in use
  // (every block, B-tree page and map page) is marked as it goes.
  const std::uint64_t intervals = IntervalCount(root.ibFileEof);
  AllocationBitmap used(intervals);
  Bid last = 0;
  reader->WalkTrees(
      [&](const NbtEntry& e) { nodes_.emplace_hint(nodes_.end(), e.nid, e); },
      [&](const BbtEntry& e) {
        if (e.cRef == 0) throw std::invalid_argument("a block of the store has a reference count of 0");
        if (e.ib < kFirstAMapOffset || e.ib % kBlockAlign != 0 || e.ib + BlockDiskSize(e.cb) > root.ibFileEof)
          throw std::invalid_argument("a block of the store lies outside its data area");
        // Outlook counts one reference more than a block's referrers; a block with only that one
        // is referred to by nothing and is kept as it is.
        const Bid bid = e.bid & ~kBidReserved;
        if (e.cRef == 1) kept_orphans_.push_back(bid);
        blocks_.AddExisting(bid, e.ib, e.cb, e.cRef == 1 ? 1u : e.cRef - 1u);
        used.Mark(e.ib, BlockDiskSize(e.cb));
        last = bid;
      },
      [&](Ib page) {
        if (page < kFirstAMapOffset || page % kPageSize != 0 || page + kPageSize > root.ibFileEof)
          throw std::invalid_argument("a B-tree page of the store lies outside its data area");
        used.Mark(page, kPageSize);
      });
  if ((last | kBidInternal) >= (header_.bidNextB | kBidInternal))
    throw std::invalid_argument("the store's next block id (bidNextB) is not above its blocks");
  first_new_bid_ = header_.bidNextB;

  // What is in use: the maps as the file has them (when they are valid), and in any case all
  // that the trees reach (above).
  AllocationBitmap maps(intervals);
  Page page{};
  for (std::uint64_t k = 0; k < intervals; ++k) {
    if (root.fAMapValid != kAMapInvalid) {
      file_->ReadAt(AMapOffset(k), page.data(), page.size());
      maps.LoadAMap(k, page.data());
    }
    if (HasPMap(k)) {
      file_->ReadAt(AMapOffset(k) + kPageSize, page.data(), page.size());
      for (std::size_t i = 0; i < kPageContent; ++i) fill_pmaps_ = fill_pmaps_ || page[i] != 0xFF;
    }
  }
  // Maps marked invalid are not what the file's pages hold (a commit stopped after writing its
  // maps leaves maps of trees that never took effect): the first commit rewrites every one, as it
  // does any page that is not as the maps it starts from.
  amaps_unlike_file_ = root.fAMapValid == kAMapInvalid;
  // Kept: marked by the maps, used by nothing the trees reach.
  AllocationBitmap all(intervals);
  for (std::uint64_t k = 0; k < intervals; ++k) {
    const std::uint8_t* m = maps.BitsOf(k);
    const std::uint8_t* u = used.BitsOf(k);
    std::uint8_t merged[kPageContent];
    std::uint8_t kept[kPageContent];
    for (std::size_t i = 0; i < kPageContent; ++i) {
      merged[i] = static_cast<std::uint8_t>(m[i] | u[i]);
      kept[i] = static_cast<std::uint8_t>(m[i] & ~u[i]);
      amaps_unlike_file_ = amaps_unlike_file_ || merged[i] != m[i];
    }
    all.LoadAMap(k, merged);
    for (std::size_t i = 0; i < kPageContent * 8; ++i) {
      if (!(kept[i >> 3] & (0x80u >> (i & 7)))) continue;
      const Ib ib = AMapOffset(k) + i * kBlockAlign;
      if (!kept_space_.empty() && kept_space_.back().first + kept_space_.back().second == ib)
        kept_space_.back().second += kBlockAlign;
      else
        kept_space_.emplace_back(ib, kBlockAlign);
    }
  }
  // The reader's own copies of the B-trees go: it finds what it reads through the writer's.
  opened_->IndexBy(
      [this](Nid nid) -> std::optional<NbtEntry> {
        auto it = nodes_.find(nid);
        if (it == nodes_.end()) return std::nullopt;
        return it->second;
      },
      [this](Bid bid) -> std::optional<BbtEntry> {
        const BlockTable::Entry* e = blocks_.Find(bid);
        if (e == nullptr) return std::nullopt;
        return BbtEntry{e->bid, e->ib, e->cb, static_cast<std::uint16_t>(std::min<std::uint32_t>(e->refs + 1, 0xFFFF))};
      });
  opened_used_ = all;
  opened_eof_ = root.ibFileEof;
  committed_ = std::move(all);
  committed_root_ = root;
  eof_ = root.ibFileEof;
  append_ = eof_;
  free_runs_ = FreeRuns(committed_);
  free_cursor_ = 0;
  reserve_slots_ = 0;
  first_commit_ = false;
}

const NbtEntry& PstFileWriter::Unchanged(Nid nid) const {
  if (!opened_) throw std::logic_error("the store was not opened: it has no original nodes");
  const auto now = nodes_.find(nid);
  if (now == nodes_.end() || touched_.count(nid) != 0) throw std::logic_error("the node is not as the store was opened with it");
  return now->second;
}

NodeContent PstFileWriter::OriginalNode(Nid nid) const {
  Unchanged(nid);
  return opened_->GetNode(nid);
}

NodeContent PstFileWriter::OriginalNodeData(Nid nid) const {
  Unchanged(nid);
  return opened_->GetNodeData(nid);
}

bool PstFileWriter::ForEachOriginalSubnodeBlock(Nid nid, Nid subnode, const std::function<void(const Bytes&)>& sink) const {
  const NbtEntry& e = Unchanged(nid);
  if (e.bidSub == 0) return false;
  if (subnodes_of_.first != nid || subnodes_of_.second.empty()) subnodes_of_ = {nid, opened_->ReadSubnodeTree(e.bidSub)};
  const auto& entries = subnodes_of_.second;
  auto it = std::lower_bound(entries.begin(), entries.end(), subnode, [](const SEntry& s, Nid n) { return s.nid < n; });
  if (it == entries.end() || it->nid != subnode) return false;
  if (it->bidData != 0) opened_->ReadDataTree(it->bidData, sink);
  return true;
}

void PstFileWriter::NoteChildrenOf(Bid bid) {
  BlockTable::Entry* e = blocks_.Find(bid);
  if (e == nullptr || e->refs != 1 || !IsInternal(bid) || bid >= first_new_bid_ || blocks_.HasChildren(bid)) return;
  const std::uint64_t disk = BlockDiskSize(e->cb);
  std::vector<std::uint8_t> raw(disk);
  file_->ReadAt(e->ib, raw.data(), raw.size());
  Findings findings;
  ValidateBlock(raw.data(), disk, bid, e->ib, e->cb, findings);
  if (!findings.empty()) throw std::runtime_error("a block of the store is damaged: " + findings.front().rule);
  std::vector<Bid> kids;
  if (raw[0] == kBTypeX) {
    XBlock x;
    if (const std::string why = DecodeXBlock(raw.data(), e->cb, x); !why.empty()) throw std::runtime_error(why);
    kids = x.rgbid;
  } else {
    SBlock sb;
    if (const std::string why = DecodeSBlock(raw.data(), e->cb, sb); !why.empty()) throw std::runtime_error(why);
    for (const SEntry& se : sb.entries) {
      if (se.bidData) kids.push_back(se.bidData);
      if (sb.cLevel == 0 && se.bidSub) kids.push_back(se.bidSub);
    }
  }
  blocks_.SetChildren(bid, std::move(kids));
}

PstFileWriter::~PstFileWriter() {
  // What is still buffered belongs to no commit: nothing reads it, so it is not written.
}

void PstFileWriter::EnsureIntervals(std::uint64_t intervals) {
  eof_ = std::max(eof_, AMapOffset(intervals));
}

Ib PstFileWriter::Allocate(std::uint64_t size, std::uint64_t align) {
  // Next fit through the space that was free at the last commit; a short look-ahead keeps one
  // large request from skipping runs that later small ones could use.
  for (std::size_t i = free_cursor_; i < free_runs_.size() && i < free_cursor_ + 64; ++i) {
    auto& [ib, sz] = free_runs_[i];
    const Ib a = AlignUp(ib, align);
    if (a + size <= ib + sz) {
      sz = ib + sz - (a + size);
      ib = a + size;
      if (i == free_cursor_ && sz < kBlockAlign) ++free_cursor_;
      return a;
    }
    if (i == free_cursor_ && sz < kPageSize) ++free_cursor_;
  }
  Ib a = AlignUp(append_, align);
  std::uint64_t k = (a - kFirstAMapOffset) / kAMapInterval;
  if (a < FirstDataOffset(k)) a = FirstDataOffset(k);
  if (a + size > AMapOffset(k + 1)) a = FirstDataOffset(++k);
  assert(a + size <= AMapOffset(k + 1));
  append_ = a + size;
  EnsureIntervals(k + 1);
  return a;
}

void PstFileWriter::WipeFreeSpace() {
  if (first_commit_) return;  // nothing committed yet: nothing to keep apart from
  static const std::vector<std::uint8_t> zeros(kAMapInterval, 0);
  auto wipe = [&](Ib from, Ib to) {
    for (Ib at = from; at < to;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, zeros.size()));
      WriteAt(at, zeros.data(), n);
      at += n;
    }
  };
  // In an opened store, space that was already free when it was opened is left as it is: what
  // the store's own program left there is not this writer's to erase.
  const bool opened = first_new_bid_ != 0;
  auto ours = [&](Ib ib) { return !opened || ib >= opened_eof_ || opened_used_.IsMarked(ib); };
  for (const auto& [ib, size] : FreeRuns(committed_)) {
    const Ib end = std::min<Ib>(ib + size, committed_root_.ibFileEof);
    if (!opened) {
      wipe(ib, end);
      continue;
    }
    for (Ib at = ib; at < end;) {
      while (at < end && !ours(at)) at += kBlockAlign;
      Ib stop = at;
      while (stop < end && ours(stop)) stop += kBlockAlign;
      wipe(at, stop);
      at = stop;
    }
  }
  Sync();
}

Ib PstFileWriter::AllocateTreePage() {
  for (std::uint64_t i = 0; i < reserve_slots_; ++i) {
    const auto bit = static_cast<std::uint16_t>(1u << i);
    if ((reserve_committed_ | reserve_taken_) & bit) continue;
    reserve_taken_ |= bit;
    return reserve_begin_ + i * kPageSize;
  }
  return Allocate(kPageSize, kPageSize);
}

void PstFileWriter::WriteAt(Ib ib, const std::uint8_t* data, std::size_t n) {
  if (!buf_.empty() && (ib != buf_ib_ + buf_.size() || buf_.size() + n > options_.write_buffer)) Flush();
  if (n >= options_.write_buffer) {
    file_->WriteAt(ib, data, n);
    return;
  }
  if (buf_.empty()) buf_ib_ = ib;
  buf_.insert(buf_.end(), data, data + n);
}

void PstFileWriter::Flush() {
  if (!buf_.empty()) file_->WriteAt(buf_ib_, buf_.data(), buf_.size());
  buf_.clear();
}

void PstFileWriter::Sync() {
  Flush();
  file_->Sync();
}

Bid PstFileWriter::WriteBlock(const std::uint8_t* data, std::size_t cb, bool internal, std::vector<Bid> children) {
  assert(cb >= 1 && cb <= kMaxBlockData);
  const Bid bid = header_.bidNextB | (internal ? kBidInternal : 0);
  header_.bidNextB += kBidStep;
  const Ib ib = Allocate(BlockDiskSize(cb), kBlockAlign);
  std::vector<std::uint8_t> block;
  if (!internal && header_.bCryptMethod == CryptMethod::kPermute) {
    std::vector<std::uint8_t> enc(data, data + cb);
    PermuteEncode(enc.data(), cb);
    block = EncodeBlock(enc.data(), cb, bid, ib);
  } else {
    block = EncodeBlock(data, cb, bid, ib);
  }
  WriteAt(ib, block.data(), block.size());
  blocks_.Add(bid, ib, static_cast<std::uint16_t>(cb), std::move(children));
  return bid;
}

Bid PstFileWriter::WriteTreeOver(std::vector<Bid> leaves, std::uint64_t total) {
  if (leaves.empty()) return 0;
  if (leaves.size() == 1) return leaves[0];
  if (total > 0xFFFFFFFFull || leaves.size() > kXEntries * kXEntries)
    throw std::length_error("a data tree holds at most 4 GiB (XBLOCK.lcbTotal is 32 bits)");
  auto write_x = [&](std::uint8_t level, std::uint64_t bytes, std::vector<Bid> ids) {
    XBlock x{level, static_cast<std::uint32_t>(bytes), ids};
    const auto enc = EncodeXBlock(x);
    return WriteBlock(enc.data(), enc.size(), true, std::move(ids));
  };
  if (leaves.size() <= kXEntries) return write_x(1, total, std::move(leaves));
  std::vector<Bid> xs;
  for (std::size_t i = 0; i < leaves.size(); i += kXEntries) {
    const std::size_t n = std::min(kXEntries, leaves.size() - i);
    // Every block before the last is full, so each XBLOCK but the last spans n full blocks.
    const std::uint64_t bytes = (i + n == leaves.size()) ? total - i * kMaxBlockData : n * kMaxBlockData;
    xs.push_back(write_x(1, bytes, std::vector<Bid>(leaves.begin() + i, leaves.begin() + i + n)));
  }
  return write_x(2, total, std::move(xs));
}

Bid PstFileWriter::WriteDataBlocks(const std::vector<Bytes>& blocks) {
  std::vector<Bid> ids;
  std::uint64_t total = 0;
  ids.reserve(blocks.size());
  for (const Bytes& b : blocks) {
    ids.push_back(WriteBlock(b.data(), b.size(), false));
    total += b.size();
  }
  return WriteTreeOver(std::move(ids), total);
}

Bid PstFileWriter::WriteDataTree(const Pull& pull) {
  std::vector<std::uint8_t> buf(kMaxBlockData);
  std::vector<Bid> ids;
  std::uint64_t total = 0;
  for (;;) {
    std::size_t n = 0;
    while (n < kMaxBlockData) {
      const std::size_t got = pull(buf.data() + n, kMaxBlockData - n);
      if (got == 0) break;
      if (got > kMaxBlockData - n) throw std::invalid_argument("pull returned more than it was asked for");
      n += got;
    }
    if (n == 0) break;
    if (total + n > 0xFFFFFFFFull) throw std::length_error("a data tree holds at most 4 GiB");
    ids.push_back(WriteBlock(buf.data(), n, false));
    total += n;
    if (n < kMaxBlockData) break;
  }
  const Bid root = WriteTreeOver(std::move(ids), total);
  if (root) pending_trees_[root] = true;
  return root;
}

Bid PstFileWriter::WriteDataTree(std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  return WriteDataTree([&](std::uint8_t* buf, std::size_t cap) {
    const std::size_t n = std::min(cap, data.size() - at);
    std::memcpy(buf, data.data() + at, n);
    at += n;
    return n;
  });
}

Bid PstFileWriter::WriteSubnodes(const std::vector<NodeContent::Subnode>& subnodes, int depth) {
  if (subnodes.empty()) return 0;
  std::vector<SEntry> entries;
  entries.reserve(subnodes.size());
  for (const auto& s : subnodes) {
    SEntry e{s.nid, 0, 0};
    WriteContent(s.content, depth + 1, e.bidData, e.bidSub);
    NoteNid(s.nid);
    entries.push_back(e);
  }
  auto write_s = [&](std::uint8_t level, std::vector<SEntry> es) {
    std::vector<Bid> kids;
    for (const auto& e : es) {
      if (e.bidData) kids.push_back(e.bidData);
      if (e.bidSub) kids.push_back(e.bidSub);
    }
    const auto enc = EncodeSBlock(SBlock{level, std::move(es)});
    return WriteBlock(enc.data(), enc.size(), true, std::move(kids));
  };
  if (entries.size() <= kSLEntries) return write_s(0, std::move(entries));
  const std::size_t leaves = (entries.size() + kSLEntries - 1) / kSLEntries;
  if (leaves > kSIEntries) throw std::length_error("too many subnodes for one SIBLOCK");
  std::vector<SEntry> index;
  std::size_t next = 0;
  for (std::size_t i = 0; i < leaves; ++i) {
    const std::size_t take = entries.size() / leaves + (i < entries.size() % leaves ? 1 : 0);
    std::vector<SEntry> part(entries.begin() + next, entries.begin() + next + take);
    const Nid first = part.front().nid;
    index.push_back({first, write_s(0, std::move(part)), 0});
    next += take;
  }
  return write_s(1, std::move(index));
}

Bid PstFileWriter::Adopt(Bid bid) {
  if (auto it = pending_trees_.find(bid); it != pending_trees_.end()) {
    pending_trees_.erase(it);
    taken_trees_.push_back(bid);
    return bid;
  }
  BlockTable::Entry* e = blocks_.Find(bid);
  if (e == nullptr) throw std::invalid_argument("a tree or block that this writer wrote for no node, or has released");
  ++e->refs;
  adopted_.push_back(bid);
  return bid;
}

void PstFileWriter::WriteContent(const NodeContent& c, int depth, Bid& bidData, Bid& bidSub) {
  if (depth > kMaxSubnodeDepth) throw std::length_error("subnodes nested deeper than 64 levels");
  if (c.streamedTree != 0 && (!c.blocks.empty() || !c.written.empty()))
    throw std::invalid_argument("a node has either blocks or a streamed tree, not both");
  const std::size_t count = c.written.empty() ? c.blocks.size() : c.written.size();
  if (!c.written.empty() &&
      static_cast<std::size_t>(std::count(c.written.begin(), c.written.end(), Bid{0})) != c.blocks.size())
    throw std::invalid_argument("written names a block of `blocks` for each 0 it holds");
  // Sizes first, so that a node that breaks the rules writes nothing.
  for (std::size_t i = 0, next = 0; i < count; ++i) {
    std::size_t n = 0;
    if (c.written.empty() || c.written[i] == 0) {
      n = c.blocks[next++].size();
    } else {
      const BlockTable::Entry* e = blocks_.Find(c.written[i]);
      if (e == nullptr || IsInternal(c.written[i])) throw std::invalid_argument("written names no data block this writer holds");
      n = e->cb;
    }
    if (n == 0 || n > kMaxBlockData) throw std::invalid_argument("a block holds 1..8176 bytes");
    if (i + 1 < count && n != kMaxBlockData)
      throw std::invalid_argument("every block of a data tree but the last must be full (8176 bytes)");
  }
  for (std::size_t i = 1; i < c.subnodes.size(); ++i)
    if (c.subnodes[i].nid <= c.subnodes[i - 1].nid)
      throw std::invalid_argument("subnodes must be sorted by nid, each nid once");
  if (c.streamedTree != 0) {
    bidData = Adopt(c.streamedTree);
  } else if (c.written.empty()) {
    bidData = WriteDataBlocks(c.blocks);
  } else {
    std::vector<Bid> ids;
    ids.reserve(count);
    std::uint64_t total = 0;
    for (std::size_t i = 0, next = 0; i < count; ++i) {
      if (c.written[i] == 0) {
        const Bytes& b = c.blocks[next++];
        ids.push_back(WriteBlock(b.data(), b.size(), false));
        total += b.size();
      } else {
        total += blocks_.Find(c.written[i])->cb;
        ids.push_back(Adopt(c.written[i]));
      }
    }
    bidData = WriteTreeOver(std::move(ids), total);
  }
  bidSub = WriteSubnodes(c.subnodes, depth);
}

void PstFileWriter::NoteNid(Nid nid) {
  const Nid type = NidType(nid), index = NidIndex(nid);
  if (index > header_.rgnid[type]) header_.rgnid[type] = index;
}

void PstFileWriter::PutNode(Nid nid, Nid parent, const NodeContent& content) {
  changed_ = true;
  if (opened_) touched_.insert(nid);
  NbtEntry e{nid, 0, 0, parent};
  // A node that fails half-way leaves nothing: the blocks written for it are forgotten (their
  // space is free again after the next commit) and the streamed trees it took are pending again.
  const Bid first = header_.bidNextB;
  const auto rgnid = header_.rgnid;
  taken_trees_.clear();
  try {
    WriteContent(content, 0, e.bidData, e.bidSub);
  } catch (...) {
    blocks_.ForgetFrom(first);
    for (Bid t : taken_trees_) pending_trees_[t] = true;
    taken_trees_.clear();
    for (Bid b : adopted_) Release(b);
    adopted_.clear();
    header_.rgnid = rgnid;
    throw;
  }
  taken_trees_.clear();
  adopted_.clear();
  auto it = nodes_.find(nid);
  if (it != nodes_.end()) {
    Release(it->second.bidData);
    Release(it->second.bidSub);
    it->second = e;
  } else {
    nodes_.emplace(nid, e);
  }
  NoteNid(nid);
}

void PstFileWriter::DeleteNode(Nid nid) {
  changed_ = true;
  if (opened_) touched_.insert(nid);
  auto it = nodes_.find(nid);
  if (it == nodes_.end()) return;
  Release(it->second.bidData);
  Release(it->second.bidSub);
  nodes_.erase(it);
}

void PstFileWriter::Release(Bid bid) {
  std::vector<Bid> work;
  if (bid) work.push_back(bid);
  while (!work.empty()) {
    const Bid b = work.back();
    work.pop_back();
    NoteChildrenOf(b);
    BlockTable::Entry* e = blocks_.Find(b);
    assert(e != nullptr);
    if (e) blocks_.Unref(*e, work);
  }
}

Nid PstFileWriter::AllocateNid(Nid type) {
  if (type > 0x1F) throw std::invalid_argument("a nid type has 5 bits");
  // Like Outlook, rgnid holds the last index handed out; the next one is one above.
  if (header_.rgnid[type] >= kMaxNidIndex) throw std::length_error("no nid index left for this type");
  return MakeNid(type, ++header_.rgnid[type]);
}

void PstFileWriter::WriteHeader(const Header& h) {
  Flush();
  const auto bytes = first_commit_ ? EncodeHeader(h) : EncodeHeaderAfter(h, written_header_);
  // A second sector as on disk need not be written: the header changes in one sector.
  const bool one_sector = !first_commit_ && std::memcmp(bytes.data() + kSectorSize, written_header_.data() + kSectorSize,
                                                        kHeaderSize - kSectorSize) == 0;
  file_->WriteAt(0, bytes.data(), one_sector ? kSectorSize : kHeaderSize);
  written_header_ = bytes;
}

Ib PstFileWriter::FileSizeBound(std::uint64_t bytes) const {
  constexpr std::uint64_t kLargestPiece = 8192;
  Ib pos = append_;
  std::uint64_t k = pos < kFirstAMapOffset ? 0 : (pos - kFirstAMapOffset) / kAMapInterval;
  if (pos >= AMapOffset(k + 1)) ++k;  // at an interval's end: the next piece begins the next one
  pos = std::max(pos, FirstDataOffset(k));
  for (;;) {
    const std::uint64_t room = AMapOffset(k + 1) - pos;
    if (bytes <= room) break;
    // A piece that does not fit moves to the next interval, leaving less than itself behind.
    bytes -= room > kLargestPiece ? room - kLargestPiece : 0;
    pos = FirstDataOffset(++k);
  }
  return std::max(eof_, AMapOffset(k + 1));
}

std::uint64_t PstFileWriter::TreePagesBytes(std::uint64_t more_blocks, std::uint64_t more_nodes) const {
  // BuildBTree: ceil(n / per page) pages a level, up to the one root page.
  const auto pages = [](std::uint64_t n, std::uint64_t per_page) {
    std::uint64_t total = 0;
    for (;;) {
      const std::uint64_t p = n == 0 ? 1 : (n + per_page - 1) / per_page;
      total += p;
      if (p == 1) return total;
      n = p;
      per_page = (kPageContent - 8) / kBTEntrySize;
    }
  };
  const std::uint64_t n = pages(blocks_.size() + more_blocks, (kPageContent - 8) / kBBTEntrySize) +
                          pages(nodes_.size() + more_nodes, (kPageContent - 8) / kNBTEntrySize) + 1;
  return n * 2 * kPageSize;  // a page may wait up to its own size for its alignment
}

void PstFileWriter::Commit() {
  // An opened store that nothing changed is left exactly as it was.
  if (first_new_bid_ != 0 && !changed_ && pending_trees_.empty()) return;
  changed_ = false;
  for (const auto& [bid, unused] : pending_trees_) Release(bid);
  pending_trees_.clear();
  commit_in_doubt_ = false;

  // 1. Fresh B-tree pages, written where nothing committed lives.
  reserve_taken_ = 0;  // what an attempt that failed took is free again
  std::vector<Ib> pages;
  PagePlacement io{
      [&] {
        Bref r{header_.bidNextP++, AllocateTreePage()};
        pages.push_back(r.ib);
        return r;
      },
      [&](const Bref& r, const Page& p) { WriteAt(r.ib, p.data(), p.size()); }};
  // The trees are written as their entries are met: a store of millions of blocks never holds
  // its B-trees' entries in one piece.
  BTreeWriter bbt_writer(PType::kBBT, blocks_.size(), io);
  std::uint8_t entry[kBBTEntrySize > kNBTEntrySize ? kBBTEntrySize : kNBTEntrySize];
  blocks_.ForEach([&](const BlockTable::Entry& b) {
    // Outlook counts one reference more than the referrers it has; we keep to its convention.
    // A block of an opened store that nothing refers to keeps the count it had.
    const bool orphan = b.bid < first_new_bid_ && b.refs == 1 &&
                        std::binary_search(kept_orphans_.begin(), kept_orphans_.end(), b.bid);
    const std::uint32_t cref = orphan ? 1 : std::min<std::uint32_t>(b.refs + 1, 0xFFFF);
    EncodeBbtEntry({b.bid, b.ib, b.cb, static_cast<std::uint16_t>(cref)}, entry);
    bbt_writer.Add(entry);
  });
  const Bref bbt = bbt_writer.Finish();
  BTreeWriter nbt_writer(PType::kNBT, nodes_.size(), io);
  for (const auto& [nid, e] : nodes_) {
    EncodeNbtEntry(e, entry);
    nbt_writer.Add(entry);
  }
  const Bref nbt = nbt_writer.Finish();
  // The density list's page BID too, so that every header this commit writes covers it.
  const Bid dlist_bid = header_.bidNextP++;

  // 2. The allocation as it will be: map pages, blocks, the new B-tree pages.
  const std::uint64_t intervals = IntervalCount(eof_);
  AllocationBitmap bm(intervals);
  blocks_.ForEach([&](const BlockTable::Entry& b) { bm.Mark(b.ib, BlockDiskSize(b.cb)); });
  for (Ib ib : pages) bm.Mark(ib, kPageSize);
  for (const auto& [ib, size] : kept_space_) bm.Mark(ib, size);
  Sync();

  // 3. Tell readers the maps are in flux: the previous commit's trees, its maps marked invalid,
  // and the counters as they are now (above every BID and nid the pages about to be written
  // carry). Then rewrite the maps.
  if (!first_commit_) {
    Header in_flux = header_;
    in_flux.root = committed_root_;
    in_flux.root.fAMapValid = kAMapInvalid;
    ++header_.dwUnique;
    in_flux.dwUnique = header_.dwUnique;
    WriteHeader(in_flux);
    Sync();
  }
  // An opened store's file is never made shorter than it was.
  if (first_new_bid_ == 0 || eof_ > file_->Size()) file_->Resize(eof_);
  for (std::uint64_t k = 0; k < intervals; ++k) {
    const bool fresh = k >= committed_.intervals();
    if (fresh || amaps_unlike_file_ || std::memcmp(bm.BitsOf(k), committed_.BitsOf(k), kPageContent) != 0) {
      const Page p = bm.BuildAMap(k);
      WriteAt(AMapOffset(k), p.data(), p.size());
    }
    if (fresh)
      for (const MapPage& m : MapPagesOf(k))
        if (m.type != PType::kAMap) {
          const Page p = BuildFullMap(m.type, m.ib);
          WriteAt(m.ib, p.data(), p.size());
        }
  }
  // The deprecated page maps of an opened store that an old version kept up: all in use, as
  // newer versions write them, so that nothing allocates by them what the AMaps give out.
  if (fill_pmaps_)
    for (std::uint64_t k = 0; k < intervals; k += kPMapEvery) {
      const Page p = BuildFullMap(PType::kPMap, AMapOffset(k) + kPageSize);
      WriteAt(AMapOffset(k) + kPageSize, p.data(), p.size());
    }
  const Page dl = EncodeDList(MakeDList(bm), dlist_bid);
  WriteAt(kDListOffset, dl.data(), dl.size());
  Sync();

  // 4. The header last: from here on the new store is the store.
  Root& r = header_.root;
  r.ibFileEof = eof_;
  r.ibAMapLast = AMapOffset(intervals - 1);
  r.cbAMapFree = bm.FreeBytes();
  r.cbPMapFree = 0;
  r.BREFNBT = nbt;
  r.BREFBBT = bbt;
  r.fAMapValid = kAMapValid2;
  ++header_.dwUnique;
  commit_in_doubt_ = true;
  WriteHeader(header_);
  Sync();
  commit_in_doubt_ = false;
  // A new store takes its name once it is whole.
  if (first_commit_) file_->Publish();

  fill_pmaps_ = false;
  amaps_unlike_file_ = false;
  committed_ = std::move(bm);
  committed_root_ = r;
  // The reserve's free slots stay out of the runs blocks are cut from.
  const Ib reserve_end = reserve_begin_ + reserve_slots_ * kPageSize;
  free_runs_.clear();
  for (auto [ib, size] : FreeRuns(committed_)) {
    if (ib < reserve_end && ib + size > reserve_begin_) {
      if (ib < reserve_begin_) free_runs_.emplace_back(ib, reserve_begin_ - ib);
      if (ib + size > reserve_end) free_runs_.emplace_back(reserve_end, ib + size - reserve_end);
      continue;
    }
    free_runs_.emplace_back(ib, size);
  }
  reserve_committed_ = std::exchange(reserve_taken_, 0);
  free_cursor_ = 0;
  append_ = eof_;
  first_commit_ = false;
  // A file someone deleted keeps nothing, however well it was written.
  if (!file_->Linked()) throw FileUnlinked(file_->path() + " was deleted while it was written: nothing written to it is kept");
}

} // namespace velmora::pst::ndb
