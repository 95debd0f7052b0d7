#include "storeservice/pst/ndb/btree.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velmora::pst::ndb {

void EncodeBbtEntry(const BbtEntry& e, std::uint8_t* p) {
  Store64(p, e.bid);
  Store64(p + 8, e.ib);
  Store16(p + 16, e.cb);
  Store16(p + 18, e.cRef);
  Store32(p + 20, 0);
}

BbtEntry DecodeBbtEntry(const std::uint8_t* p) { return {Load64(p), Load64(p + 8), Load16(p + 16), Load16(p + 18)}; }

void EncodeNbtEntry(const NbtEntry& e, std::uint8_t* p) {
  Store64(p, e.nid);
  Store64(p + 8, e.bidData);
  Store64(p + 16, e.bidSub);
  Store32(p + 24, e.nidParent);
  Store32(p + 28, 0);
}

NbtEntry DecodeNbtEntry(const std::uint8_t* p) {
  return {static_cast<Nid>(Load64(p)), Load64(p + 8), Load64(p + 16), Load32(p + 24)};
}

bool DecodeBtPage(const std::uint8_t* page, PType type, Ib ib, BtPage& out, Findings& f) {
  const std::string what = PTypeName(type);
  out.cEnt = page[488];
  out.cEntMax = page[489];
  out.cbEnt = page[490];
  out.cLevel = page[491];
  out.entries = page;
  const std::size_t want = out.cLevel == 0 ? LeafEntrySize(type) : kBTEntrySize;
  char buf[160];
  if (out.cbEnt != want) {
    std::snprintf(buf, sizeof buf, "cbEnt %u where entries of level %u are %zu bytes", out.cbEnt, out.cLevel, want);
    f.push_back({ib + 490, what, buf});
    return false;
  }
  if (out.cEntMax != MaxEntries(want)) {
    std::snprintf(buf, sizeof buf, "cEntMax %u where %zu entries fit", out.cEntMax, MaxEntries(want));
    f.push_back({ib + 489, what, buf});
  }
  if (out.cEnt > MaxEntries(want)) {
    f.push_back({ib + 488, what, "cEnt exceeds the entries a page holds"});
    return false;
  }
  if (out.cLevel > kMaxBTreeLevel) {
    f.push_back({ib + 491, what, "cLevel is deeper than any B-tree of a .pst"});
    return false;
  }
  bool ordered = true;
  for (std::size_t i = 1; i < out.cEnt; ++i)
    if (out.Key(i) <= out.Key(i - 1)) {
      f.push_back({ib + i * out.cbEnt, what, "keys are not in strictly ascending order"});
      ordered = false;
      break;
    }
  return ordered;
}

namespace {

// One level's pages from its entries, spread evenly so no page but by one differs from its
// neighbours; returns the entries of the level above (one per page).
class LevelWriter {
 public:
  LevelWriter(PType type, std::size_t cbEnt, std::uint8_t level, std::size_t count, const PagePlacement& io)
      : type_(type), cbEnt_(cbEnt), cap_(MaxEntries(cbEnt)), level_(level), count_(count),
        pages_(count == 0 ? 1 : (count + cap_ - 1) / cap_), io_(io) {}
  std::size_t pages() const { return pages_; }
  void Add(const std::uint8_t* entry) {
    if (added_ == count_) throw std::logic_error("more B-tree entries than announced");
    if (in_page_ == 0) first_key_ = Load64(entry);
    std::memcpy(page_.data() + in_page_ * cbEnt_, entry, cbEnt_);
    ++added_;
    if (++in_page_ == Take()) Emit();
  }
  // The last page's reference; the level above's entries are in parents().
  Bref Finish() {
    if (added_ != count_) throw std::logic_error("fewer B-tree entries than announced");
    if (count_ == 0) Emit();  // an empty tree is one empty leaf page
    return last_;
  }
  const std::vector<std::uint8_t>& parents() const { return parents_; }

 private:
  std::size_t Take() const { return count_ / pages_ + (page_index_ < count_ % pages_ ? 1 : 0); }
  void Emit() {
    page_[488] = static_cast<std::uint8_t>(in_page_);
    page_[489] = static_cast<std::uint8_t>(cap_);
    page_[490] = static_cast<std::uint8_t>(cbEnt_);
    page_[491] = level_;
    last_ = io_.place();
    SealPage(page_, type_, last_.ib, last_.bid);
    io_.emit(last_, page_);
    std::uint8_t e[kBTEntrySize];
    Store64(e, in_page_ ? first_key_ : 0);
    Store64(e + 8, last_.bid);
    Store64(e + 16, last_.ib);
    parents_.insert(parents_.end(), e, e + kBTEntrySize);
    page_ = Page{};
    in_page_ = 0;
    ++page_index_;
  }
  PType type_;
  std::size_t cbEnt_, cap_;
  std::uint8_t level_;
  std::size_t count_, pages_, added_ = 0, page_index_ = 0, in_page_ = 0;
  std::uint64_t first_key_ = 0;
  const PagePlacement& io_;
  Page page_{};
  Bref last_{};
  std::vector<std::uint8_t> parents_;
};

// The levels above a level of `pages` pages whose entries are `entries`.
Bref BuildUpperLevels(PType type, std::vector<std::uint8_t> entries, std::size_t pages, Bref last, const PagePlacement& io) {
  std::uint8_t level = 1;
  while (pages > 1) {
    LevelWriter w(type, kBTEntrySize, level++, entries.size() / kBTEntrySize, io);
    for (std::size_t i = 0; i < entries.size(); i += kBTEntrySize) w.Add(entries.data() + i);
    last = w.Finish();
    pages = w.pages();
    entries = w.parents();
  }
  return last;
}

} // namespace

Bref BuildBTree(PType type, const std::vector<std::uint8_t>& leaf_entries, const PagePlacement& io) {
  const std::size_t cbEnt = LeafEntrySize(type);
  assert(leaf_entries.size() % cbEnt == 0);
  BTreeWriter w(type, leaf_entries.size() / cbEnt, io);
  for (std::size_t i = 0; i < leaf_entries.size(); i += cbEnt) w.Add(leaf_entries.data() + i);
  return w.Finish();
}

struct BTreeWriter::Leaves : LevelWriter {
  using LevelWriter::LevelWriter;
};

BTreeWriter::BTreeWriter(PType type, std::size_t count, const PagePlacement& io)
    : type_(type), io_(io), leaves_(std::make_unique<Leaves>(type, LeafEntrySize(type), 0, count, io)) {}

BTreeWriter::~BTreeWriter() = default;

void BTreeWriter::Add(const std::uint8_t* entry) { leaves_->Add(entry); }

Bref BTreeWriter::Finish() {
  const Bref last = leaves_->Finish();
  return BuildUpperLevels(type_, leaves_->parents(), leaves_->pages(), last, io_);
}

} // namespace velmora::pst::ndb
