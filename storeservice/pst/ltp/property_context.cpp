#include "storeservice/pst/ltp/property_context.h"

#include <algorithm>
#include <stdexcept>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/ltp/bth.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {

bool IsInlineType(std::uint16_t type) {
  switch (type) {
    case mapi::PT_SHORT: case mapi::PT_LONG: case mapi::PT_FLOAT: case mapi::PT_ERROR: case mapi::PT_BOOLEAN:
      return true;
    default:
      return false;
  }
}

std::vector<Bytes> CutIntoBlocks(const std::uint8_t* data, std::size_t size) {
  std::vector<Bytes> out;
  for (std::size_t o = 0; o < size; o += kMaxBlockData) {
    const std::size_t n = std::min(kMaxBlockData, size - o);
    out.emplace_back(data + o, data + o + n);
  }
  return out;
}

PropertyContextBuilder::Value* PropertyContextBuilder::Find(std::uint16_t id) {
  const auto it = std::lower_bound(props_.begin(), props_.end(), id, [](const auto& p, std::uint16_t i) { return p.first < i; });
  return it != props_.end() && it->first == id ? &it->second : nullptr;
}

void PropertyContextBuilder::Put(std::uint16_t id, Value value) {
  const auto it = std::lower_bound(props_.begin(), props_.end(), id, [](const auto& p, std::uint16_t i) { return p.first < i; });
  if (it != props_.end() && it->first == id)
    it->second = std::move(value);
  else
    props_.emplace(it, id, std::move(value));
}

void PropertyContextBuilder::Erase(std::uint16_t id) {
  const auto it = std::lower_bound(props_.begin(), props_.end(), id, [](const auto& p, std::uint16_t i) { return p.first < i; });
  if (it != props_.end() && it->first == id) props_.erase(it);
}

void PropertyContextBuilder::Set(std::uint32_t tag, Bytes value) {
  const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
  if (IsInlineType(type) && value.size() > 4) throw std::invalid_argument("an inline value has at most 4 bytes");
  Put(static_cast<std::uint16_t>(tag >> 16), Value{type, std::move(value), 0});
}

void PropertyContextBuilder::SetView(std::uint32_t tag, std::span<const std::uint8_t> value) {
  const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
  if (IsInlineType(type)) throw std::invalid_argument("an inline value is set by its bytes");
  Put(static_cast<std::uint16_t>(tag >> 16), Value{type, {}, 0, value.empty() ? nullptr : value.data(), value.size()});
}

void PropertyContextBuilder::SetStreamed(std::uint32_t tag, Bid tree) {
  Put(static_cast<std::uint16_t>(tag >> 16), Value{static_cast<std::uint16_t>(tag & 0xFFFF), {}, tree});
}

std::optional<std::span<const std::uint8_t>> PropertyContextBuilder::Get(std::uint16_t id) const {
  const Value* v = Find(id);
  if (v == nullptr || v->streamed) return std::nullopt;
  return v->data();
}

void PropertyContextBuilder::AddSubnode(NodeContent::Subnode subnode) { subnodes_.push_back(std::move(subnode)); }

