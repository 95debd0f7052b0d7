/*
 * Judges whether a line can separate two messages of an mbox and reads the date it carries.
 * ClassifySeparator looks at the line alone, HeaderBlockFollows at the bytes after it, and the
 * caller weighs the two answers together. SeparatorDate starts from the same classification, so it
 * yields a date only for lines classed as dated. The functions keep no state between calls.
 */
#include "storeservice/mime/mbox_separator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "storeservice/mapi/civil_days.h"

namespace velmora::mime {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Only the end is trimmed; ClassifySeparator still has to see a blank at the front to reject the
// line.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A header field line: a name of printable characters other than ':' and space, then ':'.
bool IsFieldLine(std::string_view line) {
  std::size_t i = 0;
  // The cap means the colon must come within the first 80 characters.
  while (i < line.size() && i < 80) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == ':') return i > 0;
    // Space counts as a bad character, so "Subject : x" is no field line, and neither is a name
    // with 8-bit bytes.
    if (c <= 32 || c >= 127) return false;
    ++i;
  }
  return false;
}

bool IsKnownField(std::string_view line) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "from",        "date",        "subject",          "to",           "cc",          "message-id",
      "received",    "return-path", "delivered-to",     "mime-version", "content-type", "sender",
      "reply-to",    "envelope-to", "x-original-to",    "x-gm-thrid",   "x-mozilla-status",
      "in-reply-to"};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

// Compares the first three letters in any case and returns 1 to 12, or 0 for no match; "June"
// gives 6.
int MonthOf(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() < 3) return 0;
  std::string m(s.substr(0, 3));
  std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == m) return static_cast<int>(i) + 1;
  return 0;
}

// A numeric zone "+hhmm" / "-hhmm" in minutes east of UTC.
std::optional<int> NumericZone(std::string_view token) {
  if (token.size() != 5 || (token[0] != '+' && token[0] != '-')) return std::nullopt;
  for (std::size_t i = 1; i < 5; ++i)
    if (!Digit(token[i])) return std::nullopt;
  // "-0530" gives (0 * 10 + 5) * 60 + 30 = 330, returned as -330.
  const int minutes = ((token[1] - '0') * 10 + (token[2] - '0')) * 60 + (token[3] - '0') * 10 + (token[4] - '0');
  return token[0] == '-' ? -minutes : minutes;
}

}  // namespace

SeparatorShape ClassifySeparator(std::string_view line) {
  if (line.substr(0, 5) != "From ") return SeparatorShape::kNone;
  const std::string_view rest = Trimmed(line.substr(5));
  // A second blank straight after "From " leaves no sender to read.
  if (rest.empty() || rest[0] == ' ' || rest[0] == '\t') return SeparatorShape::kNone;
  const std::size_t sender_end = rest.find(' ');
  if (sender_end == std::string_view::npos) return SeparatorShape::kBare;
  const std::string_view date = rest.substr(sender_end);
  // The bounds keep both digits on either side of the colon inside the text. "9:05:07" still
  // matches at its second colon, while "9:05" has none that fits and leaves the line bare.
  for (std::size_t i = 2; i + 2 < date.size(); ++i)
    if (date[i] == ':' && Digit(date[i - 1]) && Digit(date[i - 2]) && Digit(date[i + 1]) && Digit(date[i + 2]))
      return SeparatorShape::kDated;
  return SeparatorShape::kBare;
}

bool IsFromLine(std::string_view line) { return ClassifySeparator(line) == SeparatorShape::kDated; }

