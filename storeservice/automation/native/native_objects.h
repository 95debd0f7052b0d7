#pragma once
// The native store service: the eight kinds of objects the conversion drives, each answering its
// members by DISPID and call kind exactly as the automation interface fixes them.
//
//   session          IsConnected 0x2 get, Disconnect 0x12, OpenNewStore 0x6002001f,
//                    GetStandardFolder 0x7, GetFolderByPath 0x60020016, GetClientText 0x6002001d get,
//                    GetConnectionInfo 0x60020018 get, Connect 0x4, GetStoreList 0x6 get
//   connection info  GetConnectionName 0x60020004 get
//   store list       AddStoreFile 0x5
//   store            PrepareStore 0x60040001, GetRootFolder 0x68 get
//   folder           GetFolderPath 0x60040001 get, GetSubfolders 0x12 get, GetItems 0x11 get
//   folder list      FindFolder 0x0 get (one index), AddFolder 0x4
//   item list        AddItem 0x4
//   message          ImportFile 0x47, GetMessageDate 0x12 get, GetSecondDate 0x39 get,
//                    SetMessageFlag 0x38 put, SaveMessage 0x6
//
// Beyond that interface, for internet mail: an mbox holds many messages, and a file-by-file
// ImportFile cannot name one of them. So the session opens an mbox as a mailbox that the caller
// steps through, and the message item imports the mailbox's message in hand:
//
//   session          OpenMailbox 0x60030001 (path): the mailbox, or a failure naming the file when
//                    it cannot be read or is no mbox
//   mailbox          ReadNext 0x1: true with the next message in hand, false past the last; a read
//                    error fails this call and every later one. MessageIndex 0x2 get: the place of
//                    the message in hand (1 for the first) as VT_I4
//   message          ImportFile 0x47 (path, 1024, mailbox): the mailbox's message in hand, mapped
//                    from internet mail; `path` must be the mailbox's. 1024 is the format code of an
//                    internet message (RFC 5322); a failure names the file, the message's place and
//                    its byte offset ("box.mbox: message 17 at byte 48213: ...")
// Only the message in hand is held, so memory follows the largest message, never the mbox.
//
// A .pst is a source of many messages too, stepped through the same way:
//
//   session          OpenSourceStore 0x60030002 (path): the source store, or a failure naming the
//                    file when its header, B-trees or top folder cannot be read
//   source store     ReadNext 0x1, MessageIndex 0x2 as a mailbox's (an item of the store that cannot
//                    be read is still an item: importing it fails with the store, the folder path
//                    and the node id, and ReadNext goes on with the next); FolderIndex 0x4 get: the
//                    folder of the message in hand (I4, -1 for the top of the store); FolderCount
//                    0x5 get; FolderChain 0x6 get (index): the folder's chain below the top, two
//                    lines a folder, its name and its container class
//   message          ImportFile 0x47 (path, 1025, source store): the message in hand, with every
//                    property, recipient and attachment, named properties by name
//
// Unlisted members are absent; all calls happen on the one thread that created the session.
//
// Paths are path texts (automation/path_text.h): they reach the file system byte for byte.
//
// Disconnect finishes the store with its last commit and fails when that commit fails (a full
// disk, an I/O error), with the reason and KeptMessagesNote(k): the store on disk then holds the
// first k messages saved into it and none after, the order of SaveMessage being the order of the
// store. The failure repeats on every Disconnect until OpenNewStore opens another store.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storeservice/automation/dispatch.h"
#include "storeservice/automation/kept_messages.h"
#include "storeservice/automation/native/store_access.h"
#include "storeservice/pst/read/store_source.h"

namespace velmora::msg {
class MsgFile;
}
namespace velmora::mime {
class MboxReader;
struct MboxMessage;
struct InternetMessage;
}

namespace velmora::automation::native {

// The ProgID the wrappers create sessions from.
inline constexpr const char* kSessionProgId = "Redemption.RDOSession";
// The profile a session connects under when no other name is given.
inline constexpr char16_t kDefaultConnectionName[] = u"Velmora";

using StorePtr = std::shared_ptr<StoreAccess>;

class NativeSession final : public Dispatch {
 public:
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;
  ~NativeSession() override;

 private:
  void CloseStore();  // lets the store go; a failed finish is kept in finishFailure_
  void Disconnect();
  StorePtr RequireStore() const;

