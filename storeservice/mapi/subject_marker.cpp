#include "storeservice/mapi/subject_marker.h"

#include <algorithm>

namespace velmora::mapi {
namespace {

constexpr PropId kSubject = 0x0037, kSubjectPrefix = 0x003D, kNormalizedSubject = 0x0E1D;
constexpr char16_t kMarker = u'\x01';

std::u16string UpToNul(std::u16string s) {
  if (const auto nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
  return s;
}

}  // namespace

std::size_t DefaultPrefixLength(std::u16string_view subject) {
  const auto counts = [](char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    return c != 0x00A0 && c != 0x3000;  // beyond ASCII, anything but a wide space
  };
  for (std::size_t n = 1; n <= 3 && n + 2 <= subject.size(); ++n) {
    if (!counts(subject[n - 1])) return 0;
    if (subject[n] == u':' && subject[n + 1] == u' ') return n + 2;
  }
  return 0;
}

std::optional<std::u16string> MarkedSubject(const PropertySet& props) {
  const auto text = props.Text(kSubject);
  if (!text) return std::nullopt;
  const std::u16string subject = UpToNul(*text);
  constexpr std::size_t kUnknown = std::u16string::npos;
  std::size_t prefix = kUnknown;
  if (const auto p = props.Text(kSubjectPrefix)) {
    const std::u16string given = UpToNul(*p);
    if (subject.starts_with(given)) prefix = given.size();
  }
  if (prefix == kUnknown) {
    if (const auto n = props.Text(kNormalizedSubject)) {
      const std::u16string normalized = UpToNul(*n);
      if (subject.ends_with(normalized)) prefix = subject.size() - normalized.size();
    }
  }
  // The count is one character; a prefix it cannot hold is left for the store to work out. So is
  // the prefix the store would work out by itself: it needs no marker (Outlook stores most
  // subjects plain). A subject that begins with the marker's own character always gets one.
  if (prefix != kUnknown && (prefix + 1 > 0xFFFF || prefix == DefaultPrefixLength(subject))) prefix = kUnknown;
  if (prefix == kUnknown && !subject.starts_with(kMarker)) return std::nullopt;
  std::u16string out;
  out.reserve(subject.size() + 2);
  out.push_back(kMarker);
  out.push_back(static_cast<char16_t>((prefix == kUnknown ? 0 : prefix) + 1));
  out += subject;
  return out;
}

StoredSubject ReadStoredSubject(std::u16string_view stored) {
  StoredSubject out;
  if (stored.size() < 2 || stored[0] != kMarker) {
    out.subject.assign(stored);
    return out;
  }
  out.subject.assign(stored.substr(2));
  const std::size_t count = stored[1];
  if (count >= 1 && count - 1 <= out.subject.size()) out.prefix = count - 1;
  return out;
}

void UnmarkSubject(PropertySet& props) {
  auto& all = props.all();
  const auto it = std::find_if(all.begin(), all.end(), [](const Property& p) {
    return !p.named && p.id == kSubject && (p.type() == PT_UNICODE || p.type() == PT_STRING8);
  });
  if (it == all.end()) return;
  std::optional<std::size_t> prefix;
  if (const auto* text = it->value.get<std::u16string>()) {
    if (text->empty() || (*text)[0] != kMarker) return;
    StoredSubject stored = ReadStoredSubject(*text);
    prefix = stored.prefix;
    it->value = PropValue(PT_UNICODE, std::move(stored.subject));
  } else if (const auto* s8 = it->value.get<String8>()) {
    // An 8-bit subject: the marker and its count are bytes (a count in characters of a
    // single-byte code page).
    std::vector<std::uint8_t> bytes = s8->bytes.ToVector();
    if (bytes.size() < 2 || bytes[0] != 0x01) return;
    const std::size_t count = bytes[1];
    bytes.erase(bytes.begin(), bytes.begin() + 2);
    if (count >= 1 && count - 1 <= bytes.size()) prefix = count - 1;
    it->value = PropValue(PT_STRING8, String8{Blob::Owned(std::move(bytes)), s8->codepage});
  } else {
    return;
  }
  if (!prefix) return;
  const std::u16string subject = it->value.AsUtf16();
  const std::size_t n = std::min(*prefix, subject.size());
  const auto add = [&](PropId id, std::u16string text) {
    if (props.Find(id)) return;
    Property p;
    p.id = id;
    p.value = PropValue(PT_UNICODE, std::move(text));
    props.Add(std::move(p));
  };
  add(kSubjectPrefix, subject.substr(0, n));
  add(kNormalizedSubject, subject.substr(n));
}

}  // namespace velmora::mapi
