#include "storeservice/msg/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "storeservice/mapi/format_error.h"

namespace velmora::msg {

namespace {

[[noreturn]] void Fail(const std::string& path, int fd, const std::string& what, int err) {
  if (fd >= 0) ::close(fd);
  throw FormatError(path, 0, "file", what + (err != 0 ? std::string(": ") + std::strerror(err) : ""));
}

std::int64_t MtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// ---- the SIGBUS guard of mapped files

// A slot is free (0), being filled or emptied (1), or guards [begin, end) (2). The handler reads
// only slots in state 2; begin and end are written before the state says so.
struct GuardSlot {
  std::atomic<int> state{0};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> shrank{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int kGuardSlots = 64;
GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous {};
std::uintptr_t g_pageSize = 4096;
std::once_flag g_installed;

void OnSigbus(int signo, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != 2) continue;
    const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
    if (addr < begin || addr >= end) continue;
    // The file ends before this page now: zeros from here to the end of the mapping, so the read
    // that faulted and every later one finish, and the owner learns it from Changed().
    const std::uintptr_t page = addr & ~(g_pageSize - 1);
    void* p = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      slot.shrank.store(true, std::memory_order_relaxed);
      return;
    }
    break;
  }
  // Not a guarded mapping: whatever handled SIGBUS before handles it.
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signo, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(signo);
    return;
  }
  // The default action: put it back; the faulting access runs again and takes it.
  ::sigaction(SIGBUS, &g_previous, nullptr);
}

void InstallGuard() {
  std::call_once(g_installed, [] {
    g_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction sa {};
    sa.sa_sigaction = OnSigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous);
  });
}

// A slot for the mapping [begin, begin + size rounded up to pages), or -1 when all are taken.
int Guard(const void* begin, std::size_t size) {
  InstallGuard();
  const auto b = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t e = b + ((size + g_pageSize - 1) & ~(g_pageSize - 1));
  for (int i = 0; i < kGuardSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    g_slots[i].begin.store(b, std::memory_order_relaxed);
    g_slots[i].end.store(e, std::memory_order_relaxed);
    g_slots[i].shrank.store(false, std::memory_order_relaxed);
    g_slots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;
}

void Unguard(int slot) {
  g_slots[slot].state.store(1, std::memory_order_release);
  g_slots[slot].state.store(0, std::memory_order_release);
}

// Buffers of files read whole, kept by each thread for the next files it reads: a conversion
// reads thousands of files, and a fresh buffer of tens of kilobytes costs an allocation, and often
// the kernel's page faults, each time. A few are kept, none over a megabyte.
struct KeptBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};
constexpr std::size_t kKeptBuffers = 8;
constexpr std::size_t kLargestKept = std::size_t{1} << 20;
thread_local std::vector<KeptBuffer> t_kept;

std::unique_ptr<std::uint8_t[]> TakeBuffer(std::size_t size, std::size_t& capacity) {
  std::size_t best = t_kept.size();
  for (std::size_t i = 0; i < t_kept.size(); ++i)
    if (t_kept[i].capacity >= size && (best == t_kept.size() || t_kept[i].capacity < t_kept[best].capacity)) best = i;
  if (best != t_kept.size()) {
    KeptBuffer kept = std::move(t_kept[best]);
    t_kept.erase(t_kept.begin() + static_cast<std::ptrdiff_t>(best));
    capacity = kept.capacity;
    return std::move(kept.bytes);
  }
  // Rounded up, so that a buffer serves the files of about its size that follow.
  capacity = size <= kLargestKept ? (size + 0x3FFF) & ~std::size_t{0x3FFF} : size;
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]);
}

void KeepBuffer(std::unique_ptr<std::uint8_t[]> bytes, std::size_t capacity) {
  if (!bytes || capacity > kLargestKept) return;
  if (t_kept.size() == kKeptBuffers) {
    // The smallest goes: larger ones serve more files.
    const auto smallest = std::min_element(t_kept.begin(), t_kept.end(),
                                           [](const KeptBuffer& a, const KeptBuffer& b) { return a.capacity < b.capacity; });
    if (smallest->capacity >= capacity) return;
    t_kept.erase(smallest);
  }
  t_kept.push_back({std::move(bytes), capacity});
}

}  // namespace

int OpenRegularFile(const std::string& path) {
  // The type first, from the name, so that nothing but a regular file is ever opened (opening a
  // FIFO for reading waits for a writer); then again on the descriptor, in case the name was
  // replaced in between. O_NONBLOCK keeps that replacement from blocking the open; it changes
  // nothing for a regular file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Fail(path, -1, "cannot open", errno);
  if (!S_ISREG(st.st_mode)) Fail(path, -1, "not a regular file", 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) Fail(path, -1, "cannot open", errno);
  if (::fstat(fd, &st) != 0) Fail(path, fd, "cannot stat", errno);
  if (!S_ISREG(st.st_mode)) Fail(path, fd, "not a regular file", 0);
  return fd;
}

MappedFile MappedFile::Open(const std::string& path) {
  const int fd = OpenRegularFile(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail(path, fd, "cannot stat", errno);
  MappedFile f;
  f.path_ = path;
  f.size_ = static_cast<std::size_t>(st.st_size);
  f.mtimeNs_ = MtimeNs(st);
  if (f.size_ >= kMapFrom) {
    void* p = ::mmap(nullptr, f.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) Fail(path, fd, "cannot map", errno);
    f.guard_ = Guard(p, f.size_);
    if (f.guard_ >= 0) {
      f.data_ = static_cast<const std::uint8_t*>(p);
      f.mapped_ = true;
      f.fd_ = fd;
      return f;
    }
    ::munmap(p, f.size_);  // every guard taken: read it like a small file
  }
  if (f.size_ > 0) {
    f.buffer_ = TakeBuffer(f.size_, f.capacity_);
    std::size_t got = 0;
    while (got < f.size_) {
      const ssize_t n = ::read(fd, f.buffer_.get() + got, f.size_ - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(path, fd, "cannot read", errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    struct stat after {};
    if (got != f.size_ || ::fstat(fd, &after) != 0 || after.st_size != st.st_size || MtimeNs(after) != f.mtimeNs_)
      Fail(path, fd, "the file changed while it was read", 0);
    f.data_ = f.buffer_.get();
  }
  ::close(fd);
  return f;
}

bool MappedFile::Changed() const {
  if (!mapped_) return false;  // a small file was checked when it was read
  if (guard_ >= 0 && g_slots[guard_].shrank.load(std::memory_order_relaxed)) return true;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return true;
  return static_cast<std::size_t>(st.st_size) != size_ || MtimeNs(st) != mtimeNs_;
}

void MappedFile::Release() {
  if (mapped_ && data_ != nullptr) {
    if (guard_ >= 0) Unguard(guard_);  // first, so the range is never guarded for a new mapping
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  guard_ = -1;
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  KeepBuffer(std::move(buffer_), std::exchange(capacity_, 0));
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    size_ = other.size_;
    mapped_ = other.mapped_;
    fd_ = other.fd_;
    guard_ = other.guard_;
    mtimeNs_ = other.mtimeNs_;
    // Moving the buffer keeps its storage, so data_ stays valid for a small file too.
    buffer_ = std::move(other.buffer_);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = mapped_ ? other.data_ : buffer_.get();
    if (size_ == 0) data_ = nullptr;
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapped_ = false;
    other.fd_ = -1;
    other.guard_ = -1;
  }
  return *this;
}

MappedFile::~MappedFile() { Release(); }

}  // namespace velmora::msg
