#pragma once
// The properties a comparison of two stores leaves out: those that belong to the store a message
// is in rather than to the message, and those a store computes for itself from the rest of the
// message. Two stores that hold the same messages differ in all of them, so they say nothing
// about whether a message was kept whole. This is the one list; the README repeats it.
//
// Message (and attachment, and an embedded message's own object), by [MS-OXPROPS] / [MS-OXCMSG]:
//   identities the store gave the object
//     0x0FFF PidTagEntryId, 0x0FF9 PidTagRecordKey, 0x300B PidTagSearchKey, 0x0FF6 PidTagInstanceKey,
//     0x3000 PidTagRowid, 0x0E09 PidTagParentEntryId, 0x0FFB PidTagStoreEntryId,
//     0x0FFA PidTagStoreRecordKey, 0x0FF8 PidTagMappingSignature, 0x65E0 PidTagSourceKey,
//     0x65E1 PidTagParentSourceKey, 0x0E23 PidTagInternetArticleNumber, 0x0E30 PidTagReplItemid,
//     0x0E33 PidTagReplChangenum, 0x0E34 PidTagReplVersionhistory, 0x0E38 PidTagReplFlags,
//     0x67F2 PidTagLtpRowId, 0x67F3 PidTagLtpRowVer ([MS-PST] 2.4.4.5.1)
//   what the store sets and the client may only read ([MS-OXCMSG] 2.2.1.1, "General Properties":
//   a store stamps them when it creates or saves the object, so a copy written into another
//   store has its own)
//     0x3007 PidTagCreationTime, 0x3008 PidTagLastModificationTime, 0x3FFA PidTagLastModifierName,
//     0x3FFB PidTagLastModifierEntryId, 0x65E2 PidTagChangeKey, 0x65E3 PidTagPredecessorChangeList
//     (with PidTagAccess, PidTagAccessLevel, PidTagObjectType, PidTagRecordKey and
//     PidTagSearchKey, listed here too)
//   what the store computes ([MS-OXCMSG] 2.2.1, 2.2.2)
//     0x0E08 PidTagMessageSize (and its PT_I8 form PidTagMessageSizeExtended), 0x0FF4 PidTagAccess,
//     0x0FF7 PidTagAccessLevel, 0x340D PidTagStoreSupportMask, 0x340E PidTagStoreState,
//     0x0FFE PidTagObjectType, 0x0E1B PidTagHasAttachments, 0x0E02 PidTagDisplayBcc,
//     0x0E03 PidTagDisplayCc, 0x0E04 PidTagDisplayTo, 0x1016 PidTagNativeBody,
//     0x0E21 PidTagAttachNumber, 0x0E20 PidTagAttachSize
//   and of PidTagMessageFlags (0x0E07) the bit mfHasAttach (0x10), which the store sets from the
//   attachments; the other flags (read, unsent, ...) are the message's and are compared.
// Recipient (a row of the recipient table): only its place in the store's table, 0x3000
//   PidTagRowid, 0x0FF6 PidTagInstanceKey, 0x67F2 PidTagLtpRowId, 0x67F3 PidTagLtpRowVer. A
//   recipient's PidTagEntryId, PidTagSearchKey and PidTagObjectType name the addressee (an address
//   book entry, a one-off address, a user or a distribution list) and are compared.
// Everywhere: a named-property id (0x8000 and up) the store's name-to-id map does not name has
//   no meaning outside that store (a writer cannot carry it), and a PT_OBJECT value is the
//   store's reference to a subnode: what it holds (the embedded message, the OLE object) is
//   compared instead.
#include <cstdint>

#include "storeservice/mapi/message.h"

namespace velmora::pst::compare {

enum class ObjectKind { kMessage, kRecipient, kAttachment };

// Whether the property is left out of the comparison for an object of this kind.
bool IsStoreOwned(ObjectKind kind, const mapi::Property& property);

// PidTagMessageFlags bits the store sets for itself.
inline constexpr std::int32_t kStoreOwnedMessageFlags = 0x10;  // mfHasAttach
inline constexpr mapi::PropId kPidTagMessageFlags = 0x0E07;

} // namespace velmora::pst::compare
