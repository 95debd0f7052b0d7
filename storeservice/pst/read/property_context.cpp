#include "storeservice/pst/read/property_context.h"

#include <cstring>

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::read {

using ndb::Load16;
using ndb::Load32;
using ndb::Load64;

const NodeContent* FindSubnode(const NodeContent& content, Nid nid) {
  for (const auto& s : content.subnodes)
    if (s.nid == nid) return &s.content;
  return nullptr;
}

Bytes Concat(const NodeContent& content) {
  Bytes out;
  out.reserve(content.TotalSize());
  for (const auto& b : content.blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool IsInlineInPc(std::uint16_t type) {
  switch (type) {
    case mapi::PT_SHORT:
    case mapi::PT_LONG:
    case mapi::PT_FLOAT:
    case mapi::PT_ERROR:
    case mapi::PT_BOOLEAN:
      return true;
    default:
      return false;
  }
}

std::vector<RawProperty> ReadPropertyContext(const NodeContent& content, const NodePlace& place, ndb::Findings* strict) {
  const Heap heap(content, place, strict);
  if (heap.client_sig() != kClientPC) place.Fail("HNHDR", "bClientSig " + HexOf(heap.client_sig()) + " is not 0xBC (a property context)");
  const Bth bth = ReadBth(heap, heap.user_root(), strict);
  if (bth.cbKey != 2 || bth.cbEnt != 6)
    place.Fail("PC BTHHEADER", "cbKey " + std::to_string(bth.cbKey) + " and cbEnt " + std::to_string(bth.cbEnt) + " are not 2 and 6");
  std::vector<RawProperty> out;
  out.reserve(bth.records.size());
  for (const BthRecord& r : bth.records) {
    RawProperty p;
    const std::uint16_t type = Load16(r.data.data());
    p.tag = mapi::MakeTag(static_cast<mapi::PropId>(r.KeyValue()), type);
    p.hnid = Load32(r.data.data() + 2);
    const std::string who = "property " + HexOf(p.tag);
    if (IsInlineInPc(type)) {
      p.inline_value = true;
      const unsigned n = mapi::FixedSize(type);
      p.value.assign(r.data.begin() + 2, r.data.begin() + 2 + n);
    } else if (p.hnid == 0) {
      // an empty value
    } else if (IsHid(p.hnid)) {
      if (!heap.Has(p.hnid)) place.Fail("PC", who + ": HID " + HexOf(p.hnid) + " names no heap item");
      const auto item = heap.Item(p.hnid);
      p.value.assign(item.begin(), item.end());
    } else {
      const NodeContent* sub = FindSubnode(content, p.hnid);
      if (!sub) place.Fail("PC", who + ": subnode " + HexOf(p.hnid) + " is not in the node's subnode tree");
      p.value = Concat(*sub);
    }
    if (type == mapi::PT_OBJECT && p.value.size() != 8) place.Fail("PC", who + ": a PtypObject value must be 8 bytes");
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

std::u16string Utf16(const std::uint8_t* p, std::size_t n) {
  std::u16string s(n / 2, u'\0');
  for (std::size_t i = 0; i < n / 2; ++i) s[i] = static_cast<char16_t>(Load16(p + 2 * i));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

mapi::PropValue Scalar(std::uint16_t type, const std::uint8_t* p, std::size_t n, std::uint32_t codepage) {
  using namespace mapi;
  switch (type) {
    case PT_SHORT: return {type, static_cast<std::int16_t>(Load16(p))};
    case PT_LONG:
    case PT_ERROR: return {type, static_cast<std::int32_t>(Load32(p))};
    case PT_FLOAT: {
      float f;
      std::memcpy(&f, p, 4);
      return {type, f};
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
      double d;
      std::memcpy(&d, p, 8);
      return {type, d};
    }
    case PT_CURRENCY:
    case PT_I8:
    case PT_SYSTIME: return {type, static_cast<std::int64_t>(Load64(p))};
    case PT_BOOLEAN: return {type, p[0] != 0};
    case PT_CLSID: return {type, Guid::FromBytes(p)};
    case PT_UNICODE: return {type, Utf16(p, n)};
    case PT_STRING8: {
      std::vector<std::uint8_t> b(p, p + n);
      while (!b.empty() && b.back() == 0) b.pop_back();
      return {type, String8{Blob::Owned(std::move(b)), codepage}};
    }
    default: return {type, Blob::Owned(std::vector<std::uint8_t>(p, p + n))};
  }
}

} // namespace

mapi::PropValue DecodeValue(std::uint16_t type, const Bytes& raw, std::uint32_t codepage, const NodePlace& place) {
  using namespace mapi;
  const std::uint16_t base = BaseType(type);
  const unsigned fixed = FixedSize(base);
  if (!IsMultiValued(type)) {
    if (base == PT_OBJECT) return {type, ObjectRef{raw.size() >= 4 ? Load32(raw.data()) : 0}};
    if (fixed && raw.size() < fixed)
      place.Fail("property value", "a value of type " + HexOf(type) + " needs " + std::to_string(fixed) + " bytes, not " +
                                       std::to_string(raw.size()));
    return Scalar(base, raw.data(), raw.size(), codepage);
  }
  std::vector<PropValue> items;
  if (fixed) {
    if (raw.size() % fixed != 0)
      place.Fail("property value", "a multi-valued " + HexOf(type) + " of " + std::to_string(raw.size()) +
                                       " bytes is not a whole number of values");
    for (std::size_t i = 0; i < raw.size(); i += fixed) items.push_back(Scalar(base, raw.data() + i, fixed, codepage));
    return {type, std::move(items)};
  }
  if (raw.empty()) return {type, std::move(items)};
  if (raw.size() < 4) place.Fail("property value", "a multi-valued value is too short for its count");
  const std::uint32_t count = Load32(raw.data());
  if (count > (raw.size() - 4) / 4) place.Fail("property value", "ulCount " + std::to_string(count) + " runs past the value");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t from = Load32(raw.data() + 4 + 4 * i);
    const std::uint32_t to = i + 1 < count ? Load32(raw.data() + 8 + 4 * i) : static_cast<std::uint32_t>(raw.size());
    if (from < 4 + 4 * count || from > to || to > raw.size())
      place.Fail("property value", "rgulDataOffsets of a multi-valued value are out of order or out of range");
    items.push_back(Scalar(base, raw.data() + from, to - from, codepage));
  }
  return {type, std::move(items)};
}

} // namespace velmora::pst::read
