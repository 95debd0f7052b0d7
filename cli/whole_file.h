#pragma once
// A file that is there whole or not at all (msg2pst convert --report): written under a name of its
// own in the same folder, synced, then renamed over the file's name, and the folder synced. A run
// killed before that leaves no file of that name; one killed after leaves the whole file.
//
// The bytes are first written to an unnamed file of the folder (O_TMPFILE), given a temporary name
// only once they are on disk, so a kill leaves nothing behind; where the file system has no unnamed
// files, a temporary "<name>.partial-XXXXXX" is made from the start instead.
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cli {

class WholeFile {
 public:
  // Makes the file to write beside `path` and removes a file already at `path`, so that an old
  // one is never taken for this run's. nullopt, with the reason in `error`, when either fails.
  static std::optional<WholeFile> Begin(const std::string& path, std::string& error);

  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&& other) noexcept;
  WholeFile(const WholeFile&) = delete;
  ~WholeFile();  // a file never committed is removed

  // Writes `bytes`, syncs them, puts the file at its path and syncs the folder. False, with the
  // reason in `error`, when any step fails: before the rename nothing is then at the path; after
  // it (the folder could not be synced) the whole file is, but its name may not survive a crash.
  bool Commit(std::string_view bytes, std::string& error);

 private:
  WholeFile(std::string path, int fd, std::string temporary) : path_(std::move(path)), fd_(fd), temporary_(std::move(temporary)) {}
  void Discard();

  std::string path_;
  int fd_ = -1;
  std::string temporary_;  // the temporary name; empty while the file has none (O_TMPFILE)
};

}  // namespace velmora::cli
