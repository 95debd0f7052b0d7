#pragma once
// A new Unicode .pst store, written as Outlook lays one out: the message store, the root folder,
// "Top of Personal Folders" with the standard folders, the search root, the named-property map,
// the table templates and the internal nodes a store must have; then folders and messages.
//
// Folders and their tables live in memory and are written at each Commit(), except that a
// folder's contents table, once it outgrows a few rows, writes its rows out as they come and
// keeps only its last pages (8 bytes a message stay); a message's node is written when it is
// added, its large values streamed straight from the source.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/messaging/message_builder.h"
#include "storeservice/pst/ndb/format.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst {

struct StoreOptions {
  ndb::CryptMethod encoding = ndb::CryptMethod::kNone;
};

class PstStore {
 public:
  // Creates the store and commits it at once; the file takes `path` only then, whole (it is
  // written under a temporary name beside it, removed when the creation fails). Throws
  // std::system_error (file) / std::runtime_error.
  static std::unique_ptr<PstStore> Create(const std::string& path, const std::u16string& display_name,
                                          StoreOptions options = {});
  // Opens an existing Unicode store to add folders and messages to it (ndb::PstFileWriter::Open:
  // locked while open, changed copy-on-write, the header the commit point). Nothing the store
  // holds changes but what the additions call for: the folders that take messages or subfolders
  // (their counts, their subfolder flag, their tables, their rows in their parents' hierarchy
  // tables) and the named-property map (names appended). The Inbox is the folder the store's
  // receive-folder table names for mail, whatever the store's language calls it (see Inbox()). Throws what
  // PstFileWriter::Open throws, and std::runtime_error for a store without the folders a mail
  // store has (a message store, a root folder, a top of the information store).
  // `verify`, when given, runs once the file is locked and before anything of it is read; what it
  // throws refuses the store.
  static std::unique_ptr<PstStore> Open(const std::string& path, const std::function<void()>& verify = {});
  // The same, with the named-property map of `names_from` copied, so that every named property
  // has the id it has there (a message built ahead for that store is stored the same here).
  static std::unique_ptr<PstStore> CreateFollowing(const std::string& path, const std::u16string& display_name,
                                                   const PstStore& names_from, StoreOptions options = {});
  ~PstStore();  // commits if not closed
  PstStore(const PstStore&) = delete;
  PstStore& operator=(const PstStore&) = delete;

  std::u16string DisplayName() const;
  Nid RootFolder() const;  // the root folder (0x122)
  Nid IpmSubtree() const;  // "Top of Personal Folders"
  // The Inbox; an opened store that has none (an archive) is given one when it is first asked for.
  Nid Inbox() const;
  std::u16string FolderName(Nid folder) const;
  std::u16string FolderClass(Nid folder) const;  // PidTagContainerClass, "" if none
  Nid ParentFolder(Nid folder) const;
  std::vector<Nid> ChildFolders(Nid folder) const;
  // Case-insensitive (ASCII and the simple case pairs of Latin-1, Latin Extended-A, Greek, Cyrillic).
  std::optional<Nid> FindChildFolder(Nid parent, std::u16string_view name) const;
  // Throws std::invalid_argument for an unknown parent or an empty name.
  Nid CreateFolder(Nid parent, std::u16string_view name, std::u16string_view container_class);
  // Throws on failure and leaves the store as before the call. `before_keep`, when given, runs once
  // every byte of the message has been read and written, before the store takes it; what it
  // throws fails the call the same way (a source that changed under the reader).
  Nid AddMessage(Nid folder, const mapi::Message& message, const std::function<void()>& before_keep = {});
  // The same in two steps, so that messages are built on several threads while one adds them.
  // PrepareMessage may be called from any thread, while another calls the store's other members
  // (not Close or Abandon); it builds the message's node, tables and row, leaving its large values
  // views into `message`, which must outlive AddPrepared. Nothing when the message cannot be built
  // ahead (it holds embedded messages, or a named property the store has no id for yet:
  // AddMessage builds it, so that ids are given in the order messages are added). Throws what
  // AddMessage would.
  std::optional<messaging::BuiltMessage> PrepareMessage(const mapi::Message& message);
  Nid AddPrepared(Nid folder, messaging::BuiltMessage built, const std::function<void()>& before_keep = {});
  std::uint32_t MessageCount(Nid folder) const;
  // An upper bound of the file's size on disk (ibFileEof, allocation pages included) once
  // `message` is added to `folder`, after `new_folders` more folders are made below it for it, and
  // the store is closed, with at most one checkpoint commit in between (size_bound.h says what each
  // part of a message costs; the folders, tables, name map and B-trees a commit rewrites are
  // counted from the store's state).
  std::uint64_t FileSizeBound(Nid folder, const mapi::Message& message, std::size_t new_folders = 0) const;
  // The size of the file on disk as of now (the end of the last interval in use).
  std::uint64_t FileSize() const;
  // The file on disk is a valid store after this. Throws std::system_error when the file cannot be
  // written, ndb::FileUnlinked when someone deleted it (then nothing written is kept).
  void Commit();
  // Whether the last commit (or Close) failed after it had begun writing its final header: then
  // the file may hold that commit or the one before, and only reading it back tells.
  bool CommitInDoubt() const;
  void Close();   // final commit; no further calls
  // Lets the file go as its last commit left it, writing nothing more: for a store whose writing
  // failed (a full disk), where a further commit could only half happen. No further calls.
  void Abandon();

  // The standard folders by name ("Inbox", "Sent Items", ...), for callers that need more than the Inbox.
  std::optional<Nid> StandardFolder(std::u16string_view name) const;

 private:
  struct Impl;
  explicit PstStore(std::unique_ptr<Impl> impl);
  static std::unique_ptr<PstStore> CreateWith(const std::string& path, const std::u16string& display_name,
                                              StoreOptions options, const std::vector<mapi::NamedKey>& names);
  std::unique_ptr<Impl> impl_;
};

// Simple case folding used by FindChildFolder.
char16_t FoldCase(char16_t c);

} // namespace velmora::pst
