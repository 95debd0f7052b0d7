#include "storeservice/mime/mbox_reader.h"

#include <cstring>

#include "storeservice/mapi/format_error.h"

namespace velmora::mime {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The line starting at `pos`: its text without the line break, and where the next line begins.
std::string_view LineAt(std::string_view all, std::size_t pos, std::size_t& next) {
  const void* nl = std::memchr(all.data() + pos, '\n', all.size() - pos);
  const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - all.data()) : all.size();
  next = nl ? end + 1 : all.size();
  std::string_view line = all.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// ">From ", ">>From ", ...: a quoted body line.
bool IsQuotedFrom(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return i > 0 && line.compare(i, 5, "From ") == 0;
}

}  // namespace

MboxReader::MboxReader(const std::string& path) : path_(path), file_(msg::MappedFile::Open(path)) {
  data_ = file_.bytes();
  const std::string_view all = AsText(data_);
  if (all.substr(0, kUtf8Bom.size()) == kUtf8Bom) pos_ = kUtf8Bom.size();
  if (pos_ == all.size()) return;  // empty: no messages
  std::size_t next = 0;
  const std::string_view first = LineAt(all, pos_, next);
  if (ClassifySeparator(first) == SeparatorShape::kNone)
    throw FormatError(path, pos_, "mbox", "the file does not begin with a \"From \" line");
  nextFrom_ = std::string(first);
  nextOffset_ = pos_;
  pos_ = next;
  haveFrom_ = true;
}

bool MboxReader::ContentLengthEndsAt(std::size_t lineStart) const {
  const auto length = outline_.ContentLength();
  if (!length || bodyStart_ == 0) return false;
  const std::size_t end = bodyStart_ + *length;
  if (end == lineStart) return true;
  // The writer's empty line between the body and the next From_ line.
  const std::string_view gap = AsText(data_).substr(std::min(end, lineStart), lineStart > end ? lineStart - end : 0);
  return lineStart > end && (gap == "\n" || gap == "\r\n");
}

MboxReader::Decision MboxReader::Decide(std::string_view line, std::size_t lineStart, std::size_t lineEnd,
                                        bool afterBlank) const {
  const SeparatorShape shape = ClassifySeparator(line);
  if (shape == SeparatorShape::kNone) return Decision::kText;
  if (ContentLengthEndsAt(lineStart)) return Decision::kSplit;
  const bool inPart = outline_.InsideOpenPart();
  if (shape == SeparatorShape::kDated && afterBlank && !inPart) return Decision::kSplit;
  const bool headers = HeaderBlockFollows(data_, lineEnd);
  if (headers && !inPart) return Decision::kSplit;
  // A dated separator and a whole header block after it: the message before was cut short inside
  // a MIME part (a file truncated while it was written, a lost closing boundary), which the MIME
  // reader notes for that message; the next one begins here.
  if (headers && shape == SeparatorShape::kDated) return Decision::kSplit;
  if (shape == SeparatorShape::kDated || headers) return Decision::kDoubt;
  return Decision::kText;  // "From here on" in a body: a bare line with no header block after it
}

void MboxReader::Append(MboxMessage& out, std::size_t from, std::size_t to, std::size_t skip) {
  if (!out.unquoted_ && skip == 0) return;  // still a plain view
  if (!out.unquoted_) {
    out.copy_.assign(data_.begin() + static_cast<std::ptrdiff_t>(messageStart_),
                     data_.begin() + static_cast<std::ptrdiff_t>(from));
    out.unquoted_ = true;
  }
  out.copy_.insert(out.copy_.end(), data_.begin() + static_cast<std::ptrdiff_t>(from + skip),
                   data_.begin() + static_cast<std::ptrdiff_t>(to));
}

bool MboxReader::Next(MboxMessage& out) {
  if (!haveFrom_) return false;
  out.index = ++count_;
  out.offset = nextOffset_;
  out.from_line = nextFrom_;
  out.doubts.clear();
  out.copy_.clear();
  out.unquoted_ = false;
  haveFrom_ = false;
  messageStart_ = pos_;
  bodyStart_ = 0;
  outline_.Start();

  const std::string_view all = AsText(data_);
  std::size_t end = all.size();  // end of the message's bytes
  bool afterBlank = false;
  std::size_t blankStart = 0;  // where the last empty line began
  while (pos_ < all.size()) {
    const std::size_t lineStart = pos_;
    std::size_t lineEnd = 0;
    const std::string_view line = LineAt(all, lineStart, lineEnd);
    Decision decision = Decision::kText;
    if (line.size() >= 5 && line[0] == 'F') decision = Decide(line, lineStart, lineEnd, afterBlank);
    if (decision == Decision::kSplit) {
      // The empty line before a separator belongs to the mbox.
      end = afterBlank && lineStart > messageStart_ ? blankStart : lineStart;
      nextFrom_ = std::string(line);
      nextOffset_ = lineStart;
      pos_ = lineEnd;
      haveFrom_ = true;
      break;
    }
    if (decision == Decision::kDoubt)
      out.doubts.push_back({lineStart, "a line that looks like the start of a message (\"" +
                                           std::string(line.substr(0, 60)) + "\") lies inside " +
                                           (outline_.InsideOpenPart() ? "a MIME part that has not ended"
                                                                      : "the message's text") +
                                           " and was kept as text of this message"});
    // A separator glued to the end of this line: a file that ended without a line break, a
    // closing boundary with the next message straight after it.
    if (decision == Decision::kText && line.size() > 5) {
      for (std::size_t at = line.find("From ", 1); at != std::string_view::npos; at = line.find("From ", at + 1)) {
        if (line[at - 1] == '>' || !IsFromLine(line.substr(at)) || !HeaderBlockFollows(data_, lineEnd)) continue;
        MimeOutline probe = outline_;
        probe.Feed(line.substr(0, at));
        if (probe.InsideOpenPart()) break;
        Append(out, lineStart, lineStart + at, 0);
        end = lineStart + at;
        nextFrom_ = std::string(line.substr(at));
        nextOffset_ = lineStart + at;
        pos_ = lineEnd;
        haveFrom_ = true;
        break;
      }
      if (haveFrom_) break;
    }
    Append(out, lineStart, lineEnd, IsQuotedFrom(line) ? 1 : 0);
    outline_.Feed(line);
    if (bodyStart_ == 0 && line.empty() && !outline_.InMessageHeaders()) bodyStart_ = lineEnd;
    afterBlank = line.empty();
    if (afterBlank) blankStart = lineStart;
    pos_ = lineEnd;
  }
  if (!haveFrom_ && outline_.InsideOpenPart())
    out.doubts.push_back({all.size(), "the mbox ends inside a MIME part of this message: its closing boundary \"--" +
                                          outline_.InnermostBoundary() + "--\" never came"});
  if (out.unquoted_) {
    // The copy holds every line appended; cut the separator's empty line when it was taken in.
    if (haveFrom_ && afterBlank && end == blankStart) {
      const std::size_t blankLength = nextOffset_ - blankStart;
      if (blankLength <= out.copy_.size()) out.copy_.resize(out.copy_.size() - blankLength);
    }
  } else {
    out.view_ = data_.subspan(messageStart_, end - messageStart_);
  }
  if (file_.Changed()) throw FormatError(path_, out.offset, "mbox", "the file changed while it was read");
  return true;
}

}  // namespace velmora::mime