  StorePtr store_;                  // the store opened by OpenNewStore
  std::string finishFailure_;       // why the last store could not be finished
  std::vector<StorePtr> fileStores_; // stores added to the list from finished files
  StoreSeries nextSeries_;           // for the next OpenNewStore (SetStoreSeries)
  bool connected_ = false;
  std::u16string connectionName_ = kDefaultConnectionName;
  friend class NativeStoreList;
};

class NativeConnectionInfo final : public Dispatch {
 public:
  explicit NativeConnectionInfo(std::u16string name) : name_(std::move(name)) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  std::u16string name_;
};

class NativeStoreList final : public Dispatch {
 public:
  explicit NativeStoreList(RefPtr<NativeSession> session) : session_(std::move(session)) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  RefPtr<NativeSession> session_;
};

class NativeStore final : public Dispatch {
 public:
  explicit NativeStore(StorePtr store) : store_(std::move(store)) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  StorePtr store_;
};

class NativeFolder final : public Dispatch {
 public:
  NativeFolder(StorePtr store, Nid nid) : store_(std::move(store)), nid_(nid) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  std::u16string FolderPath() const;
  StorePtr store_;
  Nid nid_;
};

class NativeFolderList final : public Dispatch {
 public:
  NativeFolderList(StorePtr store, Nid parent) : store_(std::move(store)), parent_(parent) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  StorePtr store_;
  Nid parent_;
};

class NativeItemList final : public Dispatch {
 public:
  NativeItemList(StorePtr store, Nid folder) : store_(std::move(store)), folder_(folder) {}
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  StorePtr store_;
  Nid folder_;
};

// An mbox read message by message (OpenMailbox).
class NativeMailbox final : public Dispatch {
 public:
  // Throws as mime::MboxReader does: the file cannot be read, or it is no mbox.
  explicit NativeMailbox(std::string path);
  ~NativeMailbox() override;
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

  const std::string& path() const { return path_; }
  // The message in hand, mapped. Throws when there is none or when it cannot be mapped, naming the
  // file, the message's place and its byte offset.
  mime::InternetMessage MapMessageInHand() const;
  // Where the message in hand may hold another message, one line each: "<byte offset>\t<what>".
  std::u16string DoubtsText() const;

 private:
  bool ReadNext();

  std::string path_;
  std::unique_ptr<mime::MboxReader> reader_;
  std::unique_ptr<mime::MboxMessage> inHand_;
  bool haveMessage_ = false;
  std::string readFailure_;  // once reading failed, every later ReadNext fails with it
};

// A .pst read message by message (OpenSourceStore).
class NativeStoreSource final : public Dispatch {
 public:
  // Throws when the store cannot be opened at all.
  explicit NativeStoreSource(std::string path);
  ~NativeStoreSource() override;
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

  const std::string& path() const { return path_; }
  // The message in hand; throws naming the store, the folder and the node when it cannot be read.
  mapi::Message ReadMessageInHand() const;
  // The item in hand, to be read later (from any thread) with Read.
  pst::read::StoreSource::Item ItemInHand() const;
  mapi::Message Read(const pst::read::StoreSource::Item& item) const { return source_->Read(item); }

 private:
  bool ReadNext();

  std::string path_;
  std::unique_ptr<pst::read::StoreSource> source_;
  pst::read::StoreSource::Item inHand_;
  bool haveItem_ = false;
};

// A new item of a folder: empty until ImportFile, in the store only once SaveMessage succeeds.
class NativeMessage final : public Dispatch {
 public:
  NativeMessage(StorePtr store, Nid folder);
  ~NativeMessage() override;
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override;

 private:
  const mapi::Message& Content() const;
  void ImportFromMailbox(std::span<const Variant> args);
  void ImportFromSourceStore(std::span<const Variant> args);
  // A source store's message is taken by ImportFile and read when the item is first asked about
  // it, so that reading and decoding happen on whichever thread prepares the item.
  void ReadPending();
  StorePtr store_;
  DispatchPtr pendingSource_;  // the NativeStoreSource the pending message is read from
  pst::read::StoreSource::Item pendingItem_;
  Nid folder_;
  std::unique_ptr<msg::MsgFile> file_;  // the imported file; large values are views into it
  std::optional<mapi::Message> mail_;   // or the imported internet message (.eml, a message of an mbox)
  std::vector<std::string> notes_;      // what the import of internet mail left out or made up, a line each
  mapi::Message empty_;
  // What PrepareSave built of the content as it stood; any change to the content drops it.
  std::optional<pst::messaging::BuiltMessage> prepared_;
  bool saved_ = false;
  StoreAccess::SavedWhere savedWhere_;
};

// Folder kinds of GetStandardFolder and AddFolder, as the automation interface numbers them.
std::u16string StandardFolderName(int kind);       // "" for a kind with no standard folder
std::u16string ContainerClassForKind(int kind);    // "" for an unknown kind

// The session factory that RegisterNativeStoreService registers.
DispatchPtr CreateNativeSession();

} // namespace velmora::automation::native
