#include "storeservice/mime/html_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::mime {

namespace {

bool Named(const xmlNode* n, const char* name) {
  return n->name && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool NamedAny(const xmlNode* n, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (Named(n, name)) return true;
  return false;
}

bool IsSkipped(const xmlNode* n) { return NamedAny(n, {"head", "script", "style", "title", "noscript", "template"}); }

bool IsParagraph(const xmlNode* n) {
  return NamedAny(n, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol", "dl"});
}

bool IsBlock(const xmlNode* n) {
  return IsParagraph(n) || NamedAny(n, {"div", "tr", "li", "dt", "dd", "section", "article", "header", "footer",
                                        "address", "hr", "form", "center", "nav", "aside", "main", "figure",
                                        "figcaption", "caption", "tbody", "thead", "tfoot", "body", "html"});
}

std::string Attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

std::string Collapsed(std::string_view s) {
  std::string out;
  bool space = false;
  for (const char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Builds the text: words with single spaces between them, and line breaks that never pile up past
// one empty line.
class TextOut {
 public:
  void Words(std::string_view text, bool preformatted) {
    if (preformatted) {
      for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') Break();
        else Put(std::string_view(&c, 1));
      }
      return;
    }
    const bool leading = !text.empty() && std::strchr(" \t\r\n\f", text.front());
    const bool trailing = !text.empty() && std::strchr(" \t\r\n\f", text.back());
    const std::string words = Collapsed(text);
    if (words.empty()) {
      if (leading) pendingSpace_ = true;
      return;
    }
    if (leading) pendingSpace_ = true;
    Put(words);
    pendingSpace_ = trailing;
  }
  void Put(std::string_view s) {
    if (pendingSpace_ && !atLineStart_) out_ += ' ';
    pendingSpace_ = false;
    out_.append(s);
    atLineStart_ = false;
    breaks_ = 0;
  }
  // A word that stands apart from the one before it.
  void Word(std::string_view s) {
    pendingSpace_ = true;
    Put(s);
  }
  // `separator` between what is on the line and what comes next (a table cell's tab).
  void Separate(std::string_view separator) {
    if (atLineStart_) return;
    out_.append(separator);
    pendingSpace_ = false;
  }
  // Ends the line (if anything is on it); `lines` 2 leaves an empty line after it.
  void Break(int lines = 1) {
    pendingSpace_ = false;
    if (out_.empty()) return;
    while (breaks_ < lines) {
      out_ += "\r\n";
      ++breaks_;
    }
    atLineStart_ = true;
  }
  void LineBreak() {  // <br>: always a new line, even an empty one
    pendingSpace_ = false;
    out_ += "\r\n";
    ++breaks_;
    atLineStart_ = true;
  }
  std::string Take() {
    while (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\r\n") == 0) out_.resize(out_.size() - 2);
    return std::move(out_);
  }

 private:
  std::string out_;
  bool pendingSpace_ = false;
  bool atLineStart_ = true;
  int breaks_ = 0;
};

struct Frame {
  const xmlNode* node;
  bool entered;
};

void Walk(const xmlNode* root, TextOut& out) {
  std::vector<Frame> stack;
  std::vector<int> lists;  // the open lists, innermost last: 0 unordered, else the next item's number
  int preDepth = 0;
  stack.push_back({root, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const xmlNode* n = f.node;
    if (f.entered) {
      // Leaving the element.
      if (n->type == XML_ELEMENT_NODE) {
        if (Named(n, "pre")) --preDepth;
        if (NamedAny(n, {"ul", "ol"}) && !lists.empty()) lists.pop_back();
        if (Named(n, "a")) {
          std::string href = Attribute(n, "href");
          if (href.compare(0, 7, "mailto:") == 0) href = href.substr(7);
          const bool shown = !href.empty() && href[0] != '#' && href.compare(0, 11, "javascript:") != 0;
          std::string text;
          for (const xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_TEXT_NODE && c->content) text += reinterpret_cast<const char*>(c->content);
          if (shown && Collapsed(text) != href) out.Word("<" + href + ">");
        }
        if (IsBlock(n)) out.Break(IsParagraph(n) ? 2 : 1);
      }
      stack.pop_back();
      continue;
    }
    f.entered = true;
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) out.Words(reinterpret_cast<const char*>(n->content), preDepth > 0);
      stack.pop_back();
      continue;
    }
    if (n->type != XML_ELEMENT_NODE && n->type != XML_DOCUMENT_NODE && n->type != XML_HTML_DOCUMENT_NODE) {
      stack.pop_back();
      continue;
    }
    if (n->type == XML_ELEMENT_NODE) {
      if (IsSkipped(n)) {
        stack.pop_back();
        continue;
      }
      if (Named(n, "br")) {
        out.LineBreak();
        stack.pop_back();
        continue;
      }
      if (Named(n, "img")) {
        if (const std::string alt = Collapsed(Attribute(n, "alt")); !alt.empty()) out.Put("[" + alt + "]");
        stack.pop_back();
        continue;
      }
      if (IsBlock(n)) out.Break(IsParagraph(n) ? 2 : 1);
      if (NamedAny(n, {"td", "th"})) out.Separate("\t");
      if (Named(n, "pre")) ++preDepth;
      if (Named(n, "ul")) lists.push_back(0);
      if (Named(n, "ol")) lists.push_back(1);
      if (Named(n, "li")) {
        const std::string indent(lists.empty() ? 0 : 2 * (lists.size() - 1), ' ');
        if (!lists.empty() && lists.back() > 0) out.Put(indent + std::to_string(lists.back()++) + ". ");
        else out.Put(indent + "- ");
      }
      if (Named(n, "hr")) out.Put("----");
    }
    // Children in document order: pushed last to first.
    const xmlNode* last = n->children;
    while (last && last->next) last = last->next;
    for (const xmlNode* c = last; c; c = c->prev) stack.push_back({c, false});
  }
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  if (html.empty() || html.size() > static_cast<std::size_t>(INT_MAX)) return {};
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) return {};
  TextOut out;
  Walk(reinterpret_cast<const xmlNode*>(doc.get()), out);
  return out.Take();
}

}  // namespace velmora::mime
