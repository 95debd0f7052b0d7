/*
 * Stands in for the store service with a tree of folders and saved messages held in one FakeWorld,
 * which a test sets up beforehand and inspects afterwards. The registered ProgID creates a
 * session; from there a caller opens a store, walks from a folder to its item list, and gets a
 * message to import, flag and save. Constructors bind handlers to a dispid and call kind, and
 * Invoke runs them under the world's lock. The objects hold little state of their own and point
 * back into the world, so the world must outlive them.
 */
#pragma once
// An in-memory store service for testing the conversion run: folders, items and messages as plain
// objects behind the same dispids the real service answers. ImportFile takes the file's "date" from
// a table instead of reading it; a path containing "unreadable" fails to import.
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conversion/store_wrappers.h"
#include "storeservice/automation/path_text.h"
#include "storeservice/automation/progid_registry.h"

namespace velmora::testing {

using automation::CallKind;
using automation::DispatchError;
using automation::DispatchPtr;
using automation::DispId;
using automation::MakeRef;
using automation::Variant;

// Held by shared_ptr because a new wrapper object is made for each request: two wrappers of one
// folder then see the same children and saved messages.
struct FakeFolderData {
  std::u16string name;
  Variant type; // the type argument it was created with (standard folders: empty)
  std::vector<std::shared_ptr<FakeFolderData>> children;
  std::vector<std::u16string> savedMessages; // source paths of saved items
};

struct FakeWorld {
  std::shared_ptr<FakeFolderData> root = std::make_shared<FakeFolderData>();
  std::shared_ptr<FakeFolderData> inbox;
  std::u16string clientText = u"Velmora store service (fake)";
  bool failOpenStore = false;
  // When set, Disconnect fails with this reason while a store is open (a full disk at the final
  // write), and again on every later Disconnect, as the real service does.
  std::string finishFailure;
  std::map<std::u16string, double> dates; // source path -> GetMessageDate
  std::vector<std::u16string> imported;
  std::u16string storePath;
  std::vector<std::u16string> addedStoreFiles;
  std::vector<std::u16string> connectedNames;
  int sessionsCreated = 0;
  // Sources whose first import, or first save, fails with this code and reason and whose next
  // one succeeds: a file that changed between two reads (cut short by then), or a passing fault.
  struct FailOnce {
    automation::HResult code;
    std::string reason;
  };
  // Both maps are keyed by the message's source path, for saves too, and an entry is removed when
  // it fires. A path present in both fails once at import and once at save.
  std::map<std::u16string, FailOnce> importFailsOnce, saveFailsOnce;
  std::function<void(const std::u16string&)> onImport; // e.g. to press Stop mid-run
  std::function<void(const std::u16string&)> onSave;   // called as an item is saved
  std::vector<std::string> trace;                     // "Session.OpenNewStore", ...
  // The run reads the next file while it saves the last: one call at a time into the fake, as
  // the real service serialises its store.
  std::recursive_mutex calls;

  FakeWorld() {
    root->name = u"Top of Personal Folders";
    for (const char16_t* n : {u"Inbox", u"Sent Items", u"Deleted Items"}) {
      auto f = std::make_shared<FakeFolderData>();
      f->name = n;
      root->children.push_back(f);
    }
    // The same node as the root's first child, not a copy, so a message saved through the inbox
    // also shows up when the tree is walked from the root.
    inbox = root->children[0];
  }

  // Walks from the root one name at a time and returns null for a foreign prefix or a missing
  // folder. For \\Resultant\Inbox\A the walk starts at index 11, skips the separator, takes
  // "Inbox" from 12 to 17, then "A" from 18 to 19. Repeated or trailing separators are skipped,
  // and the prefix alone gives the root.
  std::shared_ptr<FakeFolderData> FindPath(const std::u16string& path) const {
    const std::u16string prefix = u"\\\\Resultant";
    if (path.compare(0, prefix.size(), prefix) != 0) return nullptr;
    auto current = root;
    std::size_t i = prefix.size();
    while (i < path.size()) {
      if (path[i] == u'\\') {
        ++i;
        continue;
      }
      // The last name has no separator after it, so find returns npos; min turns that into the
      // path's length, which also ends the loop.
      const std::size_t end = std::min(path.find(u'\\', i), path.size());
      const std::u16string name = path.substr(i, end - i);
      std::shared_ptr<FakeFolderData> next;
      for (auto& c : current->children)
        if (c->name == name) next = c;
      if (!next) return nullptr;
      current = next;
      i = end;
    }
    return current;
  }
};

class FakeObject : public automation::Dispatch {
 public:
  using Handler = std::function<Variant(std::span<const Variant>)>;
  FakeObject(FakeWorld& world, std::string kind) : world_(world), kind_(std::move(kind)) {}

