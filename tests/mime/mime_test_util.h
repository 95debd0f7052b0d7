#pragma once
// Helpers of the internet-mail tests: a message from text, and its properties by id.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "storeservice/mime/internet_message.h"

namespace velmora::mime::testing {

inline InternetMessage Read(const std::string& eml) {
  return ReadInternetMessage(std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size()), "test.eml");
}

inline std::optional<std::int64_t> Int(const mapi::PropertySet& props, mapi::PropId id) {
  if (const mapi::Property* p = props.Find(id)) return p->value.AsInt64();
  return std::nullopt;
}

inline std::string Bytes(const mapi::PropertySet& props, mapi::PropId id) {
  const mapi::Property* p = props.FindTag(mapi::MakeTag(id, mapi::PT_BINARY));
  if (!p) return "<absent>";
  const auto v = p->value.get<mapi::Blob>()->ToVector();
  return std::string(v.begin(), v.end());
}

// A message holding a message holding a message ..., `levels` attached messages below the top; the
// one at level k (0 the top) has the subject "level k" and the body "text k".
inline std::string NestedEml(int levels, int level = 0) {
  const std::string k = std::to_string(level);
  std::string head = "From: l" + k + "@example.com\r\nSubject: level " + k +
                     "\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
  if (level == levels) return head + "\r\ntext " + k + "\r\n";
  const std::string b = "b" + k;
  return head + "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b +
         "\r\nContent-Type: text/plain\r\n\r\ntext " + k + "\r\n--" + b +
         "\r\nContent-Type: message/rfc822\r\n\r\n" + NestedEml(levels, level + 1) + "--" + b + "--\r\n";
}

// FILETIME ticks of a UTC civil time.
inline std::int64_t FileTimeUtc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  const auto tp = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
  return duration_cast<seconds>(tp.time_since_epoch()).count() * 10000000LL + 116444736000000000LL;
}

}  // namespace velmora::mime::testing