NodeContent PropertyContextBuilder::Build() {
  HeapBuilder heap(bTypePC);
  NodeContent node;
  std::vector<NodeContent::Subnode> subs = std::move(subnodes_);
  subnodes_.clear();
  inline_places_.clear();
  inline_places_.reserve(props_.size());
  Nid next = next_index_;
  // Outlook's layout: the BTHHEADER at the heap's first HID, the leading value if any, the records
  // next, then the values in id order; a value's HNID goes into its record once the value has its
  // place.
  const Hid header = AllocateBthHeader(heap, 2, 6);
  const auto kept_in_heap = [](const Value& v) {
    return !v.streamed && !IsInlineType(v.type) && !v.data().empty() && v.data().size() <= kMaxHeapValue;
  };
  Hid leading = 0;
  if (leading_)
    if (const Value* v = Find(*leading_); v && kept_in_heap(*v)) leading = heap.Allocate(v->data());
  BthRecords bth{2, 6, {}};
  bth.records.reserve(props_.size());
  for (const auto& [id, v] : props_) {
    Bytes r(8);
    ndb::Store16(r.data(), id);
    ndb::Store16(r.data() + 2, v.type);
    bth.records.push_back(std::move(r));
  }
  const std::vector<BthSlot> slots = FillBth(heap, header, bth);
  std::size_t i = 0;
  for (const auto& [id, v] : props_) {
    Hnid hnid = 0;
    if (v.streamed) {
      NodeContent::Subnode s{(next++ << 5) | NID_TYPE_LTP, {}};
      s.content.streamedTree = v.streamed;
      hnid = s.nid;
      subs.push_back(std::move(s));
    } else if (IsInlineType(v.type)) {
      for (std::size_t b = 0; b < v.bytes.size(); ++b) hnid |= std::uint32_t(v.bytes[b]) << (8 * b);
    } else if (v.data().empty()) {
      hnid = 0;  // an empty value (an empty string too) has no heap item, as Outlook writes it
    } else if (v.data().size() <= kMaxHeapValue) {
      hnid = leading != 0 && id == *leading_ ? leading : heap.Allocate(v.data());
    } else {
      NodeContent::Subnode s{(next++ << 5) | NID_TYPE_LTP, {}};
      s.content.blocks = CutIntoBlocks(v.data().data(), v.data().size());
      hnid = s.nid;
      subs.push_back(std::move(s));
    }
    const BthSlot& slot = slots[i++];
    ndb::Store32(heap.At(slot.leaf).data() + slot.offset + 4, hnid);
    if (IsInlineType(v.type) && !v.streamed)
      inline_places_.push_back(Place{id, v.type, HidBlock(slot.leaf), heap.OffsetInBlock(slot.leaf) + slot.offset + 4});
  }
  heap.SetUserRoot(header);
  node.blocks = heap.Build();
  std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  node.subnodes = std::move(subs);
  return node;
}

bool PropertyContextBuilder::SetInlineInBuilt(NodeContent& built, std::uint32_t tag, const Bytes& value) const {
  const auto id = static_cast<std::uint16_t>(tag >> 16);
  const auto it = std::lower_bound(inline_places_.begin(), inline_places_.end(), id,
                                   [](const Place& p, std::uint16_t i) { return p.id < i; });
  if (it == inline_places_.end() || it->id != id || it->type != (tag & 0xFFFF) || value.size() > 4) return false;
  const Place& at = *it;
  if (at.block >= built.blocks.size() || at.offset + 4 > built.blocks[at.block].size()) return false;
  std::uint32_t hnid = 0;
  for (std::size_t b = 0; b < value.size(); ++b) hnid |= std::uint32_t(value[b]) << (8 * b);
  ndb::Store32(built.blocks[at.block].data() + at.offset, hnid);
  return true;
}

const NodeContent* FindSubnode(const NodeContent& node, Nid nid) {
  auto it = std::lower_bound(node.subnodes.begin(), node.subnodes.end(), nid,
                             [](const NodeContent::Subnode& s, Nid n) { return s.nid < n; });
  return it != node.subnodes.end() && it->nid == nid ? &it->content : nullptr;
}

Bytes JoinBlocks(const NodeContent& node) {
  Bytes out;
  out.reserve(node.TotalSize());
  for (const Bytes& b : node.blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::map<std::uint32_t, Bytes> ReadPropertyContext(const NodeContent& node) {
  const HeapReader heap(node.blocks);
  if (heap.client_sig() != bTypePC) throw FormatError("heap", 3, "HNHDR", "bClientSig is not bTypePC (0xBC)");
  const BthRecords bth = ReadBth(heap, heap.user_root());
  if (bth.cbKey != 2 || bth.cbEnt != 6) throw FormatError("heap", heap.user_root(), "PC BTH", "cbKey 2 and cbEnt 6");
  std::map<std::uint32_t, Bytes> out;
  for (const Bytes& r : bth.records) {
    const std::uint16_t id = ndb::Load16(r.data()), type = ndb::Load16(r.data() + 2);
    const Hnid hnid = ndb::Load32(r.data() + 4);
    Bytes v;
    if (IsInlineType(type)) {
      const unsigned n = type == mapi::PT_SHORT ? 2 : type == mapi::PT_BOOLEAN ? 1 : 4;
      for (unsigned i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(hnid >> (8 * i)));
    } else if (hnid == 0) {
    } else if (IsHid(hnid)) {
      const auto a = heap.Get(hnid);
      v.assign(a.begin(), a.end());
    } else {
      const NodeContent* s = FindSubnode(node, hnid);
      if (!s) throw FormatError("heap", hnid, "PC value", "no subnode for the value's NID");
      v = JoinBlocks(*s);
    }
    out[(std::uint32_t(id) << 16) | type] = std::move(v);
  }
  return out;
}

} // namespace velmora::pst::ltp
