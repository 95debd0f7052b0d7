#pragma once
// MIME charset names ([RFC 2978] IANA names and their common aliases) and the Windows code page
// numbers MAPI uses for them in PidTagInternetCodepage ([MS-OXCMAIL] 2.4.3).
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::mime {

// The code page of a charset name, case-insensitive; nullopt for a name not in the table.
std::optional<std::uint32_t> CodepageForCharset(std::string_view charset);

}  // namespace velmora::mime
