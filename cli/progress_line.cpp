#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::cli {

namespace {

// Keeps the first `limit` code points of UTF-8 `text`.
std::string CutToCodePoints(const std::string& text, std::size_t limit) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points++ == limit) return text.substr(0, i);
  }
  return text;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, std::size_t messages, bool filesAreMessages,
                         std::chrono::duration<double> elapsed, const std::string& current, std::size_t width) {
  char head[96];
  const double seconds = elapsed.count();
  if (messages == 0 || seconds <= 0) {
    std::snprintf(head, sizeof head, "[%zu/%zu]  ", done, total);
  } else if (done == 0 || !filesAreMessages) {
    std::snprintf(head, sizeof head, "[%zu/%zu] %.0f msg/s  ", done, total, messages / seconds);
  } else {
    const auto left = static_cast<unsigned long long>((total - done) * (seconds / done) + 0.5);
    std::snprintf(head, sizeof head, "[%zu/%zu] %.0f msg/s, %llu:%02llu left  ", done, total,
                  messages / seconds, left / 60, left % 60);
  }
  return CutToCodePoints(head + current, width);
}

void ProgressLine::Start(std::size_t total) {
  total_ = total;
  start_ = std::chrono::steady_clock::now();
  drawn_ = false;
}

void ProgressLine::Update(std::size_t done, std::size_t messages, bool filesAreMessages,
                          const std::string& current) {
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  drawn_ = true;
  // One column short of the width: a character in the last column leaves some terminals waiting
  // to wrap, and the carriage return would then go to the next line.
  const std::size_t width = Width();
  std::fprintf(to_, "\r\033[K%s", ProgressText(done, total_, messages, filesAreMessages, now - start_, current, width > 1 ? width - 1 : 0).c_str());
  std::fflush(to_);
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", to_);
  std::fflush(to_);
  drawn_ = false;  // the next update draws at once
}

std::size_t ProgressLine::Width() const {
  winsize size{};
  if (::ioctl(::fileno(to_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace velmora::cli
