#pragma once
// Reads a .pst through its node database (Unicode; an ANSI store of Outlook 97-2002 too, see
// ansi.h, except in collecting mode, which judges Unicode stores only): the header, both B-trees (loaded whole at
// open; a few dozen bytes an entry), and on request the blocks, data trees and subnode trees
// of a node. Every offset, size, count and depth that comes from the file is checked against
// the file and the format before it is used; a damaged file raises velmora::FormatError naming
// the offset, the structure and the rule.
//
// Opened in collecting mode (with a Findings list) the reader records what is wrong and goes on
// wherever it safely can; the checker builds on that.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "storeservice/pst/node_store.h"
#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/btree.h"
#include "storeservice/pst/ndb/finding.h"
#include "storeservice/pst/ndb/header.h"

namespace velmora::pst::ndb {

class PstFileReader final : public NodeSource {
 public:
  // Throws velmora::FormatError for a damaged file, std::system_error when it cannot be opened.
  static std::unique_ptr<PstFileReader> Open(const std::string& path);
  // Never throws for damage; every fault found on the way goes to `findings`.
  static std::unique_ptr<PstFileReader> OpenCollecting(const std::string& path, Findings& findings);
  // Reads the B-trees page by page as nodes and blocks are looked up, keeping only the pages above
  // the leaves: memory stays flat in the size of the store (a source store of many gigabytes).
  // Then nbt(), bbt() and pages() stay empty, and ListNodes() walks the node B-tree. An ANSI store
  // (at most 2 GB) is loaded whole.
  static std::unique_ptr<PstFileReader> OpenOnDemand(const std::string& path);
  ~PstFileReader() override;
  PstFileReader(const PstFileReader&) = delete;
  PstFileReader& operator=(const PstFileReader&) = delete;

  std::vector<Nid> ListNodes() const override;
  bool HasNode(Nid nid) const override { return FindNode(nid).has_value(); }
  std::optional<NbtEntry> FindNode(Nid nid) const;
  std::optional<BbtEntry> FindBlock(Bid bid) const;
  Nid ParentOf(Nid nid) const override;
  NodeContent GetNode(Nid nid) const override;
  // A node's data blocks without its subnodes (a table's row index, not its row matrix).
  NodeContent GetNodeData(Nid nid) const;

  const Header& header() const { return header_; }
  // An ANSI store (wVer 14/15): 32-bit BIDs and offsets, narrower entries and trailers.
  bool ansi() const { return ansi_; }
  const std::string& path() const { return path_; }
  std::uint64_t file_size() const { return size_; }
  const std::map<Bid, BbtEntry>& bbt() const { return bbt_; }
  const std::map<Nid, NbtEntry>& nbt() const { return nbt_; }
  // Every B-tree page reached from ROOT, with its tree and the BID its parent gave it.
  struct PageRef {
    PType type;
    Ib ib;
    Bid bid;
    std::uint8_t cLevel;
  };
  const std::vector<PageRef>& pages() const { return pages_; }

  // One block's data as the node sees it (decoded), after its trailer checks out.
  Bytes ReadBlock(Bid bid) const;
  // The raw bytes of [ib, ib + n); throws FormatError past the end of the file.
  void ReadAt(Ib ib, std::size_t n, std::uint8_t* out) const;
  // Walks a data tree in order, handing over each data block; returns the bytes seen.
  std::uint64_t ReadDataTree(Bid bid, const std::function<void(const Bytes&)>& sink) const;
  // The entries of a subnode tree, in nid order.
  std::vector<SEntry> ReadSubnodeTree(Bid bid) const;

 private:
  PstFileReader(int fd, std::string path, std::uint64_t size, Findings* findings);
  void Load();
  void LoadTree(PType type, const Bref& root);
  void LoadAnsi(const std::uint8_t* raw, std::size_t n);
  void LoadAnsiTree(PType type, const Bref& root);
  std::string DecodeX(const Bytes& b, XBlock& x) const;
  std::string DecodeS(const Bytes& b, SBlock& s) const;
  void Fail(std::uint64_t offset, const std::string& structure, const std::string& rule) const;
  BbtEntry Lookup(Bid bid, std::uint64_t where, const char* who) const;
  // The leaf entry of the tree with this key, found from the root page by page (on demand).
  bool SearchTree(PType type, std::uint64_t key, std::uint8_t* entry) const;
  void ForEachLeaf(PType type, const std::function<void(const std::uint8_t*)>& f) const;
  const Page& TreePage(PType type, const Bref& bref, BtPage& bt) const;
  NodeContent ContentOf(Bid bidData, Bid bidSub, int depth, std::uint64_t& budget) const;
  std::uint64_t WalkDataTree(Bid bid, const std::function<void(const Bytes&)>& sink, std::uint64_t& budget) const;
  Bytes ReadCounted(Bid bid, std::uint64_t& budget) const;

  int fd_;
  std::string path_;
  std::uint64_t size_;
  Findings* findings_;
  Header header_;
  bool ansi_ = false;
  std::map<Bid, BbtEntry> bbt_;
  std::map<Nid, NbtEntry> nbt_;
  std::vector<PageRef> pages_;
  bool on_demand_ = false;
  // On demand: the pages above the leaves, decoded once (a few per thousand entries); the last
  // leaf read.
  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<Ib, std::unique_ptr<Page>> branch_pages_;
  mutable Page leaf_{};
  mutable Ib leaf_ib_ = 0;
};

} // namespace velmora::pst::ndb
