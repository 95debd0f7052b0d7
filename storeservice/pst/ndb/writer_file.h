#pragma once
// The store writer's file: every change the writer makes to the file system goes through here,
// one system call a call, so that the order of writes, syncs and renames is in one place and a
// test can watch each of them (to rebuild the file as a power loss would leave it) or make one fail.
//
// A new store is written under a temporary name beside its final one and takes the final name
// only once its first commit is on disk (Publish: rename, then an fsync of the folder), so a
// reader never finds a half-created store under that name. A store file dropped before it was
// published is removed.
//
// An existing store is opened in place instead (OpenExisting): it has its name already, and is
// locked for the writer alone while it is open (an flock and a POSIX record lock of the whole
// file, so that other programs that lock either way see it taken).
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
    kOpen,        // path: an existing store, opened for writing and locked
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
  // Opens the existing file at `path` for reading and writing and locks it. Throws
  // std::system_error: EACCES, EROFS, EPERM for a file that may not be written, EWOULDBLOCK when
  // another program holds a lock on it.
  struct Existing {};
  WriterFile(std::string path, Existing);
  ~WriterFile();  // closes; removes the file when it was never published
  WriterFile(const WriterFile&) = delete;
  WriterFile& operator=(const WriterFile&) = delete;

  // Each throws std::system_error with the path in its text.
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  void Sync();
  void Resize(std::uint64_t size);
  // Reads [offset, offset + n) as the file holds it now; throws std::system_error, and for a
  // range past the end of the file too (EIO).
  void ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t n) const;
  std::uint64_t Size() const;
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
