#include "storeservice/mime/charset_codepage.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velmora::mime {

namespace {

struct Entry {
  std::string_view name;
  std::uint32_t codepage;
};

// Names are compared lower-case. The list holds what mail in the wild carries; a charset missing
// here still converts (GMime reads it), its HTML body is then kept as UTF-8.
constexpr Entry kCharsets[] = {
    {"utf-8", 65001},        {"utf8", 65001},          {"us-ascii", 20127},     {"ascii", 20127},
    {"iso-8859-1", 28591},   {"latin1", 28591},        {"iso-8859-2", 28592},   {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},   {"iso-8859-5", 28595},    {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},   {"iso-8859-9", 28599},    {"iso-8859-13", 28603},  {"iso-8859-15", 28605},
    {"windows-1250", 1250},  {"windows-1251", 1251},   {"windows-1252", 1252},  {"windows-1253", 1253},
    {"windows-1254", 1254},  {"windows-1255", 1255},   {"windows-1256", 1256},  {"windows-1257", 1257},
    {"windows-1258", 1258},  {"cp1250", 1250},         {"cp1251", 1251},        {"cp1252", 1252},
    {"koi8-r", 20866},       {"koi8-u", 21866},        {"shift_jis", 932},      {"shift-jis", 932},
    {"sjis", 932},           {"cp932", 932},           {"euc-jp", 51932},       {"iso-2022-jp", 50220},
    {"gb2312", 936},         {"gbk", 936},             {"cp936", 936},          {"gb18030", 54936},
    {"big5", 950},           {"euc-kr", 51949},        {"ks_c_5601-1987", 949}, {"cp949", 949},
    {"utf-16", 1200},        {"utf-16le", 1200},       {"utf-16be", 1201},      {"tis-620", 874},
    {"windows-874", 874},
};

}  // namespace

std::optional<std::uint32_t> CodepageForCharset(std::string_view charset) {
  std::string lower(charset);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Entry& e : kCharsets)
    if (e.name == lower) return e.codepage;
  return std::nullopt;
}

}  // namespace velmora::mime
