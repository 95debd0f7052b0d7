#pragma once
// The walk below a folder that Search files and the command line share: depth first, each folder's
// entries in name order (the enumeration order of a directory here is arbitrary; the file systems
// of the platform this program came from list names in order), a folder walked before the next
// entry of its parent is looked at.
//
// A link to a folder is a folder to the user, so it is walked like one. No folder is entered twice,
// whatever the path that leads to it: folders are told apart by device and inode, so a link loop
// ends at its second step, and a folder reached through a link and by its own path (a link to a
// sibling) is walked once, under the path met first in name order. A link that points at nothing
// is neither a folder nor a file and is passed over silently.
//
// A folder that cannot be entered or examined (no permission, a path too long, an I/O error), or
// whose listing breaks off, is told to `unreadable` with the reason: files in it may be missing.
// Every other entry that is not a folder (a file, a link to a file) is offered to `wanted` by its
// name, and those it wants go to `found` by their path below the folder as the walk was given it.
#include <filesystem>
#include <functional>
#include <system_error>

namespace velmora::conversion {

using FolderProblem =
    std::function<void(const std::filesystem::path& folder, const std::error_code& why)>;

struct FolderWalk {
  std::function<bool(const std::filesystem::path& name)> wanted; // empty: every file
  std::function<bool(const std::filesystem::path& file)> found;  // false ends the walk
  FolderProblem unreadable;                                       // may be empty
  std::function<bool()> going; // read before every entry; false ends the walk. May be empty.
};

// Walks `top` and every folder below it. Returns false when `found` or `going` ended the walk.
bool WalkFolders(const std::filesystem::path& top, const FolderWalk& walk);

} // namespace velmora::conversion
