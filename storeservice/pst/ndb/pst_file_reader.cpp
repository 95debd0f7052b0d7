/*
 * Opens a store file, checks its header and B-trees, and answers lookups of nodes and blocks from
 * them. A lookup goes either to maps filled at open or, on demand, down the tree page by page
 * through a small cache guarded by a mutex. Reading a node finds its entry, walks its data tree
 * block by block, then recurses into its subnodes, with one byte budget shared by the whole
 * request. Each block is located through the block B-tree, checked against its trailer and then
 * decoded. Faults met while loading go through one function that throws or records them; faults
 * met in later reads throw directly.
 */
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

// Bounds the recursion of ContentOf, and with it the call stack that a damaged file can make it
// use.
constexpr int kMaxSubnodeDepth = 64;

// 24 bytes are enough: "0x", at most 16 digits and the terminating zero take 19.
std::string Hex(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Returns a descriptor that the caller must close, and sets size only on success.
int OpenFile(const std::string& path, std::uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the cause of the failed fstat is saved first.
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
  // The reader owns fd from here on, so if Load throws, its destructor closes the file.
  std::unique_ptr<PstFileReader> r(new PstFileReader(fd, path, size, nullptr));
  r->Load();
  return r;
}

std::unique_ptr<PstFileReader> PstFileReader::OpenOnDemand(const std::string& path) {
  std::uint64_t size = 0;
  const int fd = OpenFile(path, size);
  std::unique_ptr<PstFileReader> r(new PstFileReader(fd, path, size, nullptr));
  // Set before Load, which then checks just the two root pages instead of filling the maps.
  r->on_demand_ = true;
  r->Load();
  // An ANSI store was loaded whole in spite of the flag, so lookups must go to the maps; its pages
  // would not decode in SearchTree, which expects the Unicode layout.
  r->on_demand_ = !r->ansi_;
  return r;
}

// The reader keeps a pointer to findings, so the list must outlive it.
std::unique_ptr<PstFileReader> PstFileReader::OpenCollecting(const std::string& path, Findings& findings) {
  std::uint64_t size = 0;
  const int fd = OpenFile(path, size);
  std::unique_ptr<PstFileReader> r(new PstFileReader(fd, path, size, &findings));
  r->Load();
  return r;
}

// Takes over fd, which the destructor closes. A null findings selects throwing mode.
PstFileReader::PstFileReader(int fd, std::string path, std::uint64_t size, Findings* findings)
    : fd_(fd), path_(std::move(path)), size_(size), findings_(findings) {}

PstFileReader::~PstFileReader() { ::close(fd_); }

// In collecting mode this returns, so code after a call must cope with the fault itself, by
// skipping the page or stopping. In throwing mode nothing after the call runs.
void PstFileReader::Fail(std::uint64_t offset, const std::string& structure, const std::string& rule) const {
  if (findings_) {
    findings_->push_back({offset, structure, rule});
    return;
  }
  throw FormatError(path_, offset, structure, rule);
}

void PstFileReader::ReadAt(Ib ib, std::size_t n, std::uint8_t* out) const {
  // Comparing n with the bytes left avoids the sum ib + n, which could overflow. In a file of 1000
  // bytes, ib 900 leaves 100, so n = 100 passes and n = 101 throws.
  if (ib > size_ || n > size_ - ib)
    throw FormatError(path_, ib, "file", "reading " + std::to_string(n) + " bytes runs past the end of the file");
  std::size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's position alone, so concurrent reads
    // do not disturb each other. It may return fewer bytes than asked for, hence the loop.
    const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(ib + done));
    if (r < 0 && errno == EINTR) continue;
    // Zero means that the file ended early, for example because it shrank after opening; retrying
    // would loop forever.
    if (r <= 0) throw FormatError(path_, ib + done, "file", "read failed");
    done += static_cast<std::size_t>(r);
  }
}

