#pragma once
// BTree-on-heap: sorted fixed-size records in heap allocations, with index levels above the
// leaves when they need more than one allocation (layout in ltp_format.h).
#include <cstdint>
#include <vector>

#include "storeservice/pst/ltp/heap.h"

namespace velmora::pst::ltp {

struct BthRecords {
  std::uint8_t cbKey = 0;
  std::uint8_t cbEnt = 0;
  // cbKey + cbEnt bytes each, keys ascending (compared as little-endian numbers), keys unique.
  std::vector<Bytes> records;
};

// Writes the BTH into the heap and returns the HID of its BTHHEADER: the header first, then the
// leaves, then any index levels.
// Throws std::invalid_argument when keys are out of order or records have the wrong size.
Hid BuildBth(HeapBuilder& heap, const BthRecords& bth);

// The same in two steps, for heaps that put other allocations between a BTH's header and its
// records (Outlook gives a header the first HID of a heap, and a table's TCINFO the second).
Hid AllocateBthHeader(HeapBuilder& heap, std::uint8_t cbKey, std::uint8_t cbEnt);
// Where a record went: the leaf allocation and the record's byte offset in it.
struct BthSlot {
  Hid leaf;
  std::size_t offset;
};
// Writes the records below a header from AllocateBthHeader (the header must match cbKey and
// cbEnt); returns each record's slot, so that a caller can fill in data it learns later.
std::vector<BthSlot> FillBth(HeapBuilder& heap, Hid header, const BthRecords& bth);

// Reads the whole BTH whose header is at `header`. Throws velmora::FormatError.
BthRecords ReadBth(const HeapReader& heap, Hid header);

// A key as a number (keys are 2, 4 or 8 bytes, little-endian).
std::uint64_t BthKey(const Bytes& record, std::uint8_t cbKey);

} // namespace velmora::pst::ltp
