#pragma once
// Client wrappers over the store service's automation objects.
//
// Every operation is one late-bound call with a fixed dispid, call kind and argument forms. Policy,
// shared by all of them: make the call; when it fails make the same call once more; when that fails
// too, drop the error and yield the empty result (null object, empty text, false, nothing). A
// wrapper holding no object calls nothing and yields the empty result, so a missing object quietly
// turns every later operation on it into nothing. The exceptions:
// - A call that failed because of its source (automation::kSourceFailure: a file that could not be
//   read, or changed while it was read) is never made again: a second read could succeed on other
//   bytes, and the first failure would be lost.
// - The imports (ImportFile, ImportMailboxMessage) are one call: importing reads the source, so a
//   failed import is the source's failure, whatever a second read would give.
// - The two date reads: one call, and a failure (or a null wrapper) raises automation::DispatchError.
//
// A wrapper owns one reference to its object; copying adds a reference, Release()/destruction gives
// it up.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "storeservice/automation/dispatch.h"

namespace velmora::conversion {

using automation::CallKind;
using automation::DispId;
using automation::DispatchPtr;
using automation::Variant;

// The ProgID of the store service's session.
inline constexpr const char* kSessionProgId = "Redemption.RDOSession";

class CStoreDispatchDriver {
 public:
  CStoreDispatchDriver() = default;
  explicit CStoreDispatchDriver(DispatchPtr object) : object_(std::move(object)) {}

  void AttachDispatch(DispatchPtr object) { object_ = std::move(object); }
  // Gives the reference up; an error raised while letting go is ignored.
  void ReleaseDispatch() noexcept;
  bool IsNull() const { return !object_; }
  const DispatchPtr& GetDispatch() const { return object_; }
  // Why the last operation yielded its empty result after two failed calls; empty when it did not
  // fail. The run reads it to tell a file that could not be imported or saved from one that was.
  const std::string& LastFailure() const { return lastFailure_; }

