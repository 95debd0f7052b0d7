#pragma once
// Follows the MIME outline of a message line by line, without decoding anything: which multipart
// boundaries are open at the current line. The mbox reader asks it whether a line lies inside a
// MIME part whose closing boundary has not come yet, where a line that looks like an mbox separator
// is body text rather than the start of the next message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::mime {

class MimeOutline {
 public:
  // A new message: its header block comes first.
  void Start();
  // The next line of the message, without its line break.
  void Feed(std::string_view line);

  // Inside a multipart whose closing boundary has not come yet.
  bool InsideOpenPart() const { return !open_.empty(); }
  // The innermost open boundary ("" when none).
  const std::string& InnermostBoundary() const;
  // The message's own header block is still being read.
  bool InMessageHeaders() const { return state_ == State::kHeaders && open_.empty(); }
  // Content-Length of the message's own header block, when it gives a number.
  std::optional<std::uint64_t> ContentLength() const { return contentLength_; }

 private:
  enum class State { kHeaders, kPartHeaders, kBody };
  void EndField();
  void EndHeaders();
  bool BoundaryLine(std::string_view line);

  State state_ = State::kHeaders;
  std::vector<std::string> open_;  // open boundaries, outermost first
  std::string field_;              // the header field being read, unfolded
  std::string contentType_;        // the current header block's Content-Type value
  std::optional<std::uint64_t> contentLength_;
};

// The boundary parameter of a Content-Type value when its type is multipart/*; empty otherwise.
std::string MultipartBoundary(std::string_view contentType);

}  // namespace velmora::mime
