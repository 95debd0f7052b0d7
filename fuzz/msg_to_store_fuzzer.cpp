// The write path under hostile input: arbitrary bytes as a .msg file, imported into a new store the
// way a conversion does it (the wrappers over the native store service: a new store, the Inbox, an
// item, ImportFile, the sent-or-received flag, SaveMessage, Disconnect). Whatever the input, the
// finished store must pass the strict checker, and it must hold the message exactly when the save
// said it succeeded. A file the reader refuses is no finding: it fails its import and the store
// stays empty and valid.
#include <cstddef>
#include <cstdint>

#include "fuzz/store_fuzz_common.h"
#include "storeservice/automation/native_service.h"

using namespace velmora;
using namespace velmora::fuzz;

namespace {

constexpr const char* kTarget = "msg_to_store";
constexpr std::int32_t kMessageFile = 3;

// Imports `msgPath` into a new store at `storePath`; whether the save said it succeeded.
bool Convert(const fs::path& msgPath, const fs::path& storePath) {
  NewStore s;
  OpenStore(s, storePath, kTarget);
  bool saved = false;
  {
    conversion::CStoreMessage item = s.inbox.AddItem(automation::Variant::Omitted());
    if (item.IsNull()) Finding(kTarget, "no item in the Inbox: " + s.inbox.LastFailure(), storePath);
    item.ImportFile(Wide(msgPath.string()), automation::Variant::Int(kMessageFile));
    saved = SaveImported(item);
  }  // an item that failed is released unsaved, as the conversion does
  CloseStore(s);
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  automation::RegisterNativeStoreService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input gets a new store: nothing of the last run stays in the folder.
  const fs::path msgPath = WriteInput("input.msg", data, size);
  if (msgPath.empty()) return 0;
  const fs::path storePath = Scratch() / "Resultant.pst";
  const bool saved = Convert(msgPath, storePath);
  JudgeStore(storePath, saved ? 1 : 0, kTarget);
  return 0;
}
