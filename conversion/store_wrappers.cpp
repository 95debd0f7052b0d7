/*
 * Turns typed C++ calls into late-bound calls on the store service and turns the variants that
 * come back into plain C++ values. A public method picks a dispid and packs its arguments; a typed
 * helper of the base class makes the call and checks the type of the answer. Most calls meet in
 * InvokeUpTo, which counts the attempts and keeps the failure text, while the date reads bypass it
 * and throw. Objects the service returns are wrapped in turn, so a null one passes down a chain of
 * calls as further empty results. The failure text belongs to the wrapper the call was made on and
 * lasts until its next recorded call.
 */
#include "conversion/store_wrappers.h"

#include <vector>

#include "storeservice/automation/progid_registry.h"

namespace velmora::conversion {

using automation::DispatchError;
using automation::VarType;
using K = CallKind;

// Being noexcept, this would end the program if an error raised by the release got out, hence the
// catch-all. The failure text is left alone, so LastFailure() can still be read after the object
// is gone.
void CStoreDispatchDriver::ReleaseDispatch() noexcept {
  try {
    object_.reset();
  } catch (...) {
  }
}

Variant CStoreDispatchDriver::InvokeOnce(DispId dispid, CallKind kind,
                                         std::initializer_list<Variant> args) const {
  // The list is built afresh for each attempt, so a second call starts from the same arguments as
  // the first.
  const std::vector<Variant> list(args);
  return object_->Invoke(dispid, kind, list);
}

std::optional<Variant> CStoreDispatchDriver::InvokeTwice(DispId dispid, CallKind kind,
                                                         std::initializer_list<Variant> args) const {
  return InvokeUpTo(2, dispid, kind, args);  // a failed call is made once more, then given up quietly
}

std::optional<Variant> CStoreDispatchDriver::InvokeRecorded(DispId dispid, CallKind kind,
                                                            std::initializer_list<Variant> args) const {
  return InvokeUpTo(1, dispid, kind, args);
}

// With attempts = 2, an ordinary error on the first call stores its text and loops; if the second
// call succeeds the text is cleared and its result returned, otherwise the second error's text is
// the one that stays. An error marked kSourceFailure leaves after the first call with its text
// kept.
std::optional<Variant> CStoreDispatchDriver::InvokeUpTo(int attempts, DispId dispid, CallKind kind,
                                                        std::initializer_list<Variant> args) const {
  // Cleared before the null test, so a wrapper without an object yields nothing and an empty
  // LastFailure(). An empty text therefore does not prove that a call was made; IsNull() tells the
  // two apart.
  lastFailure_.clear();
  if (!object_) return std::nullopt;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    try {
      Variant result = InvokeOnce(dispid, kind, args);
      lastFailure_.clear();  // a retry that succeeds leaves no failure behind
      return result;
    } catch (const DispatchError& e) {
      lastFailure_ = e.what();
      if (e.code() == automation::kSourceFailure) break;  // the same call would read the source again
    } catch (const std::exception& e) {
      lastFailure_ = e.what();
    }
  }
  return std::nullopt;
}

DispatchPtr CStoreDispatchDriver::ObjectCall(DispId dispid, CallKind kind,
                                             std::initializer_list<Variant> args) const {
  const auto r = InvokeTwice(dispid, kind, args);
  // An answer of another type counts as no object. The call itself succeeded then, so the result
  // is null while LastFailure() is empty.
  if (!r || r->type() != VarType::Dispatch) return nullptr;
  return r->AsObject();
}

std::u16string CStoreDispatchDriver::TextCall(DispId dispid, CallKind kind,
                                              std::initializer_list<Variant> args) const {
  const auto r = InvokeTwice(dispid, kind, args);
  if (!r || r->type() != VarType::Bstr) return {};
  return r->AsBstr();
}

// False covers an answer of false, a failed call, an answer that is not a Bool and a missing
// object. A caller that must tell the end of a walk from a read error has to look at LastFailure()
// as well.
bool CStoreDispatchDriver::BoolCall(DispId dispid, CallKind kind,
                                    std::initializer_list<Variant> args) const {
  const auto r = InvokeTwice(dispid, kind, args);
  return r && r->type() == VarType::Bool && r->AsBool();
}

// The outcome is dropped here; a caller learns of a failure from LastFailure() on the same
// wrapper, before its next call replaces the text.
void CStoreDispatchDriver::VoidCall(DispId dispid, CallKind kind,
                                    std::initializer_list<Variant> args) const {
  InvokeTwice(dispid, kind, args);
}

void CStoreDispatchDriver::VoidCallOnce(DispId dispid, CallKind kind,
                                        std::initializer_list<Variant> args) const {
  InvokeRecorded(dispid, kind, args);
}

