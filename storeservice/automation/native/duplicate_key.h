#pragma once
// The key by which a run tells that two messages are the same one (msg2pst convert
// --skip-duplicates): a 16-byte XXH3-128 digest of
//   - with an Internet Message-ID (PidTagInternetMessageId, blanks at either end dropped, not
//     empty): that Message-ID and the client submit time (PidTagClientSubmitTime) to the second;
//   - without one: the sender's address (PidTagSenderEmailAddress, else PidTagSenderName), each
//     recipient's type and address (PidTagRecipientType, PidTagEmailAddress, else
//     PidTagDisplayName) in order, the client submit time to the second, the subject
//     (PidTagSubject), the plain body (PidTagBody) and the bytes of every attachment in order
//     (PidTagAttachDataBinary, an OLE object's compound file, an attached message by its own key).
// Texts are hashed as UTF-16 whatever form the source stored them in, so a .msg and the same mail
// as .eml give one key. Each field is hashed with its length, so no two field lists run together.
// A message with none of these fields (no Message-ID, no sender, no recipient, no time, no subject,
// no body, no attachment) has no key: nothing tells it from another, and it is never skipped.
#include <array>
#include <cstdint>
#include <optional>

#include "storeservice/mapi/message.h"

namespace velmora::automation::native {

using DuplicateKey = std::array<std::uint8_t, 16>;

std::optional<DuplicateKey> MessageDuplicateKey(const mapi::Message& message);

}  // namespace velmora::automation::native
