// Internet mail under hostile input, through the calls a conversion makes: the bytes as a .eml file
// (ImportFile), then the same bytes as an mbox (OpenMailbox, ReadNext, ImportFile of the message in
// hand), every message saved into a new store. The mbox reader, the MIME mapping (GMime, the HTML
// text, dates, charsets) and the store writer all see the input. The finished store must pass the
// strict checker and hold exactly the messages whose saves said they succeeded.
#include <cstddef>
#include <cstdint>

#include "fuzz/store_fuzz_common.h"
#include "storeservice/automation/native_service.h"

using namespace velmora;
using namespace velmora::fuzz;

namespace {

constexpr const char* kTarget = "mail";
constexpr std::int32_t kMessageFile = 3;
// An mbox of many tiny messages must not take minutes.
constexpr std::size_t kMaxMessages = 2000;

bool Save(conversion::CStoreMessage& item) {
  if (item.LastFailure().empty()) (void)item.GetImportNotes();
  return SaveImported(item);
}

std::size_t ConvertEml(const fs::path& eml, const fs::path& storePath) {
  NewStore s;
  OpenStore(s, storePath, kTarget);
  std::size_t saved = 0;
  {
    conversion::CStoreMessage item = s.inbox.AddItem(automation::Variant::Omitted());
    item.ImportFile(Wide(eml.string()), automation::Variant::Int(kMessageFile));
    saved += Save(item) ? 1 : 0;
  }
  CloseStore(s);
  return saved;
}

std::size_t ConvertMbox(const fs::path& mbox, const fs::path& storePath) {
  NewStore s;
  OpenStore(s, storePath, kTarget);
  std::size_t saved = 0;
  conversion::CStoreMailbox mailbox = s.session.OpenMailbox(Wide(mbox.string()));
  for (std::size_t n = 0; !mailbox.IsNull() && n < kMaxMessages && mailbox.ReadNext(); ++n) {
    (void)mailbox.GetMessageIndex();
    (void)mailbox.GetDoubts();
    conversion::CStoreMessage item = s.inbox.AddItem(automation::Variant::Omitted());
    item.ImportMailboxMessage(Wide(mbox.string()), mailbox);
    saved += Save(item) ? 1 : 0;
  }
  mailbox.ReleaseDispatch();
  CloseStore(s);
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  automation::RegisterNativeStoreService();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path storePath = Scratch() / "Resultant.pst";
  const fs::path eml = WriteInput("input.eml", data, size);
  if (eml.empty()) return 0;
  JudgeStore(storePath, ConvertEml(eml, storePath), kTarget);
  const fs::path mbox = WriteInput("input.mbox", data, size);
  if (mbox.empty()) return 0;
  JudgeStore(storePath, ConvertMbox(mbox, storePath), kTarget);
  return 0;
}
