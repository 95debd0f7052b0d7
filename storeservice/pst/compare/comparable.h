#pragma once
// A property as two stores are compared by it. Its identity is its id and type, or, for a named
// property, its NamedKey and type: never the numeric id a store gave the name. PT_STRING8 counts
// as PT_UNICODE (the same text in either form is the same value: a store lifted from 8-bit strings
// to Unicode keeps every message), and the store-owned properties (store_owned.h) are left out.
#include <compare>
#include <cstdint>
#include <deque>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/compare/store_owned.h"

namespace velmora::pst::compare {

struct PropertyKey {
  bool named = false;
  mapi::PropId id = 0;       // when not named
  mapi::NamedKey name;       // when named
  std::uint16_t type = 0;    // PT_STRING8 as PT_UNICODE, also in the multi-valued form

  friend bool operator==(const PropertyKey&, const PropertyKey&) = default;
  friend auto operator<=>(const PropertyKey&, const PropertyKey&) = default;
};

struct ComparableProperty {
  PropertyKey key;
  const mapi::Property* property = nullptr;  // into the set it was made from
  bool made = false;                         // worked out from the other properties (a subject's parts)
};

// The properties of `set` that count for an object of `kind`, sorted by key. A message's subject
// prefix and normalized subject count as a client reads them: where the message does not have
// them, as worked out from its subject ([MS-OXCMSG] 2.2.1.10), the way a store works them out
// when asked. (Outlook's stores keep them; a store that keeps the prefix in the subject's marker,
// or leaves it to the usual rule, does not.)
struct ComparableSet {
  std::vector<ComparableProperty> items;
  std::deque<mapi::Property> made;  // what `items` points to that the set did not have
};
ComparableSet ComparableProperties(ObjectKind kind, const mapi::PropertySet& set);

// Whether two values of the same key are equal: 8-bit strings by their text, floating-point
// values by their bits, PidTagMessageFlags without the bits the store sets.
bool SameValue(ObjectKind kind, const ComparableProperty& a, const ComparableProperty& b);

// Whether two byte strings are equal, piece by piece (without copying them into one buffer).
bool SameBytes(const mapi::Blob& a, const mapi::Blob& b);

// The value as compared: PidTagMessageFlags of a message with the store's bits cleared.
std::int64_t MaskedFlags(ObjectKind kind, const ComparableProperty& p);
bool IsMessageFlags(ObjectKind kind, const ComparableProperty& p);

} // namespace velmora::pst::compare
