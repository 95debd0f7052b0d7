#pragma once
// Text helpers of the native objects: paths to the file system's bytes, and the case-blind name
// comparison that folder names get, with the store engine's own case folding.
#include <string>
#include <string_view>

#include "storeservice/automation/path_text.h"
#include "storeservice/mapi/codepage.h"
#include "storeservice/pst/messaging/pst_store.h"

namespace velmora::automation::native {

inline std::string ToUtf8(std::u16string_view text) { return mapi::Utf16ToUtf8(text); }
// Display text from UTF-8 (a byte that is not UTF-8 shows as U+FFFD).
inline std::u16string TextFromUtf8(std::string_view text) {
  return mapi::ToUtf16(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 65001);
}

// A path argument's bytes, exactly as the caller's directory listing gave them.
using automation::PathBytes;

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (pst::FoldCase(a[i]) != pst::FoldCase(b[i])) return false;
  return true;
}

} // namespace velmora::automation::native
