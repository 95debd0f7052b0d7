#include "storeservice/mapi/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace velmora::mapi {

namespace {

// iconv's names for the Windows code pages that have other names there.
std::string IconvName(std::uint32_t cp) {
  switch (cp) {
    case 65001: return "UTF-8";
    case 65000: return "UTF-7";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 50220: case 50221: case 50222: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 51949: return "EUC-KR";
    case 52936: return "HZ-GB-2312";
    case 54936: return "GB18030";
    case 10000: return "MACINTOSH";
    default: break;
  }
  if (cp >= 28591 && cp <= 28605) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// Opening a converter costs far more than most strings do to convert, so each thread keeps one per
// code page it has met. A null entry remembers a code page iconv does not know.
iconv_t ConverterFor(std::uint32_t cp) {
  thread_local std::map<std::uint32_t, Converter> cache;
  auto it = cache.find(cp);
  if (it == cache.end()) {
    const std::string name = IconvName(cp);
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    Converter conv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
    it = cache.emplace(cp, std::move(conv)).first;
  }
  return static_cast<iconv_t>(it->second.get());
}

}  // namespace

std::uint32_t AnsiCodepageForLcid(std::uint32_t lcid) {
  const std::uint32_t language = lcid & 0x3FF;
  if (language == 0x04) {  // Chinese: the sublanguage decides between simplified and traditional
    switch (lcid & 0xFFFF) {
      case 0x0404: case 0x0C04: case 0x1404: return 950;
      default: return 936;
    }
  }
  switch (language) {
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2F: case 0x3F: case 0x44: case 0x50:
      return 1251;
    case 0x05: case 0x15: case 0x0E: case 0x18: case 0x1B: case 0x24: case 0x1A: case 0x1C:
      return 1250;
    case 0x08: return 1253;
    case 0x1F: case 0x2C: case 0x43: return 1254;
    case 0x0D: return 1255;
    case 0x01: case 0x29: case 0x20: return 1256;
    case 0x25: case 0x26: case 0x27: return 1257;
    case 0x2A: return 1258;
    case 0x1E: return 874;
    case 0x11: return 932;
    case 0x12: return 949;
    default: return kDefaultCodepage;
  }
}

bool IsSupportedCodepage(std::uint32_t codepage) { return ConverterFor(codepage) != nullptr; }

void AppendUtf16(std::span<const std::uint8_t> bytes, std::uint32_t codepage, std::u16string& out) {
  iconv_t cd = ConverterFor(codepage);
  if (cd == nullptr) cd = ConverterFor(kDefaultCodepage);
  if (cd == nullptr) {  // no iconv tables at all: keep the bytes as Latin-1 rather than lose them
    for (std::uint8_t b : bytes) out.push_back(b);
    return;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  char16_t buffer[1024];
  while (in_left > 0) {
    char* o = reinterpret_cast<char*>(buffer);
    std::size_t o_left = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    const std::size_t produced = (sizeof buffer - o_left) / sizeof(char16_t);
    for (std::size_t i = 0; i < produced; ++i) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(&buffer[i]);
      out.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
    }
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or a sequence cut short by the end: one replacement per byte, then go on.
      out.push_back(u'\uFFFD');
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Flush a stateful encoding's pending output (ISO-2022-JP, UTF-7).
  char* o = reinterpret_cast<char*>(buffer);
  std::size_t o_left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  const std::size_t produced = (sizeof buffer - o_left) / sizeof(char16_t);
  for (std::size_t i = 0; i < produced; ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&buffer[i]);
    out.push_back(static_cast<char16_t>(p[0] | p[1] << 8));
  }
}

std::u16string ToUtf16(std::span<const std::uint8_t> bytes, std::uint32_t codepage) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendUtf16(bytes, codepage, out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16FromLittleEndian(std::span<const std::uint8_t> bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  if constexpr (std::endian::native == std::endian::little) {
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  } else {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  if (bytes.size() % 2 != 0) out.push_back(u'\uFFFD');
  return out;
}

std::size_t CountCodePoints(std::u16string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
  return n;
}

}  // namespace velmora::mapi
