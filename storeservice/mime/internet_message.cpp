/*
 * Turns the bytes of an internet message into a MAPI message: GMime parses them, and a mapper
 * turns headers into properties and recipients, text parts into bodies and the remaining parts
 * into attachments. The bytes are also split by hand into a raw header block and a raw body,
 * because the transport headers and a clear-signed entity must be kept as written. Attached
 * messages go through the same mapper one level deeper, up to the store's nesting limit. Notes
 * from the parser and from the mapper collect in one problem list, while input that is no message
 * at all throws. One process-wide lock is held around the GMime work, for the whole of a read.
 */
#include "storeservice/mime/internet_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/mime/charset_codepage.h"
#include "storeservice/mime/html_text.h"
#include "storeservice/mime/one_off_entry_id.h"
#include "storeservice/mime/tnef_part.h"
#include "storeservice/msg/mapped_file.h"
#include "storeservice/pst/messaging/embedding_limit.h"

namespace velmora::mime {

using namespace mapi;

namespace {

// Property ids of [MS-OXPROPS] this mapping writes, beyond the ones mapi::tag names.
namespace pid {
// These are ids without the type half of a property tag. The type is given where a property is
// added, so an id must go through the same Add helper wherever it is written.
constexpr PropId Importance = 0x0017, MessageClass = 0x001A, Priority = 0x0026, Sensitivity = 0x0036,
                 Subject = 0x0037, ClientSubmitTime = 0x0039, SentRepresentingSearchKey = 0x003B,
                 SubjectPrefix = 0x003D, SentRepresentingEntryId = 0x0041, SentRepresentingName = 0x0042,
                 ReplyRecipientEntries = 0x004F, ReplyRecipientNames = 0x0050,
                 SentRepresentingAddressType = 0x0064, SentRepresentingEmailAddress = 0x0065,
                 ConversationTopic = 0x0070, TransportMessageHeaders = 0x007D, SenderEntryId = 0x0C19,
                 SenderName = 0x0C1A, SenderSearchKey = 0x0C1D, SenderAddressType = 0x0C1E,
                 SenderEmailAddress = 0x0C1F, RecipientType = 0x0C15, DisplayBcc = 0x0E02, DisplayCc = 0x0E03,
                 DisplayTo = 0x0E04, MessageDeliveryTime = 0x0E06, MessageFlags = 0x0E07,
                 NormalizedSubject = 0x0E1D, ObjectType = 0x0FFE, EntryId = 0x0FFF, Body = 0x1000,
                 Html = 0x1013, InternetMessageId = 0x1035, InternetReferences = 0x1039, InReplyToId = 0x1042,
                 DisplayName = 0x3001, AddressType = 0x3002, EmailAddress = 0x3003, SearchKey = 0x300B,
                 AttachDataBinary = 0x3701, AttachExtension = 0x3703, AttachFilename = 0x3704,
                 AttachMethod = 0x3705, AttachLongFilename = 0x3707, RenderingPosition = 0x370B,
                 AttachMimeTag = 0x370E, AttachContentId = 0x3712, AttachContentLocation = 0x3713,
                 AttachFlags = 0x3714, DisplayType = 0x3900, SmtpAddress = 0x39FE,
                 TransmittableDisplayName = 0x3A20, InternetCodepage = 0x3FDE, SenderSmtpAddress = 0x5D01,
                 SentRepresentingSmtpAddress = 0x5D02, RecipientFlags = 0x5FFD, AttachmentHidden = 0x7FFE;
}  // namespace pid

// Set on each message mapped here, so imported mail does not show up as unread.
constexpr std::int32_t kMsgFlagRead = 0x1;
constexpr std::int32_t kAttMhtmlRef = 0x4;  // PidTagAttachFlags: the HTML body refers to it
constexpr std::int32_t kMapiMailUser = 6;   // PidTagObjectType of a recipient
// 1970-01-01 counted in 100-nanosecond ticks from 1601-01-01: 11644473600 seconds times 10000000.
constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000LL;

// Cheap to call again, as the once flag lets only the first call through. Both entry points that
// reach GMime call it after taking the lock.
void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Drops one reference, so an object that something else still refers to lives on.
template <typename T>
struct GObjectFree {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
// For references this code owns, such as new streams and the parsed message. What GMime's getters
// return is borrowed from its parent and stays a raw pointer; wrapping it here would release it
// twice.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectFree<T>>;
// For strings that GMime allocates for the caller. They come from GLib's allocator, so delete or a
// plain std::string takeover would not do.
struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString8 = std::unique_ptr<char, GFree>;

// Works byte by byte, for ASCII tokens such as header values and MIME types. The lambda takes
// unsigned char because tolower is undefined for negative values, which bytes above 0x7F would be
// where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Line breaks count as blanks too, so the end of a folded or raw value goes as well. Text of
// blanks only gives an empty string, which callers treat like an absent value.
std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// With an explicit length GLib also rejects a NUL inside the text, so U16 reads such text as
// Windows-1252.
bool IsValidUtf8(std::string_view s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); }

// UTF-8 text from GMime (already decoded) as UTF-16; bytes that are not UTF-8 are read as Windows-1252.
std::u16string U16(std::string_view utf8) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // The choice is made for the whole text, not for each byte: a lone 0xE9 makes all of it
  // Windows-1252, where that byte is "é". 65001 is the code page number of UTF-8.
  return ToUtf16(std::span(p, utf8.size()), IsValidUtf8(utf8) ? 65001 : 1252);
}

// The value held in `v` must be of the kind that `type` names. The Add helpers below fix that
// pairing, so prefer them to calling this directly; it is used directly for booleans and for blobs
// that should not be copied.
Property Prop(PropId id, std::uint16_t type, PropValue::Storage v) {
  return {id, std::nullopt, PROPATTR_READABLE | PROPATTR_WRITABLE, PropValue(type, std::move(v))};
}
void AddText(PropertySet& s, PropId id, const std::u16string& text) { s.Add(Prop(id, PT_UNICODE, text)); }
void AddLong(PropertySet& s, PropId id, std::int32_t v) { s.Add(Prop(id, PT_LONG, v)); }
void AddTime(PropertySet& s, PropId id, std::int64_t ft) { s.Add(Prop(id, PT_SYSTIME, ft)); }
// Takes the vector by value and moves it into the blob, so a caller that is done with its bytes
// can move them in without a copy.
void AddBinary(PropertySet& s, PropId id, std::vector<std::uint8_t> bytes) {
  s.Add(Prop(id, PT_BINARY, Blob::Owned(std::move(bytes))));
}

// Seconds become ticks by 10000000 and microseconds by 10, then the epoch is shifted: one second
// after 1970 began gives 116444736010000000. Null passes through as no time. The caller keeps its
// reference to `dt`.
std::optional<std::int64_t> FileTime(GDateTime* dt) {
  if (!dt) return std::nullopt;
  return (g_date_time_to_unix(dt) * 10000000LL) + g_date_time_get_microsecond(dt) * 10LL + kUnixEpochAsFiletime;
}

// "SMTP:ADDRESS" upper-case with a NUL, as MAPI forms a search key for a one-off address.
std::vector<std::uint8_t> SearchKey(const std::string& address) {
  // Upper-casing makes addresses that differ only in ASCII case give equal keys. The closing NUL
  // is part of the key and counts in its length: an empty address still gives the six bytes of
  // "SMTP:" and NUL.
  std::string key = "SMTP:" + address;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::vector<std::uint8_t> out(key.begin(), key.end());
  out.push_back(0);
  return out;
}

// The address is held twice: as bytes for the search key, and as UTF-16 for the text properties
// and the entry id. Both are set together in CollectMailboxes and must stay equal.
struct Mailbox {
  std::u16string name;     // the display name, else the address
  std::string address;
  std::u16string address16;
};

// Mailboxes of a list in order; a group gives its members.
void CollectMailboxes(InternetAddressList* list, std::vector<Mailbox>& out) {
  // GMime gives null for an address header that is absent, which counts as an empty list.
  if (!list) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    // The group's members take its place in the order, and its own name is dropped. Groups inside
    // groups are followed by the same recursion.
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    const char* name = internet_address_get_name(ia);
    Mailbox m;
    m.address = addr ? addr : "";
    m.address16 = U16(m.address);
    const std::string display = Trim(name ? name : "");
    // An entry without a display name shows its address, so `name` is filled in for each mailbox
    // that is kept.
    m.name = display.empty() ? m.address16 : U16(display);
    // A name without an address is kept, as is an address without a name; only an entry with
    // neither is skipped.
    if (m.address.empty() && display.empty()) continue;
    out.push_back(std::move(m));
  }
}

