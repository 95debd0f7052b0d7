#include "app/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace velmora::app {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> g_first{0};
std::atomic<int> g_writeEnd{-1};
int g_readEnd = -1;

static_assert(std::atomic<int>::is_always_lock_free, "the handler uses the atomics");

void OnEndSignal(int signo) {
  int first = 0;
  if (!g_first.compare_exchange_strong(first, signo)) ::_exit(128 + first);  // a second signal
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // The pipe never fills: the interface thread reads it, and only the first signal writes.
  const ssize_t written = ::write(g_writeEnd.load(), &byte, 1);
  static_cast<void>(written);
  errno = saved;
}

}  // namespace

int CatchEndSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_readEnd = ends[0];
    g_writeEnd = ends[1];
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sa.sa_flags = SA_RESTART;
    // None of the three interrupts the handler of another on its thread.
    sigemptyset(&sa.sa_mask);
    for (int signo : kEndSignals) sigaddset(&sa.sa_mask, signo);
    for (int signo : kEndSignals) ::sigaction(signo, &sa, nullptr);
  });
  return g_readEnd;
}

int FirstEndSignal() { return g_first.load(); }

void ForgetEndSignal() { g_first.store(0); }

EndSignalNotifier::EndSignalNotifier(QObject* parent) : QObject(parent), fd_(CatchEndSignals()) {
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &EndSignalNotifier::Drain);
}

void EndSignalNotifier::Drain() {
  unsigned char bytes[16];
  ssize_t n = 0;
  while ((n = ::read(fd_, bytes, sizeof bytes)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit endSignal(bytes[i]);
}

}  // namespace velmora::app
