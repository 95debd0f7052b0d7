#include "app/instance_guard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace velmora::app {

namespace {

// The uid of the process listening on the abstract name, or -1 when none answers.
long HolderUid(const sockaddr_un& addr, socklen_t addrLen) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  long uid = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) == 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) uid = static_cast<long>(cred.uid);
  }
  ::close(fd);
  return uid;
}

}  // namespace

InstanceGuard::InstanceGuard(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (not NUL-terminated).
  const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);
  const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    lastError_ = errno;
    return;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) {
      lastError_ = error;
      return;
    }
    // A holder of another user (or one that does not answer) does not stand for this program.
    lastError_ = HolderUid(addr, addrLen) == static_cast<long>(::geteuid()) ? kAlreadyExists : EADDRINUSE;
    return;
  }
  // Listening lets a later copy ask who holds the name; nobody is ever accepted.
  if (::listen(fd, 1) != 0) {
    lastError_ = errno;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SessionInstanceLockName(unsigned uid, const std::string& sessionId) {
  std::string name = kInstanceLockName + "/uid=" + std::to_string(uid);
  if (!sessionId.empty()) name += "/session=" + sessionId;
  return name;
}

std::string CurrentSessionInstanceLockName() {
  const char* session = std::getenv("XDG_SESSION_ID");
  return SessionInstanceLockName(static_cast<unsigned>(::geteuid()), session ? session : "");
}

} // namespace velmora::app