// Gives a flat vector that is empty for an absent header, so callers test emptiness and never
// null.
std::vector<Mailbox> Mailboxes(InternetAddressList* list) {
  std::vector<Mailbox> out;
  CollectMailboxes(list, out);
  return out;
}

// Senders, reply recipients and recipients all get their entry id here, so one mailbox has the
// same id wherever it appears in the message.
std::vector<std::uint8_t> EntryIdOf(const Mailbox& m) { return OneOffEntryId(m.name, u"SMTP", m.address16); }

// Writes one identity as six properties, for the sender or for the represented sender depending on
// the ids passed. The ids share one type, so a swapped pair still compiles: keep the order name,
// email, type, smtp, entry, search key.
void AddSender(PropertySet& s, const Mailbox& m, PropId name, PropId email, PropId type, PropId smtp, PropId entry,
               PropId search_key) {
  AddText(s, name, m.name);
  AddText(s, email, m.address16);
  AddText(s, type, u"SMTP");
  AddText(s, smtp, m.address16);
  AddBinary(s, entry, EntryIdOf(m));
  AddBinary(s, search_key, SearchKey(m.address));
}

// An empty result marks the first name, which works because CollectMailboxes lets no empty name
// through. Two mailboxes give "Ann; Bob".
std::u16string JoinNames(const std::vector<Mailbox>& list) {
  std::u16string out;
  for (const Mailbox& m : list) {
    if (!out.empty()) out += u"; ";
    out += m.name;
  }
  return out;
}

// Subject prefix of [MS-OXCMSG] 2.2.1.9: one to three characters, none a digit or a space, then ": ".
std::size_t SubjectPrefixLength(const std::u16string& subject) {
  // `i` is where the colon may stand, and the bound keeps the character after it readable. "RE:
  // Plan" matches at i = 2 and gives 4, the space included. "Re:Plan" has no space and gives 0,
  // and so does "Note: x", whose colon comes one place too late.
  for (std::size_t i = 1; i <= 3 && i + 1 < subject.size(); ++i) {
    const char16_t c = subject[i - 1];
    if ((c >= u'0' && c <= u'9') || c == u' ' || c == u'\t' || c == u':') return 0;
    if (subject[i] == u':' && subject[i + 1] == u' ') return i + 2;
  }
  return 0;
}

// A part's content, decoded from its transfer encoding, in the buffer GMime decoded it into (an
// attachment of hundreds of megabytes is not copied again).
Blob DecodedBlob(GMimePart* part) {
  // A part without content gives an empty blob.
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GByteArray* arr = g_byte_array_new();
  // Owns the array from here on, so it is released even if a later step throws, and the blob then
  // shares that ownership. The stream is told not to free the array, or its end at the return
  // would take the bytes from under the blob.
  std::shared_ptr<const void> owner(arr, [](const void* a) { g_byte_array_unref(static_cast<GByteArray*>(const_cast<void*>(a))); });
  GPtr<GMimeStream> mem(g_mime_stream_mem_new_with_byte_array(arr));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(mem.get()), FALSE);  // `owner` frees it
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  // The data pointer is read only after the write, because the array moves its buffer as it grows.
  return Blob::Shared(std::move(owner), Blob::Piece(arr->data, arr->len));
}

