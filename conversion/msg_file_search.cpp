#include "conversion/msg_file_search.h"

#include <string>

namespace velmora::conversion {

namespace fs = std::filesystem;

bool HasMsgExtension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 's' && lower(name[dot + 3]) == 'g';
}

void SearchMsgFiles(const fs::path& folder, const std::function<bool(const fs::path&)>& found,
                    const FolderProblem& unreadable) {
  FolderWalk walk;
  walk.wanted = [](const fs::path& name) { return HasMsgExtension(name); };
  walk.found = found;
  walk.unreadable = unreadable;
  WalkFolders(folder, walk);
}

} // namespace velmora::conversion
