// Feeds arbitrary bytes, as a file, to the store reader (every folder and message it can reach,
// with the B-trees loaded whole and read on demand)
// and to the whole-store checker. The only acceptable outcome for bad input is
// velmora::FormatError from the reader and findings from the checker.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/pst_fuzz_common.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/read/store_reader.h"

using namespace velmora;
using namespace velmora::pst;

namespace {

void Walk(const std::string& path, bool on_demand) {
  const auto s = StoreReader::Open(path, on_demand);
  volatile std::uint64_t sink = s->DisplayName().size();
  std::vector<Nid> work{s->RootFolder()};
  std::set<Nid> seen;
  while (!work.empty() && seen.size() < 256) {
    const Nid f = work.back();
    work.pop_back();
    if (!seen.insert(f).second) continue;
    try {
      sink = sink + s->Folder(f).name.size();
      for (Nid c : s->ChildFolders(f)) work.push_back(c);
      for (Nid m : s->Messages(f))
        if (s->file().HasNode(m)) sink = sink + fuzz::Touch(s->ReadMessage(m));
    } catch (const FormatError&) {
    }
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("pst_fuzz", 0);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Both ways of reading the B-trees: loaded whole at open, and page by page on demand.
  for (const bool on_demand : {false, true}) {
    try {
      Walk(path, on_demand);
    } catch (const FormatError&) {
    }
  }
  (void)check::CheckStore(path);
  close(fd);
  return 0;
}