double CStoreDispatchDriver::DateCall(DispId dispid) const {
  // InvokeOnce dereferences the object unchecked, so the null case has to be raised here. Errors
  // of the date reads travel as exceptions and do not touch LastFailure(), which keeps the text of
  // the operation before.
  if (!object_) throw DispatchError(automation::kEFail, "no message to read a date from");
  return InvokeOnce(dispid, K::PropertyGet, {}).AsDate();
}

// ---- session

bool CStoreSession::CreateDispatch(const char* progId) {
  DispatchPtr object = automation::ProgIdRegistry::Instance().Create(progId);
  // Attached even when creation gave null, so an object held before is let go either way. The
  // local pointer is passed as a copy because the next line still tests it.
  AttachDispatch(object);
  return static_cast<bool>(object);
}

bool CStoreSession::IsConnected() const {
  return BoolCall(dispid::kSessionIsConnected, K::PropertyGet, {});
}

void CStoreSession::Disconnect() const { VoidCall(dispid::kSessionDisconnect, K::Method, {}); }

// On failure the returned wrapper is null and its own LastFailure() is empty: the reason is kept
// on the session. The same holds for the other methods here that return a wrapper.
CStore CStoreSession::OpenNewStore(const std::u16string& path, const Variant& format,
                                   const Variant& displayName, const Variant& encryption,
                                   const Variant& reserved) const {
  return CStore(ObjectCall(dispid::kSessionOpenNewStore, K::Method,
                           {Variant::Bstr(path), format, displayName, encryption, reserved}));
}

CStore CStoreSession::OpenExistingStore(const std::u16string& path) const {
  return CStore(ObjectCall(dispid::kSessionOpenExistingStore, K::Method, {Variant::Bstr(path)}));
}

CStoreFolder CStoreSession::GetStandardFolder(std::int32_t kind) const {
  return CStoreFolder(
      ObjectCall(dispid::kSessionGetStandardFolder, K::Method, {Variant::I4(kind)}));
}

CStoreFolder CStoreSession::GetFolderByPath(const std::u16string& path) const {
  return CStoreFolder(
      ObjectCall(dispid::kSessionGetFolderByPath, K::Method, {Variant::Bstr(path)}));
}

std::u16string CStoreSession::GetClientText() const {
  return TextCall(dispid::kSessionGetClientText, K::PropertyGet, {});
}

CStoreConnectionInfo CStoreSession::GetConnectionInfo() const {
  return CStoreConnectionInfo(ObjectCall(dispid::kSessionGetConnectionInfo, K::PropertyGet, {}));
}

void CStoreSession::Connect(const Variant& a1, const Variant& a2, const Variant& a3,
                            const Variant& a4, const Variant& a5, const Variant& a6) const {
  VoidCall(dispid::kSessionConnect, K::Method, {a1, a2, a3, a4, a5, a6});
}

CStoreList CStoreSession::GetStoreList() const {
  return CStoreList(ObjectCall(dispid::kSessionGetStoreList, K::PropertyGet, {}));
}

CStoreMailbox CStoreSession::OpenMailbox(const std::u16string& path) const {
  return CStoreMailbox(ObjectCall(dispid::kSessionOpenMailbox, K::Method, {Variant::Bstr(path)}));
}

bool CStoreMailbox::ReadNext() const { return BoolCall(dispid::kMailboxReadNext, K::Method, {}); }

std::uint64_t CStoreMailbox::GetMessageIndex() const {
  const auto r = InvokeTwice(dispid::kMailboxMessageIndex, K::PropertyGet, {});
  // Places count from 1, which leaves 0 free for "cannot be told". The sign is tested before the
  // cast, since -1 would turn into 18446744073709551615.
  if (!r || r->type() != VarType::I4 || r->AsI4() < 0) return 0;
  return static_cast<std::uint64_t>(r->AsI4());
}

