#include "storeservice/mime/mbox_reader.h"

#include <unistd.h>

#include "storeservice/msg/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "storeservice/mapi/format_error.h"

namespace velmora::mime {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

bool IsBlank(const std::string& line) { return line == "\n" || line == "\r\n"; }

std::string WithoutBreak(const std::string& line) {
  std::size_t n = line.size();
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  return line.substr(0, n);
}

// ">From ", ">>From ", ...: a quoted body line.
bool IsQuotedFrom(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && line.compare(i, 5, "From ") == 0;
}

}  // namespace

bool IsFromLine(std::string_view line) {
  if (line.substr(0, 5) != "From ") return false;
  // "From sender date": a sender, then a date with its time of day (hh:mm), however the writer
  // spelled the rest (asctime, with or without a zone). A body line such as "From my point of
  // view" has no time in it.
  const std::string_view rest = line.substr(5);
  const std::size_t sender_end = rest.find(' ');
  if (rest.empty() || rest[0] == ' ' || sender_end == std::string_view::npos) return false;
  const std::string_view date = rest.substr(sender_end);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 2; i + 2 < date.size(); ++i)
    if (date[i] == ':' && digit(date[i - 1]) && digit(date[i - 2]) && digit(date[i + 1]) && digit(date[i + 2]))
      return true;
  return false;
}

MboxReader::MboxReader(const std::string& path) : path_(path), buffer_(kBufferSize) {
  const int fd = msg::OpenRegularFile(path);  // never a FIFO: it would block the run
  file_ = ::fdopen(fd, "rb");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), path);
  }
  std::string first;
  if (!ReadLine(first)) return;  // empty: no messages
  if (first.compare(0, 5, "From ") != 0)
    throw FormatError(path, 0, "mbox", "the file does not begin with a \"From \" line");
  next_from_ = WithoutBreak(first);
  next_offset_ = 0;
  have_from_ = true;
}

MboxReader::~MboxReader() {
  if (file_) std::fclose(file_);
}

bool MboxReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ == end_) {
      end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      begin_ = 0;
      if (end_ == 0) {
        if (std::ferror(file_)) throw std::system_error(EIO, std::generic_category(), path_);
        return !line.empty();
      }
    }
    const char* start = buffer_.data() + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - begin_;
    line.append(start, take);
    begin_ += take;
    offset_ += take;
    if (nl) return true;
  }
}

bool MboxReader::Next(MboxMessage& out) {
  if (!have_from_) return false;
  out.index = ++count_;
  out.offset = next_offset_;
  out.from_line = next_from_;
  out.bytes.clear();
  have_from_ = false;
  bool previous_blank = false;
  for (;;) {
    const std::uint64_t line_offset = offset_;
    if (!ReadLine(line_)) break;
    if (previous_blank && IsFromLine(WithoutBreak(line_))) {
      // The empty line before it was the separator.
      if (out.bytes.size() >= 2 && out.bytes[out.bytes.size() - 2] == '\r') out.bytes.resize(out.bytes.size() - 2);
      else if (!out.bytes.empty()) out.bytes.pop_back();
      next_from_ = WithoutBreak(line_);
      next_offset_ = line_offset;
      have_from_ = true;
      break;
    }
    previous_blank = IsBlank(line_);
    const std::size_t skip = IsQuotedFrom(line_) ? 1 : 0;
    out.bytes.insert(out.bytes.end(), line_.begin() + static_cast<std::ptrdiff_t>(skip), line_.end());
  }
  return true;
}

}  // namespace velmora::mime