  // The key is the pair of dispid and kind, so a member bound as a property put is not found by a
  // property get with the same dispid. Such a miss throws before anything is traced.
  Variant Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) override {
    auto it = handlers_.find({dispid, kind});
    if (it == handlers_.end()) throw DispatchError(automation::kDispMemberNotFound, "no member");
    // Held for the whole handler, including the onImport and onSave hooks. The mutex is recursive
    // so that a hook may call back into the fake on the same thread without deadlock.
    const std::lock_guard lock(world_.calls);
    // Recorded before the handler runs, so a call that then throws is in the trace as well.
    world_.trace.push_back(kind_ + "." + it->second.first);
    return it->second.second(args);
  }

 protected:
  void On(DispId dispid, CallKind kind, std::string name, Handler handler) {
    // Binding the same dispid and kind again replaces the earlier handler.
    handlers_[{dispid, kind}] = {std::move(name), std::move(handler)};
  }
  FakeWorld& world_;

 private:
  std::string kind_;
  std::map<std::pair<DispId, CallKind>, std::pair<std::string, Handler>> handlers_;
};

// Declared ahead of its body because folder lists hand out folders and folders hand out folder
// lists; the body has to wait until FakeFolder is complete.
inline DispatchPtr MakeFolder(FakeWorld& world, std::shared_ptr<FakeFolderData> folder);

class FakeMessage : public FakeObject {
 public:
  FakeMessage(FakeWorld& world, std::shared_ptr<FakeFolderData> folder) : FakeObject(world, "Message") {
    On(0x47, CallKind::Method, "ImportFile", [this](auto args) {
      const std::u16string path = args[0].AsBstr();
      if (args[1].AsInt() != 3) throw DispatchError(automation::kDispTypeMismatch, "format");
      if (path.find(u"unreadable") != std::u16string::npos)
        throw DispatchError(automation::kDispException, "not a message file");
      // Comes before anything is recorded: a failed import leaves imported and source_ as they
      // were, and a second try with the same path goes through.
      ThrowOnce(world_.importFailsOnce, path);
      world_.imported.push_back(path);
      source_ = path;
      if (world_.onImport) world_.onImport(path);
      return Variant();
    });
    On(0x12, CallKind::PropertyGet, "GetMessageDate", [this](auto) {
      // Looks up the path of the last successful import; a path with no entry in dates throws,
      // which is how a test gets a message without a date.
      auto it = world_.dates.find(source_);
      if (it == world_.dates.end()) throw DispatchError(automation::kDispException, "no date");
      return Variant::Date(it->second);
    });
    On(0x39, CallKind::PropertyGet, "GetSecondDate", [](auto) { return Variant::Date(0); });
    On(0x38, CallKind::PropertyPut, "SetMessageFlag", [this](auto args) {
      flagged_ = args[0].AsBool();
      return Variant();
    });
    On(0x6, CallKind::Method, "SaveMessage", [this, folder](auto) {
      // Checked ahead of the one-time failure, so a save refused for want of the flag does not use
      // that failure up.
      if (!flagged_) throw DispatchError(automation::kDispException, "saved without the flag");
      ThrowOnce(world_.saveFailsOnce, source_);
      // The message is in the folder before onSave runs, so the hook already sees it there.
      folder->savedMessages.push_back(source_);
      if (world_.onSave) world_.onSave(source_);
      return Variant();
    });
  }

