// The write path under hostile input: arbitrary bytes as a .msg file, imported into a new store the
// way a conversion does it (the wrappers over the native store service: a new store, the Inbox, an
// item, ImportFile, the sent-or-received flag, SaveMessage, Disconnect). Whatever the input, the
// finished store must pass the strict checker, and it must hold the message exactly when the save
// said it succeeded. A file the reader refuses is no finding: it fails its import and the store
// stays empty and valid.
//
// A finding prints what went wrong and aborts, so libFuzzer keeps the input. VELMORA_FUZZ_KEEP_STORE
// names a path to copy the offending store to, for a closer look with `msg2pst check`.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "conversion/store_wrappers.h"
#include "storeservice/automation/native_service.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/check/ndb_checker.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/read/store_reader.h"

namespace fs = std::filesystem;
using namespace velmora;
using conversion::CStore;
using conversion::CStoreFolder;
using conversion::CStoreItemList;
using conversion::CStoreMessage;
using conversion::CStoreSession;
using automation::Variant;

namespace {

constexpr std::int32_t kUnicodeStore = 1;
constexpr std::int32_t kInbox = 6;
constexpr std::int32_t kMessageFile = 3;

// One scratch folder per fuzzing process, on a memory file system when there is one.
const fs::path& Scratch() {
  static const fs::path dir = [] {
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    std::string tmpl = std::string(base) + "/velmora-fuzz-store-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::error_code ec; fs::remove_all(Scratch(), ec); });
    return fs::path(tmpl);
  }();
  return dir;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

[[noreturn]] void Finding(const std::string& what, const fs::path& store) {
  std::fprintf(stderr, "== msg_to_store finding: %s\n", what.c_str());
  if (const char* keep = std::getenv("VELMORA_FUZZ_KEEP_STORE")) {
    std::error_code ec;
    fs::copy_file(store, keep, fs::copy_options::overwrite_existing, ec);
  }
  std::abort();
}

// Imports `msgPath` into a new store at `storePath`; whether the save said it succeeded.
bool Convert(const fs::path& msgPath, const fs::path& storePath) {
  const Variant omitted = Variant::Omitted();
  CStoreSession session;
  if (!session.CreateDispatch()) Finding("the store service did not start", storePath);
  CStore store = session.OpenNewStore(Wide(storePath.string()), Variant::I4(kUnicodeStore),
                                      Variant::Bstr(u"Resultant"), omitted, omitted);
  if (store.IsNull()) Finding("a new store could not be created: " + store.LastFailure(), storePath);
  store.PrepareStore();
  CStoreItemList items = session.GetStandardFolder(kInbox).GetItems();
  bool saved = false;
  {
    CStoreMessage item = items.AddItem(omitted);
    if (item.IsNull()) Finding("no item in the Inbox: " + items.LastFailure(), storePath);
    item.ImportFile(Wide(msgPath.string()), Variant::Int(kMessageFile));
    if (item.LastFailure().empty()) {
      item.SetMessageFlag(true);
      item.SaveMessage();
      saved = item.LastFailure().empty();
    }
  }  // an item that failed is released unsaved, as the conversion does
  items.ReleaseDispatch();
  store.ReleaseDispatch();
  session.Disconnect();
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  automation::RegisterNativeStoreService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path msgPath = Scratch() / "input.msg";
  const fs::path storePath = Scratch() / "Resultant.pst";
  // Each input gets a new store: nothing of the last run (the store, anything written beside it)
  // stays in the folder.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Scratch(), ec)) fs::remove_all(entry.path(), ec);
  if (std::FILE* f = std::fopen(msgPath.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
  } else {
    return 0;
  }

  const bool saved = Convert(msgPath, storePath);

  const pst::ndb::Findings findings = pst::check::CheckStore(storePath.string());
  if (pst::check::HasErrors(findings)) {
    std::string text = saved ? "the store with the message fails the checker:"
                             : "the store without the message fails the checker:";
    int shown = 0;
    for (const auto& x : findings) {
      if (x.severity != pst::ndb::Severity::kError) continue;
      if (++shown > 20) {
        text += "\n  ...";
        break;
      }
      text += "\n  " + pst::check::FormatFinding(x);
    }
    Finding(text, storePath);
  }
  std::size_t held = 0;
  try {
    const auto reader = pst::StoreReader::Open(storePath.string());
    for (pst::Nid folder : reader->ChildFolders(reader->IpmSubtree()))
      if (reader->Folder(folder).name == u"Inbox") held += reader->Messages(folder).size();
  } catch (const std::exception& e) {
    Finding(std::string("the finished store cannot be read: ") + e.what(), storePath);
  }
  if (held != (saved ? 1u : 0u))
    Finding("the save said " + std::string(saved ? "saved" : "not saved") + " but the Inbox holds " +
                std::to_string(held) + " message(s)",
            storePath);
  return 0;
}
