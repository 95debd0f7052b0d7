#pragma once
// The single-instance guard: a named lock held for the life of the process.
//
// It is a listening Unix socket bound to a name in the abstract namespace: there is no file behind
// it that another user could replace with a link, nothing to clean up after a crash (the kernel drops
// the name with the last descriptor), and a second bind of the same name fails with EADDRINUSE,
// which stands for the "object already exists" answer of a named mutex. The abstract namespace is
// shared by every user of the machine, so a name in use counts only when its holder runs as the same
// user (asked of the kernel with SO_PEERCRED): another account cannot keep this user's program
// from starting by taking its name first.
#include <string>

namespace velmora::app {

class InstanceGuard {
 public:
  // The code a named-lock creation reports when another holder has the name.
  static constexpr int kAlreadyExists = 183;

  explicit InstanceGuard(const std::string& name);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // 0 when this process now holds the name, kAlreadyExists when another process of the same user
  // does, else the errno of whatever else went wrong (which lets the program run: only a live
  // holder of the same user refuses it).
  int LastError() const { return lastError_; }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int lastError_ = 0;
};

// The name every copy of the program uses.
inline const std::string kInstanceLockName = "Global\\{MSG_TO_PST_CONVERTER}";

// The lock name for one user session: one copy of the program per user and login session, as a
// named mutex of a logon session allows, so two users of one machine each run their own.
// `sessionId` is the login manager's session id ($XDG_SESSION_ID), empty when there is none.
std::string SessionInstanceLockName(unsigned uid, const std::string& sessionId);
// The same for the running process.
std::string CurrentSessionInstanceLockName();

} // namespace velmora::app
