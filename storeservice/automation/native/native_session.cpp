/*
 * Answers the calls made on a session, its store list and its connection info, each Invoke picking
 * the member by DISPID and checking call kind and argument count before it acts. The session holds
 * at most one writable store, in store_, and both ways of opening one, like Disconnect, first pass
 * through CloseStore. Folder and store objects handed out share that store, while stores added
 * from finished files are kept in a list of their own. A failed finish is kept as text, so that
 * Disconnect can report it after the store itself is gone.
 */
#include <exception>
#include <utility>

#include "storeservice/automation/native/call_checks.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native/text.h"

namespace velmora::automation::native {

namespace {
// One set of ids serves three classes, and an id has meaning only in the Invoke that tests it:
// kGetConnectionName belongs to NativeConnectionInfo, kAddStoreFile to NativeStoreList, the rest
// to NativeSession.
constexpr DispId kIsConnected = 0x2;
constexpr DispId kDisconnect = 0x12;
constexpr DispId kOpenNewStore = 0x6002001f;
constexpr DispId kGetStandardFolder = 0x7;
constexpr DispId kGetFolderByPath = 0x60020016;
constexpr DispId kGetClientText = 0x6002001d;
constexpr DispId kGetConnectionInfo = 0x60020018;
constexpr DispId kConnect = 0x4;
constexpr DispId kGetStoreList = 0x6;
constexpr DispId kGetConnectionName = 0x60020004;
constexpr DispId kAddStoreFile = 0x5;
constexpr DispId kOpenMailbox = 0x60030001;
constexpr DispId kOpenSourceStore = 0x60030002;
// The service's own: SetStoreSeries(max bytes as decimal text, unfinished pattern, finished
// pattern) before OpenNewStore makes the next store a series of stores of at most that size
// (store_access.h); StoreCount get: the stores of the open one's series begun so far (I4).
constexpr DispId kSetStoreSeries = 0x60030003;
constexpr DispId kStoreCount = 0x60030004;
constexpr DispId kOpenExistingStore = 0x60030005;

// The one store format the service writes and reads: a Unicode personal folders file.
constexpr std::int32_t kUnicodeStoreFormat = 1;

constexpr char16_t kClientText[] = u"Velmora native store service 1.0 (Unicode .pst engine)";

// The folder a backslash path names, below the store's top folder "\\<display name>".
Nid ResolveFolderPath(const StoreAccess& store, const std::u16string& path) {
  // With the store "Archive" the top is "\\Archive", 9 characters. "\\Archive2" is refused because
  // its character at 9 is no backslash, while "\\Archive" alone gives the top folder itself.
  const std::u16string top = u"\\\\" + store.DisplayName();
  if (path.size() < top.size() || !EqualNoCase(std::u16string_view(path).substr(0, top.size()), top) ||
      (path.size() > top.size() && path[top.size()] != u'\\'))
    Fail("the path " + ToUtf8(path) + " is not in the store " + ToUtf8(store.DisplayName()));
  Nid folder = store.IpmSubtree();
  std::size_t pos = top.size();
  // For "\\Archive\Mail\2020" pos starts at 9, on a backslash, so the first piece is empty and
  // skipped. Then 10 to 14 gives "Mail" and 15 to 19 gives "2020", each looked up below the folder
  // found before it. Doubled or trailing backslashes only add empty pieces.
  while (pos < path.size()) {
    std::size_t end = path.find(u'\\', pos);
    if (end == std::u16string::npos) end = path.size();
    if (end > pos) {
      const std::u16string_view name = std::u16string_view(path).substr(pos, end - pos);
      const auto child = store.FindChildFolder(folder, name);
      if (!child) Fail("no folder " + ToUtf8(path));
      folder = *child;
    }
    pos = end + 1;
  }
  return folder;
}
} // namespace

NativeSession::~NativeSession() {
  // An exception that left a destructor would end the program. CloseStore handles a std::exception
  // from Close, but building the failure text can itself throw.
  try {
    CloseStore();
  } catch (...) {
    // A destructor has no one to tell; the store keeps its last commit.
  }
}

// Also ends the connected state and lets the added file stores go, even when no writable store is
// open.
void NativeSession::CloseStore() {
  fileStores_.clear();
  connected_ = false;
  if (!store_) return;
  // Moving empties store_ before Close runs, so the session has no store whether or not Close
  // throws, and a second call returns early. The local pointer keeps the object alive for
  // KeptMessages in the handler.
  const StorePtr store = std::move(store_);
  try {
    store->Close();
  } catch (const std::exception& e) {
    finishFailure_ = std::string("the store could not be finished: ") + e.what() + " " +
                     KeptMessagesNote(store->KeptMessages());
  }
}

void NativeSession::Disconnect() {
  // Once the store is gone CloseStore leaves finishFailure_ alone, so a second Disconnect still
  // finds the text of the first failure.
  CloseStore();
  // Every Disconnect after a failed finish says so again, until a new store is opened: a caller
  // that retries a failed call must not read the retry as the store having been finished.
  if (!finishFailure_.empty()) Fail(finishFailure_);
}

// The shared pointer returned keeps the StoreAccess alive in the folder objects built on it, even
// after the session has let its own go.
StorePtr NativeSession::RequireStore() const {
  if (!store_ || store_->IsClosed()) Fail("the session has no open store");
  return store_;
}

Variant NativeSession::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kIsConnected:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::Bool(connected_);
    case kDisconnect:
      Expect(dispid, kind, args, CallKind::Method, 0);
      Disconnect();
      return {};
    case kOpenNewStore: {
      Expect(dispid, kind, args, CallKind::Method, 5);
      const std::u16string& path = args[0].AsBstr();
      // Automation passes an omitted optional argument as an error value, so Error is accepted
      // beside the real type. An omitted format counts as Unicode, an omitted name becomes
      // "Personal Folders", and the last two arguments are not read.
      ExpectForm(args[1], {VarType::I4, VarType::Error});
      ExpectForm(args[2], {VarType::Bstr, VarType::Error});
      if (args[1].type() == VarType::I4 && args[1].AsI4() != kUnicodeStoreFormat)
        Fail("only Unicode stores (format 1) can be created");
      const std::u16string name =
          args[2].type() == VarType::Bstr ? args[2].AsBstr() : std::u16string(u"Personal Folders");
      // The form and format checks stand before this, so a call they refuse leaves the current
      // store open. From here the old store is closed, and if creation fails the session stays
      // unconnected with no store.
      CloseStore();
      finishFailure_.clear();
      try {
        // Taking the series out resets nextSeries_, so one SetStoreSeries serves one OpenNewStore
        // and the next store is plain unless it is set again.
        store_ = CreateWritableStore(PathBytes(path), name, CheckpointPolicyFromEnvironment(),
                                     std::exchange(nextSeries_, StoreSeries{}));
      } catch (const std::exception& e) {
        Fail(std::string("the store could not be created: ") + e.what());
      }
      connected_ = true;
      return Variant::Object(MakeRef<NativeStore>(store_));
    }
    case kOpenExistingStore: {
      // A store that exists, to add to (the service's own member): as OpenNewStore, but nothing
      // is created, and the store is refused unless it checks.
      Expect(dispid, kind, args, CallKind::Method, 1);
      CloseStore();
      finishFailure_.clear();
      try {
        // nextSeries_ is not used here: a series set earlier goes on waiting for the next
        // OpenNewStore.
        store_ = OpenWritableStore(PathBytes(args[0].AsBstr()), CheckpointPolicyFromEnvironment());
      } catch (const std::exception& e) {
        Fail(std::string("the store could not be opened: ") + e.what());
      }
      connected_ = true;
      return Variant::Object(MakeRef<NativeStore>(store_));
    }
    case kSetStoreSeries: {
      Expect(dispid, kind, args, CallKind::Method, 3);
      const std::u16string& text = args[0].AsBstr();
      StoreSeries series;
      // Nineteen digits at most keep the sum below from wrapping: 9999999999999999999 is still
      // less than 2 to the power 64. Leading zeros count as digits.
      if (text.empty() || text.size() > 19) Fail("the store size limit is a number of bytes");
      for (char16_t c : text) {
        if (c < u'0' || c > u'9') Fail("the store size limit is a number of bytes");
        // "250" builds up as 2, 25, 250.
        series.maxBytes = series.maxBytes * 10 + static_cast<std::uint64_t>(c - u'0');
      }
      if (series.maxBytes < kMinimumStoreLimit) Fail("the store size limit is at least 16 MiB (16777216 bytes)");
      series.unfinishedPattern = PathBytes(args[1].AsBstr());
      series.finishedPattern = PathBytes(args[2].AsBstr());
      try {
        // The resulting paths are dropped. Building the first one of each pattern makes an
        // unusable pattern fail in this call instead of later, when the store is created.
        SeriesPath(series.unfinishedPattern, 1);
        SeriesPath(series.finishedPattern, 1);
      } catch (const std::exception& e) {
        Fail(e.what());
      }
      // Stored only after every check has passed, so a refused call leaves an earlier series in
      // force.
      nextSeries_ = std::move(series);
      return {};
    }
    case kStoreCount:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::I4(RequireStore()->StoreCount());
    case kGetStandardFolder: {
      Expect(dispid, kind, args, CallKind::Method, 1);
      const int folderKind = args[0].AsI4();
      const StorePtr store = RequireStore();
      // Kind 6 asks the store for its inbox directly; other kinds are looked up by name below the
      // top folder. A kind without a name and a folder that is absent end in the same failure.
      if (folderKind == 6) return Variant::Object(MakeRef<NativeFolder>(store, store->Inbox()));
      const std::u16string name = StandardFolderName(folderKind);
      const auto folder = name.empty() ? std::nullopt : store->FindChildFolder(store->IpmSubtree(), name);
      if (!folder) Fail("no standard folder of kind " + std::to_string(folderKind));
      return Variant::Object(MakeRef<NativeFolder>(store, *folder));
    }
    case kGetFolderByPath: {
      Expect(dispid, kind, args, CallKind::Method, 1);
      const StorePtr store = RequireStore();
      return Variant::Object(MakeRef<NativeFolder>(store, ResolveFolderPath(*store, args[0].AsBstr())));
    }
    case kGetClientText:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::Bstr(kClientText);
    case kGetConnectionInfo:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      // The info object gets its own copy of the name, so a later Connect does not change one
      // already handed out.
      return Variant::Object(MakeRef<NativeConnectionInfo>(connectionName_));
    case kConnect:
      Expect(dispid, kind, args, CallKind::Method, 6);
      ExpectForm(args[0], {VarType::Bstr, VarType::Error});
      // An omitted or empty name keeps the one in force, at first kDefaultConnectionName. The
      // other five arguments are not read.
      if (args[0].type() == VarType::Bstr && !args[0].AsBstr().empty()) connectionName_ = args[0].AsBstr();
      // This opens no store: GetStoreList works from here on, but members that go through
      // RequireStore still fail.
      connected_ = true;
      return {};
    case kGetStoreList:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!connected_) Fail("the session is not connected");
      // The list holds a reference to the session, because AddStoreFile reads its connected state
      // and adds to its file stores.
      return Variant::Object(MakeRef<NativeStoreList>(RefPtr<NativeSession>(this)));
    case kOpenMailbox: {
      // An mbox for the caller to step through; no store is needed to read one.
      Expect(dispid, kind, args, CallKind::Method, 1);
      try {
        return Variant::Object(MakeRef<NativeMailbox>(PathBytes(args[0].AsBstr())));
      } catch (const DispatchError&) {
        // Handlers are tried in order, so a DispatchError passes unchanged and other standard
        // exceptions go to FailSource with their text.
        throw;
      } catch (const std::exception& e) {
        FailSource(e.what());
      }
    }
    // Like OpenMailbox, this needs neither a connection nor an open store.
    case kOpenSourceStore: {
      Expect(dispid, kind, args, CallKind::Method, 1);
      try {
        return Variant::Object(MakeRef<NativeStoreSource>(PathBytes(args[0].AsBstr())));
      } catch (const DispatchError&) {
        throw;
      } catch (const std::exception& e) {
        FailSource(e.what());
      }
    }
    default:
      NoSuchMember(dispid);
  }
}

