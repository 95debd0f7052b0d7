/*
 * Turns property values, and the keys that identify them, into short printable text. BriefValues
 * chooses the route: a pair of strings or of byte strings is cut near its first difference, both
 * sides from the same position, and other values go through ValueText, which deals with flags and
 * lists and hands single values to ScalarText. Text values end in one escaping routine,
 * QuotedUtf8, whatever their stored type. No state is kept between calls.
 */
#include "storeservice/pst/compare/value_text.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/guid.h"
#include "storeservice/mapi/prop_names.h"

namespace velmora::pst::compare {

namespace {

constexpr std::size_t kTextShown = 80;   // characters of a string
constexpr std::size_t kBytesShown = 32;  // bytes of a byte string
constexpr std::size_t kContext = 16;     // shown before the first difference
constexpr std::size_t kElementsShown = 8;

std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::string out;
  const std::size_t end = std::min(bytes.size(), from + kBytesShown);
  for (std::size_t i = from; i < end; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out += buf;
  }
  if (end < bytes.size()) out += "...";
  return out;
}

// The first `kBytesShown` bytes from `from`, without copying the whole value.
std::vector<std::uint8_t> BytesFrom(const mapi::Blob& b, std::uint64_t from, std::size_t n) {
  std::vector<std::uint8_t> out;
  std::uint64_t at = 0;
  for (const auto& piece : b.pieces()) {
    // `at` also counts the skipped bytes, so reaching `from` means stepping over everything before
    // it; only bytes from there on are copied.
    for (std::size_t i = 0; i < piece.size() && out.size() < n; ++i, ++at)
      if (at >= from) out.push_back(piece[i]);
    if (out.size() >= n) break;
  }
  return out;
}

// Each side keeps its own piece index and offset, since equal contents may be divided into pieces
// differently. If one value is the beginning of the other, the result is the length of the
// shorter.
std::uint64_t FirstByteDifference(const mapi::Blob& a, const mapi::Blob& b) {
  // Piece by piece: a value of many megabytes is not copied.
  const auto pa = a.pieces(), pb = b.pieces();
  std::size_t ia = 0, ib = 0, oa = 0, ob = 0;
  std::uint64_t at = 0;
  while (ia < pa.size() && ib < pb.size()) {
    if (pa[ia][oa] != pb[ib][ob]) return at;
    ++at;
    if (++oa == pa[ia].size()) ++ia, oa = 0;
    if (++ob == pb[ib].size()) ++ib, ob = 0;
  }
  return at;
}

std::string BytesText(const mapi::Blob& b, std::uint64_t from) {
  // One byte more than is shown gets fetched: its presence tells that the value goes on, and it is
  // dropped again before the hex is made.
  const auto shown = BytesFrom(b, from, kBytesShown + 1);
  std::string out = std::to_string(b.size()) + " bytes";
  if (b.empty()) return out;
  if (from > 0) out += ", from byte " + std::to_string(from);
  std::vector<std::uint8_t> head(shown.begin(), shown.begin() + std::min(shown.size(), kBytesShown));
  return out + " " + Hex(head, 0) + (shown.size() > kBytesShown ? "..." : "");
}

std::string TextFrom(std::u16string_view s, std::size_t from) {
  // substr throws when its start lies past the end, so the start is clamped and such a call gives
  // an empty part.
  const std::u16string_view part = s.substr(std::min(from, s.size()), kTextShown);
  std::string out = (from > 0 ? "..." : "") + Quoted(part);
  if (from + part.size() < s.size()) out += "...";
  // The count is in UTF-16 units, so a character stored as a surrogate pair counts as two.
  if (s.size() > kTextShown) out += " (" + std::to_string(s.size()) + " characters)";
  return out;
}

std::string ScalarText(const mapi::PropValue& v) {
  char buf[64];
  switch (mapi::BaseType(v.type())) {
    case mapi::PT_SHORT: case mapi::PT_LONG: case mapi::PT_I8:
      return std::to_string(v.AsInt64());
    case mapi::PT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<std::uint32_t>(v.AsInt64()));
      return buf;
    case mapi::PT_BOOLEAN: return v.AsInt64() ? "true" : "false";
    // Nine significant digits for a float, and seventeen for a double, are enough that two
    // different finite values never print alike.
    case mapi::PT_FLOAT: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(*v.get<float>())); return buf;
    case mapi::PT_DOUBLE: case mapi::PT_APPTIME: std::snprintf(buf, sizeof buf, "%.17g", *v.get<double>()); return buf;
    case mapi::PT_CURRENCY: {
      const std::int64_t c = v.AsInt64();
      // The value is scaled by 10000. The sign is printed separately because -5000 / 10000 is 0
      // and would lose it: -5000 becomes "-0.5000" and 12345 becomes "1.2345".
      std::snprintf(buf, sizeof buf, "%s%" PRId64 ".%04" PRId64, c < 0 ? "-" : "", (c < 0 ? -(c / 10000) : c / 10000),
                    (c < 0 ? -(c % 10000) : c % 10000));
      return buf;
    }
    case mapi::PT_SYSTIME: return TimeText(v.AsInt64());
    case mapi::PT_CLSID: return v.get<mapi::Guid>()->ToString();
    case mapi::PT_UNICODE: case mapi::PT_STRING8: return TextFrom(v.AsUtf16(), 0);
    default:
      if (const auto* b = v.get<mapi::Blob>()) return BytesText(*b, 0);
      return "(a value of type 0x" + [&] {
        std::snprintf(buf, sizeof buf, "%04X", v.type());
        return std::string(buf);
      }() + ")";
  }
}

