#include <gtest/gtest.h>

#include "conversion/file_names.h"
#include "conversion/text.h"
#include "storeservice/automation/path_text.h"

using namespace velmora::conversion;

TEST(MakeValidFileName, ReplacesTheNineForbiddenCharactersOnly) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"a\\b/c:d*e?f\"g<h>i|j", u"a_b_c_d_e_f_g_h_i_j"},
      {u"Inbox", u"Inbox"},
      {u"", u""},
      {u"\u041f\u0430\u043f\u043a\u0430: 2024", u"\u041f\u0430\u043f\u043a\u0430_ 2024"},
      {u"..", u".."},
      {u"\\\\", u"__"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeValidFileName(std::u16string_view(c.in)), c.out);
    EXPECT_EQ(MakeValidFileName(std::string_view(Utf16ToUtf8(c.in))), Utf16ToUtf8(c.out));
  }
}

TEST(Utf, RoundTripsEveryPlaneAndReplacesMalformedInput) {
  const std::u16string text = u"A\u00e9\u0416\u65e5\U0001F600z";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(text), "A\xC3\xA9\xD0\x96\xE6\x97\xA5\xF0\x9F\x98\x80z");

  struct Case {
    std::string in;
    std::u16string out;
  } bad[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},               // cut short at the end
      {"\xE6\x97", u"\uFFFD\uFFFD"},       // cut short, each byte replaced
      {"\xC0\x80", u"\uFFFD\uFFFD"},       // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
  };
  for (const auto& c : bad) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Paths are bytes: every byte string survives PathText and back, valid UTF-8 reads as itself, a
// byte that is not UTF-8 is carried, never replaced, and shown as U+FFFD only for display.
TEST(PathText, CarriesEveryByteStringAndShowsOddBytesAsReplacements) {
  using velmora::automation::DisplayText;
  using velmora::automation::PathBytes;
  using velmora::automation::PathText;
  const std::string names[] = {"/plain/a.msg", "/caf\xE9.msg", "/caf\xEF\xBF\xBD.msg", "\xFF\xFE",
                               "\xED\xA0\x80", "\xC3", "a\xF0\x9F\x98\x80\x80z", std::string("\0x", 2)};
  for (const std::string& n : names) EXPECT_EQ(PathBytes(PathText(n)), n) << n;
  // Two names that a lossy conversion makes one stay two.
  EXPECT_NE(PathText("/caf\xE9.msg"), PathText("/caf\xEF\xBF\xBD.msg"));
  EXPECT_EQ(PathText("/d\xC3\xA9j\xC3\xA0"), u"/d\u00e9j\u00e0");
  EXPECT_EQ(DisplayText(PathText("/caf\xE9.msg")), u"/caf\uFFFD.msg");
  EXPECT_EQ(DisplayText(u"\U0001F600"), u"\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(PathText("caf\xE9")), "caf\xEF\xBF\xBD");  // printed, not used as a path
}