// Settles the format first, then the header, then the trees, as each step relies on offsets or
// layouts the one before has established.
void PstFileReader::Load() {
  std::array<std::uint8_t, kHeaderSize> raw{};
  // A file shorter than the header is read as far as it goes, and the rest of raw stays zero.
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
  // Reached with faults only in collecting mode. Damage such as a wrong CRC still lets the trees
  // be tried, but without the right magic and a Unicode layout the root offsets would mean
  // nothing.
  if (!hf.empty() && (Load32(raw.data()) != kHeaderMagic || !IsUnicodeLayout(Load16(raw.data() + 0x0A)))) return;
  header_ = DecodeHeader(raw.data());
  if (on_demand_) {
    // Both roots must read as B-tree pages; the rest is read when it is needed.
    BtPage bt;
    // Called without cache_mutex_, which is fine because no other thread can have this reader
    // before it is returned.
    TreePage(PType::kNBT, header_.root.BREFNBT, bt);
    TreePage(PType::kBBT, header_.root.BREFBBT, bt);
    return;
  }
  LoadTree(PType::kNBT, header_.root.BREFNBT);
  LoadTree(PType::kBBT, header_.root.BREFBBT);
}

// One page of a B-tree, checked (trailer, CRC, BID, frame) and decoded; pages above the leaves are
// kept, a leaf is read again unless it is the last one read. Called with cache_mutex_ held, or
// while opening.
const Page& PstFileReader::TreePage(PType type, const Bref& bref, BtPage& bt) const {
  const std::string what = PTypeName(type);
  const Ib ib = bref.ib;
  // The test ib > size_ comes before size_ - ib, which would otherwise wrap around to a huge
  // number.
  if (ib % kPageSize != 0 || ib < kFirstAMapOffset || ib > size_ || size_ - ib < kPageSize)
    throw FormatError(path_, ib, what, "BREF points outside the file or off a 512-byte page boundary");
  const Page* page = nullptr;
  // Cached by offset and tree: a damaged file may name one page from both trees.
  const Ib key = ib | (type == PType::kBBT ? 1 : 0);
  // Offsets are multiples of 512, so the low bit is free to tell the trees apart: the page at
  // 0x4800 has key 0x4800 in the node tree and 0x4801 in the block tree.
  if (auto it = branch_pages_.find(key); it != branch_pages_.end()) {
    page = it->second.get();
  } else if (leaf_ib_ == key) {
    page = &leaf_;
  } else {
    auto fresh = std::make_unique<Page>();
    ReadAt(ib, fresh->size(), fresh->data());
    Findings pf;
    ValidatePage(fresh->data(), type, ib, bref.bid, pf);
    BtPage check;
    if (!DecodeBtPage(fresh->data(), type, ib, check, pf) && pf.empty()) pf.push_back({ib, what, "page cannot be decoded"});
    // The page is rejected on its first fault, before it can enter the cache, so cached pages need
    // no second validation.
    if (!pf.empty()) throw FormatError(path_, pf.front().offset, pf.front().structure, pf.front().rule);
    if (check.cLevel > 0) {
      // At 65,536 pages of 512 bytes the cache holds 32 MB and is emptied. Page references
      // returned earlier die with it, so callers must take what they need from a page before
      // asking for the next.
      if (branch_pages_.size() >= (1u << 16)) branch_pages_.clear();  // a damaged tree's cycles stay bounded
      page = branch_pages_.emplace(key, std::move(fresh)).first->second.get();
    } else {
      leaf_ = *fresh;
      leaf_ib_ = key;
      page = &leaf_;
    }
  }
  Findings none;
  // Decoded from the copy that is kept, since a leaf's fresh buffer is gone by now.
  DecodeBtPage(page->data(), type, ib, bt, none);
  return *page;
}

