#pragma once
// The down-level attributes of a TNEF stream mapped to the properties [MS-OXTNEF] 2.1.3.3 names:
//
//   attMessageClass        PidTagMessageClass (the MS Mail classes of 2.1.3.3.5 become their MAPI ones:
//                          "IPM.Microsoft Schedule.MtgReq" -> "IPM.Schedule.Meeting.Request", ...)
//   attSubject / attBody   PidTagSubject / PidTagBody (8-bit text in the stream's code page)
//   attDateSent / Recd /   PidTagClientSubmitTime / MessageDeliveryTime / LastModificationTime
//     Modified             (a DTR: year, month, day, hour, minute, second, day of week, read as UTC)
//   attPriority            PidTagImportance (1 high -> 2, 2 normal -> 1, 3 low -> 0)
//   attFrom                PidTagSenderName, SenderAddressType, SenderEmailAddress (a one-off TRP)
//   attMessageStatus       PidTagMessageFlags (read, unsent, submitted, has attachments, unmodified)
//   attMessageID / ParentID / ConversationID   PidTagSearchKey / ParentKey / ConversationKey (hex)
//   attOriginalMessageClass PidTagOriginalMessageClass
//   attDateStart / End, attAidOwner, attRequestRes   PidTagStartDate / EndDate, OwnerAppointmentId,
//                          ResponseRequested
//   attAttachRendData      PidTagAttachMethod (file: by value, OLE: storage), PidTagRenderingPosition
//   attAttachTitle         PidTagAttachFilename
//   attAttachMetaFile      PidTagAttachRendering
//   attAttachCreateDate / ModifyDate   PidTagCreationTime / LastModificationTime
//   attAttachTransportFilename         PidTagAttachTransportName
// attAttachData, attMsgProps, attAttachment and attRecipTable are read by the decoder itself;
// attOwner, attSentFor and attDelegate (address-book entries of MS Mail meetings, which the
// encapsulated properties repeat) and unknown attributes are left out.
//
// An attribute whose data does not hold what its type says (a date with month 13, a TRP shorter
// than its header) is left out with a warning; it does not stop the decoding.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/tnef/attribute_stream.h"

namespace velmora::tnef {

struct LegacyContext {
  const std::string& name;        // the stream, for warnings
  std::uint32_t codepage;         // of the 8-bit text
  std::vector<std::string>& warnings;
};

void MapMessageAttribute(const RawAttribute& a, const LegacyContext& ctx, mapi::PropertySet& props);
void MapAttachmentAttribute(const RawAttribute& a, const LegacyContext& ctx, mapi::PropertySet& props);

// FILETIME ticks of a DTR's fields taken as UTC; nullopt when a field is out of range.
std::optional<std::int64_t> DtrToFileTime(std::span<const std::uint8_t> dtr);

// The MAPI message class of an attMessageClass value (the MS Mail names mapped, others as they are).
std::string MapiMessageClass(const std::string& tnef_class);

}  // namespace velmora::tnef
