#pragma once
// The encapsulated property lists of attMsgProps, attAttachment and attRecipTable's rows
// ([MS-OXTNEF] 2.1.3.4):
//
//   MsgPropertyList  = count (4) *MsgPropertyValue
//   MsgPropertyValue = type (2) id (2) [NamedPropSpec when id >= 0x8000] data
//   NamedPropSpec    = GUID (16) kind (4: 0 number, 1 name) (number (4) / length (4) UTF-16LE name, padded to 4)
//   data, fixed-size types: one value, 2-byte types (PtypInteger16, PtypBoolean) padded to 4;
//     multi-valued fixed-size types: count (4) then the values, each padded the same way;
//     PtypString8, PtypString, PtypBinary, PtypObject and every multi-valued variable type:
//     count (4) then each value as size (4), bytes, padding to 4. A PtypObject value begins with
//     the 16-byte interface id, counted in its size.
//
// Strings keep their text without terminating NULs; 8-bit strings carry the stream's code page.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/tnef/span_reader.h"

namespace velmora::tnef {

// A PtypObject value: the interface it names and its data (a view into the stream).
struct ObjectValue {
  mapi::Guid iid;
  std::span<const std::uint8_t> data;
  std::uint64_t data_offset = 0;  // in the outermost stream
};

struct DecodedProperty {
  mapi::Property property;            // a PtypObject property has no value here: see `object`
  std::optional<ObjectValue> object;
};

// Reads a MsgPropertyList at the reader's position. Throws velmora::FormatError on a list that does
// not fit its attribute, a type TNEF does not define, a named property of an unknown kind.
std::vector<DecodedProperty> ReadPropertyList(SpanReader& in, std::uint32_t codepage);

// Sets the property, in place of one with the same id (a named one: the same key), whatever its type.
void Put(mapi::PropertySet& set, mapi::Property p);
// Put for each property in turn, in time linear in the sizes (a list may hold many thousands).
void PutAll(mapi::PropertySet& set, std::vector<mapi::Property> props);
// Drops the property with this id (not a named one), whatever its type.
void Drop(mapi::PropertySet& set, mapi::PropId id);

// attRecipTable's data: a row count, then one property list per row.
std::vector<std::vector<DecodedProperty>> ReadRecipientTable(SpanReader& in, std::uint32_t codepage);

}  // namespace velmora::tnef
