#include "conversion/msg_file_search.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace velmora::conversion {

namespace fs = std::filesystem;

bool HasMsgExtension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 4 || ext[0] != '.') return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(ext[1]) == 'm' && lower(ext[2]) == 's' && lower(ext[3]) == 'g';
}

namespace {
bool Walk(const fs::path& folder, const std::function<bool(const fs::path&)>& found,
          const FolderProblem& unreadable) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec && unreadable) unreadable(folder, ec);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    std::error_code e;
    const fs::file_status own = entry.symlink_status(e);
    if (e) {
      if (unreadable) unreadable(entry.path(), e);
      continue;
    }
    if (fs::is_directory(own)) {
      if (!Walk(entry.path(), found, unreadable)) return false;
    } else if (HasMsgExtension(entry.path()) && !fs::is_directory(entry.status(e))) {
      if (!found(entry.path())) return false;
    }
  }
  return true;
}
} // namespace

void SearchMsgFiles(const fs::path& folder, const std::function<bool(const fs::path&)>& found,
                    const FolderProblem& unreadable) {
  Walk(folder, found, unreadable);
}

} // namespace velmora::conversion