std::string ValueText(ObjectKind kind, const ComparableProperty& p) {
  // Has to come before the general path, which would print the flags as a decimal number.
  if (IsMessageFlags(kind, p)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(p.property->value.AsInt64()));
    return buf;
  }
  if (const auto* list = p.property->value.get<std::vector<mapi::PropValue>>()) {
    std::string out = "[";
    // A list of ten values shows the first eight, then ", ... (10 values)".
    for (std::size_t i = 0; i < list->size() && i < kElementsShown; ++i) out += (i ? ", " : "") + ScalarText((*list)[i]);
    if (list->size() > kElementsShown) out += ", ... (" + std::to_string(list->size()) + " values)";
    return out + "]";
  }
  return ScalarText(p.property->value);
}

// Tests the full type, where ScalarText first reduces it with BaseType, so a multiple-value string
// type does not pass and its list is left to ValueText.
bool IsText(const mapi::PropValue& v) {
  return v.type() == mapi::PT_UNICODE || v.type() == mapi::PT_STRING8;
}

} // namespace

std::string QuotedUtf8(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    // Where plain char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test
    // below; as unsigned they are copied unchanged and UTF-8 sequences stay whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

std::string Quoted(std::u16string_view text) { return QuotedUtf8(mapi::Utf16ToUtf8(text)); }

std::string TimeText(std::int64_t ticks) {
  using namespace std::chrono;
  constexpr std::int64_t kUnixEpochTicks = 116444736000000000;  // 1601-01-01 to 1970-01-01
  constexpr std::int64_t kYear9999Ticks = 2650467743990000000;
  // The upper limit is exactly 9999-12-31T23:59:59, so even a fraction beyond that second is
  // returned as the plain number.
  if (ticks < 0 || ticks > kYear9999Ticks) return std::to_string(ticks);
  const std::int64_t unix_ticks = ticks - kUnixEpochTicks;
  std::int64_t secs = unix_ticks / 10000000, frac = unix_ticks % 10000000;
  // Division truncates toward zero, so times before 1970 leave negative remainders; borrowing one
  // second, and below one day, rounds down instead. One tick before the epoch gives secs -1 and
  // frac 9999999, then days -1 and rem 86399: 1969-12-31T23:59:59.9999999Z.
  if (frac < 0) frac += 10000000, --secs;
  std::int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(rem / 3600),
                static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out = buf;
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%07" PRId64, frac);
    out += buf;
  }
  return out + "Z";
}

std::string PropertyText(const ComparableProperty& p) {
  const mapi::Property& prop = *p.property;
  const std::string type(mapi::TypeName(p.key.type));
  if (p.key.named) {
    const mapi::NamedKey& k = p.key.name;
    const std::string_view set = mapi::PropertySetName(k.guid);
    // A set without a known name is shown by its GUID.
    std::string out = "named " + (set.empty() ? k.guid.ToString() : std::string(set));
    if (k.kind == mapi::NamedKey::Kind::Id) {
      char buf[16];
      std::snprintf(buf, sizeof buf, " 0x%04X", k.lid);
      out += buf;
    } else {
      out += " " + Quoted(k.name);
    }
    return out + " " + type;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", prop.tag());
  const std::string_view name = mapi::PropertyName(prop.id);
  // The type name appears only when the property has no known name; the tag carries the type in
  // its low half either way.
  return std::string(buf) + " " + (name.empty() ? type : std::string(name));
}

std::pair<std::string, std::string> BriefValues(ObjectKind kind, const ComparableProperty* a,
                                                const ComparableProperty* b) {
  // With one side absent there is no difference to locate, so the other is shown from its
  // beginning.
  if (!a || !b) return {a ? ValueText(kind, *a) : kAbsent, b ? ValueText(kind, *b) : kAbsent};
  const mapi::PropValue& va = a->property->value;
  const mapi::PropValue& vb = b->property->value;
  if (IsText(va) && IsText(vb)) {
    const std::u16string ta = va.AsUtf16(), tb = vb.AsUtf16();
    const auto diff = std::mismatch(ta.begin(), ta.end(), tb.begin(), tb.end());
    std::size_t at = static_cast<std::size_t>(diff.first - ta.begin());
    // Both texts start at the same position so that they line up. For 200 characters first
    // differing at 50, both start at 34; a difference at 16 or earlier, or two texts of at most
    // 80, start at 0.
    at = at > kContext && std::max(ta.size(), tb.size()) > kTextShown ? at - kContext : 0;
    return {TextFrom(ta, at), TextFrom(tb, at)};
  }
  const auto* ba = va.get<mapi::Blob>();
  const auto* bb = vb.get<mapi::Blob>();
  if (ba && bb) {
    std::uint64_t at = FirstByteDifference(*ba, *bb);
    // The same rule with the byte limit: values of 100 bytes that first differ at byte 40 are
    // shown from byte 24 to byte 55.
    at = at > kContext && std::max(ba->size(), bb->size()) > kBytesShown ? at - kContext : 0;
    return {BytesText(*ba, at), BytesText(*bb, at)};
  }
  // Numbers, lists and pairs of unlike types end here, each side formatted on its own.
  return {ValueText(kind, *a), ValueText(kind, *b)};
}

} // namespace velmora::pst::compare
