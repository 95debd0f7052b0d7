/*
 * Writes and reads a tree of fixed-size records, sorted by key, inside a heap. A header is
 * allocated first and filled later, so its HID can be known before the records are; BuildBth does
 * both steps at once. Filling packs the leaves, then index levels above them until one allocation
 * is left, and ReadBth walks the same levels down from the header. Both directions insist on
 * strictly rising keys as BthKey orders them.
 */
#include "storeservice/pst/ltp/bth.h"

#include <algorithm>
#include <stdexcept>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

[[noreturn]] void Fail(std::uint64_t offset, const std::string& rule) { throw FormatError("heap", offset, "BTH", rule); }

// Packs records into allocations and returns one (first key, HID) record per allocation; `slots`,
// when given, gets each record's place.
std::vector<Bytes> WriteLevel(HeapBuilder& heap, const std::vector<Bytes>& records, std::size_t size, std::uint8_t cbKey,
                              std::vector<BthSlot>* slots) {
  // Only whole records go into an allocation. If three fit, seven records make allocations of 3, 3
  // and 1, and three index records are returned.
  const std::size_t per = kMaxHeapAlloc / size;
  std::vector<Bytes> up;
  for (std::size_t i = 0; i < records.size(); i += per) {
    const std::size_t n = std::min(per, records.size() - i);
    Bytes a;
    a.reserve(n * size);
    for (std::size_t j = i; j < i + n; ++j) a.insert(a.end(), records[j].begin(), records[j].end());
    const Hid hid = heap.Allocate(a);
    if (slots)
      for (std::size_t j = 0; j < n; ++j) slots->push_back({hid, j * size});
    Bytes idx(records[i].begin(), records[i].begin() + cbKey);
    idx.resize(cbKey + 4);
    ndb::Store32(idx.data() + cbKey, hid);
    up.push_back(std::move(idx));
  }
  return up;
}

} // namespace

// The first byte is the lowest, so keys order as numbers and not bytewise: 02 01 is 258 and comes
// before 01 02, which is 513.
std::uint64_t BthKey(const Bytes& record, std::uint8_t cbKey) {
  std::uint64_t k = 0;
  for (std::size_t i = cbKey; i-- > 0;) k = k << 8 | record[i];
  return k;
}

Hid AllocateBthHeader(HeapBuilder& heap, std::uint8_t cbKey, std::uint8_t cbEnt) {
  if (cbKey != 2 && cbKey != 4 && cbKey != 8 && cbKey != 16) throw std::invalid_argument("a BTH key is 2, 4, 8 or 16 bytes");
  // The level count and root stay zero, which ReadBth takes as an empty tree, so a header never
  // filled is still readable.
  Bytes header(kBthHeaderSize, 0);
  header[0] = bTypeBTH;
  header[1] = cbKey;
  header[2] = cbEnt;
  return heap.Allocate(header);
}

std::vector<BthSlot> FillBth(HeapBuilder& heap, Hid hidHeader, const BthRecords& bth) {
  auto h = heap.At(hidHeader);
  if (h.size() != kBthHeaderSize || h[0] != bTypeBTH || h[1] != bth.cbKey || h[2] != bth.cbEnt)
    throw std::invalid_argument("the records do not match the BTH header");
  const std::size_t size = bth.cbKey + bth.cbEnt;
  // All records are checked before the first allocation, so a wrong size or a repeated key throws
  // with the heap unchanged.
  for (std::size_t i = 0; i < bth.records.size(); ++i) {
    if (bth.records[i].size() != size) throw std::invalid_argument("a BTH record has cbKey + cbEnt bytes");
    if (i > 0 && BthKey(bth.records[i - 1], bth.cbKey) >= BthKey(bth.records[i], bth.cbKey))
      throw std::invalid_argument("BTH keys must rise");
  }
  std::vector<BthSlot> slots;
  if (bth.records.empty()) return slots;
  slots.reserve(bth.records.size());
  std::vector<Bytes> level = WriteLevel(heap, bth.records, size, bth.cbKey, &slots);
  std::uint8_t levels = 0;
  // A single leaf allocation skips this loop: levels stays 0 and the root is the leaf itself.
  // Three leaves whose index records fit one allocation give levels 1.
  while (level.size() > 1) {
    level = WriteLevel(heap, level, bth.cbKey + 4u, bth.cbKey, nullptr);
    ++levels;
  }
  // The heap has had allocations since `h` was taken, so the header is looked up again before it
  // is written.
  h = heap.At(hidHeader);
  h[3] = levels;
  ndb::Store32(h.data() + 4, ndb::Load32(level[0].data() + bth.cbKey));
  return slots;
}

Hid BuildBth(HeapBuilder& heap, const BthRecords& bth) {
  const Hid header = AllocateBthHeader(heap, bth.cbKey, bth.cbEnt);
  FillBth(heap, header, bth);
  return header;
}

BthRecords ReadBth(const HeapReader& heap, Hid header) {
  const auto h = heap.Get(header);
  if (h.size() != kBthHeaderSize || h[0] != bTypeBTH) Fail(header, "BTHHEADER is 8 bytes starting with bType 0xB5");
  BthRecords out;
  out.cbKey = h[1];
  out.cbEnt = h[2];
  // This also keeps the record size above zero for the remainder test below.
  if (out.cbKey != 2 && out.cbKey != 4 && out.cbKey != 8 && out.cbKey != 16) Fail(header, "cbKey is 2, 4, 8 or 16");
  const std::uint8_t levels = h[3];
  const Hid root = ndb::Load32(h.data() + 4);
  if (root == 0) return out;
  // Walk level by level; each level must name allocations of whole records.
  std::vector<Hid> current{root};
  for (int level = levels; level >= 0; --level) {
    const std::size_t size = level > 0 ? out.cbKey + 4u : out.cbKey + out.cbEnt;
    std::vector<Hid> next;
    for (Hid hid : current) {
      const auto a = heap.Get(hid);
      if (a.empty() || a.size() % size != 0) Fail(hid, "a BTH allocation holds whole records");
      for (std::size_t o = 0; o < a.size(); o += size) {
        if (level > 0)
          next.push_back(ndb::Load32(a.data() + o + out.cbKey));
        else
          out.records.emplace_back(a.begin() + o, a.begin() + o + size);
      }
    }
    current = std::move(next);
  }
  // Checked over the collected records, so order is also verified across the border between two
  // leaves.
  for (std::size_t i = 1; i < out.records.size(); ++i)
    if (BthKey(out.records[i - 1], out.cbKey) >= BthKey(out.records[i], out.cbKey)) Fail(header, "BTH keys must rise");
  return out;
}

} // namespace velmora::pst::ltp
