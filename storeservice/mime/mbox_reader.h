#pragma once
// Reads an mbox file ([RFC 4155]) one message at a time, so that memory follows the largest
// message, never the size of the file.
//
// A message starts with a "From " line (the From_ line) at the start of the file or after an empty
// line; the empty line before the next From_ line belongs to the mbox, not to the message. Lines
// of the body that began with "From " were quoted by the writer: mboxrd quotes every ">*From " with
// one more '>', mboxo only "From ". One '>' is taken off every ">+From " line, which undoes mboxrd
// exactly; for mboxo a body line that itself read ">From " comes back as "From " (the format cannot
// tell them apart). Content-Length headers (mboxcl) are not trusted: a "From " line after an empty
// line always starts a message.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::mime {

struct MboxMessage {
  std::uint64_t index = 0;    // 1 for the first message of the file
  std::uint64_t offset = 0;   // byte offset of its From_ line
  std::string from_line;      // that line without its line break
  std::vector<std::uint8_t> bytes;  // the message as RFC 5322 text, unquoted
};

class MboxReader {
 public:
  // Opens the file. Throws std::system_error when it cannot be read and velmora::FormatError when
  // it has content that does not begin with a From_ line. An empty file is an mbox with no message.
  explicit MboxReader(const std::string& path);
  ~MboxReader();
  MboxReader(const MboxReader&) = delete;
  MboxReader& operator=(const MboxReader&) = delete;

  // The next message into `out` (its buffer reused); false at the end of the file. Throws
  // std::system_error on a read error.
  bool Next(MboxMessage& out);

  const std::string& path() const { return path_; }

 private:
  bool ReadLine(std::string& line);  // one line with its '\n'; false at end of file

  std::string path_;
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::uint64_t offset_ = 0;          // file offset of the next unread byte
  bool have_from_ = false;            // the From_ line of the next message is already read
  std::string next_from_;
  std::uint64_t next_offset_ = 0;
  std::uint64_t count_ = 0;
  std::string line_;
};

// Whether the line is an mbox From_ line: "From ", a sender, and a date with a time of day.
bool IsFromLine(std::string_view line);

}  // namespace velmora::mime
