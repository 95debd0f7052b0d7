#pragma once
// A message's content as one SHA-256 digest (nettle): what the comparison counts of it, in a form
// that does not depend on the store it came from. Two messages with the same digest are equal
// property by property (comparable.h), recipients and attachments included, embedded messages to
// any depth. Recipients and attachments count as a set: the order of the rows of a store's
// recipient and attachment tables is the store's.
//
// Each object is hashed as its comparable properties in key order; a property as its key (named
// flag, id or GUID + kind + number or name, normalized type) and its value (strings as UTF-16
// code units, integers as 64 bits, floating-point values by their bits, bytes with their length),
// every variable part preceded by its length, so that no two different objects hash the same
// stream.
#include <array>
#include <cstdint>

#include "storeservice/mapi/message.h"

namespace velmora::pst::compare {

using Digest = std::array<std::uint8_t, 32>;

Digest DigestOf(const mapi::Recipient& recipient);
Digest DigestOf(const mapi::Attachment& attachment);
Digest DigestOf(const mapi::Message& message);

} // namespace velmora::pst::compare