// Descends from the root to the one leaf that could hold the key and copies its entry out. The
// caller's buffer must have room for a whole entry of that tree. The lock is held throughout,
// because the cached pages in use could be replaced by another thread.
bool PstFileReader::SearchTree(PType type, std::uint64_t key, std::uint8_t* entry) const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  Bref at = type == PType::kNBT ? header_.root.BREFNBT : header_.root.BREFBBT;
  // The root has no parent to set its level, so -1 skips the check on the first page.
  int level = -1;
  for (int hops = 0; hops < 16; ++hops) {
    BtPage bt;
    TreePage(type, at, bt);
    if (level >= 0 && bt.cLevel != level)
      throw FormatError(path_, at.ib + 491, PTypeName(type), "cLevel differs from the parent's level less one");
    if (bt.cEnt == 0) return false;
    // The last entry whose key is at most `key`.
    std::size_t lo = 0, hi = bt.cEnt;
    // Key(lo) is at most the key, unless lo is still 0, and entry hi is past the end or above it.
    // With keys 10, 20, 30 and a search for 25, lo moves to 1, hi to 2, and entry 1 (20) is
    // chosen.
    while (hi - lo > 1) {
      const std::size_t mid = (lo + hi) / 2;
      (bt.Key(mid) <= key ? lo : hi) = mid;
    }
    // Nothing was compared with entry 0 yet; a key below it is not in this subtree.
    if (bt.Key(lo) > key) return false;
    if (bt.cLevel == 0) {
      if (bt.Key(lo) != key) return false;
      std::copy_n(bt.entries + lo * bt.cbEnt, bt.cbEnt, entry);
      return true;
    }
    // A branch entry carries the first key of its child, so the last one not above the key leads
    // to the right child. The Bref is copied before the next TreePage call can drop this page.
    at = bt.Branch(lo).bref;
    level = bt.cLevel - 1;
  }
  throw FormatError(path_, at.ib, PTypeName(type), "the tree is deeper than any store's");
}

// Hands over each leaf entry from left to right, using a stack of its own instead of recursion.
// The pointer given to f is valid only during that call.
void PstFileReader::ForEachLeaf(PType type, const std::function<void(const std::uint8_t*)>& f) const {
  struct Item {
    Bref bref;
    int level;  // what the parent's level says this page's must be; -1 for the root
  };
  std::vector<Item> work{{type == PType::kNBT ? header_.root.BREFNBT : header_.root.BREFBBT, -1}};
  // A damaged tree may name pages again and again; no sound one has more pages than the file.
  std::uint64_t visited = 0;
  while (!work.empty()) {
    const Item it = work.back();
    work.pop_back();
    if (++visited > size_ / kPageSize)
      throw FormatError(path_, it.bref.ib, PTypeName(type), "more B-tree pages than the file can hold (a cycle)");
    std::vector<std::uint8_t> entries;
    BtPage bt;
    {
      // The lock covers one page at a time and is released before f runs, so f may itself look
      // things up; std::mutex cannot be locked twice by one thread.
      std::lock_guard<std::mutex> lock(cache_mutex_);
      TreePage(type, it.bref, bt);
      if (it.level >= 0 && bt.cLevel != it.level)
        throw FormatError(path_, it.bref.ib + 491, PTypeName(type), "cLevel differs from the parent's level less one");
      if (bt.cLevel > 0) {
        // The stack returns the last push first: children A, B, C are pushed as C, B, A and
        // visited as A, B, C.
        for (std::size_t i = bt.cEnt; i-- > 0;) work.push_back({bt.Branch(i).bref, bt.cLevel - 1});
        continue;
      }
      // Copied out because another lookup may overwrite the cached leaf once the lock is released.
      entries.assign(bt.entries, bt.entries + std::size_t(bt.cEnt) * bt.cbEnt);
    }
    for (std::size_t i = 0; i < bt.cEnt; ++i) f(entries.data() + i * bt.cbEnt);
  }
}

// A missing node gives nullopt, but on demand a damaged page on the way down throws.
std::optional<NbtEntry> PstFileReader::FindNode(Nid nid) const {
  if (!on_demand_) {
    auto it = nbt_.find(nid);
    if (it == nbt_.end()) return std::nullopt;
    return it->second;
  }
  std::uint8_t entry[kNBTEntrySize];
  if (!SearchTree(PType::kNBT, nid, entry)) return std::nullopt;
  return DecodeNbtEntry(entry);
}

