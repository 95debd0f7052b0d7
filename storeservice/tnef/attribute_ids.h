#pragma once
// The constants of a TNEF stream ([MS-OXTNEF] 2.1.3): its signature, the attribute levels and the
// attribute ids. An attribute id is 32 bits: the attribute's own number in the low 16 and the
// type of its data (atpString, atpDate, ...) in the high 16; the full value identifies it.
#include <cstdint>

#include "storeservice/mapi/guid.h"

namespace velmora::tnef {

constexpr std::uint32_t kSignature = 0x223E9F78;
constexpr std::uint32_t kVersion = 0x00010000;

enum Level : std::uint8_t {
  kLevelMessage = 0x01,
  kLevelAttachment = 0x02,
};

namespace att {
// Message attributes.
constexpr std::uint32_t Owner = 0x00060000;
constexpr std::uint32_t SentFor = 0x00060001;
constexpr std::uint32_t Delegate = 0x00060002;
constexpr std::uint32_t DateStart = 0x00030006;
constexpr std::uint32_t DateEnd = 0x00030007;
constexpr std::uint32_t AidOwner = 0x00050008;
constexpr std::uint32_t RequestRes = 0x00040009;
constexpr std::uint32_t OriginalMessageClass = 0x00070600;
constexpr std::uint32_t From = 0x00008000;
constexpr std::uint32_t Subject = 0x00018004;
constexpr std::uint32_t DateSent = 0x00038005;
constexpr std::uint32_t DateRecd = 0x00038006;
constexpr std::uint32_t MessageStatus = 0x00068007;
constexpr std::uint32_t MessageClass = 0x00078008;
constexpr std::uint32_t MessageId = 0x00018009;
constexpr std::uint32_t ParentId = 0x0001800A;
constexpr std::uint32_t ConversationId = 0x0001800B;
constexpr std::uint32_t Body = 0x0002800C;
constexpr std::uint32_t Priority = 0x0004800D;
constexpr std::uint32_t DateModified = 0x00038020;
constexpr std::uint32_t MsgProps = 0x00069003;  // attMAPIProps
constexpr std::uint32_t RecipTable = 0x00069004;
constexpr std::uint32_t TnefVersion = 0x00089006;
constexpr std::uint32_t OemCodepage = 0x00069007;
// Attachment attributes.
constexpr std::uint32_t AttachData = 0x0006800F;
constexpr std::uint32_t AttachTitle = 0x00018010;
constexpr std::uint32_t AttachMetaFile = 0x00068011;
constexpr std::uint32_t AttachCreateDate = 0x00038012;
constexpr std::uint32_t AttachModifyDate = 0x00038013;
constexpr std::uint32_t AttachTransportFilename = 0x00069001;
constexpr std::uint32_t AttachRendData = 0x00069002;
constexpr std::uint32_t Attachment = 0x00069005;  // the attachment's MAPI properties
}  // namespace att

// attAttachRendData's AttachType.
constexpr std::uint16_t kAttachTypeFile = 0x0001;
constexpr std::uint16_t kAttachTypeOle = 0x0002;

// Interface ids that a PtypObject value names ([MS-OXTNEF] 2.1.3.4): an embedded message (its data
// a TNEF stream of its own), an OLE storage (a compound file), a stream (plain bytes).
inline const mapi::Guid& IidIMessage() {
  static const mapi::Guid g = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  return g;
}
inline const mapi::Guid& IidIStorage() {
  static const mapi::Guid g = *mapi::Guid::Parse("{0000000B-0000-0000-C000-000000000046}");
  return g;
}
inline const mapi::Guid& IidIStream() {
  static const mapi::Guid g = *mapi::Guid::Parse("{0000000C-0000-0000-C000-000000000046}");
  return g;
}

}  // namespace velmora::tnef