namespace {
// The lines of a text, without their line breaks; no empty ones.
std::vector<std::u16string> Lines(const std::u16string& text) {
  // For "a\n\nb\n" the breaks are found at 1, 2 and 4: "a" is kept, the empty piece at 2 is
  // skipped, "b" is kept, and start reaches 5, the size, which ends the loop. A last line without
  // a break ends at the size of the text.
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
}  // namespace

std::vector<CStoreMailbox::Doubt> CStoreMailbox::GetDoubts() const {
  std::vector<Doubt> doubts;
  // Lines returns copies, so the temporary text it reads may be gone by the time the loop body
  // runs.
  for (const std::u16string& line : Lines(TextCall(dispid::kMailboxDoubts, K::PropertyGet, {}))) {
    Doubt d;
    const std::size_t tab = line.find(u'\t');
    std::size_t i = 0;
    // Reads the decimal offset in front of the tab: "120\tx" gives 1, 12, then 120, and the rest
    // becomes the description "x". Without a tab, find gives npos and the test against line.size()
    // is what bounds the loop; the whole line is then the description. A line that starts with no
    // digit has offset 0.
    for (; i < tab && i < line.size() && line[i] >= u'0' && line[i] <= u'9'; ++i) d.offset = d.offset * 10 + (line[i] - u'0');
    d.what = tab == std::u16string::npos ? line : line.substr(tab + 1);
    doubts.push_back(std::move(d));
  }
  return doubts;
}

CStoreSource CStoreSession::OpenSourceStore(const std::u16string& path) const {
  return CStoreSource(ObjectCall(dispid::kSessionOpenSourceStore, K::Method, {Variant::Bstr(path)}));
}

bool CStoreSource::ReadNext() const { return BoolCall(dispid::kSourceReadNext, K::Method, {}); }

std::uint64_t CStoreSource::GetMessageIndex() const {
  const auto r = InvokeTwice(dispid::kSourceMessageIndex, K::PropertyGet, {});
  if (!r || r->type() != VarType::I4 || r->AsI4() < 0) return 0;
  return static_cast<std::uint64_t>(r->AsI4());
}

std::int32_t CStoreSource::GetFolderIndex() const {
  const auto r = InvokeTwice(dispid::kSourceFolderIndex, K::PropertyGet, {});
  // A failed call also gives -1, the value for the top of the store, so the number alone does not
  // separate the two cases; LastFailure() shows a failed call.
  return r && r->type() == VarType::I4 ? r->AsI4() : -1;
}

std::int32_t CStoreSource::GetFolderCount() const {
  const auto r = InvokeTwice(dispid::kSourceFolderCount, K::PropertyGet, {});
  return r && r->type() == VarType::I4 ? r->AsI4() : 0;
}

std::vector<CStoreSource::ChainFolder> CStoreSource::GetFolderChain(std::int32_t index) const {
  const auto r = InvokeTwice(dispid::kSourceFolderChain, K::PropertyGet, {Variant::I4(index)});
  std::vector<ChainFolder> chain;
  if (!r || r->type() != VarType::Bstr) return chain;
  // Two lines a folder: its name, then its class (either may be empty).
  const std::u16string& text = r->AsBstr();
  // Lines() cannot be used here: it drops empty lines, and an empty name or class must keep its
  // place or the later pairs would shift. "Inbox\nIPF.Note\nWork\n\n" gives four lines, the last
  // one empty, and so two folders, the second without a class.
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Testing i + 1 keeps both reads in range, also for an empty list, and leaves out a last line
  // that has no partner.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) chain.push_back({lines[i], lines[i + 1]});
  return chain;
}

// ---- connection info, store list, store

std::u16string CStoreConnectionInfo::GetConnectionName() const {
  return TextCall(dispid::kConnectionInfoGetConnectionName, K::PropertyGet, {});
}

CStore CStoreList::AddStoreFile(const std::u16string& path, const Variant& format,
                                const Variant& displayName) const {
  return CStore(ObjectCall(dispid::kStoreListAddStoreFile, K::Method,
                           {Variant::Bstr(path), format, displayName}));
}

void CStore::PrepareStore() const { VoidCall(dispid::kStorePrepareStore, K::Method, {}); }

CStoreFolder CStore::GetRootFolder() const {
  return CStoreFolder(ObjectCall(dispid::kStoreGetRootFolder, K::PropertyGet, {}));
}

// ---- folders and items

std::u16string CStoreFolder::GetFolderPath() const {
  return TextCall(dispid::kFolderGetFolderPath, K::PropertyGet, {});
}

CStoreFolderList CStoreFolder::GetSubfolders() const {
  return CStoreFolderList(ObjectCall(dispid::kFolderGetSubfolders, K::PropertyGet, {}));
}

CStoreItemList CStoreFolder::GetItems() const {
  return CStoreItemList(ObjectCall(dispid::kFolderGetItems, K::PropertyGet, {}));
}

// Dispid 0 is an object's default member in COM automation, here read as a property with the name
// as its index. Null means that no folder came back, whether it is absent or the call failed.
CStoreFolder CStoreFolderList::FindFolder(const Variant& name) const {
  return CStoreFolder(ObjectCall(dispid::kFolderListFindFolder, K::PropertyGet, {name}));
}

CStoreFolder CStoreFolderList::AddFolder(const std::u16string& name, const Variant& type) const {
  return CStoreFolder(
      ObjectCall(dispid::kFolderListAddFolder, K::Method, {Variant::Bstr(name), type}));
}

CStoreMessage CStoreItemList::AddItem(const Variant& type) const {
  return CStoreMessage(ObjectCall(dispid::kItemListAddItem, K::Method, {type}));
}

// The three imports share one dispid and differ in the format code and in the source object passed
// as a third argument. Read LastFailure() right after an import, since the next call on this
// message, even GetImportNotes(), clears it.
void CStoreMessage::ImportFile(const std::u16string& path, const Variant& format) const {
  VoidCallOnce(dispid::kMessageImportFile, K::Method, {Variant::Bstr(path), format});
}

// The service is handed the mailbox object itself, not a message number, so the import has to come
// before the mailbox's next ReadNext().
void CStoreMessage::ImportMailboxMessage(const std::u16string& path, const CStoreMailbox& mailbox) const {
  VoidCallOnce(dispid::kMessageImportFile, K::Method,
               {Variant::Bstr(path), Variant::Int(kInternetMessageFormat), Variant::Object(mailbox.GetDispatch())});
}

void CStoreMessage::ImportSourceStoreMessage(const std::u16string& path, const CStoreSource& source) const {
  VoidCallOnce(dispid::kMessageImportFile, K::Method,
               {Variant::Bstr(path), Variant::Int(kStoreMessageFormat), Variant::Object(source.GetDispatch())});
}

double CStoreMessage::GetMessageDate() const { return DateCall(dispid::kMessageGetMessageDate); }
double CStoreMessage::GetSecondDate() const { return DateCall(dispid::kMessageGetSecondDate); }

void CStoreMessage::SetMessageFlag(bool value) const {
  VoidCall(dispid::kMessageSetMessageFlag, K::PropertyPut, {Variant::Bool(value)});
}

// Unlike the imports, a save that fails is tried a second time, unless the failure is the
// source's. SaveMessage starts by clearing the text a failed PrepareSave left, so what
// LastFailure() says afterwards is about the save.
void CStoreMessage::SaveMessage() const { VoidCall(dispid::kMessageSaveMessage, K::Method, {}); }

void CStoreMessage::PrepareSave() const { VoidCallOnce(dispid::kMessagePrepareSave, K::Method, {}); }

bool CStoreSession::SetStoreSeries(std::uint64_t maxBytes, const std::u16string& unfinishedPattern,
                                   const std::u16string& finishedPattern) const {
  std::u16string bytes;
  // The limit travels as decimal text because the integers exchanged elsewhere here are 32-bit:
  // 53687091200 would not fit one. std::to_string gives plain ASCII digits, so widening them one
  // by one is enough.
  for (char c : std::to_string(maxBytes)) bytes.push_back(static_cast<char16_t>(c));
  // Success means that the call went through; the value it returns is not looked at.
  return InvokeRecorded(dispid::kSessionSetStoreSeries, K::Method,
                        {Variant::Bstr(bytes), Variant::Bstr(unfinishedPattern), Variant::Bstr(finishedPattern)})
      .has_value();
}

std::int32_t CStoreSession::GetStoreCount() const {
  const auto r = InvokeTwice(dispid::kSessionStoreCount, K::PropertyGet, {});
  // Anything but a count of at least 1 is read as a single store, so callers can rely on a result
  // of 1 or more.
  if (!r || r->type() != VarType::I4 || r->AsI4() < 1) return 1;
  return r->AsI4();
}

std::optional<std::array<std::uint8_t, 16>> CStoreMessage::GetDuplicateKey() const {
  const std::u16string hex = TextCall(dispid::kMessageDuplicateKey, K::PropertyGet, {});
  // Sixteen bytes at two digits each. A failed call gives an empty text and ends here too, as a
  // message without a key.
  if (hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> key{};
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    // Capital letters are refused as well, and one bad digit discards the whole key, so a partly
    // read key cannot match another message's.
    return -1;
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "0a" gives 0 << 4 | 10 = 10, and "ff" gives 240 | 15 =
    // 255.
    key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::int32_t CStoreMessage::GetSavedStoreNumber() const {
  const auto r = InvokeTwice(dispid::kMessageSavedStoreNumber, K::PropertyGet, {});
  // Store numbers start at 1, so the fallback names the first store, which is also right for a run
  // that is not split.
  if (!r || r->type() != VarType::I4 || r->AsI4() < 1) return 1;
  return r->AsI4();
}

// False also stands for a failed call or an answer of another type, so only true is a definite
// statement.
bool CStoreMessage::GetSavedAlone() const {
  const auto r = InvokeTwice(dispid::kMessageSavedAlone, K::PropertyGet, {});
  return r && r->type() == VarType::Bool && r->AsBool();
}

std::vector<std::u16string> CStoreMessage::GetImportNotes() const {
  return Lines(TextCall(dispid::kMessageImportNotes, K::PropertyGet, {}));
}

} // namespace velmora::conversion
