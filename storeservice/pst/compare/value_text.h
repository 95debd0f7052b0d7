#pragma once
// Short texts of property values for the differences a comparison reports: enough to see what
// differs, never a whole body or attachment. A pair of strings or byte strings is shown from a
// little before the first place where they differ.
#include <string>
#include <utility>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/compare/comparable.h"

namespace velmora::pst::compare {

inline constexpr const char* kAbsent = "(absent)";

// The two values of a difference; a side that is nullptr is "(absent)".
std::pair<std::string, std::string> BriefValues(ObjectKind kind, const ComparableProperty* a,
                                                const ComparableProperty* b);

// "0x0037001F PidTagSubject"; for a named property its set and number or name, and its type:
// "named PS_PUBLIC_STRINGS \"Keywords\" PtypMultipleString".
std::string PropertyText(const ComparableProperty& p);

// `text` as a JSON string literal (UTF-8, control characters escaped).
std::string Quoted(std::u16string_view text);
std::string QuotedUtf8(std::string_view utf8);

// FILETIME ticks as ISO 8601 UTC ("2026-12-16T08:54:39Z"); the number itself when out of range.
std::string TimeText(std::int64_t ticks);

} // namespace velmora::pst::compare
