#pragma once
// Upper bounds of what a message costs a store on disk, worked out from the message alone before it
// is added, for stores that must stay under a size (PstStore::FileSizeBound).
//
// How the store lays a message out, and what each bound covers:
//  - a value of at most 1 KiB is a heap allocation of its object (PC or table): its bytes (texts as
//    UTF-16, which an 8-bit text at most doubles), a 2-byte map entry and its BTH record or cell;
//    a heap page is one block of at most 8176 bytes, and a page is closed when the next value does
//    not fit, so every page but the last holds at least 8176 - 1,100 bytes of values: the pages of
//    a heap of H bytes are at most H / 7000 + 1, each 8192 bytes on disk;
//  - a larger value is a data tree of its own (a subnode): ceil(n / 8176) blocks of 8192 bytes,
//    an XBLOCK for every 1021 of them and one XXBLOCK above more than one XBLOCK, and a 24-byte
//    entry in its object's subnode tree (an SLBLOCK of at most 340 entries, an SIBLOCK above);
//  - a recipient or attachment is a row of its object's table (fixed columns, at most 512 bytes
//    counted) and its values; an attachment is an object of its own with its values, an OLE
//    object's compound file a data tree, an attached message an object with all of the above;
//  - the message's row in its folder's contents table: the fixed columns, the values the columns
//    show, and what the store works out for it (PidTagDisplayTo and the like);
//  - named properties: the count and name length of the keys it may add to the store's map.
#include <cstdint>

#include "storeservice/mapi/message.h"

namespace velmora::pst::messaging {

struct DiskCost {
  std::uint64_t bytes = 0;   // allocated on disk: blocks, trailers, alignment
  std::uint64_t blocks = 0;  // blocks among them (each an entry of the block B-tree)
  std::uint64_t named = 0;   // named properties it holds (keys the map may gain)
  std::uint64_t named_chars = 0;

  DiskCost& operator+=(const DiskCost& o) {
    bytes += o.bytes;
    blocks += o.blocks;
    named += o.named;
    named_chars += o.named_chars;
    return *this;
  }
};

// The message's node with its subnodes and streamed values, and its contents-table row.
DiskCost MessageDiskBound(const mapi::Message& message);

// A data tree of `n` bytes.
DiskCost DataTreeBound(std::uint64_t n);
// A heap of `h` bytes of values, map entries and records, as blocks of heap pages.
DiskCost HeapBound(std::uint64_t h);

}  // namespace velmora::pst::messaging
