#include "storeservice/mime/tnef_part.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <unordered_map>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/tnef/tnef_message.h"

namespace velmora::mime {

using namespace mapi;

namespace {

namespace pid {
constexpr PropId MessageClass = 0x001A, Body = 0x1000, RtfCompressed = 0x1009, Html = 0x1013,
                 AttachDataBinary = 0x3701, AttachLongFilename = 0x3707, AttachFilename = 0x3704,
                 AttachMimeTag = 0x370E, InternetCodepage = 0x3FDE;
}  // namespace pid

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Utf8Text(const PropertySet& props, PropId id) {
  const std::optional<std::u16string> t = props.Text(id);
  return t ? Utf16ToUtf8(*t) : std::string();
}

// The bytes of a winmail.dat attachment when it is one; nullopt for every other attachment.
std::optional<std::vector<std::uint8_t>> TnefBytes(const Attachment& a) {
  if (a.embedded || a.storage_file) return std::nullopt;
  const Property* data = a.props.FindTag(MakeTag(pid::AttachDataBinary, PT_BINARY));
  if (!data) return std::nullopt;
  const std::string type = Lower(Utf8Text(a.props, pid::AttachMimeTag));
  std::string name = Lower(Utf8Text(a.props, pid::AttachLongFilename));
  if (name.empty()) name = Lower(Utf8Text(a.props, pid::AttachFilename));
  const bool tnef_type = type == "application/ms-tnef" || type == "application/vnd.ms-tnef";
  std::vector<std::uint8_t> bytes = data->value.get<Blob>()->ToVector();
  if (tnef_type || (name == "winmail.dat" && tnef::HasTnefSignature(bytes))) return bytes;
  return std::nullopt;
}

bool IsEmpty(const PropValue& v) {
  if (const auto* s = v.get<std::u16string>()) return s->empty();
  if (const auto* s = v.get<String8>()) return s->bytes.empty();
  if (const auto* b = v.get<Blob>()) return b->empty();
  if (const auto* m = v.get<std::vector<PropValue>>()) return m->empty();
  return false;
}

// The TNEF's message joined to the one the MIME headers and parts made. The TNEF may hold many
// thousands of properties: each is looked up in an index, not by a search of the whole set.
void Merge(Message& out, Message& tnef, bool& class_from_tnef) {
  std::vector<Property>& all = out.props.all();
  std::unordered_map<PropId, std::size_t> by_id;
  std::map<NamedKey, std::size_t> by_key;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].named) by_key.emplace(*all[i].named, i);
    else by_id.emplace(all[i].id, i);
  }
  auto add = [&](Property p) {
    if (p.named) by_key.emplace(*p.named, all.size());
    else by_id.emplace(p.id, all.size());
    all.push_back(std::move(p));
  };
  std::optional<Property> tnef_codepage;
  bool html_from_tnef = false;
  for (Property& p : tnef.props.all()) {
    if (p.named) {
      if (!by_key.count(*p.named)) add(std::move(p));
      continue;
    }
    const auto have = by_id.find(p.id);
    switch (p.id) {
      case pid::MessageClass:
        if (!class_from_tnef && !IsEmpty(p.value)) {
          if (have != by_id.end()) all[have->second] = std::move(p);
          else add(std::move(p));
          class_from_tnef = true;
        }
        continue;
      case pid::InternetCodepage:
        tnef_codepage = std::move(p);
        continue;
      case pid::Body: case pid::Html: case pid::RtfCompressed:
        if (have == by_id.end()) {
          html_from_tnef |= p.id == pid::Html;
          add(std::move(p));
        }
        continue;
      default:
        if (have == by_id.end()) add(std::move(p));
        else if (IsEmpty(all[have->second].value) && !IsEmpty(p.value)) all[have->second] = std::move(p);
    }
  }
  if (tnef_codepage) {
    const auto have = by_id.find(pid::InternetCodepage);
    if (have == by_id.end()) add(std::move(*tnef_codepage));
    else if (html_from_tnef) all[have->second] = std::move(*tnef_codepage);
  }
  if (out.recipients.empty()) out.recipients = std::move(tnef.recipients);
}

}  // namespace

void OpenTnefParts(Message& message, std::vector<std::string>& problems, int max_embedding_depth) {
  bool class_from_tnef = false;
  bool opened = false;
  for (std::size_t i = 0; i < message.attachments.size();) {
    std::optional<std::vector<std::uint8_t>> bytes = TnefBytes(message.attachments[i]);
    if (!bytes) {
      ++i;
      continue;
    }
    std::string name = Utf8Text(message.attachments[i].props, pid::AttachLongFilename);
    if (name.empty()) name = "winmail.dat";
    tnef::TnefContent content;
    try {
      content = tnef::DecodeTnef(*bytes, name, max_embedding_depth);
    } catch (const FormatError& e) {
      problems.push_back(std::string(e.what()) + "; the TNEF part stays an attachment");
      ++i;
      continue;
    } catch (const std::exception& e) {
      problems.push_back(name + ": " + e.what() + "; the TNEF part stays an attachment");
      ++i;
      continue;
    }
    for (std::string& w : content.warnings) problems.push_back(std::move(w));
    Merge(message, content.message, class_from_tnef);
    std::vector<Attachment>& list = message.attachments;
    const std::size_t added = content.message.attachments.size();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(content.message.attachments.begin()),
                std::make_move_iterator(content.message.attachments.end()));
    i += added;
    opened = true;
  }
  if (!opened) return;
  for (std::size_t k = 0; k < message.attachments.size(); ++k) message.attachments[k].number = static_cast<std::uint32_t>(k);
}

}  // namespace velmora::mime
