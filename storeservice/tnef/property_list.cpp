/*
 * Decodes encapsulated property lists and merges properties into a set. A list is read front to
 * back through one SpanReader that the helpers share and advance, so reads must follow the wire
 * order and each value must be consumed in full, even one that is then ignored. ReadProperty reads
 * the tag and any name, then takes one of four paths: object, single fixed-size, single variable
 * or multi-valued. Bad input throws, and the list read so far is lost. The set functions below the
 * readers match properties by id or name, not by type.
 */
#include "storeservice/tnef/property_list.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "storeservice/mapi/codepage.h"

namespace velmora::tnef {

using namespace mapi;

namespace {

// Enough for 32 bits: at most "0x", eight digits and a NUL.
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

// Bytes of one value on the wire (padding included) for the fixed-size types; 0 for the others.
unsigned WireSize(std::uint16_t base) {
  // The result serves twice: zero or not tells fixed-size types from the rest, and the number is
  // the least space one value takes when a count is checked.
  switch (base) {
    case PT_SHORT: case PT_BOOLEAN: case PT_LONG: case PT_FLOAT: case PT_ERROR: return 4;
    case PT_DOUBLE: case PT_CURRENCY: case PT_APPTIME: case PT_I8: case PT_SYSTIME: return 8;
    case PT_CLSID: return 16;
    default: return 0;
  }
}

// A type in neither this list nor WireSize has no known length, so ReadProperty has to refuse it.
bool IsVariable(std::uint16_t base) {
  return base == PT_STRING8 || base == PT_UNICODE || base == PT_BINARY || base == PT_OBJECT || base == PT_SVREID;
}

PropValue ReadFixed(SpanReader& in, std::uint16_t base) {
  switch (base) {
    case PT_SHORT: {
      const auto v = static_cast<std::int16_t>(in.U16("a PtypInteger16 value"));
      // The two bytes are required here; unlike SkipPadding, Take throws when the stream ends
      // inside them.
      in.Take(2, "the padding of a PtypInteger16 value");
      return PropValue(PT_SHORT, v);
    }
    case PT_BOOLEAN: {
      // Two bytes of value and two of padding; some writers fill all four.
      const std::uint32_t v = in.U32("a PtypBoolean value");
      // The value is the low half, as it comes first in little-endian order: 01 00 00 00 is true,
      // 00 00 01 00 is false.
      return PropValue(PT_BOOLEAN, (v & 0xFFFF) != 0);
    }
    case PT_LONG: case PT_ERROR:
      return PropValue(base, static_cast<std::int32_t>(in.U32("a 32-bit value")));
    case PT_FLOAT: {
      const std::uint32_t bits = in.U32("a PtypFloating32 value");
      float f;
      // Copying the bits reinterprets them without breaking the aliasing rules, as a pointer cast
      // would.
      std::memcpy(&f, &bits, sizeof f);
      return PropValue(PT_FLOAT, f);
    }
    case PT_DOUBLE: case PT_APPTIME: {
      const std::uint64_t bits = in.U64("a 64-bit floating value");
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return PropValue(base, d);
    }
    case PT_CURRENCY: case PT_I8: case PT_SYSTIME:
      return PropValue(base, static_cast<std::int64_t>(in.U64("a 64-bit value")));
    case PT_CLSID:
      return PropValue(PT_CLSID, Guid::FromBytes(in.Take(16, "a PtypGuid value").data()));
    default:
      in.Fail("type " + Hex(base, 4) + " is not a fixed-size type");
  }
}

// Removes whole units from the end; NULs inside the text stay. For UTF-16 the unit must be 2: 41
// 00 00 00 becomes 41 00, while a unit of 1 would also strip the high byte of the letter. Text of
// nothing but NULs becomes empty.
std::span<const std::uint8_t> WithoutTrailingNuls(std::span<const std::uint8_t> b, std::size_t unit) {
  while (b.size() >= unit) {
    bool zero = true;
    for (std::size_t i = b.size() - unit; i < b.size(); ++i) zero &= b[i] == 0;
    if (!zero) break;
    b = b.first(b.size() - unit);
  }
  return b;
}

PropValue VariableValue(std::uint16_t base, std::span<const std::uint8_t> bytes, std::uint32_t codepage) {
  switch (base) {
    case PT_STRING8: {
      const auto text = WithoutTrailingNuls(bytes, 1);
      return PropValue(PT_STRING8, String8{Blob::Owned({text.begin(), text.end()}), codepage});
    }
    case PT_UNICODE:
      return PropValue(PT_UNICODE, Utf16FromLittleEndian(WithoutTrailingNuls(bytes, 2)));
    default:
      // Binary values keep their trailing zeros, which may be data.
      return PropValue(base, Blob::Owned({bytes.begin(), bytes.end()}));
  }
}

// A count of values that each take at least `min_size` bytes, checked against what is left.
// `what` names the counted thing; it is called only to word a failure.
template <typename What>
std::uint32_t ValueCount(SpanReader& in, unsigned min_size, What what, const char* items) {
  // Taken before the count is read, so that an error points at the count itself.
  const std::uint64_t at = in.offset();
  const std::uint32_t count = in.U32("a count");
  // The product is taken in 64 bits: 0x40000000 values of 4 bytes would wrap to 0 in 32. The check
  // also bounds the reserve() calls that use the count, so a false count fails here before memory
  // is set aside for it.
  if (std::uint64_t{count} * min_size > in.left())
    in.FailAt(at, what() + " says it has " + std::to_string(count) + " " + items + ", which cannot fit in the " +
                      std::to_string(in.left()) + " bytes left");
  return count;
}

std::optional<NamedKey> ReadName(SpanReader& in) {
  const Guid guid = Guid::FromBytes(in.Take(16, "the property set GUID of a named property").data());
  const std::uint64_t at = in.offset();
  const std::uint32_t kind = in.U32("the kind of a named property");
  if (kind == 0) return NamedKey::ById(guid, in.U32("the number of a named property"));
  if (kind != 1) in.FailAt(at, "a named property's kind is " + std::to_string(kind) + ", neither 0 (number) nor 1 (name)");
  const std::uint32_t length = in.U32("the name length of a named property");
  const auto bytes = in.Take(length, "the name of a named property");
  // The length is in bytes and excludes the padding: a 6-byte name is followed by 2 more bytes.
  in.SkipPadding(length);
  return NamedKey::ByName(guid, Utf16FromLittleEndian(WithoutTrailingNuls(bytes, 2)));
}

DecodedProperty ReadProperty(SpanReader& in, std::uint32_t codepage) {
  const std::uint64_t at = in.offset();
  const std::uint16_t type = in.U16("a property type");
  // The type comes before the id on the wire, the reverse of their order in the tag.
  const std::uint16_t id = in.U16("a property id");
  const std::uint32_t tag = MakeTag(id, type);
  DecodedProperty out;
  out.property.id = id;
  // The name sits between the tag and the data, so it must be consumed before any value is read.
  if (id >= 0x8000) out.property.named = ReadName(in);
  const std::uint16_t base = BaseType(type);
  const bool multi = IsMultiValued(type);
  // Without a known size the start of the next property cannot be found, so the list fails rather
  // than skipping this one.
  if (!WireSize(base) && !IsVariable(base))
    in.FailAt(at, "property " + Hex(tag, 8) + " has type " + Hex(type, 4) + ", which TNEF does not encode");
  if (base == PT_OBJECT) {
    if (multi) in.FailAt(at, "property " + Hex(tag, 8) + " is a multi-valued object");
    const std::uint32_t count = ValueCount(in, 4, [&] { return "property " + Hex(tag, 8); }, "values");
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t value_at = in.offset();
      const std::uint32_t size = in.U32("the size of an object value");
      // Must precede the subtraction below: size is unsigned, and 12 - 16 would wrap to a huge
      // length. A size of 20 leaves 4 bytes of data.
      if (size < 16) in.FailAt(value_at, "object property " + Hex(tag, 8) + " has " + std::to_string(size) +
                                             " bytes, fewer than its 16-byte interface id");
      ObjectValue object;
      object.iid = Guid::FromBytes(in.Take(16, "the interface id of an object value").data());
      object.data_offset = in.offset();
      object.data = in.Take(size - 16, "the data of an object value");
      in.SkipPadding(size);
      if (!out.object) out.object = object;  // a single-valued property has one value; more are ignored
    }
    // The type is kept with no value, so a property with a count of 0 can still be recognised as
    // an object.
    out.property.value = PropValue(type, std::monostate{});
    return out;
  }
  // The one form without a count: the value follows the tag directly.
  if (!multi && WireSize(base)) {
    out.property.value = ReadFixed(in, base);
    return out;
  }
  if (!multi) {
    // Single-valued variable types still carry a count, which is 1.
    const std::uint32_t count = ValueCount(in, 4, [&] { return "property " + Hex(tag, 8); }, "values");
    std::optional<PropValue> first;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t size = in.U32("the size of a value");
      const auto bytes = in.Take(size, "a property value");
      in.SkipPadding(size);
      // Further values are read to move the reader past them, but only the first is kept.
      if (!first) first = VariableValue(base, bytes, codepage);
    }
    // No value at all: an empty one, so that the property is still there.
    out.property.value = first ? std::move(*first) : VariableValue(base, {}, codepage);
    return out;
  }
  // A variable value takes at least the 4 bytes of its size field.
  const std::uint32_t count = ValueCount(in, WireSize(base) ? WireSize(base) : 4, [&] { return "property " + Hex(tag, 8); }, "values");
  std::vector<PropValue> values;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (WireSize(base)) {
      values.push_back(ReadFixed(in, base));
      continue;
    }
    const std::uint32_t size = in.U32("the size of a value");
    const auto bytes = in.Take(size, "a property value");
    in.SkipPadding(size);
    values.push_back(VariableValue(base, bytes, codepage));
  }
  // Uses the full type, with its multi-value flag, whereas the elements carry the base type.
  out.property.value = PropValue(type, std::move(values));
  return out;
}

}  // namespace

