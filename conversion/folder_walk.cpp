#include "conversion/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <vector>

namespace velmora::conversion {

namespace fs = std::filesystem;

namespace {

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct FolderIdHash {
  std::size_t operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode)) ^
           (std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.device)) << 1);
  }
};

std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

// Errors that say a link's target does not exist (or is itself an endless chain of links).
bool PointsAtNothing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::too_many_symbolic_link_levels;
}

class Walker {
 public:
  explicit Walker(const FolderWalk& walk) : walk_(walk) {}

  bool Start(const fs::path& top) {
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0) {
      Problem(top, LastError());
      return true;
    }
    if (!S_ISDIR(st.st_mode)) {
      Problem(top, std::make_error_code(std::errc::not_a_directory));
      return true;
    }
    entered_.insert(FolderId{st.st_dev, st.st_ino});
    return Walk(top);
  }

 private:
  struct Entry {
    fs::path name;
    fs::file_type type;         // the entry's own type: a link is a link here
    std::error_code typeError;  // its type could not be read: neither walked nor offered
  };

  bool Walk(const fs::path& folder) {
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      // Taken from the listing where the file system gives it, so a plain file costs no look-up.
      const fs::file_type type = it->symlink_status(typeError).type();
      entries.push_back({it->path().filename(), type, typeError});
    }
    if (ec) Problem(folder, ec); // cannot enter it, or its listing broke off
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });

    for (const Entry& entry : entries) {
      if (walk_.going && !walk_.going()) return false;
      const fs::path path = folder / entry.name;
      if (entry.typeError) {
        Problem(path, entry.typeError);
        continue;
      }
      bool isFolder = false;
      FolderId id{};
      if (entry.type == fs::file_type::directory || entry.type == fs::file_type::symlink) {
        struct stat st {}; // through the link, if it is one
        if (::stat(path.c_str(), &st) != 0) {
          const std::error_code why = LastError();
          if (entry.type == fs::file_type::symlink && PointsAtNothing(why)) continue;
          Problem(path, why);
          continue;
        }
        isFolder = S_ISDIR(st.st_mode);
        id = FolderId{st.st_dev, st.st_ino};
      }
      if (isFolder) {
        if (!entered_.insert(id).second) continue; // walked before, by another path
        if (!Walk(path)) return false;
      } else if (!walk_.wanted || walk_.wanted(entry.name)) {
        if (!walk_.found(path)) return false;
      }
    }
    return true;
  }

  void Problem(const fs::path& path, const std::error_code& why) {
    if (walk_.unreadable) walk_.unreadable(path, why);
  }

  const FolderWalk& walk_;
  std::unordered_set<FolderId, FolderIdHash> entered_;
};

} // namespace

bool WalkFolders(const fs::path& top, const FolderWalk& walk) { return Walker(walk).Start(top); }

} // namespace velmora::conversion