 private:
  static void ThrowOnce(std::map<std::u16string, FakeWorld::FailOnce>& failures, const std::u16string& path) {
    const auto it = failures.find(path);
    if (it == failures.end()) return;
    // Copied because erase destroys the entry, and the code and reason are still needed for the
    // throw.
    const FakeWorld::FailOnce failure = it->second;
    failures.erase(it);
    throw DispatchError(failure.code, failure.reason);
  }

  std::u16string source_;
  bool flagged_ = false;
};

class FakeItemList : public FakeObject {
 public:
  FakeItemList(FakeWorld& world, std::shared_ptr<FakeFolderData> folder) : FakeObject(world, "Items") {
    On(0x4, CallKind::Method, "AddItem", [this, folder](auto args) {
      // The argument must be passed, but as an omitted value; an actual type is refused.
      if (!args[0].IsOmitted()) throw DispatchError(automation::kDispTypeMismatch, "type");
      return Variant::Object(MakeRef<FakeMessage>(world_, folder));
    });
  }
};

class FakeFolderList : public FakeObject {
 public:
  FakeFolderList(FakeWorld& world, std::shared_ptr<FakeFolderData> folder) : FakeObject(world, "Folders") {
    On(0x0, CallKind::PropertyGet, "FindFolder", [this, folder](auto args) {
      // The first child with the name wins here, while FindPath keeps the last. AddFolder does not
      // look for an existing name, so the two can differ once a name is added twice.
      for (auto& c : folder->children)
        if (c->name == args[0].AsBstr()) return Variant::Object(MakeFolder(world_, c));
      throw DispatchError(automation::kDispException, "no such folder");
    });
    On(0x4, CallKind::Method, "AddFolder", [this, folder](auto args) {
      auto f = std::make_shared<FakeFolderData>();
      f->name = args[0].AsBstr();
      f->type = args[1];
      folder->children.push_back(f);
      return Variant::Object(MakeFolder(world_, f));
    });
  }
};

class FakeFolder : public FakeObject {
 public:
  FakeFolder(FakeWorld& world, std::shared_ptr<FakeFolderData> folder) : FakeObject(world, "Folder") {
    On(0x60040001, CallKind::PropertyGet, "GetFolderPath", [folder, this](auto) {
      // Compares node identity, not names. Only the root reports a usable path; a caller that
      // needs a deeper one has to build it from the root's.
      return Variant::Bstr(folder == world_.root ? u"\\\\Resultant" : u"?");
    });
    On(0x12, CallKind::PropertyGet, "GetSubfolders",
       [this, folder](auto) { return Variant::Object(MakeRef<FakeFolderList>(world_, folder)); });
    On(0x11, CallKind::PropertyGet, "GetItems",
       [this, folder](auto) { return Variant::Object(MakeRef<FakeItemList>(world_, folder)); });
  }
};

inline DispatchPtr MakeFolder(FakeWorld& world, std::shared_ptr<FakeFolderData> folder) {
  return MakeRef<FakeFolder>(world, std::move(folder));
}

class FakeStore : public FakeObject {
 public:
  explicit FakeStore(FakeWorld& world) : FakeObject(world, "Store") {
    On(0x60040001, CallKind::Method, "PrepareStore", [](auto) { return Variant(); });
    On(0x68, CallKind::PropertyGet, "GetRootFolder",
       [this](auto) { return Variant::Object(MakeFolder(world_, world_.root)); });
  }
};

