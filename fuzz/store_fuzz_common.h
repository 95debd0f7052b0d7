#pragma once
// Shared by the fuzz targets of the write path: a scratch folder per process, a new store made the
// way a conversion makes it, and the verdict on the finished store (the strict checker, and how
// many messages its Inbox holds against how many saves said they succeeded).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "conversion/store_wrappers.h"
#include "storeservice/pst/check/ndb_checker.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::fuzz {

namespace fs = std::filesystem;

inline constexpr std::int32_t kUnicodeStore = 1;
inline constexpr std::int32_t kInbox = 6;

// One scratch folder per fuzzing process, on a memory file system when there is one.
inline const fs::path& Scratch() {
  static const fs::path dir = [] {
    const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    std::string tmpl = std::string(base) + "/velmora-fuzz-store-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] { std::error_code ec; fs::remove_all(Scratch(), ec); });
    return fs::path(tmpl);
  }();
  return dir;
}

// Empties the scratch folder and writes `data` into `name` there; empty when it could not.
inline fs::path WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Scratch(), ec)) fs::remove_all(entry.path(), ec);
  const fs::path path = Scratch() / name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return {};
  return path;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A finding prints what went wrong and aborts, so libFuzzer keeps the input. VELMORA_FUZZ_KEEP_STORE
// names a path to copy the offending store to, for a closer look with `msg2pst check`.
[[noreturn]] inline void Finding(const char* target, const std::string& what, const fs::path& store) {
  std::fprintf(stderr, "== %s finding: %s\n", target, what.c_str());
  if (const char* keep = std::getenv("VELMORA_FUZZ_KEEP_STORE")) {
    std::error_code ec;
    fs::copy_file(store, keep, fs::copy_options::overwrite_existing, ec);
  }
  std::abort();
}

// A new store with its Inbox's item list, as a conversion opens them.
struct NewStore {
  conversion::CStoreSession session;
  conversion::CStore store;
  conversion::CStoreItemList inbox;
};

inline void OpenStore(NewStore& s, const fs::path& storePath, const char* target) {
  const automation::Variant omitted = automation::Variant::Omitted();
  if (!s.session.CreateDispatch()) Finding(target, "the store service did not start", storePath);
  s.store = s.session.OpenNewStore(Wide(storePath.string()), automation::Variant::I4(kUnicodeStore),
                                   automation::Variant::Bstr(u"Resultant"), omitted, omitted);
  if (s.store.IsNull()) Finding(target, "a new store could not be created: " + s.store.LastFailure(), storePath);
  s.store.PrepareStore();
  s.inbox = s.session.GetStandardFolder(kInbox).GetItems();
}

inline void CloseStore(NewStore& s) {
  s.inbox.ReleaseDispatch();
  s.store.ReleaseDispatch();
  s.session.Disconnect();
}

// Saves an item whose import succeeded, as a conversion does; whether the save said it succeeded.
inline bool SaveImported(conversion::CStoreMessage& item) {
  if (item.IsNull() || !item.LastFailure().empty()) return false;
  item.SetMessageFlag(true);
  item.SaveMessage();
  return item.LastFailure().empty();
}

// The finished store must pass the checker and hold exactly `saved` messages in its Inbox.
inline void JudgeStore(const fs::path& storePath, std::size_t saved, const char* target) {
  const pst::ndb::Findings findings = pst::check::CheckStore(storePath.string());
  if (pst::check::HasErrors(findings)) {
    std::string text = "the store with " + std::to_string(saved) + " message(s) saved fails the checker:";
    int shown = 0;
    for (const auto& x : findings) {
      if (x.severity != pst::ndb::Severity::kError) continue;
      if (++shown > 20) {
        text += "\n  ...";
        break;
      }
      text += "\n  " + pst::check::FormatFinding(x);
    }
    Finding(target, text, storePath);
  }
  std::size_t held = 0;
  try {
    const auto reader = pst::StoreReader::Open(storePath.string());
    for (pst::Nid folder : reader->ChildFolders(reader->IpmSubtree()))
      if (reader->Folder(folder).name == u"Inbox") held += reader->Messages(folder).size();
  } catch (const std::exception& e) {
    Finding(target, std::string("the finished store cannot be read: ") + e.what(), storePath);
  }
  if (held != saved)
    Finding(target,
            std::to_string(saved) + " save(s) said they succeeded but the Inbox holds " + std::to_string(held) +
                " message(s)",
            storePath);
}

}  // namespace velmora::fuzz