// Copies the content out of the shared buffer, for the HTML body, which is held as a vector.
std::vector<std::uint8_t> Decoded(GMimePart* part) { return DecodedBlob(part).ToVector(); }

// Gives "type/subtype" in lower case, so callers can compare it with ==. A part without a content
// type is application/octet-stream.
std::string MimeType(GMimeObject* obj) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (!ct) return "application/octet-stream";
  GString8 t(g_mime_content_type_get_mime_type(ct));
  std::string type = Lower(t ? t.get() : "application/octet-stream");
  if (type == "application/octet-stream" && GMIME_IS_TEXT_PART(obj)) {
    // A Content-Type that does not parse ("text" without a subtype, stray punctuation) is read as
    // text/plain; charset=us-ascii: what a part of unreadable type is by RFC 2045 (5.2). GMime
    // keeps such a part as text but names it application/octet-stream.
    const char* raw = g_mime_object_get_header(obj, "Content-Type");
    // The header as written tells a real application/octet-stream from one GMime substituted. Only
    // the first 24 characters, the length of that name, are compared, so parameters after it do
    // not matter. A missing header reads as empty and leads to text/plain.
    const std::string written = Lower(Trim(raw ? raw : ""));
    if (written.compare(0, 24, "application/octet-stream") != 0) type = "text/plain";
  }
  return type;
}

// An absent parameter and an empty one both give an empty string.
std::string Param(GMimeObject* obj, const char* name) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  const char* v = ct ? g_mime_content_type_get_parameter(ct, name) : nullptr;
  return v ? v : "";
}

// Inline parts and parts without a disposition give false, which leaves a text part free to become
// a body.
bool IsAttachmentDisposition(GMimeObject* obj) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj);
  return d && g_mime_content_disposition_is_attachment(d);
}

// Expects the lower-case form that MimeType gives. Used only to make up a name for a part that has
// none; types not listed get ".dat".
std::string ExtensionFor(const std::string& mime_type) {
  if (mime_type == "text/plain") return ".txt";
  if (mime_type == "text/html") return ".html";
  if (mime_type == "message/rfc822") return ".eml";
  if (mime_type == "image/png") return ".png";
  if (mime_type == "image/jpeg") return ".jpg";
  if (mime_type == "image/gif") return ".gif";
  if (mime_type == "application/pdf") return ".pdf";
  return ".dat";
}

// The raw header block of the top-level message (up to the empty line), and where the body begins.
struct RawSplit {
  // Both are views into the bytes handed to SplitRaw, which must outlive them. The empty line
  // between them belongs to neither.
  std::string_view headers;
  std::string_view body;
};
// Accepts CRLF and bare LF. For "A: 1\r\n\r\nhi" the headers are the first 6 bytes, the empty line
// takes 2, and the body is "hi". If the very first line is empty, the header block is empty.
RawSplit SplitRaw(std::span<const std::uint8_t> bytes) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t pos = 0;
  while (pos < all.size()) {
    const std::size_t nl = all.find('\n', pos);
    if (nl == std::string_view::npos) break;
    const std::string_view line = all.substr(pos, nl - pos);
    if (line.empty() || line == "\r") return {all.substr(0, pos), all.substr(nl + 1)};
    pos = nl + 1;
  }
  // No empty line was found, so everything is header block and the body is empty.
  return {all, {}};
}

// The header field with this lower-case name as it stands in the raw block: its first line and
// the folded lines that continue it, line breaks included; empty when absent.
std::string RawHeaderField(std::string_view block, std::string_view lower_name) {
  // Goes line by line and returns the first field that matches. Folded lines of other fields are
  // tested too, but they start with a blank and so cannot match a header name.
  std::size_t pos = 0;
  while (pos < block.size()) {
    std::size_t end = block.find('\n', pos);
    end = end == std::string_view::npos ? block.size() : end + 1;
    const std::string_view line = block.substr(pos, end - pos);
    // The length test comes first because it makes the index of the colon valid. The colon must
    // follow the name directly, which keeps a longer name with the same beginning from matching.
    if (line.size() > lower_name.size() && line[lower_name.size()] == ':' &&
        Lower(std::string(line.substr(0, lower_name.size()))) == lower_name) {
      // A line that starts with a space or a tab continues the field. `end` moves past each of
      // them, so the result holds the folding exactly as written.
      while (end < block.size() && (block[end] == ' ' || block[end] == '\t')) {
        const std::size_t next = block.find('\n', end);
        end = next == std::string_view::npos ? block.size() : next + 1;
      }
      return std::string(block.substr(pos, end - pos));
    }
    pos = end;
  }
  return {};
}

// One mapper serves a whole read: attached messages recurse into Map on the same object, so their
// problems land in the same list. What belongs to a single level travels as arguments (`out`,
// `bodies`, `depth`).
class Mapper {
 public:
  // Keeps references only, so the list and the source must outlive the mapper.
  Mapper(std::vector<std::string>& problems, const MessageSource& source) : problems_(problems), source_(source) {}

  // The raw views must be those of `msg` itself. `depth` is 0 for the message being read and one
  // more for each message it is nested in.
  Message Map(GMimeMessage* msg, std::string_view raw_headers, std::string_view raw_body, int depth);

 private:
  // Filled while the parts of one message are walked. The optionals tell a body that is absent
  // from one that is empty, and a body once set is not replaced.
  struct Bodies {
    std::optional<std::u16string> plain;
    std::optional<std::vector<std::uint8_t>> html;
    // Describes the bytes in `html`; `html_utf8` is UTF-8 whatever this says.
    std::uint32_t html_codepage = 65001;
    std::string html_utf8;  // for finding cid: references
  };

