/*
 * Carries one output file from an open descriptor to its final name. Begin obtains the descriptor
 * and Commit uses it up, so an object commits at most once. The members hold the state: fd_ is -1
 * after a commit, a discard or a move, and temporary_ is set only while a name on disk is still to
 * be removed. Discard acts on both and can be called repeatedly.
 */
#include "cli/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora::cli {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file directly under the root needs "/", since the text before its slash is empty.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ErrnoText() { return std::strerror(errno); }

// A name beside `path` that no file has; its file is made (and left empty).
int MakeTemporary(const std::string& path, std::string& name) {
  std::vector<char> pattern(path.begin(), path.end());
  const char suffix[] = ".partial-XXXXXX";
  // The size includes the terminating zero, which mkostemp needs; it replaces the X characters in
  // this buffer.
  pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) name.assign(pattern.data());
  return fd;
}

}  // namespace

std::optional<WholeFile> WholeFile::Begin(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = std::strerror(EISDIR);
    return std::nullopt;
  }
  std::string temporary;
  int fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  // These errors mean unnamed files are not supported here. Others, such as a missing folder, are
  // reported as they are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd = MakeTemporary(path, temporary);
  if (fd < 0) {
    error = ErrnoText();
    return std::nullopt;
  }
  WholeFile file(path, fd, std::move(temporary));
  // Done last, so a failure to make the new file leaves the old one in place. On an error here,
  // the destructor of `file` cleans up.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = ErrnoText();
    return std::nullopt;
  }
  return file;
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), temporary_(std::move(other.temporary_)) {
  // Otherwise both destructors would close the same descriptor.
  other.fd_ = -1;
  other.temporary_.clear();
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    temporary_ = std::move(other.temporary_);
    other.fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

WholeFile::~WholeFile() { Discard(); }

void WholeFile::Discard() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WholeFile::Commit(std::string_view bytes, std::string& error) {
  const auto fail = [&] {
    // Read first, because the calls in Discard can change errno.
    error = ErrnoText();
    Discard();
    return false;
  };
  if (fd_ < 0) {
    errno = EBADF;
    return fail();
  }
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take only part of the bytes, so the loop goes on from what was taken.
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) {
      errno = EIO;
      return fail();
    }
    done += static_cast<std::size_t>(n);
  }
  // Permissions as a file made with fopen would have; the temporary file is private until now.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the mode becomes 0644. The sync comes before the rename, so the final name
  // never stands for bytes not yet on disk.
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) return fail();
  if (temporary_.empty()) {
    // Named only now that the bytes are on disk; a link needs a name that is free.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; temporary_.empty(); ++attempt) {
      const std::string name = path_ + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = name;
      } else if (errno != EEXIST || attempt > 100) {
        return fail();
      }
    }
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) return fail();
  // From here Discard has no name to remove, so a later failure leaves the finished file alone.
  temporary_.clear();
  ::close(fd_);  // its bytes are synced already
  fd_ = -1;
  // The rename itself is made durable; the file is in place whatever this says.
  const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail();
  const bool synced = ::fsync(folder) == 0;
  // Kept because close can overwrite errno.
  const int why = errno;
  ::close(folder);
  if (!synced) {
    errno = why;
    return fail();
  }
  return true;
}

}  // namespace velmora::cli