std::optional<BbtEntry> PstFileReader::FindBlock(Bid bid) const {
  // The trees are searched by BID with the reserved bit clear, matching the keys LoadTree and
  // LoadAnsiTree put in bbt_, so both names of a block find the same entry.
  bid &= ~kBidReserved;
  if (!on_demand_) {
    auto it = bbt_.find(bid);
    if (it == bbt_.end()) return std::nullopt;
    return it->second;
  }
  std::uint8_t entry[kBBTEntrySize];
  if (!SearchTree(PType::kBBT, bid, entry)) return std::nullopt;
  BbtEntry e = DecodeBbtEntry(entry);
  return e;
}

// Walks a tree depth first and fills nbt_ or bbt_ and pages_. Each stacked item carries what the
// parent promised about the page, so that level, first key and key range can be checked once it is
// read.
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
    // pages_ holds both trees' pages, so the node tree's count towards the limit when the block
    // tree is loaded. A file of 1 MiB has room for 2048.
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
    // When collecting, a page with faults is still used as long as it could be decoded.
    for (const Finding& f : pf) Fail(f.offset, f.structure, f.rule);
    if (!usable) continue;
    // Recorded before the level check, so a page at the wrong level is listed although its entries
    // are ignored.
    pages_.push_back({type, ib, it.bref.bid, bt.cLevel});
    if (it.level >= 0 && bt.cLevel != it.level) {
      Fail(ib + 491, what, "cLevel " + std::to_string(bt.cLevel) + " where the parent's level less one (" +
                               std::to_string(it.level) + ") was expected");
      // Following only children exactly one level lower makes every path end at level 0.
      continue;
    }
    // An empty root is accepted: it is simply a tree without entries.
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
        // A child's range ends where its right neighbour begins, and the last child inherits this
        // page's bound. With keys 10 and 20 in a page bounded by 50, the children get 10 to 19 and
        // 20 to 49.
        const std::uint64_t hi = i + 1 < bt.cEnt ? bt.Key(i + 1) : it.hi;
        work.push_back({e.bref, bt.cLevel - 1, e.btkey, hi, true});
      }
      continue;
    }
    for (std::size_t i = 0; i < bt.cEnt; ++i) {
      const std::uint8_t* p = bt.entries + i * bt.cbEnt;
      const std::uint64_t key = bt.Key(i);
      // Pages are visited left to right, so one running key checks the order across the whole
      // tree; equal keys fail too. any_leaf is needed because 0 could be a real first key.
      if (any_leaf && key <= last_leaf_key) Fail(ib + i * bt.cbEnt, what, "leaf keys are not ascending across pages");
      any_leaf = true;
      last_leaf_key = key;
      if (type == PType::kNBT) {
        if (key > 0xFFFFFFFFull) Fail(ib + i * bt.cbEnt, what, "NBTENTRY.nid has bits above 32");
        const NbtEntry e = DecodeNbtEntry(p);
        // emplace keeps the first entry if a collecting reader meets the same nid again.
        nbt_.emplace(e.nid, e);
      } else {
        const BbtEntry e = DecodeBbtEntry(p);
        if (e.bid & kBidReserved) Fail(ib + i * bt.cbEnt, what, "BBTENTRY BID has its reserved low bit set");
        // The map key has the reserved bit cleared, while the stored entry keeps its BID as read.
        bbt_.emplace(e.bid & ~kBidReserved, e);
      }
    }
  }
}

// Load comes here only without a findings list, so every fault in the ANSI path throws at once.
void PstFileReader::LoadAnsi(const std::uint8_t* raw, std::size_t n) {
  ansi_ = true;
  const std::string bad = ansi::DecodeHeader(raw, n, header_);
  if (!bad.empty()) throw FormatError(path_, 0, "HEADER (ANSI)", bad);
  LoadAnsiTree(PType::kNBT, header_.root.BREFNBT);
  LoadAnsiTree(PType::kBBT, header_.root.BREFBBT);
}

// The ANSI counterpart of LoadTree, with its own page and entry decoders. It checks levels and the
// order of leaf keys, but not the key range a parent implies.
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
      // Pushed in reverse so that leaves come out in key order, which the check on last_leaf_key
      // depends on.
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

// Picks the decoder for the store's layout. The result is empty on success and otherwise the rule
// that was broken.
std::string PstFileReader::DecodeX(const Bytes& b, XBlock& x) const {
  return ansi_ ? ansi::DecodeXBlock(b.data(), b.size(), x) : DecodeXBlock(b.data(), b.size(), x);
}