  void MapHeaders(GMimeMessage* msg, std::string_view raw_headers, Message& out, int depth);
  // With `bodies_only` set, parts that are not taken as a body are skipped instead of attached.
  void Walk(GMimeObject* obj, Bodies& bodies, Message& out, int depth, bool bodies_only);
  void AddPartAttachment(GMimePart* part, Message& out);
  void AddEmbedded(GMimeMessagePart* mp, Message& out, int depth);
  // True means the part became a body and must not be attached as well.
  bool TakeText(GMimePart* part, Bodies& bodies);
  void Problem(std::string text) { problems_.push_back(std::move(text)); }

  std::vector<std::string>& problems_;
  const MessageSource& source_;
};

void Mapper::MapHeaders(GMimeMessage* msg, std::string_view raw_headers, Message& out, int depth) {
  PropertySet& p = out.props;
  GMimeObject* obj = GMIME_OBJECT(msg);

  // Without a Subject header none of the four properties is written; with an empty one all four
  // are, as empty text.
  const char* subject = g_mime_message_get_subject(msg);
  if (subject) {
    const std::u16string s = U16(subject);
    AddText(p, pid::Subject, s);
    // "RE: Plan" gives the prefix "RE: ", and "Plan" as both normalized subject and conversation
    // topic. The prefix and the normalized subject put together are always the subject again.
    const std::size_t prefix = SubjectPrefixLength(s);
    AddText(p, pid::SubjectPrefix, s.substr(0, prefix));
    AddText(p, pid::NormalizedSubject, s.substr(prefix));
    AddText(p, pid::ConversationTopic, s.substr(prefix));
  }

  const std::vector<Mailbox> from = Mailboxes(g_mime_message_get_from(msg));
  std::vector<Mailbox> sender = Mailboxes(g_mime_message_get_sender(msg));
  // A message without a Sender header was sent by its author, so both identities come from From.
  // The reverse is not done: with a Sender alone, no represented sender is written.
  if (sender.empty()) sender = from;
  // MAPI has room for one identity here, so only the first author of a From list is used.
  if (!from.empty())
    AddSender(p, from[0], pid::SentRepresentingName, pid::SentRepresentingEmailAddress,
              pid::SentRepresentingAddressType, pid::SentRepresentingSmtpAddress, pid::SentRepresentingEntryId,
              pid::SentRepresentingSearchKey);
  if (!sender.empty())
    AddSender(p, sender[0], pid::SenderName, pid::SenderEmailAddress, pid::SenderAddressType,
              pid::SenderSmtpAddress, pid::SenderEntryId, pid::SenderSearchKey);

  // Names and entry ids are built from the same list and so stay in the same order.
  const std::vector<Mailbox> reply_to = Mailboxes(g_mime_message_get_reply_to(msg));
  if (!reply_to.empty()) {
    AddText(p, pid::ReplyRecipientNames, JoinNames(reply_to));
    std::vector<std::vector<std::uint8_t>> ids;
    for (const Mailbox& m : reply_to) ids.push_back(EntryIdOf(m));
    AddBinary(p, pid::ReplyRecipientEntries, FlatEntryList(ids));
  }

  struct Kind {
    InternetAddressList* list;
    std::int32_t type;
    PropId display;
  };
  // The types 1, 2 and 3 are MAPI's To, Cc and Bcc. The display line is written even for an empty
  // list, as empty text.
  for (const Kind k : {Kind{g_mime_message_get_to(msg), 1, pid::DisplayTo},
                       Kind{g_mime_message_get_cc(msg), 2, pid::DisplayCc},
                       Kind{g_mime_message_get_bcc(msg), 3, pid::DisplayBcc}}) {
    const std::vector<Mailbox> list = Mailboxes(k.list);
    AddText(p, k.display, JoinNames(list));
    for (const Mailbox& m : list) {
      Recipient r;
      // Taken before the recipient is added, so numbers run from 0 across all three lists: two To
      // and one Cc get 0, 1 and 2.
      r.number = static_cast<std::uint32_t>(out.recipients.size());
      AddLong(r.props, pid::RecipientType, k.type);
      AddText(r.props, pid::DisplayName, m.name);
      AddText(r.props, pid::TransmittableDisplayName, m.name);
      AddText(r.props, pid::EmailAddress, m.address16);
      AddText(r.props, pid::AddressType, u"SMTP");
      AddText(r.props, pid::SmtpAddress, m.address16);
      AddBinary(r.props, pid::EntryId, EntryIdOf(m));
      AddBinary(r.props, pid::SearchKey, SearchKey(m.address));
      AddLong(r.props, pid::ObjectType, kMapiMailUser);
      AddLong(r.props, pid::DisplayType, 0);
      AddLong(r.props, pid::RecipientFlags, 1);  // recipSendable
      out.recipients.push_back(std::move(r));
    }
  }

  // Gives an empty string for an absent header as well as for a blank one, and the checks below
  // treat both the same.
  auto header = [&](const char* name) -> std::string {
    const char* v = g_mime_object_get_header(obj, name);
    return v ? Trim(v) : std::string();
  };
  std::optional<std::int64_t> received;  // the newest hop's date: when the message arrived
  GMimeHeaderList* headers = g_mime_object_get_header_list(obj);
  // Each relay puts its Received line on top of the earlier ones, so the first is the last hop.
  if (GMimeHeader* first = g_mime_header_list_get_header(headers, "Received")) {
    const std::string value = g_mime_header_get_value(first) ? g_mime_header_get_value(first) : "";
    // The date stands after the last semicolon, so the search runs from the end. Without a
    // semicolon, or with a date that does not parse, there is no arrival time.
    const std::size_t semi = value.rfind(';');
    if (semi != std::string::npos) received = ParseInternetDate(value.substr(semi + 1));
  }
  const std::string dateText = header("Date");
  std::optional<std::int64_t> date = dateText.empty() ? std::nullopt : ParseInternetDate(dateText);
  if (!date) {
    // Mail programs date such a message by its envelope: the mbox separator, else its arrival.
    const std::string why = dateText.empty() ? "the message has no Date: header"
                                             : "its Date: header (\"" + dateText.substr(0, 80) + "\") does not parse";
    // An attached message without a date is common (a draft, a forwarded note) and not noted.
    if (depth == 0 && source_.envelope_date) {
      // The envelope date belongs to the outer message, so this branch is closed to attached ones;
      // they go on to their own Received header.
      date = source_.envelope_date;
      Problem(why + "; the sent time is taken from the mbox separator line");
    } else if (received) {
      // Attached messages take this date too, but without a note.
      date = received;
      if (depth == 0) Problem(why + "; the sent time is taken from its first Received: header");
    } else if (depth == 0) {
      Problem(why + " and no other date; it has no sent time");
    }
  }
  if (date) AddTime(p, pid::ClientSubmitTime, *date);
  // Arrival prefers the Received date even where the sent time came from elsewhere. Without one,
  // both times are equal; without any date, neither property is written.
  const std::optional<std::int64_t> delivered = received ? received : date;
  if (delivered) AddTime(p, pid::MessageDeliveryTime, *delivered);

  if (const std::string v = header("Message-ID"); !v.empty()) AddText(p, pid::InternetMessageId, U16(v));
  if (const std::string v = header("In-Reply-To"); !v.empty()) AddText(p, pid::InReplyToId, U16(v));
  if (const std::string v = header("References"); !v.empty()) AddText(p, pid::InternetReferences, U16(v));

  // Three headers are asked in turn, and the first with a value known here wins. An unknown value
  // counts as absent and passes the question on.
  std::optional<std::int32_t> importance;
  const std::string imp = Lower(header("Importance"));
  if (imp == "high") importance = 2;
  else if (imp == "normal") importance = 1;
  else if (imp == "low") importance = 0;
  if (!importance) {
    const std::string xp = header("X-Priority");
    // Only the first character counts, so "1 (Highest)" works. 1 and 2 give high (2), 3 gives
    // normal (1), 4 and 5 give low (0).
    if (!xp.empty() && xp[0] >= '1' && xp[0] <= '5') importance = xp[0] <= '2' ? 2 : xp[0] == '3' ? 1 : 0;
  }
  if (!importance) {
    const std::string ms = Lower(header("X-MSMail-Priority"));
    if (ms == "high") importance = 2;
    else if (ms == "normal") importance = 1;
    else if (ms == "low") importance = 0;
  }
  AddLong(p, pid::Importance, importance.value_or(1));
  // Written only for a known value, unlike importance and sensitivity, which always get one.
  const std::string pri = Lower(header("Priority"));
  if (pri == "urgent") AddLong(p, pid::Priority, 1);
  else if (pri == "non-urgent") AddLong(p, pid::Priority, -1);
  else if (pri == "normal") AddLong(p, pid::Priority, 0);
  const std::string sens = Lower(header("Sensitivity"));
  if (sens == "personal") AddLong(p, pid::Sensitivity, 1);
  else if (sens == "private") AddLong(p, pid::Sensitivity, 2);
  else if (sens == "company-confidential") AddLong(p, pid::Sensitivity, 3);
  else AddLong(p, pid::Sensitivity, 0);

  if (!raw_headers.empty()) AddText(p, pid::TransportMessageHeaders, U16(raw_headers));
  AddLong(p, pid::MessageFlags, kMsgFlagRead);
}

