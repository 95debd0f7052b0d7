#pragma once
// The seam between the two lower layers of the store format.
//
// The node database (ndb/) stores every node as a data tree of blocks plus an optional subnode
// tree; the lists-tables-properties layer (ltp/) builds heaps, property contexts and table contexts
// out of blocks and subnodes. NodeContent is what passes between them: the logical content of one
// node or subnode, already cut into block payloads, with its subnodes.
//
// Rules every producer keeps:
//  - each entry of `blocks` is the payload of one data block, 1..kMaxBlockData bytes;
//  - a heap-on-node puts exactly one heap page in each block;
//  - a plain stream is cut at kMaxBlockData, so every block but the last is full (the blocks
//    named in `written` too);
//  - `subnodes` is sorted by nid, each nid at most once; a subnode may have subnodes of its own.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::pst {

using Nid = std::uint32_t; // node id: low 5 bits the node type, high 27 bits the index
using Bid = std::uint64_t; // block id
using Bytes = std::vector<std::uint8_t>;

// Largest payload of one data block in a Unicode store: 8192 bytes less the 16-byte trailer.
inline constexpr std::size_t kMaxBlockData = 8176;

struct NodeContent {
  struct Subnode;
  std::vector<Bytes> blocks;
  std::vector<Subnode> subnodes;
  // A data tree the file writer has already streamed to disk (PstFileWriter::WriteDataTree),
  // used instead of `blocks` so a large attachment never sits in memory; 0 when unused. A tree
  // that an earlier version of the node took may be named again.
  Bid streamedTree = 0;
  // Blocks of the data tree already on disk (each a one-block tree from WriteDataTree), for a
  // node written again and again as it grows: when not empty, one entry per block of the tree,
  // in order: a block's id, or 0 for the next entry of `blocks`.
  std::vector<Bid> written = {};

  std::size_t TotalSize() const {
    std::size_t n = 0;
    for (const auto& b : blocks) n += b.size();
    return n;
  }
};

struct NodeContent::Subnode {
  Nid nid = 0;
  NodeContent content;
};

} // namespace velmora::pst
