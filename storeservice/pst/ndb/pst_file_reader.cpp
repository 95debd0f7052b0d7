#include "storeservice/pst/ndb/pst_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ndb/ansi.h"
#include "storeservice/pst/ndb/permute.h"

namespace velmora::pst::ndb {
namespace {

constexpr int kMaxSubnodeDepth = 64;

std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

int OpenFile(const std::string& path, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "cannot stat " + path);
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

} // namespace

std::unique_ptr<PstFileReader> PstFileReader::Open(const std::string& path) {
  std::uint64_t size = 0;
  const int fd = OpenFile(path, size);
  std::unique_ptr<PstFileReader> r(new PstFileReader(fd, path, size, nullptr));
  r->Load();
  return r;
}

std::unique_ptr<PstFileReader> PstFileReader::OpenCollecting(const std::string& path, Findings& findings) {
  std::uint64_t size = 0;
  const int fd = OpenFile(path, size);
  std::unique_ptr<PstFileReader> r(new PstFileReader(fd, path, size, &findings));
  r->Load();
  return r;
}

PstFileReader::PstFileReader(int fd, std::string path, std::uint64_t size, Findings* findings)
    : fd_(fd), path_(std::move(path)), size_(size), findings_(findings) {}

PstFileReader::~PstFileReader() { ::close(fd_); }

void PstFileReader::Fail(std::uint64_t offset, const std::string& structure, const std::string& rule) const {
  if (findings_) {
    findings_->push_back({offset, structure, rule});
    return;
  }
  throw FormatError(path_, offset, structure, rule);
}

void PstFileReader::ReadAt(Ib ib, std::size_t n, std::uint8_t* out) const {
  if (ib > size_ || n > size_ - ib)
    throw FormatError(path_, ib, "file", "reading " + std::to_string(n) + " bytes runs past the end of the file");
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(ib + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw FormatError(path_, ib + done, "file", "read failed");
    done += static_cast<std::size_t>(r);
  }
}

void PstFileReader::Load() {
  std::array<std::uint8_t, kHeaderSize> raw{};
  ReadAt(0, std::min<std::uint64_t>(size_, raw.size()), raw.data());
  if (IsAnsiHeader(raw.data(), std::min<std::uint64_t>(size_, raw.size())) && !findings_) {
    LoadAnsi(raw.data(), std::min<std::uint64_t>(size_, raw.size()));
    return;
  }
  if (IsAnsiHeader(raw.data(), std::min<std::uint64_t>(size_, raw.size()))) {
    // Another format altogether: one finding that says so, whatever its size and CRCs.
    Findings hf;
    ValidateHeader(raw.data(), hf);
    for (const Finding& f : hf) Fail(f.offset, f.structure, f.rule);
    return;
  }
  if (size_ < kHeaderSize) {
    // Nothing further can be read; even a collecting reader stops here.
    if (findings_) {
      findings_->push_back({0, "HEADER", "file is shorter than the 564-byte header"});
      return;
    }
    throw FormatError(path_, 0, "HEADER", "file is shorter than the 564-byte header");
  }
  Findings hf;
  ValidateHeader(raw.data(), hf);
  for (const Finding& f : hf) Fail(f.offset, f.structure, f.rule);
  if (!hf.empty() && (Load32(raw.data()) != kHeaderMagic || !IsUnicodeLayout(Load16(raw.data() + 0x0A)))) return;
  header_ = DecodeHeader(raw.data());
  LoadTree(PType::kNBT, header_.root.BREFNBT);
  LoadTree(PType::kBBT, header_.root.BREFBBT);
}

void PstFileReader::LoadTree(PType type, const Bref& root) {
  struct Item {
    Bref bref;
    int level;           // level the parent expects, -1 for the root
    std::uint64_t lo;    // keys of this page must be >= lo
    std::uint64_t hi;    // and < hi (0 = unbounded)
    bool first_is_lo;    // the parent's key must equal the page's first key
  };
  std::vector<Item> work{{root, -1, 0, 0, false}};
  const std::string what = PTypeName(type);
  std::uint64_t last_leaf_key = 0;
  bool any_leaf = false;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const Ib ib = it.bref.ib;
    if (ib % kPageSize != 0 || ib < kFirstAMapOffset || ib > size_ || size_ - ib < kPageSize) {
      Fail(ib, what, "BREF points outside the file or off a 512-byte page boundary");
      continue;
    }
    if (pages_.size() > size_ / kPageSize) {
      Fail(ib, what, "more B-tree pages than the file can hold (a cycle)");
      return;
    }
    Page page{};
    ReadAt(ib, page.size(), page.data());
    Findings pf;
    ValidatePage(page.data(), type, ib, it.bref.bid, pf);
    BtPage bt;
    const bool usable = DecodeBtPage(page.data(), type, ib, bt, pf);
    for (const Finding& f : pf) Fail(f.offset, f.structure, f.rule);
    if (!usable) continue;
    pages_.push_back({type, ib, it.bref.bid, bt.cLevel});
    if (it.level >= 0 && bt.cLevel != it.level) {
      Fail(ib + 491, what, "cLevel " + std::to_string(bt.cLevel) + " where the parent's level less one (" +
                               std::to_string(it.level) + ") was expected");
      continue;
    }
    if (bt.cEnt == 0 && it.level >= 0) Fail(ib + 488, what, "a page below the root has no entries");
    if (bt.cEnt > 0) {
      if (bt.Key(0) < it.lo || (it.hi != 0 && bt.Key(bt.cEnt - 1) >= it.hi))
        Fail(ib, what, "keys fall outside the range the parent page gives this page");
      if (it.first_is_lo && bt.Key(0) != it.lo)
        Fail(ib, what, "the first key differs from the key of the BTENTRY that points here");
    }
    if (bt.cLevel > 0) {
      // Push in reverse so leaves come out left to right.
      for (std::size_t i = bt.cEnt; i-- > 0;) {
        const BtEntry e = bt.Branch(i);
        const std::uint64_t hi = i + 1 < bt.cEnt ? bt.Key(i + 1) : it.hi;
        work.push_back({e.bref, bt.cLevel - 1, e.btkey, hi, true});
      }
      continue;
    }
    for (std::size_t i = 0; i < bt.cEnt; ++i) {
      const std::uint8_t* p = bt.entries + i * bt.cbEnt;
      const std::uint64_t key = bt.Key(i);
      if (any_leaf && key <= last_leaf_key) Fail(ib + i * bt.cbEnt, what, "leaf keys are not ascending across pages");
      any_leaf = true;
      last_leaf_key = key;
      if (type == PType::kNBT) {
        if (key > 0xFFFFFFFFull) Fail(ib + i * bt.cbEnt, what, "NBTENTRY.nid has bits above 32");
        const NbtEntry e = DecodeNbtEntry(p);
        nbt_.emplace(e.nid, e);
      } else {
        const BbtEntry e = DecodeBbtEntry(p);
        if (e.bid & kBidReserved) Fail(ib + i * bt.cbEnt, what, "BBTENTRY BID has its reserved low bit set");
        bbt_.emplace(e.bid & ~kBidReserved, e);
      }
    }
  }
}