bool Mapper::TakeText(GMimePart* part, Bodies& bodies) {
  GMimeObject* obj = GMIME_OBJECT(part);
  // A text part marked as an attachment stays a file, even when the message has no other text.
  if (IsAttachmentDisposition(obj) || !GMIME_IS_TEXT_PART(part)) return false;
  const std::string type = MimeType(obj);
  // The first plain text wins. A later one returns false at the end and becomes an attachment, so
  // its text is not lost.
  if (type == "text/plain" && !bodies.plain) {
    GString8 text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    // A null text still sets the body, to an empty one, so a later part cannot take its place.
    bodies.plain = U16(text ? text.get() : "");
    return true;
  }
  if (type == "text/html" && !bodies.html) {
    GString8 text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
    // Kept beside the stored bytes in every case, because the search for cid: references and
    // HtmlToText both need UTF-8.
    bodies.html_utf8 = text ? text.get() : "";
    const std::string charset = Param(obj, "charset");
    const std::optional<std::uint32_t> cp = charset.empty() ? std::nullopt : CodepageForCharset(charset);
    // 1200 and 1201 are UTF-16, which is not stored as it is. Thus charset=windows-1251 keeps its
    // bytes with code page 1251, while UTF-16, a missing charset or an unsupported one gives the
    // converted text with 65001.
    if (cp && *cp != 1200 && *cp != 1201 && IsSupportedCodepage(*cp)) {
      bodies.html = Decoded(part);  // the HTML as sent, its charset named by the code page
      bodies.html_codepage = *cp;
    } else {
      bodies.html = std::vector<std::uint8_t>(bodies.html_utf8.begin(), bodies.html_utf8.end());
      bodies.html_codepage = 65001;
    }
    return true;
  }
  return false;
}

