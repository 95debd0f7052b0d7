/*
 * Splits a TNEF stream into its raw attributes, leaving their data undecoded. After the signature
 * and key, each record is read through a reader of its own and must pass the level, length and
 * checksum tests before it is added and the outer reader moves on. The first fault ends the whole
 * read.
 */
#include "storeservice/tnef/attribute_stream.h"

#include <algorithm>
#include <cstdio>

#include "storeservice/tnef/attribute_ids.h"
#include "storeservice/tnef/span_reader.h"

namespace velmora::tnef {

namespace {

std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

}  // namespace

// The byte sum modulo 65536: 258 bytes of 0xFF add up to 65790 and give 254. Empty data gives 0.
std::uint16_t Checksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : data) sum += b;
  return static_cast<std::uint16_t>(sum);
}

AttributeStream ReadAttributeStream(std::span<const std::uint8_t> bytes, const std::string& name, std::uint64_t base) {
  SpanReader in(bytes, name, base, "TNEF stream");
  AttributeStream out;
  if (bytes.size() < 6) in.Fail("a TNEF stream has at least 6 bytes (signature and key); this one has " +
                                std::to_string(bytes.size()));
  const std::uint32_t signature = in.U32("the signature");
  if (signature != kSignature)
    in.FailAt(base, "the signature is " + Hex(signature, 8) + ", not " + Hex(kSignature, 8));
  out.legacy_key = in.U16("the legacy key");
  while (!in.done()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(in.position());
    // Zero padding ends the stream. It can't be mistaken for a record, whose first byte is level 1
    // or 2.
    if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) break;
    RawAttribute a;
    a.offset = in.offset();
    SpanReader record(rest, name, a.offset, "TNEF attribute");
    // 1 + 4 + 4 + 2 bytes, the size of a record with no data.
    if (rest.size() < 11)
      record.Fail("an attribute record needs at least 11 bytes (level, id, length, checksum); " +
                  std::to_string(rest.size()) + " are left");
    a.level = record.U8("the attribute level");
    if (a.level != kLevelMessage && a.level != kLevelAttachment)
      record.FailAt(a.offset, "level " + std::to_string(a.level) + " is neither message (1) nor attachment (2)");
    a.id = record.U32("the attribute id");
    const std::uint32_t length = record.U32("the attribute length");
    // Widened to 64 bits because a length of 0xFFFFFFFF plus 2 would wrap to 1 and pass.
    if (std::uint64_t{length} + 2 > record.left())
      record.FailAt(a.offset, "attribute " + Hex(a.id, 8) + " says its data has " + std::to_string(length) +
                                  " bytes, past the end of the stream (" + std::to_string(record.left()) +
                                  " bytes are left for data and checksum)");
    a.data_offset = record.offset();
    a.data = record.Take(length, "the attribute data");
    const std::uint16_t stored = record.U16("the checksum");
    // Covers the data only, not the level, id or length.
    const std::uint16_t computed = Checksum(a.data);
    if (stored != computed)
      record.FailAt(a.offset, "attribute " + Hex(a.id, 8) + " has checksum " + Hex(stored, 4) +
                                  " but its data sums to " + Hex(computed, 4));
    // Steps the outer reader over the whole record, 14 bytes for 3 of data; without it the loop
    // would read the same record again.
    in.Take(record.position(), "the attribute");
    out.attributes.push_back(a);
  }
  return out;
}

}  // namespace velmora::tnef
