#pragma once
// The store writer's file: every change the writer makes to the file system goes through here,
// one system call a call, so that the order of writes, syncs and renames is in one place and a
// test can watch each of them (to rebuild the file as a power loss would leave it) or make one fail.
//
// A new store is written under a temporary name beside its final one and takes the final name
// only once its first commit is on disk (Publish: rename, then an fsync of the folder), so a
// reader never finds a half-created store under that name. A store file dropped before it was
// published is removed.
#include <cstdint>
#include <span>
#include <string>

namespace velmora::pst::ndb {

// One call on the file system, as a watcher sees it just before it is made.
struct FileCall {
  enum class Kind {
    kCreate,      // path: the temporary file, created empty
    kWrite,       // path, offset, data
    kSync,        // path: fsync of the file
    kResize,      // path, offset: the new size (ftruncate)
    kRename,      // path -> to
    kSyncFolder,  // path: the folder, fsynced
    kRemove,      // path: a file that was never published, unlinked
  };
  Kind kind = Kind::kCreate;
  std::string path;
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> data;
  std::string to;
};

// Test seam: sees every call of every WriterFile in the process before it is made. Returning an
// errno fails the call with it (nothing is done); 0 lets it go on.
class FileCallWatcher {
 public:
  virtual ~FileCallWatcher() = default;
  virtual int Before(const FileCall& call) = 0;
};
// Installs `watcher` (nullptr: none). For tests; not for use while stores are being written.
void SetFileCallWatcher(FileCallWatcher* watcher);

class WriterFile {
 public:
  // Creates an empty file under a temporary name in the folder of `final_path` ("<name>.creating-
  // <random>"). Throws std::system_error.
  explicit WriterFile(std::string final_path);
  ~WriterFile();  // closes; removes the file when it was never published
  WriterFile(const WriterFile&) = delete;
  WriterFile& operator=(const WriterFile&) = delete;

  // Each throws std::system_error with the path in its text.
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void Sync();
  void Resize(std::uint64_t size);
  // Gives the file its final name (replacing a file of that name) and syncs the folder, so that a
  // power loss after this keeps the name. Once only.
  void Publish();

  bool published() const { return published_; }
  // The name the file has now: the temporary one until Publish().
  const std::string& path() const { return published_ ? final_path_ : temp_path_; }
  // Whether the open file still has a name anywhere: false once it was deleted (unlinked) by
  // someone else, when nothing written to it is kept. Throws std::system_error when it cannot tell.
  bool Linked() const;

 private:
  int Call(const FileCall& call) const;

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  bool published_ = false;
};

} // namespace velmora::pst::ndb