void PstFileReader::LoadAnsi(const std::uint8_t* raw, std::size_t n) {
  ansi_ = true;
  const std::string bad = ansi::DecodeHeader(raw, n, header_);
  if (!bad.empty()) throw FormatError(path_, 0, "HEADER (ANSI)", bad);
  LoadAnsiTree(PType::kNBT, header_.root.BREFNBT);
  LoadAnsiTree(PType::kBBT, header_.root.BREFBBT);
}

void PstFileReader::LoadAnsiTree(PType type, const Bref& root) {
  struct Item {
    Bref bref;
    int level;  // the level the parent expects, -1 for the root
  };
  std::vector<Item> work{{root, -1}};
  const std::string what = PTypeName(type) + std::string(" (ANSI)");
  std::uint64_t last_leaf_key = 0;
  bool any_leaf = false;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    const Ib ib = it.bref.ib;
    if (ib % kPageSize != 0 || ib > size_ || size_ - ib < kPageSize)
      throw FormatError(path_, ib, what, "BREF points outside the file or off a 512-byte page boundary");
    if (pages_.size() > size_ / kPageSize) throw FormatError(path_, ib, what, "more B-tree pages than the file can hold (a cycle)");
    Page page{};
    ReadAt(ib, page.size(), page.data());
    ansi::BtPage bt;
    const std::string bad = ansi::DecodeBtPage(page.data(), type, ib, it.bref.bid, bt);
    if (!bad.empty()) throw FormatError(path_, ib, what, bad);
    if (it.level >= 0 && bt.cLevel != it.level) throw FormatError(path_, ib, what, "cLevel is not its parent's less one");
    pages_.push_back({type, ib, it.bref.bid, bt.cLevel});
    if (bt.cLevel > 0) {
      for (std::size_t i = bt.cEnt; i-- > 0;) work.push_back({bt.Branch(i).bref, bt.cLevel - 1});
      continue;
    }
    for (std::size_t i = 0; i < bt.cEnt; ++i) {
      const std::uint8_t* p = bt.entries + i * bt.cbEnt;
      const std::uint64_t key = bt.Key(i);
      if (any_leaf && key <= last_leaf_key) throw FormatError(path_, ib + i * bt.cbEnt, what, "leaf keys are not ascending across pages");
      any_leaf = true;
      last_leaf_key = key;
      if (type == PType::kNBT) {
        const NbtEntry e = ansi::DecodeNbtEntry(p);
        nbt_.emplace(e.nid, e);
      } else {
        const BbtEntry e = ansi::DecodeBbtEntry(p);
        bbt_.emplace(e.bid & ~kBidReserved, e);
      }
    }
  }
}