void Mapper::AddPartAttachment(GMimePart* part, Message& out) {
  GMimeObject* obj = GMIME_OBJECT(part);
  Attachment a;
  a.number = static_cast<std::uint32_t>(out.attachments.size());
  const std::string type = MimeType(obj);
  const char* fn = g_mime_part_get_filename(part);
  std::u16string name = fn && *fn ? U16(fn) : std::u16string();
  // Numbers count from 0 but made-up names from 1: an unnamed PDF that is the third attachment has
  // number 2 and becomes "attachment3.pdf".
  if (name.empty()) {
    const std::string made = "attachment" + std::to_string(a.number + 1) + ExtensionFor(type);
    name = U16(made);
  }
  // The last dot counts, and the extension includes it: "a.tar.gz" gives ".gz". A name without a
  // dot gets no extension property.
  const std::size_t dot = name.rfind(u'.');
  AddLong(a.props, pid::AttachMethod, afByValue);
  AddText(a.props, pid::AttachLongFilename, name);
  AddText(a.props, pid::AttachFilename, name);
  AddText(a.props, pid::DisplayName, name);
  if (dot != std::u16string::npos) AddText(a.props, pid::AttachExtension, name.substr(dot));
  AddText(a.props, pid::AttachMimeTag, U16(type));
  // Map reads this id back later to find pictures that the HTML body refers to.
  if (const char* cid = g_mime_object_get_content_id(obj); cid && *cid) AddText(a.props, pid::AttachContentId, U16(cid));
  if (const char* loc = g_mime_part_get_content_location(part); loc && *loc)
    AddText(a.props, pid::AttachContentLocation, U16(loc));
  // -1 means the attachment has no place of its own in the body text.
  AddLong(a.props, pid::RenderingPosition, -1);
  // Goes through Prop, not AddBinary, so the decoded buffer is shared with the property and not
  // copied into a vector.
  a.props.Add(Prop(pid::AttachDataBinary, PT_BINARY, DecodedBlob(part)));
  out.attachments.push_back(std::move(a));
}

