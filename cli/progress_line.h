#pragma once
// The progress line of msg2pst convert on a terminal:
//   [12/300] 4120 msg/s, 0:03 left  /home/me/mail/report.msg
// redrawn in place (carriage return, erase to the end of the line) and cut to the terminal's
// width, so it never wraps into a second line that the next redraw would leave behind.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace velmora::cli {

// The line for `done` of `total` files after `elapsed`, `messages` handled (a file is one
// message; an mbox holds many and counts as one file), `current` the file in hand, at most `width`
// characters (code points; no wide-character arithmetic). The rate is of messages; the time left
// is told from the files done when every file is one message (`filesAreMessages`): an mbox's
// number of messages is not known before it is read, so with mboxes there is none.
std::string ProgressText(std::size_t done, std::size_t total, std::size_t messages, bool filesAreMessages,
                         std::chrono::duration<double> elapsed, const std::string& current, std::size_t width);

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* to) : to_(to) {}
  void Start(std::size_t total);
  // `done` files finished, `messages` handled, `current` (UTF-8) in hand. Redrawn at most ten
  // times a second.
  void Update(std::size_t done, std::size_t messages, bool filesAreMessages, const std::string& current);
  // Erases the line, so what is printed next starts at the left.
  void Clear();

 private:
  std::size_t Width() const;

  std::FILE* to_;
  std::size_t total_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool drawn_ = false;
};

}  // namespace velmora::cli
