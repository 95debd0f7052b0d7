// The write path under hostile input: arbitrary bytes as a .msg file, imported into a new store the
// way a conversion does it (the wrappers over the native store service: a new store, the Inbox, an
// item, ImportFile, the sent-or-received flag, SaveMessage, Disconnect), once built as it is saved
// and once built ahead of its save. Whatever the input, the finished store must pass the strict
// checker, and it must hold a message exactly for each save that said it succeeded. A file the reader refuses is no finding: it fails its import and the store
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

// Imports `msgPath` twice into a new store at `storePath`: the first item built as it is saved,
// the second built ahead (PrepareSave, as the conversion's pool does; the first save has given
// its named properties their ids, so it is built ahead unless it holds embedded messages). How
// many saves said they succeeded.
std::size_t Convert(const fs::path& msgPath, const fs::path& storePath) {
  NewStore s;
  OpenStore(s, storePath, kTarget);
  std::size_t saved = 0;
  for (const bool ahead : {false, true}) {
    conversion::CStoreMessage item = s.inbox.AddItem(automation::Variant::Omitted());
    if (item.IsNull()) Finding(kTarget, "no item in the Inbox: " + s.inbox.LastFailure(), storePath);
    item.ImportFile(Wide(msgPath.string()), automation::Variant::Int(kMessageFile));
    if (ahead && !item.IsNull() && item.LastFailure().empty()) {
      item.SetMessageFlag(true);
      item.PrepareSave();
    }
    saved += SaveImported(item) ? 1 : 0;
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
  const std::size_t saved = Convert(msgPath, storePath);
  JudgeStore(storePath, saved, kTarget);
  return 0;
}
