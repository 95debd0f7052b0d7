#include "storeservice/mime/mime_outline.h"

#include <algorithm>
#include <cctype>

namespace velmora::mime {

namespace {

// Deeper nesting is not followed: its boundaries are taken for text.
constexpr std::size_t kMaxOpen = 128;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
  const std::string lower = Lower(contentType);
  if (TrimLeft(lower).substr(0, 10) != "multipart/") return {};
  std::size_t pos = 0;
  while ((pos = lower.find("boundary", pos)) != std::string::npos) {
    // A parameter name: after ';' (and spaces), followed by '=' (and spaces).
    std::size_t before = pos;
    while (before > 0 && (lower[before - 1] == ' ' || lower[before - 1] == '\t')) --before;
    std::size_t after = pos + 8;
    while (after < lower.size() && (lower[after] == ' ' || lower[after] == '\t')) ++after;
    pos += 8;
    if (before == 0 || lower[before - 1] != ';' || after >= lower.size() || lower[after] != '=') continue;
    std::size_t v = after + 1;
    while (v < contentType.size() && (contentType[v] == ' ' || contentType[v] == '\t')) ++v;
    std::string value;
    if (v < contentType.size() && contentType[v] == '"') {
      for (++v; v < contentType.size() && contentType[v] != '"'; ++v) {
        if (contentType[v] == '\\' && v + 1 < contentType.size()) ++v;
        value += contentType[v];
      }
    } else {
      while (v < contentType.size() && contentType[v] != ';' && contentType[v] != ' ' && contentType[v] != '\t')
        value += contentType[v++];
    }
    return value;
  }
  return {};
}

void MimeOutline::Start() {
  state_ = State::kHeaders;
  open_.clear();
  field_.clear();
  contentType_.clear();
  contentLength_.reset();
}

const std::string& MimeOutline::InnermostBoundary() const {
  static const std::string kNone;
  return open_.empty() ? kNone : open_.back();
}

void MimeOutline::EndField() {
  if (field_.empty()) return;
  const std::size_t colon = field_.find(':');
  if (colon != std::string::npos) {
    const std::string name = Lower(TrimRight(std::string_view(field_).substr(0, colon)));
    const std::string_view value = TrimLeft(std::string_view(field_).substr(colon + 1));
    if (name == "content-type") {
      contentType_ = std::string(value);
    } else if (name == "content-length" && state_ == State::kHeaders && open_.empty()) {
      const std::string_view digits = TrimRight(value);
      if (!digits.empty() && digits.size() <= 18 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        contentLength_ = std::stoull(std::string(digits));
    }
  }
  field_.clear();
}

void MimeOutline::EndHeaders() {
  EndField();
  const std::string lowerType = Lower(TrimLeft(contentType_));
  const std::string boundary = MultipartBoundary(contentType_);
  const bool partHeaders = state_ == State::kPartHeaders;
  contentType_.clear();
  if (!boundary.empty() && open_.size() < kMaxOpen) {
    open_.push_back(boundary);
    state_ = State::kBody;
    return;
  }
  // A part holding a message: the message's own header block comes next.
  if (partHeaders && lowerType.substr(0, 14) == "message/rfc822") {
    state_ = State::kHeaders;
    return;
  }
  state_ = State::kBody;
}

bool MimeOutline::BoundaryLine(std::string_view line) {
  if (open_.empty() || line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
  const std::string_view text = TrimRight(line.substr(2));
  for (std::size_t i = open_.size(); i-- > 0;) {
    const std::string& b = open_[i];
    if (text.size() < b.size() || text.compare(0, b.size(), b) != 0) continue;
    const std::string_view tail = text.substr(b.size());
    if (tail == "--") {  // closes this multipart and whatever was left open inside it
      open_.resize(i);
      field_.clear();
      contentType_.clear();
      state_ = State::kBody;
      return true;
    }
    if (tail.empty()) {  // the next part of this multipart: its header block follows
      open_.resize(i + 1);
      field_.clear();
      contentType_.clear();
      state_ = State::kPartHeaders;
      return true;
    }
  }
  return false;
}

void MimeOutline::Feed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (BoundaryLine(line)) return;
  if (state_ == State::kBody) return;
  if (line.empty()) {
    EndHeaders();
    return;
  }
  if (line[0] == ' ' || line[0] == '\t') {
    if (!field_.empty() && field_.size() < 4096) field_.append(line);
    return;
  }
  EndField();
  field_.assign(line.substr(0, 4096));
}

}  // namespace velmora::mime