std::string PstFileReader::DecodeX(const Bytes& b, XBlock& x) const {
  return ansi_ ? ansi::DecodeXBlock(b.data(), b.size(), x) : DecodeXBlock(b.data(), b.size(), x);
}

std::string PstFileReader::DecodeS(const Bytes& b, SBlock& s) const {
  return ansi_ ? ansi::DecodeSBlock(b.data(), b.size(), s) : DecodeSBlock(b.data(), b.size(), s);
}

std::vector<Nid> PstFileReader::ListNodes() const {
  std::vector<Nid> v;
  v.reserve(nbt_.size());
  for (const auto& [nid, e] : nbt_) v.push_back(nid);
  return v;
}

Nid PstFileReader::ParentOf(Nid nid) const {
  auto it = nbt_.find(nid);
  if (it == nbt_.end()) throw std::out_of_range("no node with that nid");
  return it->second.nidParent;
}

const BbtEntry& PstFileReader::Lookup(Bid bid, std::uint64_t where, const char* who) const {
  auto it = bbt_.find(bid & ~kBidReserved);
  if (it == bbt_.end()) throw FormatError(path_, where, who, "BID " + Hex(bid) + " is not in the block B-tree");
  return it->second;
}

Bytes PstFileReader::ReadBlock(Bid bid) const {
  const BbtEntry& e = Lookup(bid, 0, "block");
  const std::string what = IsInternal(bid) ? "internal block" : "data block";
  const std::size_t max = ansi_ ? ansi::kMaxBlockData : kMaxBlockData;
  if (e.cb > max) throw FormatError(path_, e.ib, what, "cb " + std::to_string(e.cb) + " exceeds " + std::to_string(max));
  if (e.ib % kBlockAlign != 0 || e.ib < kFirstAMapOffset)
    throw FormatError(path_, e.ib, what, "block offset is not 64-byte aligned inside the data area");
  const std::uint64_t disk = ansi_ ? ansi::BlockDiskSize(e.cb) : BlockDiskSize(e.cb);
  Bytes raw(disk);
  ReadAt(e.ib, disk, raw.data());
  if (ansi_) {
    const std::string bad = ansi::CheckBlock(raw.data(), disk, e.bid & ~kBidReserved, e.ib, e.cb);
    if (!bad.empty()) throw FormatError(path_, e.ib, what + " (ANSI)", bad);
    raw.resize(e.cb);
    if (!IsInternal(bid)) {
      if (header_.bCryptMethod == CryptMethod::kPermute) PermuteDecode(raw.data(), raw.size());
      else if (header_.bCryptMethod == CryptMethod::kCyclic) CryptCyclic(raw.data(), raw.size(), CyclicKey(bid));
    }
    return raw;
  }
  Findings f;
  ValidateBlock(raw.data(), disk, e.bid & ~kBidReserved, e.ib, e.cb, f);
  for (const Finding& x : f)
    if (x.rule.rfind("padding", 0) != 0) throw FormatError(path_, x.offset, x.structure, x.rule);
  raw.resize(e.cb);
  if (!IsInternal(bid)) {
    if (header_.bCryptMethod == CryptMethod::kPermute) PermuteDecode(raw.data(), raw.size());
    else if (header_.bCryptMethod == CryptMethod::kCyclic) CryptCyclic(raw.data(), raw.size(), CyclicKey(bid));
  }
  return raw;
}

