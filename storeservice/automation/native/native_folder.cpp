#include <exception>

#include "storeservice/automation/native/call_checks.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native/text.h"

namespace velmora::automation::native {

namespace {
constexpr DispId kPrepareStore = 0x60040001;
constexpr DispId kGetRootFolder = 0x68;
constexpr DispId kGetFolderPath = 0x60040001;
constexpr DispId kGetSubfolders = 0x12;
constexpr DispId kGetItems = 0x11;
constexpr DispId kFindFolder = 0x0;
constexpr DispId kAddFolder = 0x4;
constexpr DispId kAddItem = 0x4;

// Every call through an object of a store that its session has let go fails.
const StorePtr& Open(const StorePtr& store) {
  if (store->IsClosed()) Fail("the store has been closed");
  return store;
}

std::u16string ContainerClassFor(const Variant& type) {
  if (type.IsOmitted()) return u"IPF.Note";
  // A class by name; an empty one makes a folder without PidTagContainerClass (a folder copied
  // from a store that gave it none).
  if (type.type() == VarType::Bstr) return type.AsBstr();
  const std::u16string cls = ContainerClassForKind(type.AsInt());
  if (cls.empty()) Fail("no folder kind " + std::to_string(type.AsInt()));
  return cls;
}
} // namespace

Variant NativeStore::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kPrepareStore:
      // The engine makes a store complete when it creates it; nothing is left to prepare.
      Expect(dispid, kind, args, CallKind::Method, 0);
      Open(store_);
      return {};
    case kGetRootFolder:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::Object(MakeRef<NativeFolder>(store_, Open(store_)->IpmSubtree()));
    default:
      NoSuchMember(dispid);
  }
}

std::u16string NativeFolder::FolderPath() const {
  std::u16string path;
  const Nid top = store_->IpmSubtree();
  // Folder depth is bounded by the store; the bound only guards against a damaged parent chain.
  for (Nid f = nid_, steps = 0; f != top; f = store_->ParentFolder(f)) {
    if (++steps > 100000) Fail("the folder's parent chain does not end");
    path = u"\\" + store_->FolderName(f) + path;
  }
  return u"\\\\" + store_->DisplayName() + path;
}

Variant NativeFolder::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kGetFolderPath:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      Open(store_);
      return Variant::Bstr(FolderPath());
    case kGetSubfolders:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::Object(MakeRef<NativeFolderList>(Open(store_), nid_));
    case kGetItems:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::Object(MakeRef<NativeItemList>(Open(store_), nid_));
    default:
      NoSuchMember(dispid);
  }
}

Variant NativeFolderList::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kFindFolder: {
      Expect(dispid, kind, args, CallKind::PropertyGet, 1);
      const std::u16string& name = args[0].AsBstr();
      const auto folder = Open(store_)->FindChildFolder(parent_, name);
      if (!folder) Fail("no folder " + ToUtf8(name));
      return Variant::Object(MakeRef<NativeFolder>(store_, *folder));
    }
    case kAddFolder: {
      Expect(dispid, kind, args, CallKind::Method, 2);
      const std::u16string& name = args[0].AsBstr();
      ExpectForm(args[1], {VarType::Int, VarType::Bstr, VarType::Error});
      const std::u16string cls = ContainerClassFor(args[1]);
      if (name.empty()) Fail("a folder needs a name");
      if (Open(store_)->FindChildFolder(parent_, name)) Fail("a folder " + ToUtf8(name) + " exists already");
      try {
        return Variant::Object(MakeRef<NativeFolder>(store_, store_->CreateFolder(parent_, name, cls)));
      } catch (const std::exception& e) {
        Fail(std::string("the folder could not be created: ") + e.what());
      }
    }
    default:
      NoSuchMember(dispid);
  }
}

Variant NativeItemList::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  if (dispid != kAddItem) NoSuchMember(dispid);
  Expect(dispid, kind, args, CallKind::Method, 1);
  ExpectForm(args[0], {VarType::Error});  // the item kind, left out: a message
  return Variant::Object(MakeRef<NativeMessage>(Open(store_), folder_));
}

} // namespace velmora::automation::native