// Leaves the reader just after the last property, which is where the next row of a recipient table
// starts.
std::vector<DecodedProperty> ReadPropertyList(SpanReader& in, std::uint32_t codepage) {
  // Every property takes at least 8 bytes (its tag and a 4-byte value).
  const std::uint32_t count = ValueCount(in, 8, [] { return std::string("the property list"); }, "properties");
  std::vector<DecodedProperty> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(ReadProperty(in, codepage));
  return out;
}

void Put(PropertySet& set, Property p) {
  for (Property& q : set.all()) {
    // A named property matches by key alone, whatever its id, and never matches an unnamed one.
    const bool same = p.named ? (q.named && *q.named == *p.named) : (!q.named && q.id == p.id);
    if (same) {
      // Replaced in place, so the order of the set does not change.
      q = std::move(p);
      return;
    }
  }
  set.Add(std::move(p));
}

void PutAll(PropertySet& set, std::vector<Property> props) {
  // Positions rather than pointers, because push_back may move the elements. emplace keeps the
  // first position of a repeated id, which is the one Put would find.
  std::unordered_map<PropId, std::size_t> by_id;
  std::map<NamedKey, std::size_t> by_key;
  auto& all = set.all();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].named) by_key.emplace(*all[i].named, i);
    else by_id.emplace(all[i].id, i);
  }
  for (Property& p : props) {
    const std::size_t next = all.size();
    // emplace returns the position already known or records `next`. With 3 properties in the set a
    // new id gets 3 and is appended; if that id comes again, the lookup gives 3 while next is 4,
    // so the later value overwrites the earlier.
    const std::size_t at = p.named ? by_key.emplace(*p.named, next).first->second : by_id.emplace(p.id, next).first->second;
    if (at == next) all.push_back(std::move(p));
    else all[at] = std::move(p);
  }
}

void Drop(PropertySet& set, PropId id) {
  auto& all = set.all();
  // Removes all matches, not just the first.
  std::erase_if(all, [&](const Property& q) { return !q.named && q.id == id; });
}

std::vector<std::vector<DecodedProperty>> ReadRecipientTable(SpanReader& in, std::uint32_t codepage) {
  // A row with no properties still takes 4 bytes, its own count.
  const std::uint32_t rows = ValueCount(in, 4, [] { return std::string("the recipient table"); }, "rows");
  std::vector<std::vector<DecodedProperty>> out;
  out.reserve(rows);
  for (std::uint32_t i = 0; i < rows; ++i) out.push_back(ReadPropertyList(in, codepage));
  return out;
}

}  // namespace velmora::tnef
