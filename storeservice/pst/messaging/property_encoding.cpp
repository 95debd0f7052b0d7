/*
 * Turns property values into the bytes a .pst stores. EncodeValue chooses between the single,
 * packed and counted layouts by type and has EncodeScalar make each element. StoredView spares the
 * copy where memory already holds those bytes, so for a value it accepts it must give exactly what
 * EncodeValue would; a change to one, such as the cut at a NUL, has to be made in the other.
 */
#include "storeservice/pst/messaging/property_encoding.h"

#include <bit>
#include <cstring>

#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::messaging {
namespace {

using namespace velmora::mapi;

void Append(Bytes& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Writes the low n bytes, lowest first, whatever the machine's byte order. Higher bytes are
// dropped, so a negative number cast to unsigned keeps its two's complement form: -2 in two bytes
// is FE FF.
void AppendLe(Bytes& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One value of a single-valued type.
std::optional<Bytes> EncodeScalar(const PropValue& v, std::uint16_t base) {
  Bytes out;
  switch (base) {
    case PT_SHORT: AppendLe(out, static_cast<std::uint64_t>(v.AsInt64()), 2); return out;
    case PT_LONG: case PT_ERROR: AppendLe(out, static_cast<std::uint64_t>(v.AsInt64()), 4); return out;
    case PT_I8: case PT_CURRENCY: case PT_SYSTIME: AppendLe(out, static_cast<std::uint64_t>(v.AsInt64()), 8); return out;
    case PT_BOOLEAN: out.push_back(v.AsInt64() ? 1 : 0); return out;
    case PT_FLOAT: {
      float f = 0;
      // A value that holds no float is stored as 0, still four bytes long.
      if (const auto* p = v.get<float>()) f = *p;
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      AppendLe(out, bits, 4);
      return out;
    }
    case PT_DOUBLE: case PT_APPTIME: {
      double d = 0;
      if (const auto* p = v.get<double>()) d = *p;
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      AppendLe(out, bits, 8);
      return out;
    }
    // Without a GUID, 16 zero bytes are written: elements of a packed multi-value are told apart
    // by size alone, so none may be shorter.
    case PT_CLSID:
      if (const auto* g = v.get<Guid>()) Append(out, g->bytes.data(), 16);
      else out.resize(16, 0);
      return out;
    case PT_STRING8: case PT_UNICODE: {
      // A MAPI string ends at its terminator: whatever a source left after a NUL is not text.
      auto upToNul = [](std::u16string_view text) { return text.substr(0, text.find(u'\0')); };
      if (const auto* s = v.get<std::u16string>()) return Utf16Le(upToNul(*s));
      return Utf16Le(upToNul(v.AsUtf16()));
    }
    case PT_OBJECT: case PT_NULL: case PT_UNSPECIFIED: return std::nullopt;
    // Binary types arrive here. A value with neither a Blob nor a string becomes empty bytes,
    // which are stored, unlike nullopt; a string here is not cut at a NUL.
    default:
      if (const auto* b = v.get<Blob>()) return b->ToVector();
      if (const auto* s = v.get<std::u16string>()) return Utf16Le(*s);
      return out;
  }
}

} // namespace

std::optional<std::span<const std::uint8_t>> StoredView(const PropValue& value, std::uint16_t stored_type) {
  switch (stored_type) {
    case PT_UNICODE:
      if constexpr (std::endian::native == std::endian::little) {
        if (const auto* s = value.get<std::u16string>()) {
          // A MAPI string ends at its terminator, as EncodeValue has it.
          const std::u16string_view text = std::u16string_view(*s).substr(0, s->find(u'\0'));
          return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() * 2);
        }
      }
      return std::nullopt;
    case PT_BINARY: case PT_SVREID: case PT_SRESTRICT: case PT_ACTIONS:
      // A Blob held in several pieces has no single span to show, so it is left to EncodeValue,
      // which joins them.
      if (const auto* b = value.get<Blob>(); b && b->contiguous()) return b->span();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Bytes Utf16Le(std::u16string_view text) {
  Bytes out(text.size() * 2);
  if constexpr (std::endian::native == std::endian::little) {
    // The data pointer of an empty view may be null, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) std::memcpy(out.data(), text.data(), out.size());
  } else {
    for (std::size_t i = 0; i < text.size(); ++i) {
      out[2 * i] = static_cast<std::uint8_t>(text[i]);
      out[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
  }
  return out;
}

std::uint16_t StoredType(std::uint16_t type) {
  if (type == PT_STRING8) return PT_UNICODE;
  if (type == (PT_STRING8 | MV_FLAG)) return PT_UNICODE | MV_FLAG;
  return type;
}

std::optional<Bytes> EncodeValue(const PropValue& value) {
  const std::uint16_t type = value.type();
  if (!IsMultiValued(type)) return EncodeScalar(value, type);
  const std::uint16_t base = BaseType(type);
  const auto* items = value.get<std::vector<PropValue>>();
  static const std::vector<PropValue> kNone;
  // A multi-valued type without a list counts as having no elements: empty bytes when packed, a
  // count of 0 otherwise.
  if (!items) items = &kNone;
  Bytes out;
  // Packed elements carry no count, so three PT_LONG values take just 12 bytes. PT_BOOLEAN is kept
  // out and gets the counted layout below.
  if (FixedSize(base) != 0 && base != PT_BOOLEAN) {
    for (const PropValue& v : *items) {
      auto b = EncodeScalar(v, base);
      // One element that cannot be stored gives up the whole value, so no list is written with
      // elements missing.
      if (!b) return std::nullopt;
      out.insert(out.end(), b->begin(), b->end());
    }
    return out;
  }
  // Encoded first, because the offsets ahead of the data depend on every length.
  std::vector<Bytes> parts;
  for (const PropValue& v : *items) {
    auto b = EncodeScalar(v, base);
    if (!b) return std::nullopt;
    parts.push_back(std::move(*b));
  }
  AppendLe(out, parts.size(), 4);
  // Offsets count from the start of the value. For the strings "a" and "bc" the header takes 4 + 8
  // = 12 bytes, so the offsets are 12 and 14 and the whole is 18 bytes.
  std::uint64_t offset = 4 + 4 * parts.size();
  for (const Bytes& p : parts) {
    AppendLe(out, offset, 4);
    offset += p.size();
  }
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

} // namespace velmora::pst::messaging
