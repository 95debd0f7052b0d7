#pragma once
// Two messages compared property by property, with their recipients and attachments, embedded
// messages to any depth and OLE objects byte for byte. Recipients and attachments are matched as
// sets first (an equal one on each side is a pair, whatever its row); those left over are paired
// in their order and compared property by property, and what is still left over is missing on
// one side.
#include <functional>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/compare/difference.h"

namespace velmora::pst::compare {

// Calls `report` for each difference (kind kProperty, kRecipient*, kAttachment*, with `where`,
// `property`, `value_a`, `value_b` and `detail` set; the message places are the caller's).
// Returns the number of differences.
std::size_t CompareMessages(const mapi::Message& a, const mapi::Message& b,
                            const std::function<void(Difference)>& report);

} // namespace velmora::pst::compare