 protected:
  // One call, errors raised. Precondition: not null.
  Variant InvokeOnce(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  // The retry policy: the result, or nothing when the object is null or both calls failed (or the
  // first failed because of its source).
  std::optional<Variant> InvokeTwice(DispId dispid, CallKind kind,
                                     std::initializer_list<Variant> args) const;
  // One call, its failure kept in LastFailure().
  std::optional<Variant> InvokeRecorded(DispId dispid, CallKind kind,
                                        std::initializer_list<Variant> args) const;

  DispatchPtr ObjectCall(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  std::u16string TextCall(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  bool BoolCall(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  void VoidCall(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  void VoidCallOnce(DispId dispid, CallKind kind, std::initializer_list<Variant> args) const;
  double DateCall(DispId dispid) const;

 private:
  std::optional<Variant> InvokeUpTo(int attempts, DispId dispid, CallKind kind,
                                    std::initializer_list<Variant> args) const;

  DispatchPtr object_;
  mutable std::string lastFailure_;
};

class CStore;
class CStoreFolder;
class CStoreFolderList;
class CStoreItemList;
class CStoreMessage;
class CStoreList;
class CStoreConnectionInfo;
class CStoreMailbox;
class CStoreSource;

class CStoreSession : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  // Creates the session object from its ProgID; false when that fails. Raises nothing.
  bool CreateDispatch(const char* progId = kSessionProgId);

  bool IsConnected() const;
  // Finishes the open store. When that fails, LastFailure() says why and ends with the note of
  // automation/kept_messages.h: how many of the messages saved the file holds.
  void Disconnect() const;
  CStore OpenNewStore(const std::u16string& path, const Variant& format, const Variant& displayName,
                      const Variant& encryption, const Variant& reserved) const;
  // A store that exists, to add to; null (LastFailure() says why) when it is refused: not a
  // Unicode store, damaged, locked by another program, or not writable.
  CStore OpenExistingStore(const std::u16string& path) const;
  CStoreFolder GetStandardFolder(std::int32_t kind) const;
  CStoreFolder GetFolderByPath(const std::u16string& path) const;
  std::u16string GetClientText() const;
  CStoreConnectionInfo GetConnectionInfo() const;
  void Connect(const Variant& a1, const Variant& a2, const Variant& a3, const Variant& a4,
               const Variant& a5, const Variant& a6) const;
  CStoreList GetStoreList() const;
  // An mbox to step through message by message; null (LastFailure() says why) when it cannot be
  // read or is no mbox.
  CStoreMailbox OpenMailbox(const std::u16string& path) const;
  // A .pst to step through message by message; null (LastFailure() says why) when its header,
  // B-trees or top folder cannot be read.
  CStoreSource OpenSourceStore(const std::u16string& path) const;
  // Before OpenNewStore: the store is to be a series of stores of at most `maxBytes` each on disk.
  // The patterns name store n with "{n}" in their file name replaced by "" for the first and "_n"
  // after; store n is written under the unfinished name and renamed the finished one once its final
  // commit is on disk, when the next is begun (the last one is left to the caller, as a single
  // store is). False, with LastFailure(), when the service refuses.
  bool SetStoreSeries(std::uint64_t maxBytes, const std::u16string& unfinishedPattern,
                      const std::u16string& finishedPattern) const;
  // The stores begun since OpenNewStore (1 without a series).
  std::int32_t GetStoreCount() const;
};

// A .pst opened by the store service as a source: one message in hand at a time, folder by folder.
class CStoreSource : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  // The next message into hand; false past the last one, or when reading failed (LastFailure()).
  bool ReadNext() const;
  // The place of the message in hand in the store's walk, 1 for the first; 0 when it cannot be told.
  std::uint64_t GetMessageIndex() const;
  // The folder of the message in hand: an index of GetFolderCount(), -1 for the top of the store.
  std::int32_t GetFolderIndex() const;
  std::int32_t GetFolderCount() const;
  // A folder's chain below the top of the store: each folder's name and container class.
  struct ChainFolder {
    std::u16string name, containerClass;
  };
  std::vector<ChainFolder> GetFolderChain(std::int32_t index) const;
};

// An mbox opened by the store service: one message in hand at a time.
class CStoreMailbox : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  // The next message into hand; false past the last one, or when reading failed (LastFailure()).
  bool ReadNext() const;
  // The place of the message in hand, 1 for the first; 0 when it cannot be told.
  std::uint64_t GetMessageIndex() const;
  // Where the message in hand may hold another message (a line that looks like a separator and
  // was not taken for one, a MIME part left open): each with its byte offset in the file. Empty
  // when there is none or the service does not tell.
  struct Doubt {
    std::uint64_t offset = 0;
    std::u16string what;
  };
  std::vector<Doubt> GetDoubts() const;
};

class CStoreConnectionInfo : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  std::u16string GetConnectionName() const;
};

class CStoreList : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  CStore AddStoreFile(const std::u16string& path, const Variant& format,
                      const Variant& displayName) const;
};

class CStore : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  void PrepareStore() const;
  CStoreFolder GetRootFolder() const;
};

class CStoreFolder : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  std::u16string GetFolderPath() const;
  CStoreFolderList GetSubfolders() const;
  CStoreItemList GetItems() const;
};

class CStoreFolderList : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  CStoreFolder FindFolder(const Variant& name) const;
  CStoreFolder AddFolder(const std::u16string& name, const Variant& type) const;
};

class CStoreItemList : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  CStoreMessage AddItem(const Variant& type) const;
};

class CStoreMessage : public CStoreDispatchDriver {
 public:
  using CStoreDispatchDriver::CStoreDispatchDriver;
  // One call each (see above); LastFailure() says why an import failed.
  void ImportFile(const std::u16string& path, const Variant& format) const;
  // The message in hand of `mailbox` (opened from `path`), as an internet message.
  void ImportMailboxMessage(const std::u16string& path, const CStoreMailbox& mailbox) const;
  // The message in hand of `source` (opened from `path`).
  void ImportSourceStoreMessage(const std::u16string& path, const CStoreSource& source) const;
  // One call each; raise automation::DispatchError on failure or on a null wrapper.
  double GetMessageDate() const;
  double GetSecondDate() const;
  void SetMessageFlag(bool value) const;
  void SaveMessage() const;
  // Builds what SaveMessage will store, ahead of it: items are prepared on several threads while
  // one saves. One call, whose failure only leaves the work to SaveMessage (a service that does
  // not know the member, a message it builds only as it saves), where any fault is reported.
  void PrepareSave() const;
  // What the import noted about the message (a date taken from elsewhere, a part kept in a simpler
  // form), a line each; empty when nothing or when the service does not tell.
  std::vector<std::u16string> GetImportNotes() const;
  // The imported message's duplicate key (16 bytes), for telling a message met twice in a run;
  // nothing when the message has none or the service does not tell.
  std::optional<std::array<std::uint8_t, 16>> GetDuplicateKey() const;
  // After SaveMessage, in a run whose stores are split by size: the number of the store the message
  // went into (1 for the first; 1 when the service does not tell), and whether it was larger than
  // the limit and has a store of its own.
  std::int32_t GetSavedStoreNumber() const;
  bool GetSavedAlone() const;
};

