#pragma once
// A .pst taken as a source of messages: every message of every folder of the store's visible tree
// (the IPM subtree, "Top of Personal Folders"), one at a time, in folder order (depth first, each
// folder's subfolders in hierarchy-table order) and each folder's messages in contents-table order.
//
// Not taken: search folders (their results are messages of other folders), the associated contents
// of folders (views, rules, forms: the node type 0x08 rows of 0x0F tables), and the store's own
// settings (the message store node's properties).
//
// Damage is met item by item: a folder whose properties or tables cannot be read, and a message that
// cannot be read, is an item with its failure (the store, the folder path and the node id), and the
// walk goes on with the next one. Only a store whose header, B-trees or root cannot be read fails
// as a whole, at Open.
//
// Memory: the listing of the folder in hand (4 bytes a message) and the message in hand.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::pst::read {

struct SourceFolder {
  Nid nid = 0;
  std::vector<std::u16string> names;    // the chain below the top, this folder's name last
  std::vector<std::u16string> classes;  // each folder's container class ("" when it has none)
  std::string PathText() const;         // "Inbox\\Projects", for reports
};

class StoreSource {
 public:
  // Throws velmora::FormatError (or std::system_error) when the store cannot be opened at all.
  static std::unique_ptr<StoreSource> Open(const std::string& path);

  const std::string& path() const { return path_; }
  // Every folder copied, parents before children; the top itself is not one of them.
  const std::vector<SourceFolder>& folders() const { return folders_; }

  struct Item {
    std::uint64_t index = 0;   // 1 for the first item of the store
    std::size_t folder = 0;    // into folders(); a message of the top has folder npos
    Nid nid = 0;               // the message's node (the folder's, for a folder that failed)
    std::string failure;       // set when the item cannot be read; then Read() throws it
  };
  static constexpr std::size_t kTop = static_cast<std::size_t>(-1);

  // The next item; false past the last.
  bool Next(Item& item);
  // The message of an item, without what belongs to the store rather than the message
  // (StripStoreOwned). Throws std::runtime_error naming the store, the folder and the node.
  mapi::Message Read(const Item& item) const;
  // How a report names an item: "<store>: folder Inbox\\Sub, node 0x200024".
  std::string Place(const Item& item) const;

 private:
  explicit StoreSource(std::unique_ptr<StoreReader> reader, std::string path);
  void ListFolders();
  void AddFolders(Nid parent, std::size_t parentIndex, int depth);
  std::string Inner(const std::exception& e) const;

  std::unique_ptr<StoreReader> reader_;
  std::string path_;
  Nid top_ = 0;
  std::vector<SourceFolder> folders_;
  // Folders whose listing failed, as items handed out before their folder's messages would be.
  struct FolderFailure {
    std::size_t folder;
    Nid nid;
    std::string why;
  };
  std::vector<FolderFailure> folderFailures_;
  std::size_t nextFailure_ = 0;
  // The walk: the folder in hand (kTop first), its message ids and the next one.
  std::size_t folder_ = kTop;
  bool started_ = false;
  std::vector<Nid> messages_;
  std::size_t nextMessage_ = 0;
  std::uint64_t index_ = 0;
};

// Takes out of a message read from a store what belongs to that store, not to the message, so it
// is not copied into another: entry ids and record keys (the store's names of the object), the
// search key, instance keys and row ids, replication and change numbers bound to the source's
// nodes; embedded messages, recipients and attachments alike.
void StripStoreOwned(mapi::Message& message);

} // namespace velmora::pst::read