// A damaged tree can name the same blocks over and over; no honest node reads more bytes than the
// file holds, so that is the budget of one request.
Bytes PstFileReader::ReadCounted(Bid bid, std::uint64_t& budget) const {
  Bytes b = ReadBlock(bid);
  if (b.size() + kTrailerSize > budget)
    throw FormatError(path_, Lookup(bid, 0, "block").ib, "data tree", "the trees of one node reach more bytes than the file holds");
  budget -= b.size() + kTrailerSize;
  return b;
}

std::uint64_t PstFileReader::ReadDataTree(Bid bid, const std::function<void(const Bytes&)>& sink) const {
  std::uint64_t budget = size_;
  return WalkDataTree(bid, sink, budget);
}

std::uint64_t PstFileReader::WalkDataTree(Bid bid, const std::function<void(const Bytes&)>& sink,
                                          std::uint64_t& budget) const {
  if (bid == 0) return 0;
  if (!IsInternal(bid)) {
    Bytes b = ReadCounted(bid, budget);
    sink(b);
    return b.size();
  }
  const Bytes top = ReadCounted(bid, budget);
  XBlock x;
  const Ib at = Lookup(bid, 0, "XBLOCK").ib;
  const std::string bad = DecodeX(top, x);
  if (!bad.empty()) throw FormatError(path_, at, "XBLOCK", bad);
  std::uint64_t total = 0;
  for (Bid child : x.rgbid) {
    if (x.cLevel == 2) {
      if (!IsInternal(child)) throw FormatError(path_, at, "XXBLOCK", "an XXBLOCK entry must be an XBLOCK");
      const Bytes sub = ReadCounted(child, budget);
      XBlock x1;
      const Ib at1 = Lookup(child, at, "XBLOCK").ib;
      const std::string bad1 = DecodeX(sub, x1);
      if (!bad1.empty()) throw FormatError(path_, at1, "XBLOCK", bad1);
      if (x1.cLevel != 1) throw FormatError(path_, at1, "XBLOCK", "an XXBLOCK entry must have cLevel 1");
      std::uint64_t sub_total = 0;
      for (Bid leaf : x1.rgbid) {
        if (IsInternal(leaf)) throw FormatError(path_, at1, "XBLOCK", "an XBLOCK entry must be a data block");
        const Bytes b = ReadCounted(leaf, budget);
        sub_total += b.size();
        sink(b);
      }
      if (sub_total != x1.lcbTotal) throw FormatError(path_, at1 + 4, "XBLOCK", "lcbTotal differs from its blocks' sum");
      total += sub_total;
    } else {
      if (IsInternal(child)) throw FormatError(path_, at, "XBLOCK", "an XBLOCK entry must be a data block");
      const Bytes b = ReadCounted(child, budget);
      total += b.size();
      sink(b);
    }
  }
  if (total != x.lcbTotal) throw FormatError(path_, at + 4, x.cLevel == 2 ? "XXBLOCK" : "XBLOCK", "lcbTotal differs from its blocks' sum");
  return total;
}