std::string PstFileReader::DecodeS(const Bytes& b, SBlock& s) const {
  return ansi_ ? ansi::DecodeSBlock(b.data(), b.size(), s) : DecodeSBlock(b.data(), b.size(), s);
}

// From the maps the nids come in ascending order; on demand they come in the order of the leaves.
std::vector<Nid> PstFileReader::ListNodes() const {
  std::vector<Nid> v;
  if (on_demand_) {
    ForEachLeaf(PType::kNBT, [&](const std::uint8_t* p) { v.push_back(DecodeNbtEntry(p).nid); });
    return v;
  }
  v.reserve(nbt_.size());
  for (const auto& [nid, e] : nbt_) v.push_back(nid);
  return v;
}

// An unknown nid is the caller's mistake and raises std::out_of_range, not FormatError.
Nid PstFileReader::ParentOf(Nid nid) const {
  const auto e = FindNode(nid);
  if (!e) throw std::out_of_range("no node with that nid");
  return e->nidParent;
}

// For BIDs that the file itself names, so a missing one counts as damage. where is the offset to
// report, 0 when the caller has none.
BbtEntry PstFileReader::Lookup(Bid bid, std::uint64_t where, const char* who) const {
  const auto e = FindBlock(bid);
  if (!e) throw FormatError(path_, where, who, "BID " + Hex(bid) + " is not in the block B-tree");
  return *e;
}

Bytes PstFileReader::ReadBlock(Bid bid) const {
  const BbtEntry& e = Lookup(bid, 0, "block");
  const std::string what = IsInternal(bid) ? "internal block" : "data block";
  const std::size_t max = ansi_ ? ansi::kMaxBlockData : kMaxBlockData;
  // Checked before the buffer is allocated, so a damaged size cannot ask for a huge one.
  if (e.cb > max) throw FormatError(path_, e.ib, what, "cb " + std::to_string(e.cb) + " exceeds " + std::to_string(max));
  if (e.ib % kBlockAlign != 0 || e.ib < kFirstAMapOffset)
    throw FormatError(path_, e.ib, what, "block offset is not 64-byte aligned inside the data area");
  // The size on disk is more than cb, as it takes in the padding and the trailer.
  const std::uint64_t disk = ansi_ ? ansi::BlockDiskSize(e.cb) : BlockDiskSize(e.cb);
  Bytes raw(disk);
  ReadAt(e.ib, disk, raw.data());
  if (ansi_) {
    // The check comes before decoding because the trailer's CRC is taken over the bytes as stored.
    const std::string bad = ansi::CheckBlock(raw.data(), disk, e.bid & ~kBidReserved, e.ib, e.cb);
    if (!bad.empty()) throw FormatError(path_, e.ib, what + " (ANSI)", bad);
    raw.resize(e.cb);
    // Internal blocks hold the BIDs of other blocks and are stored unencoded; decoding them would
    // garble the tree.
    if (!IsInternal(bid)) {
      if (header_.bCryptMethod == CryptMethod::kPermute) PermuteDecode(raw.data(), raw.size());
      else if (header_.bCryptMethod == CryptMethod::kCyclic) CryptCyclic(raw.data(), raw.size(), CyclicKey(bid));
    }
    return raw;
  }
  Findings f;
  ValidateBlock(raw.data(), disk, e.bid & ~kBidReserved, e.ib, e.cb, f);
  // A rule whose text starts with "padding" is tolerated, since the data itself is intact. This
  // ties the reader to the wording used by ValidateBlock.
  for (const Finding& x : f)
    if (x.rule.rfind("padding", 0) != 0) throw FormatError(path_, x.offset, x.structure, x.rule);
  // Cuts off padding and trailer so that just the cb data bytes are decoded.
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
  // The trailer is charged too, so even an empty block uses up budget and endless repeats run out.
  // Testing before subtracting keeps the unsigned budget from wrapping.
  if (b.size() + kTrailerSize > budget)
    throw FormatError(path_, Lookup(bid, 0, "block").ib, "data tree", "the trees of one node reach more bytes than the file holds");
  budget -= b.size() + kTrailerSize;
  return b;
}

