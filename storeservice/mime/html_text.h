#pragma once
// The text of an HTML document, for a message that came with an HTML body only: readers that show
// the plain body then show the words of the message rather than nothing. Paragraphs, headings and
// block elements become lines, <br> a line break, list items lines of their own ("- item", "1. item"
// in ordered lists), table cells are parted by tabs, a link keeps its target after its text
// ("text <https://...>"), a picture its alternative text. Scripts, styles and the head are left out.
// Lines end with CRLF, as a message body does.
#include <string>
#include <string_view>

namespace velmora::mime {

// `html` is UTF-8; the result is UTF-8. Never throws on bad markup: HTML is parsed as browsers
// would recover it.
std::string HtmlToText(std::string_view html);

}  // namespace velmora::mime
