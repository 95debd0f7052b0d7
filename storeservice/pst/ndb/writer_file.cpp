#include "storeservice/pst/ndb/writer_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace velmora::pst::ndb {
namespace {

std::atomic<FileCallWatcher*> g_watcher{nullptr};

[[noreturn]] void Throw(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

FileCall Of(FileCall::Kind kind, const std::string& path, std::uint64_t offset = 0,
            std::span<const std::uint8_t> data = {}, const std::string& to = {}) {
  FileCall call;
  call.kind = kind;
  call.path = path;
  call.offset = offset;
  call.data = data;
  call.to = to;
  return call;
}

std::string RandomSuffix() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 6; ++i) s += kChars[rd() % (sizeof kChars - 1)];
  return s;
}

} // namespace

void SetFileCallWatcher(FileCallWatcher* watcher) { g_watcher.store(watcher); }

int WriterFile::Call(const FileCall& call) const {
  FileCallWatcher* w = g_watcher.load();
  return w ? w->Before(call) : 0;
}

WriterFile::WriterFile(std::string final_path) : final_path_(std::move(final_path)) {
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temp_path_ = final_path_ + ".creating-" + RandomSuffix();
    if (const int err = Call(Of(FileCall::Kind::kCreate, temp_path_))) Throw(err, "cannot create " + temp_path_);
    // O_EXCL: a name that exists is someone else's; the mode goes through the umask as usual.
    fd_ = ::open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) Throw(errno, "cannot create " + temp_path_);
  }
}

WriterFile::WriterFile(std::string path, Existing) : final_path_(std::move(path)), published_(true) {
  if (const int err = Call(Of(FileCall::Kind::kOpen, final_path_))) Throw(err, "cannot open " + final_path_);
  fd_ = ::open(final_path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) Throw(errno, "cannot open " + final_path_ + " for writing");
  const auto fail = [&](int err, const std::string& what) {
    ::close(fd_);
    fd_ = -1;
    Throw(err, what);
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(errno, "cannot inspect " + final_path_);
  if (!S_ISREG(st.st_mode)) fail(EINVAL, final_path_ + " is not a regular file");
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
    fail(errno == EWOULDBLOCK ? EWOULDBLOCK : errno, final_path_ + " is open in another program (it is locked)");
  // Programs that lock through fcntl (Samba, Wine) do not see an flock, nor it theirs.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_SETLK, &whole) != 0)
    fail(errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno,
         final_path_ + " is open in another program (it is locked)");
}

WriterFile::~WriterFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_ && !temp_path_.empty() && Call(Of(FileCall::Kind::kRemove, temp_path_)) == 0)
    ::unlink(temp_path_.c_str());
}

void WriterFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (const int err = Call(Of(FileCall::Kind::kWrite, path(), offset + done, {data + done, n - done})))
      Throw(err, "cannot write " + path());
    const ssize_t r = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Throw(errno, "cannot write " + path());
    if (r == 0) Throw(ENOSPC, "cannot write " + path());
    done += static_cast<std::size_t>(r);
  }
}

void WriterFile::Sync() {
  if (const int err = Call(Of(FileCall::Kind::kSync, path()))) Throw(err, "cannot sync " + path());
  if (::fsync(fd_) != 0) Throw(errno, "cannot sync " + path());
}

void WriterFile::Resize(std::uint64_t size) {
  if (const int err = Call(Of(FileCall::Kind::kResize, path(), size))) Throw(err, "cannot size " + path());
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) Throw(errno, "cannot size " + path());
}

void WriterFile::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t n) const {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd_, data + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) Throw(errno, "cannot read " + path());
    if (r == 0) Throw(EIO, "cannot read " + path() + ": it ends before offset " + std::to_string(offset + n));
    done += static_cast<std::size_t>(r);
  }
}

std::uint64_t WriterFile::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Throw(errno, "cannot inspect " + path());
  return static_cast<std::uint64_t>(st.st_size);
}

void WriterFile::Publish() {
  if (published_) return;
  if (const int err = Call(Of(FileCall::Kind::kRename, temp_path_, 0, {}, final_path_)))
    Throw(err, "cannot rename " + temp_path_ + " to " + final_path_);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    Throw(errno, "cannot rename " + temp_path_ + " to " + final_path_);
  published_ = true;
  // Without the folder on disk a power loss could drop the name of a store that was committed.
  const std::string folder = FolderOf(final_path_);
  int err = Call(Of(FileCall::Kind::kSyncFolder, folder));
  if (err == 0) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      err = errno;
    } else {
      // EINVAL: a file system that has no use for syncing folders.
      if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
      ::close(dir);
    }
  }
  if (err != 0) {
    // The name may not survive a power loss: the creation fails and the name goes.
    ::unlink(final_path_.c_str());
    published_ = false;
    temp_path_.clear();
    Throw(err, "cannot sync the folder " + folder);
  }
}

bool WriterFile::Linked() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) Throw(errno, "cannot inspect " + path());
  return st.st_nlink > 0;
}

} // namespace velmora::pst::ndb
