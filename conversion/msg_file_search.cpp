#include "conversion/msg_file_search.h"

#include <string>

#include "storeservice/mime/input_kind.h"

namespace velmora::conversion {

namespace fs = std::filesystem;

bool HasMsgExtension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(name[dot + 1]) == 'm' && lower(name[dot + 2]) == 's' && lower(name[dot + 3]) == 'g';
}

namespace {

std::string LowerExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

} // namespace

bool HasStoreExtension(const fs::path& path) { return LowerExtension(path.filename()) == ".pst"; }

bool IsMailFile(const fs::path& path) {
  if (HasMsgExtension(path)) return true;
  const std::string ext = LowerExtension(path.filename());
  if (ext == ".eml" || ext == ".mbox" || ext == ".mbx" || ext == ".pst") return true;
  if (ext == ".msf") return false;  // Thunderbird's index of the folder beside it
  // Any other extension names some other kind of file, unless a Thunderbird index says the file
  // is its folder ("lists.debian" beside "lists.debian.msf").
  std::error_code ec;
  if (!ext.empty() && !fs::exists(fs::path(path.native() + ".msf"), ec)) return false;
  return mime::DetectInternetMail(path.native()) == mime::InternetMailKind::kMbox;
}

void SearchMailFiles(const fs::path& folder, const std::function<bool(const fs::path&)>& found,
                     const FolderProblem& unreadable) {
  FolderWalk walk;
  walk.found = [&found](const fs::path& file) { return !IsMailFile(file) || found(file); };
  walk.unreadable = unreadable;
  WalkFolders(folder, walk);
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