std::vector<SEntry> PstFileReader::ReadSubnodeTree(Bid bid) const {
  std::vector<SEntry> out;
  if (bid == 0) return out;
  const Ib at = Lookup(bid, 0, "SLBLOCK").ib;
  if (!IsInternal(bid)) throw FormatError(path_, at, "subnode tree", "a subnode tree BID must be internal");
  SBlock s;
  const Bytes top = ReadBlock(bid);
  std::string bad = DecodeS(top, s);
  if (!bad.empty()) throw FormatError(path_, at, "SLBLOCK", bad);
  if (s.cLevel == 0) {
    out = std::move(s.entries);
  } else {
    for (const SEntry& si : s.entries) {
      const Ib at1 = Lookup(si.bidData, at, "SLBLOCK").ib;
      SBlock leaf;
      const Bytes b = ReadBlock(si.bidData);
      bad = DecodeS(b, leaf);
      if (!bad.empty()) throw FormatError(path_, at1, "SLBLOCK", bad);
      if (leaf.cLevel != 0) throw FormatError(path_, at1, "SLBLOCK", "an SIBLOCK entry must point to an SLBLOCK");
      if (leaf.entries.front().nid != si.nid)
        throw FormatError(path_, at, "SIBLOCK", "SIENTRY.nid differs from the first nid of its SLBLOCK");
      out.insert(out.end(), leaf.entries.begin(), leaf.entries.end());
    }
  }
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].nid <= out[i - 1].nid) throw FormatError(path_, at, "SLBLOCK", "subnode nids are not ascending");
  return out;
}

NodeContent PstFileReader::ContentOf(Bid bidData, Bid bidSub, int depth, std::uint64_t& budget) const {
  if (depth > kMaxSubnodeDepth) throw FormatError(path_, 0, "subnode tree", "subnodes nest deeper than 64 levels");
  NodeContent c;
  WalkDataTree(bidData, [&](const Bytes& b) { c.blocks.push_back(b); }, budget);
  if (bidSub != 0) {
    const std::vector<SEntry> entries = ReadSubnodeTree(bidSub);
    const std::uint64_t cost = entries.size() * 24;
    if (cost > budget) throw FormatError(path_, 0, "subnode tree", "the trees of one node reach more bytes than the file holds");
    budget -= cost;
    for (const SEntry& e : entries) c.subnodes.push_back({e.nid, ContentOf(e.bidData, e.bidSub, depth + 1, budget)});
  }
  return c;
}

NodeContent PstFileReader::GetNode(Nid nid) const {
  auto it = nbt_.find(nid);
  if (it == nbt_.end()) throw std::out_of_range("no node with that nid");
  std::uint64_t budget = size_;
  return ContentOf(it->second.bidData, it->second.bidSub, 0, budget);
}

NodeContent PstFileReader::GetNodeData(Nid nid) const {
  auto it = nbt_.find(nid);
  if (it == nbt_.end()) throw std::out_of_range("no node with that nid");
  std::uint64_t budget = size_;
  return ContentOf(it->second.bidData, 0, 0, budget);
}

} // namespace velmora::pst::ndb
