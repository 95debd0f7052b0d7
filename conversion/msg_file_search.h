#pragma once
// Finding message files below a folder: depth first, each folder's entries in name order, files
// whose extension is "msg" in any letter case. Links to folders are not followed (a loop would
// never end). A folder that cannot be read (no permission, a path too long, an I/O error), or whose
// listing breaks off, is told to `unreadable` with the reason: the files in it may be missing.
#include <filesystem>
#include <functional>
#include <system_error>

namespace velmora::conversion {

bool HasMsgExtension(const std::filesystem::path& path);

using FolderProblem = std::function<void(const std::filesystem::path& folder, const std::error_code& why)>;

// Calls `found` for every message file; stops early when it returns false.
void SearchMsgFiles(const std::filesystem::path& folder,
                    const std::function<bool(const std::filesystem::path&)>& found,
                    const FolderProblem& unreadable = {});

} // namespace velmora::conversion
