#pragma once
// Finding message files below a folder with the shared folder walk (folder_walk.h):
// - SearchMsgFiles: the files whose extension is "msg" in any letter case, the files Search files
//   lists in the window (which converts .msg files).
// - SearchMailFiles: what msg2pst convert takes from a folder: .msg, .eml, .pst stores, and mbox files (.mbox,
//   .mbx, and files without an extension or beside a Thunderbird index X.msf whose first line is an
//   mbox From_ line, or that are empty beside their .msf). The name decides wherever it can, so a
//   large tree costs a read of the first line only of the files that may be an mbox by content;
//   the .msf index itself is never a source.
#include <filesystem>
#include <functional>
#include <system_error>

#include "conversion/folder_walk.h"

namespace velmora::conversion {

// Whether the text after the last full stop of the name is "msg", letter case ignored (".msg" is
// one too, as the window's search counts it).
bool HasMsgExtension(const std::filesystem::path& path);

// Whether the name ends in ".pst", letter case ignored: an Outlook store taken as a source.
bool HasStoreExtension(const std::filesystem::path& path);

// Whether SearchMailFiles takes the file at `path`.
bool IsMailFile(const std::filesystem::path& path);

// Calls `found` for every message file; stops early when it returns false.
void SearchMsgFiles(const std::filesystem::path& folder,
                    const std::function<bool(const std::filesystem::path&)>& found,
                    const FolderProblem& unreadable = {});

// Calls `found` for every file of internet mail or .msg below the folder; stops early when it
// returns false.
void SearchMailFiles(const std::filesystem::path& folder,
                     const std::function<bool(const std::filesystem::path&)>& found,
                     const FolderProblem& unreadable = {});

} // namespace velmora::conversion
