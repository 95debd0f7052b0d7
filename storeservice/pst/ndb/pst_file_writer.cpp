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
  for (const auto& [ib, size] : FreeRuns(committed_)) {
    const Ib end = std::min<Ib>(ib + size, committed_root_.ibFileEof);
    for (Ib at = ib; at < end;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, zeros.size()));
      WriteAt(at, zeros.data(), n);
      at += n;
    }
  }
  Sync();
}

Ib PstFileWriter::AllocateTreePage() {
  for (std::uint64_t i = 0; i < kTreePageReserve; ++i) {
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
  std::vector<std::uint8_t> leaf(blocks_.size() * kBBTEntrySize);
  std::size_t i = 0;
  blocks_.ForEach([&](const BlockTable::Entry& b) {
    // Outlook counts one reference more than the referrers it has; we keep to its convention.
    EncodeBbtEntry({b.bid, b.ib, b.cb, static_cast<std::uint16_t>(std::min<std::uint32_t>(b.refs + 1, 0xFFFF))},
                   leaf.data() + kBBTEntrySize * i++);
  });
  const Bref bbt = BuildBTree(PType::kBBT, leaf, io);
  leaf.assign(nodes_.size() * kNBTEntrySize, 0);
  i = 0;
  for (const auto& [nid, e] : nodes_) EncodeNbtEntry(e, leaf.data() + kNBTEntrySize * i++);
  const Bref nbt = BuildBTree(PType::kNBT, leaf, io);
  // The density list's page BID too, so that every header this commit writes covers it.
  const Bid dlist_bid = header_.bidNextP++;

  // 2. The allocation as it will be: map pages, blocks, the new B-tree pages.
  const std::uint64_t intervals = IntervalCount(eof_);
  AllocationBitmap bm(intervals);
  blocks_.ForEach([&](const BlockTable::Entry& b) { bm.Mark(b.ib, BlockDiskSize(b.cb)); });
  for (Ib ib : pages) bm.Mark(ib, kPageSize);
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
  file_->Resize(eof_);
  for (std::uint64_t k = 0; k < intervals; ++k) {
    const bool fresh = k >= committed_.intervals();
    if (fresh || std::memcmp(bm.BitsOf(k), committed_.BitsOf(k), kPageContent) != 0) {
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

  committed_ = std::move(bm);
  committed_root_ = r;
  // The reserve's free slots stay out of the runs blocks are cut from.
  const Ib reserve_end = reserve_begin_ + kTreePageReserve * kPageSize;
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