bool HeaderBlockFollows(std::span<const std::uint8_t> bytes, std::size_t from) {
  constexpr std::size_t kMaxLines = 200;
  constexpr std::size_t kMaxBytes = 64 * 1024;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t pos = from;
  std::size_t fields = 0;
  bool known = false;
  // The caps bound the work spent on one candidate line; a block that outruns them yields false
  // unless the bytes ended there too.
  for (std::size_t n = 0; n < kMaxLines && pos < all.size() && pos - from < kMaxBytes; ++n) {
    std::size_t nl = all.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? all.size() : nl;
    std::string_view line = all.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    // One known name is enough, otherwise two fields are needed, so a lone "Note: text" in a body
    // does not pass. An empty line right at the start gives false.
    if (line.empty()) return fields >= 2 || known;
    if (line[0] == ' ' || line[0] == '\t') {
      if (fields == 0) return false;  // a continuation with nothing to continue
      continue;
    }
    if (!IsFieldLine(line)) return false;
    ++fields;
    known = known || IsKnownField(line);
  }
  // The bytes end inside the block (a message with no body), or the block is too long to be sure of.
  return pos >= all.size() && (fields >= 2 || known);
}

// The result is in FILETIME ticks, UTC. Tokens are recognised by their form, and those that fit no
// branch, such as a weekday or a zone given in letters, are skipped; without a numeric zone the
// time is taken as UTC.
std::optional<std::int64_t> SeparatorDate(std::string_view line) {
  if (ClassifySeparator(line) != SeparatorShape::kDated) return std::nullopt;
  // The tokens after the sender: [weekday] month day hh:mm[:ss] [zone] year [zone], in asctime's
  // order, which every writer seen keeps.
  std::string_view rest = Trimmed(line.substr(5));
  // A dated line has a space after its sender, so find cannot fail here.
  rest = rest.substr(rest.find(' '));
  // Month and day 0, hour and year -1 mean not seen yet; the range check at the end rejects
  // whichever is left.
  int month = 0, day = 0, hour = -1, minute = 0, second = 0;
  std::int64_t year = -1;
  int zone = 0;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t' || rest[pos] == ',')) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != ',') ++end;
    const std::string_view token = rest.substr(pos, end - pos);
    pos = end;
    if (token.empty()) break;
    // The first match wins, and nine letters are enough for "September".
    if (const int m = MonthOf(token); m != 0 && month == 0 && std::isalpha(static_cast<unsigned char>(token[0])) &&
                                      token.size() <= 9) {
      month = m;
    } else if (hour < 0 && token.size() >= 4 && token.find(':') != std::string_view::npos) {
      int parts[3] = {0, 0, 0};
      int count = 0, value = 0, digits = 0;
      for (const char c : token) {
        if (Digit(c)) {
          value = value * 10 + (c - '0');
          // Two digits at most per group also keeps value from overflowing.
          if (++digits > 2) return std::nullopt;
        } else if (c == ':' && count < 2 && digits > 0) {
          parts[count++] = value;
          value = digits = 0;
        } else {
          return std::nullopt;
        }
      }
      if (digits == 0) return std::nullopt;
      // The loop stores a group at each colon and the last one is stored here. A third colon is
      // refused above, so count is at most 2 and the index stays within parts.
      parts[count++] = value;
      if (count < 2) return std::nullopt;
      hour = parts[0];
      minute = parts[1];
      second = count == 3 ? parts[2] : 0;
    } else if (const auto z = NumericZone(token)) {
      zone = *z;
    } else if (std::all_of(token.begin(), token.end(), Digit) && token.size() <= 4) {
      // Four digits at most, so stoi cannot go out of range.
      const int v = std::stoi(std::string(token));
      // Four digits are the year, the first shorter number is the day, and a later two-digit one
      // is the year: in "Jan 5 10:20:30 99" 5 becomes the day and 99 the year 1999.
      if (token.size() == 4 && year < 0) year = v;
      else if (day == 0 && token.size() <= 2) day = v;
      else if (year < 0 && token.size() == 2) year = v < 50 ? 2000 + v : 1900 + v;
    }
  }
  // FILETIME begins in 1601, hence the lowest year. Second 60 admits a leap second, which the sum
  // carries into the next minute.
  if (month == 0 || day < 1 || day > 31 || year < 1601 || hour < 0 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // The zone is minutes east of UTC, so it is subtracted: 10:00 +0200 becomes 08:00.
  const std::int64_t seconds = mapi::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - static_cast<std::int64_t>(zone) * 60;
  constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000LL;
  return seconds * 10000000LL + kUnixEpochAsFiletime;
}

}  // namespace velmora::mime
