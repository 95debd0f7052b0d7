#pragma once
// What the tests of whole runs over the native store service share: a small file system to fill,
// and the subjects a store holds as read back.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "storeservice/pst/read/store_reader.h"

namespace velmora::testing {

// A small file system of its own at `where`, in a mount namespace of this process only; false
// when this process may not mount (not root, no user namespaces): the caller skips.
inline bool MountSmallFileSystem(const std::filesystem::path& where, const std::string& options) {
  static const bool privateNamespace =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!privateNamespace) return false;
  std::filesystem::create_directories(where);
  return ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// The subjects of every message below the store's top of personal folders.
inline std::multiset<std::u16string> StoreSubjects(const std::string& path) {
  std::multiset<std::u16string> out;
  const auto reader = pst::StoreReader::Open(path);
  std::vector<pst::Nid> folders{reader->IpmSubtree()};
  while (!folders.empty()) {
    const pst::Nid f = folders.back();
    folders.pop_back();
    for (pst::Nid c : reader->ChildFolders(f)) folders.push_back(c);
    for (pst::Nid m : reader->Messages(f)) out.insert(reader->ReadMessage(m).props.Text(0x0037).value_or(u""));
  }
  return out;
}

}  // namespace velmora::testing
