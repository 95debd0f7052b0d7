#pragma once
// Property values as the dump commands print them, one formatter for .msg files and .pst stores:
//   0x0037001F PtypString               PidTagSubject = "Quarterly report"
// Strings are quoted with JSON's escapes (so a line never breaks inside a value), times are ISO 8601
// UTC, binary values show their size and their first bytes in hex.
#include <cstdint>
#include <string>
#include <string_view>

#include "storeservice/mapi/message.h"

namespace velmora::cli {

// Where a PT_OBJECT value's data lives, which differs between the two files.
enum class ObjectPlace {
  kCompoundStorage,  // a .msg file: a storage of the compound file, by directory entry
  kSubnode,          // a .pst store: a subnode of the message's node
};

// `text` as a JSON string literal (UTF-8, control characters escaped).
std::string QuotedText(std::u16string_view text);

// FILETIME ticks as ISO 8601 UTC ("2026-12-16T08:54:39Z", microseconds only when there are any);
// empty for zero and for a time past the year 9999.
std::string FileTimeIso(std::uint64_t ticks);

std::string PropertyValueText(const mapi::PropValue& value, ObjectPlace objects);

// The name of a property: its canonical name, or for a named one its set and id or name; "-" when
// the tag has no known name.
std::string PropertyNameText(const mapi::Property& property);

// One line per property: tag, type, name = value.
void PrintProperties(const mapi::PropertySet& props, const std::string& indent, ObjectPlace objects);

}  // namespace velmora::cli
