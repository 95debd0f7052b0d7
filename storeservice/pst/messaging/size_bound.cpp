#include "storeservice/pst/messaging/size_bound.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "storeservice/pst/ltp/ltp_format.h"
#include "storeservice/pst/messaging/store_format.h"

namespace velmora::pst::messaging {

namespace {

constexpr std::uint64_t kBlock = 8192;        // a full block on disk
constexpr std::uint64_t kBlockData = 8176;    // its payload
constexpr std::uint64_t kXEntriesBound = 1021;
constexpr std::uint64_t kPageValues = 7000;   // values a heap page holds at least, but the last
constexpr std::uint64_t kPerValue = 16;       // map entry, BTH record or cell, rounding
constexpr std::uint64_t kRowBytes = 512;      // a table row's fixed columns, counted generously
constexpr std::uint64_t kSubnodeEntry = 24;
constexpr std::uint64_t kSlEntries = 340;
// What the store adds to every object: its own computed values (times, sizes, search key, display
// texts without the recipients' names), a table's TCINFO and row index, an object's small trees.
constexpr std::uint64_t kObjectExtra = 2048;

std::uint64_t ValueBytes(const mapi::PropValue& v);

// The bytes of each kind of value as the store keeps it.
struct ValueSize {
  std::uint64_t operator()(std::monostate) const { return 0; }
  std::uint64_t operator()(const mapi::String8& s) const { return 2 * s.bytes.size() + 2; }
  std::uint64_t operator()(const std::u16string& s) const { return 2 * s.size() + 2; }
  std::uint64_t operator()(const mapi::Blob& b) const { return b.size(); }
  std::uint64_t operator()(const mapi::ObjectRef&) const { return 0; }  // kept as storage_file
  std::uint64_t operator()(const std::vector<mapi::PropValue>& mv) const {
    std::uint64_t n = 8;
    for (const mapi::PropValue& e : mv) n += 8 + ValueBytes(e);
    return n;
  }
  std::uint64_t operator()(const mapi::Guid&) const { return 16; }
  template <typename T>
  std::uint64_t operator()(const T&) const { return 8; }
};

std::uint64_t ValueBytes(const mapi::PropValue& v) { return std::visit(ValueSize{}, v.storage()); }

// What a recipient's display name takes where the store repeats it (PidTagDisplayTo and the like):
// its text, in whichever form the larger, and a separator.
std::uint64_t NameBytes(const mapi::Recipient& r) {
  std::uint64_t n = 0;
  for (const mapi::PropTag tag : {mapi::MakeTag(0x3001, mapi::PT_UNICODE), mapi::MakeTag(0x3001, mapi::PT_STRING8)})
    if (const mapi::Property* p = r.props.FindTag(tag)) n = std::max(n, ValueBytes(p->value) + 2);
  return n;
}

// Whether the folders' contents tables have a column for the property (looked up once a message).
bool Shown(mapi::PropId id) {
  static const std::vector<bool> shown = [] {
    std::vector<bool> s(0x10000);
    for (const ltp::TcColumn& col : FolderContentsColumns()) s[col.tag >> 16] = true;
    return s;
  }();
  return shown[id];
}

// An object's values: small ones into its heap (`heap`), large ones as data trees (`cost`).
struct ObjectParts {
  std::uint64_t heap = 0;
  std::uint64_t subnodes = 0;
  DiskCost cost;

  void Add(const mapi::Property& p) {
    if (p.named) {
      ++cost.named;
      cost.named_chars += p.named->name.size();
    }
    const std::uint64_t n = ValueBytes(p.value);
    if (n <= ltp::kMaxHeapValue) {
      heap += n + kPerValue;
    } else {
      heap += kPerValue;
      cost += DataTreeBound(n);
      ++subnodes;
    }
  }
  void AddAll(const mapi::PropertySet& props) {
    for (const mapi::Property& p : props.all()) Add(p);
  }
  // The heap and the subnode tree, once every part is in.
  DiskCost Close() const {
    DiskCost c = cost;
    c += HeapBound(heap + kObjectExtra);
    if (subnodes) {
      const std::uint64_t sl = (subnodes + kSlEntries - 1) / kSlEntries + 1;
      c.bytes += kSubnodeEntry * subnodes + 128 * sl;
      c.blocks += sl;
    }
    return c;
  }
};

DiskCost ObjectBound(const mapi::Message& m) {
  ObjectParts object;
  object.AddAll(m.props);
  // The recipient table: a row each with its values; PidTagDisplayTo repeats their names.
  if (!m.recipients.empty()) {
    ObjectParts table;
    for (const mapi::Recipient& r : m.recipients) {
      table.heap += kRowBytes;
      table.AddAll(r.props);
      object.heap += NameBytes(r);
    }
    table.heap += 8 * m.recipients.size();  // the row index
    object.cost += table.Close();
    ++object.subnodes;
  }
  // The attachment table and one object each.
  if (!m.attachments.empty()) {
    ObjectParts table;
    for (const mapi::Attachment& a : m.attachments) {
      table.heap += kRowBytes + 8;
      for (const mapi::Property& p : a.props.all()) {
        const std::uint64_t n = ValueBytes(p.value);
        table.heap += (n <= ltp::kMaxHeapValue ? n : 0) + kPerValue;
      }
      ObjectParts attachment;
      attachment.AddAll(a.props);
      if (a.storage_file) {
        attachment.cost += DataTreeBound(a.storage_file->size());
        ++attachment.subnodes;
      }
      if (a.embedded) {
        attachment.cost += ObjectBound(*a.embedded);
        ++attachment.subnodes;
      }
      object.cost += attachment.Close();
      ++object.subnodes;
    }
    object.cost += table.Close();
    ++object.subnodes;
  }
  return object.Close();
}

}  // namespace

DiskCost DataTreeBound(std::uint64_t n) {
  DiskCost c;
  if (n == 0) return c;
  const std::uint64_t leaves = (n + kBlockData - 1) / kBlockData;
  std::uint64_t x = 0;
  if (leaves > 1) {
    x = (leaves + kXEntriesBound - 1) / kXEntriesBound;
    if (x > 1) ++x;
  }
  c.blocks = leaves + x;
  c.bytes = c.blocks * kBlock;
  return c;
}

DiskCost HeapBound(std::uint64_t h) {
  DiskCost c;
  if (h + 64 <= kPageValues) {
    // One page, cut to what it holds: its header, map and trailer round up within 128 bytes.
    c.blocks = 1;
    c.bytes = h + 192;
    return c;
  }
  c.blocks = (h + kPageValues - 1) / kPageValues + 1;
  c.bytes = c.blocks * kBlock;
  return c;
}

DiskCost MessageDiskBound(const mapi::Message& message) {
  DiskCost c = ObjectBound(message);
  // The contents row: the fixed columns, and the values of the columns that show the message's own
  // properties (twice over for the heap pages' waste; a large one as a tree of its own).
  std::uint64_t row = kRowBytes + kObjectExtra;
  for (const mapi::Property& p : message.props.all()) {
    if (p.named || !Shown(p.id)) continue;
    const std::uint64_t n = ValueBytes(p.value);
    if (n <= ltp::kMaxHeapValue) {
      row += 2 * (n + kPerValue);
    } else {
      c += DataTreeBound(n);
      row += kSubnodeEntry + kPerValue;
    }
  }
  for (const mapi::Recipient& r : message.recipients) row += 2 * NameBytes(r);
  c.bytes += row;
  return c;
}

}  // namespace velmora::pst::messaging