void Mapper::AddEmbedded(GMimeMessagePart* mp, Message& out, int depth) {
  GMimeMessage* inner = g_mime_message_part_get_message(mp);
  Attachment a;
  a.number = static_cast<std::uint32_t>(out.attachments.size());
  // Levels the store takes stay embedded messages; a deeper one (with all it holds) is attached as
  // the .eml file it is, so the message is never refused for its depth.
  if (!inner || depth + 1 > pst::messaging::kMaxEmbeddedMessageDepth) {
    Problem(inner ? "attached messages nest deeper than the " +
                        std::to_string(pst::messaging::kMaxEmbeddedMessageDepth) +
                        " levels a store takes; the deeper one is kept as a .eml file"
                  : "an attached message is empty");
    // An empty attached message has no inner object, so the enclosing part is written out in its
    // place.
    GString8 text(g_mime_object_to_string(inner ? GMIME_OBJECT(inner) : GMIME_OBJECT(mp), nullptr));
    const std::string bytes = text ? text.get() : "";
    AddLong(a.props, pid::AttachMethod, afByValue);
    AddText(a.props, pid::AttachLongFilename, u"message.eml");
    AddText(a.props, pid::AttachFilename, u"message.eml");
    AddText(a.props, pid::DisplayName, u"message.eml");
    AddText(a.props, pid::AttachExtension, u".eml");
    AddText(a.props, pid::AttachMimeTag, u"message/rfc822");
    AddLong(a.props, pid::RenderingPosition, -1);
    AddBinary(a.props, pid::AttachDataBinary, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    out.attachments.push_back(std::move(a));
    return;
  }
  // Map needs the raw header block and body of the inner message, so it is written out as text and
  // split again. `text` must stay alive until Map returns, because the split holds views into it.
  GString8 raw(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
  const std::string text = raw ? raw.get() : "";
  const auto split = SplitRaw(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The recursion ends because `depth` grows by one here and the check above stops it at the
  // limit.
  auto embedded = std::make_unique<Message>(Map(inner, split.headers, split.body, depth + 1));
  // The subject serves as the attachment's display name. It is read before `embedded` is moved
  // away below.
  const std::optional<std::u16string> subject = embedded->props.Text(pid::Subject);
  AddLong(a.props, pid::AttachMethod, afEmbeddedMessage);
  AddText(a.props, pid::DisplayName, subject.value_or(u""));
  AddText(a.props, pid::AttachMimeTag, u"message/rfc822");
  AddLong(a.props, pid::RenderingPosition, -1);
  a.embedded = std::move(embedded);
  out.attachments.push_back(std::move(a));
}

// Goes depth first in document order, which decides which text parts become bodies and how the
// attachments are numbered.
void Mapper::Walk(GMimeObject* obj, Bodies& bodies, Message& out, int depth, bool bodies_only) {
  if (GMIME_IS_MESSAGE_PART(obj)) {
    // An attached message keeps its text to itself; its parts never become bodies of the message
    // around it.
    if (!bodies_only) AddEmbedded(GMIME_MESSAGE_PART(obj), out, depth);
    return;
  }
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    const int n = g_mime_multipart_get_count(mp);
    if (n == 0) Problem("a " + MimeType(obj) + " part holds no parts");
    // All multiparts are treated alike. In a multipart/alternative the plain and the HTML version
    // each fill their own body, and a further version of another type becomes an attachment.
    for (int i = 0; i < n; ++i) Walk(g_mime_multipart_get_part(mp, i), bodies, out, depth, bodies_only);
    return;
  }
  if (!GMIME_IS_PART(obj)) return;
  GMimePart* part = GMIME_PART(obj);
  // TakeText must stay on the left: it has to run even when only bodies are wanted, and
  // `bodies_only` then just keeps the rest from being attached.
  if (TakeText(part, bodies) || bodies_only) return;
  AddPartAttachment(part, out);
}

// Headers come first, then one of three ways to treat the content, then the bodies, since only
// after the walk is it known which exist. Inline pictures and TNEF parts come last because they
// work on the finished attachment list.
Message Mapper::Map(GMimeMessage* msg, std::string_view raw_headers, std::string_view raw_body, int depth) {
  Message out;
  out.codepage = 65001;
  MapHeaders(msg, raw_headers, out, depth);
  std::u16string message_class = u"IPM.Note";
  Bodies bodies;
  GMimeObject* top = g_mime_message_get_mime_part(msg);
  const std::string top_type = top ? MimeType(top) : "";
  const std::string protocol = top ? Lower(Param(top, "protocol")) : "";
  if (top_type == "multipart/signed" &&
      (protocol == "application/pkcs7-signature" || protocol == "application/x-pkcs7-signature")) {
    // Outlook keeps a clear-signed message whole, so that the signature can still be checked: the
    // signed entity with its Content-Type as the one attachment, the bodies beside it for reading.
    message_class = u"IPM.Note.SMIME.MultipartSigned";
    GMimeMultipart* mp = GMIME_MULTIPART(top);
    // The first part is the signed content. The signature in the second is not attached
    // separately, as the entity below contains it.
    if (g_mime_multipart_get_count(mp) > 0) Walk(g_mime_multipart_get_part(mp, 0), bodies, out, depth, true);
    // Taken from the raw text and not rebuilt from parsed parts, because a signature covers exact
    // bytes and even a changed line break would spoil it.
    std::string entity = RawHeaderField(raw_headers, "content-type");
    if (entity.empty()) entity = "Content-Type: multipart/signed\r\n";
    // The field brings its own line break, so this one makes the empty line that ends the entity's
    // header.
    entity += "\r\n";
    entity.append(raw_body);
    Attachment a;
    AddLong(a.props, pid::AttachMethod, afByValue);
    AddText(a.props, pid::AttachLongFilename, u"smime.p7m");
    AddText(a.props, pid::AttachFilename, u"smime.p7m");
    AddText(a.props, pid::DisplayName, u"smime.p7m");
    AddText(a.props, pid::AttachExtension, u".p7m");
    AddText(a.props, pid::AttachMimeTag, u"multipart/signed");
    AddLong(a.props, pid::RenderingPosition, -1);
    AddBinary(a.props, pid::AttachDataBinary, std::vector<std::uint8_t>(entity.begin(), entity.end()));
    out.attachments.push_back(std::move(a));
  } else if (top && GMIME_IS_PART(top) &&
             (top_type == "application/pkcs7-mime" || top_type == "application/x-pkcs7-mime")) {
    // Encrypted or opaque-signed: nothing to read without the key; the PKCS #7 object is the message.
    message_class = u"IPM.Note.SMIME";
    Attachment a;
    AddLong(a.props, pid::AttachMethod, afByValue);
    AddText(a.props, pid::AttachLongFilename, u"smime.p7m");
    AddText(a.props, pid::AttachFilename, u"smime.p7m");
    AddText(a.props, pid::DisplayName, u"smime.p7m");
    AddText(a.props, pid::AttachExtension, u".p7m");
    AddText(a.props, pid::AttachMimeTag, U16(top_type));
    AddLong(a.props, pid::RenderingPosition, -1);
    // Here the content is decoded from its transfer encoding, so the attachment is the PKCS #7
    // object itself, whereas the signed case keeps the entity in its MIME form.
    a.props.Add(Prop(pid::AttachDataBinary, PT_BINARY, DecodedBlob(GMIME_PART(top))));
    out.attachments.push_back(std::move(a));
  } else if (top) {
    Walk(top, bodies, out, depth, false);
  }
  AddText(out.props, pid::MessageClass, message_class);
  if (!bodies.plain && bodies.html) {
    // HTML only: the text of the document as the plain body, so that every reader shows something.
    bodies.plain = U16(HtmlToText(bodies.html_utf8));
  }
  if (bodies.plain) AddText(out.props, pid::Body, *bodies.plain);
  if (bodies.html) {
    // Moves the bytes out, so from here on only `html_utf8` may be used for the content of the
    // HTML body.
    AddBinary(out.props, pid::Html, std::move(*bodies.html));
    AddLong(out.props, pid::InternetCodepage, static_cast<std::int32_t>(bodies.html_codepage));
  } else {
    AddLong(out.props, pid::InternetCodepage, 65001);
  }
  // Pictures the HTML shows by cid: stay with the body rather than in the attachment list.
  for (Attachment& a : out.attachments) {
    const std::optional<std::u16string> cid = a.props.Text(pid::AttachContentId);
    // Embedded messages and made-up S/MIME attachments carry no content id and are passed over.
    // Without HTML nothing can refer to a picture.
    if (!cid || bodies.html_utf8.empty()) continue;
    if (bodies.html_utf8.find("cid:" + Utf16ToUtf8(*cid)) == std::string::npos) continue;
    AddLong(a.props, pid::AttachFlags, kAttMhtmlRef);
    a.props.Add(Prop(pid::AttachmentHidden, PT_BOOLEAN, true));
  }
  // winmail.dat: its attachments, bodies and properties into the message, as Outlook opens it.
  OpenTnefParts(out, problems_, pst::messaging::kMaxEmbeddedMessageDepth - depth);
  return out;
}

// Null means the warning is not worth a note, and OnParserWarning then drops it. Codes not listed
// here fall under that.
const char* WarningText(GMimeParserWarning code) {
  switch (code) {
    case GMIME_WARN_TRUNCATED_MESSAGE: return "the message is truncated";
    case GMIME_WARN_MALFORMED_MESSAGE: return "the message is malformed";
    case GMIME_WARN_MALFORMED_MULTIPART: return "a multipart holds no parts";
    case GMIME_CRIT_INVALID_HEADER_NAME: return "an invalid header name; part of the message may be lost";
    case GMIME_CRIT_CONFLICTING_HEADER: return "conflicting headers";
    case GMIME_CRIT_CONFLICTING_PARAMETER: return "conflicting header parameters";
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY: return "a multipart without a boundary";
    case GMIME_CRIT_NESTING_OVERFLOW: return "MIME parts nest too deep; the deepest were dropped";
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT: return "a MIME part without headers or content";
    default: return nullptr;
  }
}

// Handed to GMime as an untyped pointer and cast back in the callback. It must live until parsing
// is done.
struct WarningSink {
  std::vector<std::string>* problems;
};

// Called from inside the parser, so its notes stand before those of the mapper. `item` may be null
// or empty, and then the brackets are left out.
void OnParserWarning(gint64 offset, GMimeParserWarning code, const gchar* item, gpointer user_data) {
  auto* sink = static_cast<WarningSink*>(user_data);
  const char* text = WarningText(code);
  if (!text) return;
  std::string line = "at offset " + std::to_string(offset) + " of the message: " + text;
  if (item && *item) line += std::string(" (") + item + ")";
  sink->problems->push_back(std::move(line));
}

// GMime and GLib keep caches of their own (charset converters, type registries) behind locks a
// thread checker cannot see, and nothing promises that every path through them is safe from two
// threads; messages are read on several threads at once, so GMime is entered by one at a time.
std::recursive_mutex& GMimeMutex() {
  // Recursive because ReadInternetMessage holds it while MapHeaders calls ParseInternetDate, which
  // locks it again; a plain mutex would deadlock there.
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

// Takes the lock and starts GMime itself, so it can be called on its own as well as from within a
// read. Text that does not parse gives no value, which MapHeaders answers with its fallback dates.
std::optional<std::int64_t> ParseInternetDate(const std::string& text) {
  const std::lock_guard lock(GMimeMutex());
  InitGMime();
  // Zone names are case-insensitive ("cst" is CST), which GMime's parser does not allow for; nor
  // does anything else in a date depend on case.
  std::string upper = Trim(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  GDateTime* dt = g_mime_utils_header_decode_date(upper.c_str());
  if (!dt) return std::nullopt;
  const std::optional<std::int64_t> ft = FileTime(dt);
  // The decoded date is a reference owned here, released once FileTime has read it.
  g_date_time_unref(dt);
  return ft;
}

// Throws FormatError for input that cannot count as a message; lesser trouble goes into the
// result's problem list. The bytes must stay valid during the call.
InternetMessage ReadInternetMessage(std::span<const std::uint8_t> bytes, const std::string& name,
                                    const MessageSource& source) {
  // GMime asserts on a null buffer, which is what an empty span may hold; nothing is no message.
  if (bytes.empty()) throw FormatError(name, 0, "internet message", "the message is empty");
  // Declared before the GMime objects below, so it is released after them and their clean-up still
  // runs under the lock.
  const std::lock_guard lock(GMimeMutex());
  InitGMime();
  InternetMessage result;
  // A byte order mark some editors and exporters put first is no part of the header block.
  static constexpr std::uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
  if (bytes.size() >= 3 && std::equal(kUtf8Bom, kUtf8Bom + 3, bytes.begin())) bytes = bytes.subspan(3);
  // Split after the byte order mark is gone; otherwise the mark would end up in the transport
  // headers and hide a Content-Type on the first line.
  const RawSplit raw = SplitRaw(bytes);
  // GMime reads the caller's bytes where they are (a mapped file): the stream is given an array
  // that points at them and owns nothing, so a message of hundreds of megabytes is not copied.
  if (bytes.empty()) throw FormatError(name, 0, "internet message", "the message holds only a byte order mark");
  // GLib counts array bytes in a 32-bit guint, so the cast below would cut a larger size short.
  if (bytes.size() > G_MAXUINT)
    throw FormatError(name, 0, "internet message", "the message is larger than 4 GiB, more than the MIME reader takes");
  // The deleter clears pointer and length before it frees the array, so GLib releases its own
  // structure and not the caller's bytes. Declared before the stream, the array also outlives it.
  std::unique_ptr<GByteArray, void (*)(GByteArray*)> borrowed(g_byte_array_new(), [](GByteArray* a) {
    a->data = nullptr;
    a->len = 0;
    g_byte_array_free(a, TRUE);
  });
  // The cast is needed because the array type has no const form; the stream is only read from.
  borrowed->data = const_cast<guint8*>(bytes.data());
  borrowed->len = static_cast<guint>(bytes.size());
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(borrowed.get()));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  // The input is one message, so the parser must not look for mbox separators.
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  std::unique_ptr<GMimeParserOptions, void (*)(GMimeParserOptions*)> options(g_mime_parser_options_new(),
                                                                             g_mime_parser_options_free);
  // Points into `result`, which therefore stays in place until parsing has ended.
  WarningSink sink{&result.problems};
  g_mime_parser_options_set_warning_callback(options.get(), OnParserWarning, &sink);
  GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), options.get()));
  if (!msg) throw FormatError(name, 0, "internet message", "no RFC 5322 header block");
  // Bytes without a single header field are not a message (text, a binary file).
  if (g_mime_header_list_get_count(g_mime_object_get_header_list(GMIME_OBJECT(msg.get()))) == 0)
    throw FormatError(name, 0, "internet message", "no header field before the body");
  Mapper mapper(result.problems, source);
  // The header and body views still point into the caller's bytes here; Map copies what it keeps
  // of them.
  result.message = mapper.Map(msg.get(), raw.headers, raw.body, 0);
  return result;
}

// No source is passed, so a missing date cannot come from an envelope here, only from a Received
// header.
InternetMessage ReadEmlFile(const std::string& path) {
  // Regular files only, and a file that shrinks while it is read fails with its reason.
  const msg::MappedFile file = msg::MappedFile::Open(path);
  const std::span<const std::uint8_t> bytes = file.bytes();
  InternetMessage m = ReadInternetMessage(bytes, path);
  // Asked after the read, when a change during it can be seen; the finished result is then given
  // up rather than returned with mixed content.
  if (file.Changed()) throw FormatError(path, 0, "file", "the file changed while it was read");
  return m;
}

}  // namespace velmora::mime
