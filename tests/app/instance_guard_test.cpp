/*
 * Checks that a named lock is held by one InstanceGuard at a time, within a process and across
 * processes, and is free again once the holder is destroyed. Forked children play the other copy
 * of the program and hand back what they saw through an exit code or a pipe. The remaining tests
 * check how the name is built from user id and login session, and that a holder run by another
 * user is not reported as a running copy.
 */
#include "app/instance_guard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <memory>
#include <string>

using velmora::app::InstanceGuard;

namespace {
// Must be called before a fork: in the child the process id differs, and with it the name.
std::string UniqueName() { return "velmora-test-lock-" + std::to_string(::getpid()); }

// What a second process sees for the name: its LastError.
int ErrorInChildProcess(const std::string& name) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, so this guard's destructor does not run and the lock ends
    // with the process.
    InstanceGuard guard(name);
    ::_exit(guard.LastError() == InstanceGuard::kAlreadyExists ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit with code 1 counts as a refusal; any other ending gives 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? InstanceGuard::kAlreadyExists : 0;
}
} // namespace

TEST(InstanceGuard, RefusesASecondHolderUntilTheFirstEnds) {
  const std::string name = UniqueName();
  auto first = std::make_unique<InstanceGuard>(name);
  EXPECT_TRUE(first->Held());
  EXPECT_EQ(first->LastError(), 0);

  EXPECT_EQ(ErrorInChildProcess(name), InstanceGuard::kAlreadyExists);
  // A second guard is refused inside the same process too, so the lock belongs to the guard object
  // and not to the process.
  InstanceGuard second(name);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(second.LastError(), InstanceGuard::kAlreadyExists);

  first.reset();
  EXPECT_EQ(ErrorInChildProcess(name), 0);
  // The refused guard named second is still alive here, so a guard that does not hold the lock
  // does not block the name either.
  InstanceGuard third(name);
  EXPECT_TRUE(third.Held());
}

// An empty session leaves its part of the name out altogether, and a change of user or session
// alone gives a different name.
TEST(InstanceGuard, NameIsPerUserAndLoginSession) {
  using velmora::app::SessionInstanceLockName;
  EXPECT_EQ(velmora::app::kInstanceLockName, "Global\\{MSG_TO_PST_CONVERTER}");
  EXPECT_EQ(SessionInstanceLockName(1000, "c2"), "Global\\{MSG_TO_PST_CONVERTER}/uid=1000/session=c2");
  EXPECT_EQ(SessionInstanceLockName(1000, ""), "Global\\{MSG_TO_PST_CONVERTER}/uid=1000");
  EXPECT_NE(SessionInstanceLockName(1000, "c2"), SessionInstanceLockName(1001, "c2"));
  EXPECT_NE(SessionInstanceLockName(1000, "c2"), SessionInstanceLockName(1000, "c3"));
}

// Another account that takes the name first must not keep this user's program from starting.
TEST(InstanceGuard, AHolderOfAnotherUserDoesNotRefuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a holder as another user";
  const std::string name = UniqueName() + "-other-user";
  // The pipe makes the parent wait until the child has tried for the lock; without it the parent
  // could get there first and the test would prove nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    // The group is changed first, because after setuid the process no longer has the right to do
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    InstanceGuard guard(name);
    const char held = guard.Held() ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char held = 0;
  // The parent has closed its own writing end, so a child that exits early ends this read with 0
  // bytes instead of leaving it waiting.
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(held, 'y');
  {
    InstanceGuard mine(name);
    // Only the answer "already exists" is ruled out, since that is the one that would refuse the
    // start; the guard may still report another error.
    EXPECT_NE(mine.LastError(), InstanceGuard::kAlreadyExists);
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}