// ImportFile's format code of an internet message (RFC 5322), here handed from a mailbox.
inline constexpr int kInternetMessageFormat = 1024;
// ImportFile's format code of a message of a source store (OpenSourceStore).
inline constexpr int kStoreMessageFormat = 1025;

// The dispids of the store service, by object.
namespace dispid {
inline constexpr DispId kSessionIsConnected = 0x2;
inline constexpr DispId kSessionDisconnect = 0x12;
inline constexpr DispId kSessionOpenNewStore = 0x6002001f;
inline constexpr DispId kSessionGetStandardFolder = 0x7;
inline constexpr DispId kSessionGetFolderByPath = 0x60020016;
inline constexpr DispId kSessionGetClientText = 0x6002001d;
inline constexpr DispId kSessionGetConnectionInfo = 0x60020018;
inline constexpr DispId kSessionConnect = 0x4;
inline constexpr DispId kSessionGetStoreList = 0x6;
inline constexpr DispId kConnectionInfoGetConnectionName = 0x60020004;
inline constexpr DispId kStoreListAddStoreFile = 0x5;
inline constexpr DispId kStorePrepareStore = 0x60040001;
inline constexpr DispId kStoreGetRootFolder = 0x68;
inline constexpr DispId kFolderGetFolderPath = 0x60040001;
inline constexpr DispId kFolderGetSubfolders = 0x12;
inline constexpr DispId kFolderGetItems = 0x11;
inline constexpr DispId kFolderListFindFolder = 0x0;
inline constexpr DispId kFolderListAddFolder = 0x4;
inline constexpr DispId kItemListAddItem = 0x4;
inline constexpr DispId kMessageImportFile = 0x47;
inline constexpr DispId kMessageGetMessageDate = 0x12;
inline constexpr DispId kMessageGetSecondDate = 0x39;
inline constexpr DispId kMessageSetMessageFlag = 0x38;
inline constexpr DispId kMessageSaveMessage = 0x6;
// Internet mail (mbox): the service's own members, beyond the interface above.
inline constexpr DispId kSessionOpenMailbox = 0x60030001;
inline constexpr DispId kMailboxReadNext = 0x1;
inline constexpr DispId kMailboxMessageIndex = 0x2;
inline constexpr DispId kMailboxDoubts = 0x3;
// Stores as sources: the service's own members.
inline constexpr DispId kSessionOpenSourceStore = 0x60030002;
inline constexpr DispId kSessionOpenExistingStore = 0x60030005;
inline constexpr DispId kSourceReadNext = 0x1;
inline constexpr DispId kSourceMessageIndex = 0x2;
inline constexpr DispId kSourceFolderIndex = 0x4;
inline constexpr DispId kSourceFolderCount = 0x5;
inline constexpr DispId kSourceFolderChain = 0x6;
inline constexpr DispId kMessageImportNotes = 0x60040002;
inline constexpr DispId kMessagePrepareSave = 0x60040003;
inline constexpr DispId kMessageDuplicateKey = 0x60040004;
inline constexpr DispId kMessageSavedStoreNumber = 0x60040005;
inline constexpr DispId kMessageSavedAlone = 0x60040006;
inline constexpr DispId kSessionSetStoreSeries = 0x60030003;
inline constexpr DispId kSessionStoreCount = 0x60030004;
} // namespace dispid

} // namespace velmora::conversion
