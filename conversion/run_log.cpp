#include "conversion/run_log.h"

#include "storeservice/automation/path_text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "conversion/text.h"

namespace velmora::conversion {

namespace {
constexpr int kSeparatorLength = 149;

void AppendUnits(std::vector<char>& out, std::u16string_view text) {
  for (char16_t u : text) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}
} // namespace

RunLog::~RunLog() { Close(); }

std::string RunLog::FileNameFor(const std::tm& t) {
  char name[96];
  std::snprintf(name, sizeof name, "log_%d-%d-%d-%d-%d-%d.txt", t.tm_mday, t.tm_mon + 1,
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return name;
}

bool RunLog::Create(const std::filesystem::path& folder, const std::tm& local) {
  return CreateAt(folder / FileNameFor(local));
}

bool RunLog::CreateAt(const std::filesystem::path& path) {
  Close();
  triedPath_ = path;
  createFailure_.clear();
  auto failed = [this](int error) {
    createFailure_ = error == EWOULDBLOCK ? "another copy of the program holds it" : std::strerror(error);
    return false;
  };
  // Opened without truncating: another copy of the program may hold this very file (two starts in
  // the same second); it is emptied only once the lock says it is ours.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  std::lock_guard lock(mutex_);
  fd_ = fd;
  path_ = path;
  writeFailure_ = 0;
  std::vector<char> head = {'\xFF', '\xFE'};
  AppendUnits(head, std::u16string(kSeparatorLength, u'*'));
  AppendUnits(head, u"\r\n\r\n");
  written_ = head.size();
  if (!WriteAll(head.data(), head.size())) {
    createFailure_ = std::strerror(errno != 0 ? errno : EIO);
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    return false;
  }
  return true;
}

bool RunLog::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

bool RunLog::IsWhole() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && writeFailure_ == 0;
}

std::filesystem::path RunLog::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void RunLog::WriteLine(std::u16string_view text) {
  std::vector<char> line;
  line.reserve(text.size() * 2 + 4);
  // A path's byte that is not UTF-8 is shown as U+FFFD: the log stays valid UTF-16.
  AppendUnits(line, automation::DisplayText(text));
  AppendUnits(line, u"\r\n");
  std::function<void(const std::filesystem::path&, int)> tell;
  std::filesystem::path path;
  int failure = 0;
  {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || writeFailure_ != 0) return;
    if (WriteAll(line.data(), line.size())) {
      written_ += line.size();
      return;
    }
    writeFailure_ = failure = errno != 0 ? errno : EIO;
    // What was written of the line is taken back, so the log ends with a whole line. When even
    // that fails the line's start stays; the failure is reported all the same.
    const bool cut = ::ftruncate(fd_, static_cast<off_t>(written_)) == 0;
    static_cast<void>(cut);
    tell = onWriteFailure_;
    path = path_;
  }
  if (tell) tell(path, failure);
}

int RunLog::WriteFailure() const {
  std::lock_guard lock(mutex_);
  return writeFailure_;
}

void RunLog::OnWriteFailure(std::function<void(const std::filesystem::path&, int)> handler) {
  std::lock_guard lock(mutex_);
  onWriteFailure_ = std::move(handler);
}

void RunLog::WriteLine(std::string_view utf8) { WriteLine(Utf8ToUtf16(utf8)); }

void RunLog::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_); // closing drops the advisory lock
  fd_ = -1;
  path_.clear();
}

bool RunLog::WriteAll(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace velmora::conversion
