#pragma once
// [MS-PST] 5.3 CRC: the reflected CRC-32 (polynomial 0xEDB88320) started from a caller's value,
// 0 for every CRC the file stores, and with no final inversion, so a run of zero bytes leaves
// a zero CRC at zero (an all-zero density list page has dwCRC 0, as Outlook writes it).
#include <cstddef>
#include <cstdint>

namespace velmora::pst::ndb {

// libdeflate's CRC-32 (carry-less multiplication where the processor has it), undone to the
// plain remainder: the form every reader and writer uses.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0);

// One bit a step, straight from the polynomial: the yardstick the fast form is tested against.
std::uint32_t Crc32Bitwise(const std::uint8_t* data, std::size_t len, std::uint32_t crc = 0);

} // namespace velmora::pst::ndb
