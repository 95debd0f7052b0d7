#pragma once
// Writes a Unicode .pst node by node and commits it.
//
// Blocks go to disk as nodes arrive; the B-tree entries stay in memory (a few dozen bytes a
// block or node, never the data). Commit() writes fresh B-tree pages; then a header that still
// names the previous commit's trees but marks the AMaps invalid (and already carries the counters
// the new pages and blocks need); then the maps and the density list; and finally the header with
// the new roots, each step on disk (fsync) before the next. Nothing the last committed header
// reaches is overwritten before the new header lands, so a crash leaves the last commit readable
// (with its AMaps marked for rebuilding if it struck in the middle). Both headers of a commit are
// encoded so that a write of either torn at its sector boundary still leaves a header with sound
// CRCs (EncodeHeaderAfter): the second rewrites only the first sector.
//
// A new store is written under a temporary name and takes its own with its first commit, so its
// name never stands for a file no reader opens (writer_file.h).
//
// Space freed by replacing nodes and by old B-tree pages becomes reusable after the next commit.
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <memory>
#include <span>
#include <string>
#include <stdexcept>
#include <vector>

#include "storeservice/pst/node_store.h"
#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/block_table.h"
#include "storeservice/pst/ndb/btree.h"
#include "storeservice/pst/ndb/header.h"
#include "storeservice/pst/ndb/writer_file.h"

namespace velmora::pst::ndb {
class PstFileReader;
}

namespace velmora::pst::ndb {

struct WriterOptions {
  CryptMethod encoding = CryptMethod::kNone;  // kNone or kPermute
  std::size_t write_buffer = 1 << 20;         // bytes gathered before one pwrite
};

// A commit landed in a file that no longer has a name (someone deleted it): nothing is kept.
class FileUnlinked : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PstFileWriter final : public NodeSink {
 public:
  // Starts a new store for `path`, written under a temporary name beside it; the first Commit()
  // gives it `path` (replacing a file of that name). Dropped before that, the file is removed.
  // Throws std::system_error when the file cannot be created.
  static std::unique_ptr<PstFileWriter> Create(const std::string& path, WriterOptions options = {});
  // Opens an existing Unicode store to change it in place, locked for this writer while it is
  // open. Everything the store holds stays as it is until nodes are put or deleted; what a commit
  // writes goes into space the store's allocation maps give as free (and that nothing the last
  // commit reaches uses), or past its end, and the header is the last thing written, so a crash
  // at any moment leaves the store as it was or as a later commit made it. Space the maps mark
  // in use that no tree or block accounts for stays marked, and blocks nothing refers to stay
  // listed. Throws std::system_error when the file cannot be opened or locked, FormatError when
  // it is damaged, std::invalid_argument when it is not a Unicode store this writer writes.
  // `verify`, when given, runs once the lock is held, before the file is read; what it throws
  // refuses the store.
  static std::unique_ptr<PstFileWriter> Open(const std::string& path, WriterOptions options = {},
                                             const std::function<void()>& verify = {});
  ~PstFileWriter() override;
  PstFileWriter(const PstFileWriter&) = delete;
  PstFileWriter& operator=(const PstFileWriter&) = delete;

  // Throws std::invalid_argument when the content breaks the rules of node_content.h (a block
  // empty or too large, a block before the last not full, subnodes out of order) and
  // std::length_error when it needs a deeper tree than the format has; a node that throws is
  // not added and leaves no blocks behind.
  void PutNode(Nid nid, Nid parent, const NodeContent& content) override;
  void DeleteNode(Nid nid);
  bool HasNode(Nid nid) const { return nodes_.count(nid) != 0; }

  // Streams one data tree from `pull` (which fills up to `cap` bytes and returns how many, 0 at
  // the end) without holding it; returns the tree for NodeContent::streamedTree (0 if empty).
  // A tree no node takes by the next Commit() is released.
  using Pull = std::function<std::size_t(std::uint8_t* buf, std::size_t cap)>;
  Bid WriteDataTree(const Pull& pull);
  Bid WriteDataTree(std::span<const std::uint8_t> data);

  // A node id of the type above every one in use, counted in HEADER.rgnid (which, as Outlook
  // keeps it, holds the largest index in use).
  Nid AllocateNid(Nid type);
  // A number no other call returns, below HEADER.dwUnique from the next Commit() on (Outlook
  // takes the row versions of its tables, PidTagLtpRowVer, from this counter).
  std::uint32_t NextUnique() { return ++header_.dwUnique; }

  // Throws std::system_error when a write or sync fails, FileUnlinked when the file was deleted.
  void Commit();
  // After the last commit: zeroes the space the committed store does not use (the pages and
  // blocks earlier commits superseded), so that no reader finds old versions of nodes there and
  // takes them for deleted items to recover. The store is whole before, during and after.
  void WipeFreeSpace();
  // Whether the last Commit() failed after it had begun writing its final header: the file may
  // hold that commit or the one before, and only reading it back tells.
  bool CommitInDoubt() const { return commit_in_doubt_; }

