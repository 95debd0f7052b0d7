#pragma once
// Heap-on-node: builds the heap pages of one node and reads them back (layout in ltp_format.h).
//
// The builder fills pages in order and never moves an allocation, so a HID stays valid once
// handed out. Every page but the last is written at the full block size with its page map at the
// block's end, so the data tree keeps every block but the last full; the space between the last
// allocation and the page map is the page's free space.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "storeservice/pst/ltp/ltp_format.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::ltp {

class HeapBuilder {
 public:
  explicit HeapBuilder(std::uint8_t client_sig) : client_sig_(client_sig) {}

  // Throws std::length_error above kMaxHeapAlloc bytes.
  Hid Allocate(std::span<const std::uint8_t> data);
  Hid Allocate(const Bytes& data) { return Allocate(std::span<const std::uint8_t>(data)); }
  // The bytes of an allocation, to fill in once other HIDs are known; the size stays.
  std::span<std::uint8_t> At(Hid hid);
  // Where the allocation starts in the block Build() makes of its page.
  std::size_t OffsetInBlock(Hid hid);
  void SetUserRoot(Hid hid) { user_root_ = hid; }

  // One heap page per block, ready for NodeContent::blocks. The pages are handed over, not
  // copied: a heap is built once. A page taken by TakeFinishedPages() is left empty.
  std::vector<Bytes> Build();

  // For a heap that keeps growing and is written out again and again (a big table): the pages
  // no later allocation or Build() changes, each encoded as Build() would and handed out once,
  // with its index. That is every page before the last except page 0 (its header names the user
  // root and counts the fill of pages 0 to 7) and a bitmap page whose 128 pages are not all
  // finished. The builder keeps only each taken page's fill level.
  std::vector<std::pair<std::size_t, Bytes>> TakeFinishedPages();
 private:
  // A page as it will be written: its header's room, then the allocations back to back (one
  // buffer a page, not one a value: a node's heap is built for every message).
  struct Page {
    Bytes bytes;                      // PageHeaderSize(block) bytes, then the allocations
    std::vector<std::uint16_t> ends;  // where each allocation ends in `bytes`
    std::uint16_t empty = 0;          // allocations of no bytes
    bool taken = false;               // handed out by TakeFinishedPages()
    std::uint8_t level = 0;           // its fill level, once taken
  };
  static std::size_t Needed(std::size_t block, const Page& p, std::size_t extra, std::size_t allocs);
  std::uint8_t LevelOf(std::size_t block) const;
  // The page's block: header room, allocations, and the page map at the end of a full block
  // (before the last) or right after the allocations (the last). Takes the page's bytes.
  static Bytes EncodePage(std::size_t block, Page& p, bool last);
  // Writes into page 0 or a bitmap page the fill levels of the pages it counts.
  static void RecordLevels(Bytes& page, std::size_t block, const std::vector<std::uint8_t>& fill);

  std::uint8_t client_sig_;
  Hid user_root_ = 0;
  std::vector<Page> pages_;
  std::size_t next_plain_ = 0;   // TakeFinishedPages() has looked at the pages before these
  std::size_t next_bitmap_ = 8;
};

// Reads the heap of a node. Throws velmora::FormatError (file "heap") when a page or its map
// breaks the layout.
class HeapReader {
 public:
  explicit HeapReader(const std::vector<Bytes>& blocks);

  std::uint8_t client_sig() const { return client_sig_; }
  Hid user_root() const { return user_root_; }
  std::span<const std::uint8_t> Get(Hid hid) const;
  std::size_t page_count() const { return pages_.size(); }
  // Fill level the heap records for a page (header or bitmap page).
  std::uint8_t RecordedFillLevel(std::size_t block) const;
  // Free bytes of a page: the block size left over once the allocations and page map are counted.
  std::size_t FreeBytes(std::size_t block) const;

 private:
  struct Page {
    const Bytes* block;
    std::vector<std::uint16_t> offsets;  // rgibAlloc
  };
  std::uint8_t client_sig_ = 0;
  Hid user_root_ = 0;
  std::vector<Page> pages_;
};

} // namespace velmora::pst::ltp
