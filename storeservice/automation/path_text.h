#pragma once
// File-system paths carried as text. The automation interface passes paths as text, and the
// conversion and its callers hold them as text, but on this platform a path is a string of bytes
// that need not be UTF-8. So a path's text is its bytes decoded as UTF-8 where they are valid,
// with every byte that is not part of a valid sequence carried as the unpaired surrogate
// U+DC80 + byte. Valid UTF-8 never yields an unpaired surrogate, so the mapping is one to one:
// PathBytes(PathText(b)) == b for every byte string b, and a path reaches the file system exactly
// as the directory listing gave it.
//
// Text shown to people (log lines, list rows, folder names in the store) goes through
// DisplayText, which turns each carried byte into U+FFFD.
#include <string>
#include <string_view>

namespace velmora::automation {

std::u16string PathText(std::string_view bytes);
std::string PathBytes(std::u16string_view text);
std::u16string DisplayText(std::u16string_view text);

} // namespace velmora::automation
