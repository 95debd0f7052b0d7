#pragma once
// A mapi property value in the stored form of the .pst: little-endian fixed-size values, strings
// as UTF-16LE without terminator (8-bit strings converted with their code page, so PT_STRING8
// becomes PT_UNICODE), binaries as they are, multi-valued values counted ([MS-PST] 2.3.3.4.2:
// ulCount, rgulDataOffsets, then the values) or packed for fixed-size elements.
#include <cstdint>
#include <optional>
#include <span>

#include "storeservice/mapi/prop_value.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::messaging {

// The type a value is stored with (8-bit string types become their Unicode form).
std::uint16_t StoredType(std::uint16_t type);
// The stored bytes, or nullopt for types a .pst does not hold as plain values (PT_OBJECT, PT_NULL,
// PT_UNSPECIFIED). Large binaries are copied here; callers stream them instead when they can.
std::optional<Bytes> EncodeValue(const mapi::PropValue& value);
// The stored bytes where the value already holds them as they are stored (a UTF-16 string on a
// little-endian machine, up to its first NUL; a binary in one piece): a view into the value, valid
// while it lives unchanged; nothing for every other value (EncodeValue makes those).
std::optional<std::span<const std::uint8_t>> StoredView(const mapi::PropValue& value, std::uint16_t stored_type);
Bytes Utf16Le(std::u16string_view text);

} // namespace velmora::pst::messaging
