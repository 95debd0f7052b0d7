#pragma once
// The outer layer of a TNEF stream ([MS-OXTNEF] 2.1.3.1): the signature 0x223E9F78, the legacy
// key, then attribute records one after the other, each
//
//   level (1 byte: 1 message, 2 attachment)  id (4)  length (4)  data (length bytes)  checksum (2)
//
// where the checksum is the sum of the data bytes modulo 65536. Reading stops at the end of the
// stream; zero bytes after the last record (padding some gateways add) are allowed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::tnef {

struct RawAttribute {
  std::uint8_t level = 0;
  std::uint32_t id = 0;
  std::span<const std::uint8_t> data;  // a view into the stream
  std::uint64_t offset = 0;            // of the record's level byte, in the outermost stream
  std::uint64_t data_offset = 0;       // of its data
};

struct AttributeStream {
  std::uint16_t legacy_key = 0;
  std::vector<RawAttribute> attributes;
};

// Splits the stream into its records, checking the signature, every record's bounds, its level and
// its checksum. `base` is the stream's offset in the outermost stream (0 unless it is an embedded
// message's). Throws velmora::FormatError naming `name` and the offset of the fault.
AttributeStream ReadAttributeStream(std::span<const std::uint8_t> bytes, const std::string& name,
                                    std::uint64_t base = 0);

// The 16-bit checksum of an attribute's data.
std::uint16_t Checksum(std::span<const std::uint8_t> data);

}  // namespace velmora::tnef
