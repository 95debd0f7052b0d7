#pragma once
// A TNEF stream ([MS-OXTNEF]; the winmail.dat of Outlook and Exchange) decoded into the mapi message
// model, as Outlook opens it:
//
//   message attributes      the properties legacy_attributes.h lists, then attMsgProps's
//                           encapsulated properties over them (they win where both say something)
//   attRecipTable           the recipients, one property list a row
//   attachment attributes   one attachment from each attAttachRendData to the next: attAttachData as
//                           PidTagAttachDataBinary, then attAttachment's properties over the mapped
//                           ones; a PtypObject PidTagAttachDataObject becomes an embedded message
//                           (IID_IMessage: its data is a TNEF stream, decoded the same way), an OLE
//                           storage (IID_IStorage: a compound file, kept whole) or plain data
//   named properties        Property::named set to their (GUID, number or name), so that a store
//                           maps them through its own name-to-id map
//
// PidTagRtfCompressed stays as it came (compressed); PidTagHtml and PidTagBody too. An embedded
// message without a PidTagMessageClass is IPM.Note (the top one keeps what its stream says: none
// is none). 8-bit strings
// keep the stream's code page (attOemCodepage, else 1252). Properties that name the sender's own
// store (entry ids, record keys of the store, sizes) are left out; a new store gives its own.
//
// Structural damage (bad signature, a record past the end, a bad checksum, a property list that
// does not fit its attribute, embedded messages nested deeper than the limit) throws
// velmora::FormatError naming `name` and the offset; a down-level attribute that holds nonsense is
// left out with a warning.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"

namespace velmora::tnef {

constexpr int kMaxTnefDepth = 64;

struct TnefContent {
  mapi::Message message;
  // What was left out, one line each, starting with `name`.
  std::vector<std::string> warnings;
};

TnefContent DecodeTnef(std::span<const std::uint8_t> bytes, const std::string& name, int max_depth = kMaxTnefDepth);

// Whether the bytes begin with the TNEF signature.
bool HasTnefSignature(std::span<const std::uint8_t> bytes);

}  // namespace velmora::tnef
