#pragma once
// Finding message files below a folder: the shared folder walk (folder_walk.h) offering the files
// whose extension is "msg" in any letter case, the same files Search files lists in the window.
#include <filesystem>
#include <functional>
#include <system_error>

#include "conversion/folder_walk.h"

namespace velmora::conversion {

// Whether the text after the last full stop of the name is "msg", letter case ignored (".msg" is
// one too, as the window's search counts it).
bool HasMsgExtension(const std::filesystem::path& path);

// Calls `found` for every message file; stops early when it returns false.
void SearchMsgFiles(const std::filesystem::path& folder,
                    const std::function<bool(const std::filesystem::path&)>& found,
                    const FolderProblem& unreadable = {});

} // namespace velmora::conversion
