/*
 * Turns property values, names and whole property sets into single-line text. PrintProperties
 * drives the rest: for each property it takes the name from PropertyNameText and the value from
 * PropertyValueText, which branches on the base type and passes times to FileTimeIso, text to
 * QuotedText and binary data to HexBytes. No state is kept between calls, and only PrintProperties
 * writes to stdout.
 */
#include "cli/property_text.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/guid.h"
#include "storeservice/mapi/prop_names.h"
#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/compare/value_text.h"

namespace velmora::cli {

using namespace velmora::mapi;

namespace {

std::string HexBytes(const Blob& b, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const auto& piece : b.pieces())
    for (std::uint8_t byte : piece) {
      // The count runs across all pieces of the blob. The dots appear only when a further byte
      // exists: with a limit of 48, 48 bytes print in full and a 49th becomes "...".
      if (n++ == limit) return out + "...";
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", byte);
      out += buf;
    }
  return out;
}

}  // namespace

std::string QuotedText(std::u16string_view text) { return pst::compare::QuotedUtf8(Utf16ToUtf8(text)); }

std::string FileTimeIso(std::uint64_t ticks) {
  if (ticks == 0) return {};
  // A tick is 100 ns, so ten make a microsecond; a remainder below that is dropped.
  const std::uint64_t micros = ticks / 10;
  constexpr std::uint64_t kUnixEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01
  const std::uint64_t secs = micros / 1000000;
  const std::uint64_t frac = micros % 1000000;
  const std::int64_t unix_secs = static_cast<std::int64_t>(secs) - static_cast<std::int64_t>(kUnixEpochSeconds);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t days = unix_secs >= 0 ? unix_secs / 86400 : (unix_secs - 86399) / 86400;
  // The division above rounds down, so this stays within 0 to 86399 before 1970 too: -1 second
  // gives day -1 and second 86399.
  const std::int64_t rem = unix_secs - days * 86400;
  // Counts days from 0000-03-01 instead. With years starting in March, the leap day comes last and
  // needs no special case below.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // For 1970-01-01, days is 719468, era 4 and doe 135080. That makes yoe 369, y 1969 and doy 306,
  // then mp 10, d 1 and m 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so 1969 becomes 1970 in
  // that example.
  if (m <= 2) ++y;
  if (y > 9999) return {};
  char buf[160];
  if (frac != 0)
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                  ":%02" PRId64 ".%06" PRIu64 "Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60, frac);
  else
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                  ":%02" PRId64 "Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

std::string PropertyValueText(const PropValue& v, ObjectPlace objects) {
  char buf[64];
  // Lists are taken before the switch, and each element comes back through this function.
  if (const auto* list = v.get<std::vector<PropValue>>()) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + PropertyValueText((*list)[i], objects);
    return out + "]";
  }
  // The cases that dereference get<T>() rely on the value holding the C++ type that goes with its
  // tag.
  switch (BaseType(v.type())) {
    case PT_SHORT: case PT_LONG: case PT_I8:
      return std::to_string(v.AsInt64());
    case PT_ERROR:
      // The cast keeps the low 32 bits, so a negative code prints as eight digits: -2147221233
      // gives 0x8004010F.
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<std::uint32_t>(v.AsInt64()));
      return buf;
    case PT_BOOLEAN: return *v.get<bool>() ? "true" : "false";
    case PT_FLOAT: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(*v.get<float>())); return buf;
    case PT_DOUBLE: case PT_APPTIME: std::snprintf(buf, sizeof buf, "%.17g", *v.get<double>()); return buf;
    case PT_CURRENCY:
      std::snprintf(buf, sizeof buf, "%" PRId64 ".%04" PRId64, v.AsInt64() / 10000,
                    (v.AsInt64() < 0 ? -v.AsInt64() : v.AsInt64()) % 10000);
      return buf;
    case PT_SYSTIME: {
      const std::string iso = FileTimeIso(static_cast<std::uint64_t>(v.AsInt64()));
      // Zero and years past 9999 have no ISO text, so the raw tick count is shown.
      return iso.empty() ? std::to_string(v.AsInt64()) : iso;
    }
    case PT_CLSID: return v.get<Guid>()->ToString();
    case PT_UNICODE: return QuotedText(*v.get<std::u16string>());
    case PT_STRING8:
      return QuotedText(v.AsUtf16()) + " (code page " + std::to_string(v.get<String8>()->codepage) + ")";
    case PT_OBJECT:
      std::snprintf(buf, sizeof buf,
                    objects == ObjectPlace::kSubnode ? "object in subnode 0x%X" : "object in storage %u",
                    v.get<ObjectRef>()->storage_id);
      return buf;
    default:
      if (const Blob* b = v.get<Blob>()) return std::to_string(b->size()) + " bytes " + HexBytes(*b, 48);
      return "?";
  }
}

std::string PropertyNameText(const Property& p) {
  if (p.named) {
    // A set without a known name is shown by its GUID.
    const std::string_view set = PropertySetName(p.named->guid);
    std::string name = set.empty() ? p.named->guid.ToString() : std::string(set);
    if (p.named->kind == NamedKey::Kind::Id) {
      char buf[16];
      std::snprintf(buf, sizeof buf, " 0x%04X", p.named->lid);
      return name + buf;
    }
    return name + " " + QuotedText(p.named->name);
  }
  const std::string_view n = PropertyName(p.id);
  return n.empty() ? "-" : std::string(n);
}

void PrintProperties(const PropertySet& props, const std::string& indent, ObjectPlace objects) {
  for (const Property& p : props.all())
    std::printf("%s0x%08X %-24s %s = %s\n", indent.c_str(), p.tag(), std::string(TypeName(p.type())).c_str(),
                PropertyNameText(p).c_str(), PropertyValueText(p.value, objects).c_str());
}

}  // namespace velmora::cli
