#pragma once
// Reads the folders and messages of a Unicode or ANSI .pst ([MS-PST] 2.4): the message store (node 0x21),
// the root folder (0x122), each folder's property context and its hierarchy (nid type 0x0D) and
// contents (0x0E) tables, and each message with its recipient table (subnode 0x692), attachment
// table (subnode 0x671), attachments (their subnodes) and embedded messages (a subnode of the
// attachment) to any depth, and OLE objects (a compound file in a subnode of the attachment). Named
// property ids are resolved through the name-to-id map (0x61).
//
// Everything read from the file is bounds-checked; a damaged store raises velmora::FormatError
// naming the file, the structure and the offset, never a crash or a hang.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/ndb/pst_file_reader.h"
#include "storeservice/pst/read/name_map.h"
#include "storeservice/pst/read/table_context.h"

namespace velmora::pst {

inline constexpr Nid kNidMessageStore = 0x21;
inline constexpr Nid kNidRootFolder = 0x122;
inline constexpr Nid kNidAttachmentTable = 0x671;
inline constexpr Nid kNidRecipientTable = 0x692;

inline constexpr Nid kNidTypeNormalFolder = 0x02, kNidTypeSearchFolder = 0x03, kNidTypeMessage = 0x04,
                     kNidTypeAttachment = 0x05, kNidTypeAssocMessage = 0x08, kNidTypeHierarchyTable = 0x0D,
                     kNidTypeContentsTable = 0x0E, kNidTypeAssocContentsTable = 0x0F,
                     kNidTypeSearchContentsTable = 0x10;

inline constexpr Nid WithType(Nid nid, Nid type) { return (nid & ~Nid{0x1F}) | type; }

// The nid an EntryID ({rgbFlags(4), uid(16), nid(4)}) names; 0 when it is not 24 bytes.
Nid EntryIdNid(const mapi::PropertySet& props, mapi::PropId id);

class StoreReader {
 public:
  // Throws velmora::FormatError. `on_demand`: the B-trees are read as nodes are looked up, not
  // loaded whole (PstFileReader::OpenOnDemand), for stores read once from end to end.
  static std::unique_ptr<StoreReader> Open(const std::string& path, bool on_demand = false);

  std::u16string DisplayName() const;
  Nid RootFolder() const { return kNidRootFolder; }
  Nid IpmSubtree() const { return ipm_subtree_; }  // from PidTagIpmSubtreeEntryId; 0 when the store names none

  struct FolderInfo {
    Nid nid;
    std::u16string name, container_class;
    std::uint32_t content_count = 0, unread_count = 0;
    bool has_subfolders = false;
  };
  FolderInfo Folder(Nid folder) const;
  std::vector<Nid> ChildFolders(Nid folder) const;  // from the hierarchy table
  // From the contents table; for a search folder, from its search contents table when that is a
  // table context (Outlook writes another layout there; then the list is empty).
  std::vector<Nid> Messages(Nid folder) const;
  mapi::Message ReadMessage(Nid message) const;
  // The row ids of a table node in row order, without reading its rows.
  std::vector<Nid> TableRowIds(Nid table) const;

  // The properties of any node's property context (named ids resolved).
  mapi::PropertySet NodeProperties(Nid nid) const;
  // Any node's table context.
  read::Table NodeTable(Nid nid) const;

  const ndb::PstFileReader& file() const { return *file_; }
  const read::NameMap& names() const { return names_; }
  const mapi::PropertySet& store_properties() const { return store_; }
  read::NodePlace PlaceOf(Nid nid) const;

 private:
  explicit StoreReader(std::unique_ptr<ndb::PstFileReader> file);
  NodeContent Node(Nid nid) const;
  mapi::PropertySet Properties(const NodeContent& content, const read::NodePlace& place, std::uint32_t codepage) const;
  mapi::Message MessageFrom(const NodeContent& content, const read::NodePlace& place, int depth) const;

  std::unique_ptr<ndb::PstFileReader> file_;
  read::NameMap names_;
  mapi::PropertySet store_;
  Nid ipm_subtree_ = 0;
  std::uint32_t codepage_ = 1252;  // the store's code page (PidTagCodePageId), else Windows-1252
};

} // namespace velmora::pst