std::uint64_t PstFileReader::ReadDataTree(Bid bid, const std::function<void(const Bytes&)>& sink) const {
  std::uint64_t budget = size_;
  return WalkDataTree(bid, sink, budget);
}

// Hands blocks to sink as they are read, before lcbTotal is compared, so a sink may already have
// received data when this throws. BID 0 means no data, and sink is not called.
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
    // At most two levels exist above the data: an XXBLOCK names XBLOCKs and an XBLOCK names data
    // blocks. Enforcing this at each step rules out cycles without any record of visited blocks.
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
  // The top total covers all data below it: two XBLOCKs of 1000 and 500 bytes need an XXBLOCK with
  // lcbTotal 1500.
  if (total != x.lcbTotal) throw FormatError(path_, at + 4, x.cLevel == 2 ? "XXBLOCK" : "XBLOCK", "lcbTotal differs from its blocks' sum");
  return total;
}

// Returns an empty list for BID 0. The blocks read here are not charged to a budget; ContentOf
// charges for the entries instead.
std::vector<SEntry> PstFileReader::ReadSubnodeTree(Bid bid) const {
  std::vector<SEntry> out;
  if (bid == 0) return out;
  const Ib at = Lookup(bid, 0, "SLBLOCK").ib;
  if (!IsInternal(bid)) throw FormatError(path_, at, "subnode tree", "a subnode tree BID must be internal");
  SBlock s;
  const Bytes top = ReadBlock(bid);
  std::string bad = DecodeS(top, s);
  if (!bad.empty()) throw FormatError(path_, at, "SLBLOCK", bad);
  // Level 0 is a single SLBLOCK that holds the entries; otherwise each entry points to an SLBLOCK,
  // and their entries are joined in order.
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
  // Run over the joined list, so it also catches duplicates and disorder between neighbouring
  // SLBLOCKs.
  for (std::size_t i = 1; i < out.size(); ++i)
    if (out[i].nid <= out[i - 1].nid) throw FormatError(path_, at, "SLBLOCK", "subnode nids are not ascending");
  return out;
}

// Gathers a node's data blocks and then, recursively, its subnodes. The budget is passed by
// reference, so all branches draw on the same amount.
NodeContent PstFileReader::ContentOf(Bid bidData, Bid bidSub, int depth, std::uint64_t& budget) const {
  if (depth > kMaxSubnodeDepth) throw FormatError(path_, 0, "subnode tree", "subnodes nest deeper than 64 levels");
  NodeContent c;
  WalkDataTree(bidData, [&](const Bytes& b) { c.blocks.push_back(b); }, budget);
  if (bidSub != 0) {
    const std::vector<SEntry> entries = ReadSubnodeTree(bidSub);
    // Entries with no data cost nothing in WalkDataTree, so this charge is what stops a tree that
    // keeps naming itself from fanning out. A list of 100 entries costs 2400 bytes.
    const std::uint64_t cost = entries.size() * 24;
    if (cost > budget) throw FormatError(path_, 0, "subnode tree", "the trees of one node reach more bytes than the file holds");
    budget -= cost;
    for (const SEntry& e : entries) c.subnodes.push_back({e.nid, ContentOf(e.bidData, e.bidSub, depth + 1, budget)});
  }
  return c;
}

NodeContent PstFileReader::GetNode(Nid nid) const {
  const auto e = FindNode(nid);
  if (!e) throw std::out_of_range("no node with that nid");
  // A fresh budget for each request: the whole size of the file.
  std::uint64_t budget = size_;
  return ContentOf(e->bidData, e->bidSub, 0, budget);
}

NodeContent PstFileReader::GetNodeData(Nid nid) const {
  const auto e = FindNode(nid);
  if (!e) throw std::out_of_range("no node with that nid");
  std::uint64_t budget = size_;
  // Passing 0 as the subnode BID makes ContentOf skip the subnode tree, so damage there goes
  // unnoticed.
  return ContentOf(e->bidData, 0, 0, budget);
}

} // namespace velmora::pst::ndb