class FakeSession : public FakeObject {
 public:
  explicit FakeSession(FakeWorld& world) : FakeObject(world, "Session") {
    On(0x2, CallKind::PropertyGet, "IsConnected", [this](auto) { return Variant::Bool(connected_); });
    On(0x12, CallKind::Method, "Disconnect", [this](auto) {
      // failed_ is never reset, so it outlasts connected_: the first Disconnect throws and leaves
      // the session unconnected, and a later one throws again although nothing is connected. If
      // the session was not connected to begin with, finishFailure has no effect.
      if (connected_ && !world_.finishFailure.empty()) failed_ = true;
      connected_ = false;
      if (failed_) throw DispatchError(automation::kDispException, world_.finishFailure);
      return Variant();
    });
    On(0x6002001d, CallKind::PropertyGet, "GetClientText",
       [this](auto) { return Variant::Bstr(world_.clientText); });
    On(0x6002001f, CallKind::Method, "OpenNewStore", [this](auto args) {
      // Tested first, so a refused open leaves no file, no storePath and no connection.
      if (world_.failOpenStore) throw DispatchError(automation::kDispException, "cannot create");
      // All five arguments are read, so the last two must be passed as omitted values. The name
      // has to be "Resultant" because FindPath and GetFolderPath use it as the root of every path.
      if (args[1].AsI4() != 1 || args[2].AsBstr() != u"Resultant" || !args[3].IsOmitted() ||
          !args[4].IsOmitted())
        throw DispatchError(automation::kDispTypeMismatch, "arguments");
      world_.storePath = args[0].AsBstr();
      // Like the real service, the store is a file from here on.
      std::ofstream(automation::PathBytes(world_.storePath), std::ios::binary) << "store";
      connected_ = true;
      return Variant::Object(MakeRef<FakeStore>(world_));
    });
    On(0x7, CallKind::Method, "GetStandardFolder", [this](auto args) {
      // Kind 6 is the only one answered, and it gives the inbox.
      if (args[0].AsI4() != 6) throw DispatchError(automation::kDispException, "kind");
      return Variant::Object(MakeFolder(world_, world_.inbox));
    });
    On(0x60020016, CallKind::Method, "GetFolderByPath", [this](auto args) {
      auto f = world_.FindPath(args[0].AsBstr());
      if (!f) throw DispatchError(automation::kDispException, "no folder at that path");
      return Variant::Object(MakeFolder(world_, f));
    });
    On(0x60020018, CallKind::PropertyGet, "GetConnectionInfo", [this](auto) {
      // The class is defined further down; this compiles because member function bodies inside a
      // class see the whole class.
      auto info = MakeRef<FakeConnectionInfo>(world_);
      return Variant::Object(info);
    });
    On(0x4, CallKind::Method, "Connect", [this](auto args) {
      world_.connectedNames.push_back(args[0].AsBstr());
      connected_ = true;
      return Variant();
    });
    On(0x6, CallKind::PropertyGet, "GetStoreList",
       [this](auto) { return Variant::Object(MakeRef<FakeStoreList>(world_)); });
  }

 private:
  class FakeConnectionInfo : public FakeObject {
   public:
    explicit FakeConnectionInfo(FakeWorld& world) : FakeObject(world, "ConnectionInfo") {
      On(0x60020004, CallKind::PropertyGet, "GetConnectionName",
         [](auto) { return Variant::Bstr(u"velmora"); });
    }
  };
  class FakeStoreList : public FakeObject {
   public:
    explicit FakeStoreList(FakeWorld& world) : FakeObject(world, "Stores") {
      On(0x5, CallKind::Method, "AddStoreFile", [this](auto args) {
        // Only the path is noted and the file is not opened. The returned store shows the world's
        // one folder tree, the same as a store from OpenNewStore.
        world_.addedStoreFiles.push_back(args[0].AsBstr());
        return Variant::Object(MakeRef<FakeStore>(world_));
      });
    }
  };
  bool connected_ = false;
  bool failed_ = false;
};

// Registers the fake under a ProgID for the life of the object.
class FakeServiceRegistration {
 public:
  // The factory keeps a reference to the world and counts each session it makes, so a test can
  // tell how often the service was created. The world must live at least as long as the
  // registration.
  FakeServiceRegistration(FakeWorld& world, std::string progId) : progId_(std::move(progId)) {
    automation::ProgIdRegistry::Instance().Register(progId_, [&world] {
      ++world.sessionsCreated;
      return DispatchPtr(MakeRef<FakeSession>(world));
    });
  }
  ~FakeServiceRegistration() { automation::ProgIdRegistry::Instance().Unregister(progId_); }
  const std::string& progId() const { return progId_; }

 private:
  std::string progId_;
};

} // namespace velmora::testing