  // A node of an opened store as it was when the store was opened, for a node this writer has
  // not put or deleted since. Throws std::logic_error for any other node, FormatError when the
  // store is damaged there.
  NodeContent OriginalNode(Nid nid) const;
  // The same in parts, for a node too large to hold whole: its data blocks, and the data of each
  // of its subnodes (found by nid in its subnode tree) block by block; false when it has no
  // subnode of that nid.
  NodeContent OriginalNodeData(Nid nid) const;
  bool ForEachOriginalSubnodeBlock(Nid nid, Nid subnode, const std::function<void(const Bytes&)>& sink) const;
  // The nodes as they stand: for a store just opened, as its node B-tree listed them.
  const std::map<Nid, NbtEntry>& Nodes() const { return nodes_; }
  // Upper bounds for a store that must stay under a size on disk. FileSizeBound: what ibFileEof
  // (the file's size) can be after `bytes` more have been allocated, in pieces of at most 8192
  // bytes (blocks, and pages counted at twice their size for their alignment), each placed where
  // Allocate places it: every interval's map pages, and the space an allocation leaves behind at an
  // interval's end, included. TreePagesBytes: the B-tree pages a commit writes with `more_blocks`
  // blocks and `more_nodes` nodes beyond those the writer holds, and the density list's.
  Ib FileSizeBound(std::uint64_t bytes) const;
  std::uint64_t TreePagesBytes(std::uint64_t more_blocks, std::uint64_t more_nodes) const;

  const Header& header() const { return header_; }
  Ib file_size() const { return eof_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t block_count() const { return blocks_.size(); }

 private:

  PstFileWriter(std::unique_ptr<WriterFile> file, WriterOptions options);
  void LoadExisting();
  // Before the last reference to an internal block of the opened store goes: what it refers to,
  // read from the file (the writer keeps that only for the blocks it wrote).
  void NoteChildrenOf(Bid bid);

  Bid WriteBlock(const std::uint8_t* data, std::size_t cb, bool internal, std::vector<Bid> children = {});
  Bid WriteTreeOver(std::vector<Bid> leaves, std::uint64_t total);
  Bid WriteDataBlocks(const std::vector<Bytes>& blocks);
  Bid WriteSubnodes(const std::vector<NodeContent::Subnode>& subnodes, int depth);
  void WriteContent(const NodeContent& content, int depth, Bid& bidData, Bid& bidSub);
  void Release(Bid bid);
  // Takes a tree or block written ahead for the node being put: a pending one is taken over, one
  // that a node holds already (an earlier version of this node) gets one more reference.
  Bid Adopt(Bid bid);
  void NoteNid(Nid nid);

  Ib Allocate(std::uint64_t size, std::uint64_t align);
  // A page for the B-trees a commit writes: a slot of the page reserve that the committed trees
  // do not use, else fresh space.
  Ib AllocateTreePage();
  void EnsureIntervals(std::uint64_t intervals);
  void WriteAt(Ib ib, const std::uint8_t* data, std::size_t n);
  void Flush();
  void Sync();
  void WriteHeader(const Header& h);

  std::unique_ptr<WriterFile> file_;
  WriterOptions options_;
  Header header_;
  Ib eof_ = 0;              // file end, always the end of an AMap interval
  Ib append_ = 0;           // where new space is cut when no free run fits
  std::vector<std::pair<Ib, std::uint64_t>> free_runs_;  // free as of the last commit
  std::size_t free_cursor_ = 0;
  // The first pages of the data area are kept for the B-trees, so that, as in Outlook's stores,
  // they begin near the start of the file; blocks never take them. Twice what a small store's
  // trees take, so that one commit's pages never overwrite the last commit's.
  static constexpr std::uint64_t kTreePageReserve = 16;  // a bit each in reserve_committed_
  std::uint64_t reserve_slots_ = kTreePageReserve;  // none in a store that was opened
  Ib reserve_begin_ = 0;
  std::uint16_t reserve_committed_ = 0;  // reserve slots the last commit's trees use, a bit each
  std::uint16_t reserve_taken_ = 0;      // and those the commit being written has taken
  BlockTable blocks_;
  std::map<Nid, NbtEntry> nodes_;
  std::map<Bid, bool> pending_trees_;
  std::vector<Bid> taken_trees_;  // streamed trees the node being put has taken so far
  std::vector<Bid> adopted_;      // trees and blocks it holds along with an earlier version
  AllocationBitmap committed_;  // the AMaps as last written
  Root committed_root_;         // ROOT of the last commit
  bool first_commit_ = true;
  // An opened store: its blocks below this id were there before; space its maps marked in use
  // that no block or page accounted for (kept marked); blocks nothing referred to (listed with
  // the reference count they had); whether its deprecated page maps still need filling.
  Bid first_new_bid_ = 0;
  std::unique_ptr<PstFileReader> opened_;  // the store as it was opened
  const NbtEntry& Unchanged(Nid nid) const;
  std::unordered_set<Nid> touched_;  // nodes put or deleted since the store was opened
  mutable std::pair<Nid, std::vector<SEntry>> subnodes_of_;  // the last node whose subnodes were looked up
  std::vector<std::pair<Ib, std::uint64_t>> kept_space_;
  std::vector<Bid> kept_orphans_;
  bool fill_pmaps_ = false;
  // Whether the AMap pages in the file may differ from committed_ (an opened store whose maps were
  // marked invalid, or that lacked bits the trees need): the next commit then writes them all.
  bool amaps_unlike_file_ = false;
  bool changed_ = true;  // a node put or deleted since the last commit
  AllocationBitmap opened_used_;  // in use when it was opened, up to opened_eof_
  Ib opened_eof_ = 0;
  bool commit_in_doubt_ = false;
  std::array<std::uint8_t, kHeaderSize> written_header_{};  // the header as last written

  std::vector<std::uint8_t> buf_;
  Ib buf_ib_ = 0;
};

} // namespace velmora::pst::ndb
