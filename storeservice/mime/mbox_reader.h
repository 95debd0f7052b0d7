#pragma once
// Reads an mbox file ([RFC 4155] and the dialects around it) one message at a time from the mapped
// file, so that memory follows the largest message, never the size of the file.
//
// Where a message begins. A line that looks like a separator ("From " and a sender, see
// mbox_separator.h) starts a message
//   - at the start of the file (after a UTF-8 byte order mark, which is skipped);
//   - when it carries a date and follows an empty line outside any open MIME part (the classic
//     rule: the empty line belongs to the mbox, not to the message);
//   - when an RFC 5322 header block follows it, with or without a date and an empty line before
//     it (files glued by scripts, exports that write "From -" or "From <id>@xxx"), unless it is a
//     bare line inside a MIME part whose closing boundary has not come yet;
//   - glued to the end of the line before it ("--boundary--From a@b Mon ...", a file that ended
//     without a line break), when it carries a date and a header block follows;
//   - where the message's Content-Length ends, which confirms a split but never skips text.
// A line that looks like a separator and is not taken (dated, or bare with a header block after
// it), and an mbox that ends inside an open MIME part, are doubts: the message may hold another one. The reader reports each with its byte offset; it never decides
// silently.
//
// Quoted lines: one '>' is taken off every ">+From " line, which undoes mboxrd exactly; for mboxo a
// body line that itself read ">From " comes back as "From " (the format cannot tell them apart).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storeservice/mime/mbox_separator.h"
#include "storeservice/mime/mime_outline.h"
#include "storeservice/msg/mapped_file.h"

namespace velmora::mime {

// A place where a message may hold the start of another one, or where it was cut short.
struct MboxDoubt {
  std::uint64_t offset = 0;  // byte offset in the file
  std::string what;
};

struct MboxMessage {
  std::uint64_t index = 0;   // 1 for the first message of the file
  std::uint64_t offset = 0;  // byte offset of its From_ line
  std::string from_line;     // that line without its line break
  std::vector<MboxDoubt> doubts;

  // The message as RFC 5322 text, unquoted: a view of the mapped file, or of a copy when lines
  // were unquoted. Valid until the next call of Next on the reader, and while the reader lives.
  std::span<const std::uint8_t> bytes() const {
    return unquoted_ ? std::span<const std::uint8_t>(copy_) : view_;
  }

 private:
  friend class MboxReader;
  std::span<const std::uint8_t> view_;
  std::vector<std::uint8_t> copy_;
  bool unquoted_ = false;
};

class MboxReader {
 public:
  // Opens the file. Throws velmora::FormatError when it cannot be read or has content that does
  // not begin with a From_ line. An empty file is an mbox with no message.
  explicit MboxReader(const std::string& path);
  MboxReader(const MboxReader&) = delete;
  MboxReader& operator=(const MboxReader&) = delete;

  // The next message into `out` (its buffers reused); false at the end of the file. Throws
  // velmora::FormatError when the file changed while it was read: what was read is not the file's.
  bool Next(MboxMessage& out);

  // The file is no longer what was opened (it shrank, grew or was rewritten).
  bool Changed() const { return file_.Changed(); }
  const std::string& path() const { return path_; }

 private:
  enum class Decision { kText, kSplit, kDoubt };
  Decision Decide(std::string_view line, std::size_t lineStart, std::size_t lineEnd, bool afterBlank) const;
  bool ContentLengthEndsAt(std::size_t lineStart) const;
  void Append(MboxMessage& out, std::size_t from, std::size_t to, std::size_t skip);

  std::string path_;
  msg::MappedFile file_;
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;          // start of the next line to read
  bool haveFrom_ = false;        // a From_ line for the next message has been found
  std::string nextFrom_;
  std::size_t nextOffset_ = 0;   // where that From_ line begins
  std::uint64_t count_ = 0;
  MimeOutline outline_;
  std::size_t messageStart_ = 0;  // first byte of the message in hand, after its From_ line
  std::size_t bodyStart_ = 0;     // first byte after its header block (0 while in the headers)
};

}  // namespace velmora::mime
