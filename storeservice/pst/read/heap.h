#pragma once
// The heap-on-node ([MS-PST] 2.3.1): a node's data blocks, each one heap page.
//
//   block 0:            HNHDR {ibHnpm(2) bSig 0xEC(1) bClientSig(1) hidUserRoot(4) rgbFillLevel[4]}
//   blocks 8, 136, ...: HNBITMAPHDR {ibHnpm(2) rgbFillLevel[64]}
//   other blocks:       HNPAGEHDR {ibHnpm(2)}
//   at ibHnpm:          HNPAGEMAP {cAlloc(2) cFree(2) rgibAlloc[cAlloc + 1](2 each)}
//
// An item is named by a HID: hidType (5 bits, 0), hidIndex (11 bits, from 1) and hidBlockIndex
// (16 bits). Item i of a page runs from rgibAlloc[i - 1] to rgibAlloc[i]. Free bytes may lie
// between the last item and the map and after the map ([MS-PST] 2.3.1.2 counts both in the page's
// fill level; Outlook leaves bytes after the map).
#include <cstdint>
#include <span>
#include <vector>

#include "storeservice/pst/node_content.h"
#include "storeservice/pst/read/ltp_error.h"

namespace velmora::pst::read {

using Hid = std::uint32_t;

inline constexpr std::uint8_t kHeapSig = 0xEC;
inline constexpr std::uint8_t kClientTC = 0x7C, kClientBTH = 0xB5, kClientPC = 0xBC;

inline constexpr bool IsHid(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }
inline constexpr std::uint32_t HidIndex(Hid hid) { return (hid >> 5) & 0x7FF; }
inline constexpr std::uint32_t HidBlock(Hid hid) { return hid >> 16; }

// Whether block `i` of a heap starts with an HNBITMAPHDR.
inline constexpr bool IsBitmapPage(std::size_t i) { return i >= 8 && (i - 8) % 128 == 0; }

class Heap {
 public:
  // Checks the frame of every page (header, map inside the page, offsets ascending and inside
  // the page's data). Breaks of rules a reader need not rely on (fill levels, 2-byte alignment
  // of the map, cFree) go to `strict` when given.
  Heap(const NodeContent& content, NodePlace place, ndb::Findings* strict = nullptr);

  std::uint8_t client_sig() const { return client_sig_; }
  Hid user_root() const { return user_root_; }
  std::size_t page_count() const { return pages_.size(); }
  // The bytes of an item; FormatError when the HID names no item. HID 0 is the empty item.
  std::span<const std::uint8_t> Item(Hid hid) const;
  bool Has(Hid hid) const;
  // Every item of every page, for checks that walk them all.
  std::vector<Hid> AllItems() const;
  const NodePlace& place() const { return place_; }

 private:
  struct Page {
    const Bytes* data = nullptr;
    std::vector<std::uint16_t> bounds;  // rgibAlloc
  };
  NodePlace place_;
  std::uint8_t client_sig_ = 0;
  Hid user_root_ = 0;
  std::vector<Page> pages_;
};

} // namespace velmora::pst::read
