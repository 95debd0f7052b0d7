/*
 * Decides by type, id and kind of object whether a property is skipped, using two sorted id tables
 * fixed at compile time.
 */
#include "storeservice/pst/compare/store_owned.h"

#include <algorithm>
#include <array>

namespace velmora::pst::compare {

namespace {

// Sorted, for binary search.
constexpr std::array<mapi::PropId, 37> kMessageOwned = {
    0x0E02, 0x0E03, 0x0E04, 0x0E08, 0x0E09, 0x0E1B, 0x0E20, 0x0E21, 0x0E23, 0x0E30, 0x0E33,
    0x0E34, 0x0E38, 0x0FF4, 0x0FF6, 0x0FF7, 0x0FF8, 0x0FF9, 0x0FFA, 0x0FFB, 0x0FFE, 0x0FFF,
    0x1016, 0x3000, 0x3007, 0x3008, 0x300B, 0x340D, 0x340E, 0x3FFA, 0x3FFB, 0x65E0, 0x65E1,
    0x65E2, 0x65E3, 0x67F2, 0x67F3};
constexpr std::array<mapi::PropId, 4> kRecipientOwned = {0x0FF6, 0x3000, 0x67F2, 0x67F3};

// Binary search misses ids in an unsorted table without any error, so an id added out of order
// stops the build here.
static_assert(std::is_sorted(kMessageOwned.begin(), kMessageOwned.end()));
static_assert(std::is_sorted(kRecipientOwned.begin(), kRecipientOwned.end()));

} // namespace

bool IsStoreOwned(ObjectKind kind, const mapi::Property& property) {
  if (mapi::BaseType(property.type()) == mapi::PT_OBJECT) return true;
  if (mapi::IsNamedId(property.id)) return !property.named.has_value();
  // Attachments use the message table too. Id 0x0FFF, for instance, is left out for a message but
  // compared for a recipient.
  if (kind == ObjectKind::kRecipient)
    return std::binary_search(kRecipientOwned.begin(), kRecipientOwned.end(), property.id);
  return std::binary_search(kMessageOwned.begin(), kMessageOwned.end(), property.id);
}

} // namespace velmora::pst::compare