Variant NativeConnectionInfo::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  // The id is tested before the arguments, so an unknown member is reported as such whatever came
  // with it.
  if (dispid != kGetConnectionName) NoSuchMember(dispid);
  Expect(dispid, kind, args, CallKind::PropertyGet, 0);
  return Variant::Bstr(name_);
}

Variant NativeStoreList::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  if (dispid != kAddStoreFile) NoSuchMember(dispid);
  Expect(dispid, kind, args, CallKind::Method, 3);
  const std::u16string& path = args[0].AsBstr();
  ExpectForm(args[1], {VarType::I4, VarType::Error});
  ExpectForm(args[2], {VarType::Bstr, VarType::Error});
  if (!session_->connected_) Fail("the session is not connected");
  StorePtr store;
  try {
    // The file store never becomes store_, so GetStandardFolder, GetFolderByPath and StoreCount go
    // on answering for the writable store.
    store = OpenStoreForReading(PathBytes(path));
  } catch (const std::exception& e) {
    Fail(std::string("the store file could not be opened: ") + e.what());
  }
  // The session keeps the store until the next CloseStore, which opening another writable store
  // also causes. The returned object shares it and can outlive that.
  session_->fileStores_.push_back(store);
  return Variant::Object(MakeRef<NativeStore>(store));
}

DispatchPtr CreateNativeSession() { return MakeRef<NativeSession>(); }

} // namespace velmora::automation::native
