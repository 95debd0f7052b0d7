/*
 * Turns one down-level attribute at a time into properties of the caller's set. The two Map
 * functions switch on the attribute's id and hand its bytes to small helpers that cut text at its
 * NUL, read little-endian numbers, or parse dates, hexadecimal keys and the sender. Lengths and
 * ranges are checked before numbers are read; a value that fails its check adds a line to the
 * shared warnings and leaves the set as it was. Results go in through Put, so a later attribute
 * for the same property replaces the earlier one. Nothing is kept between calls.
 */
#include "storeservice/tnef/legacy_attributes.h"

#include <chrono>
#include <cstdio>

#include "storeservice/mapi/codepage.h"
#include "storeservice/tnef/attribute_ids.h"
#include "storeservice/tnef/property_list.h"

namespace velmora::tnef {

using namespace mapi;

namespace {

namespace pid {
constexpr PropId ConversationKey = 0x000B, Importance = 0x0017, MessageClass = 0x001A, ParentKey = 0x0025,
                 Subject = 0x0037, ClientSubmitTime = 0x0039, OriginalMessageClass = 0x004B, StartDate = 0x0060,
                 EndDate = 0x0061, OwnerAppointmentId = 0x0062, ResponseRequested = 0x0063,
                 SenderName = 0x0C1A, SenderAddressType = 0x0C1E, SenderEmailAddress = 0x0C1F,
                 MessageDeliveryTime = 0x0E06, MessageFlags = 0x0E07, Body = 0x1000, CreationTime = 0x3007,
                 LastModificationTime = 0x3008, SearchKey = 0x300B, AttachFilename = 0x3704, AttachMethod = 0x3705,
                 AttachRendering = 0x3709, RenderingPosition = 0x370B, AttachTransportName = 0x370C,
                 SenderSmtpAddress = 0x5D01;
}  // namespace pid

// `digits` is a minimum width, zero-padded: Hex(26, 1) gives 0x1A and Hex(26, 4) gives 0x001A. The
// longest result is 18 characters and a NUL, which fits the 24-byte buffer.
std::string Hex(std::uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// The storage alternative in `v` has to match `type`, since callers pass the two separately.
Property Prop(PropId id, std::uint16_t type, PropValue::Storage v) {
  return {id, std::nullopt, PROPATTR_READABLE | PROPATTR_WRITABLE, PropValue(type, std::move(v))};
}

// 8-bit text up to its first NUL.
std::span<const std::uint8_t> CString(std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] == 0) return b.first(i);
  // With no NUL the whole span is text, so a value that lacks its terminator is still read in
  // full.
  return b;
}

// The cut is made on the 8-bit text, before conversion, so bytes after the first NUL never reach
// the result.
std::u16string Text(std::span<const std::uint8_t> b, std::uint32_t codepage) { return ToUtf16(CString(b), codepage); }

// Does no bounds check: the caller must know that at + 1 lies inside the span. Bytes 34 12 give
// 0x1234.
std::uint16_t U16At(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32At(std::span<const std::uint8_t> b, std::size_t at) {
  // The high half is widened to unsigned before the shift; as a promoted int, a half of 0x8000 or
  // more would shift into the sign bit.
  return static_cast<std::uint32_t>(U16At(b, at)) | static_cast<std::uint32_t>(U16At(b, at + 2)) << 16;
}

// Only records the problem. The caller must return without calling Put, or the text "it is left
// out" would be untrue.
void Warn(const RawAttribute& a, const LegacyContext& ctx, const char* attribute, const std::string& what) {
  ctx.warnings.push_back(ctx.name + ": " + attribute + " at offset " + Hex(a.offset, 1) + " " + what +
                         "; it is left out");
}

void PutTime(const RawAttribute& a, const LegacyContext& ctx, const char* attribute, PropertySet& props, PropId id) {
  if (const auto ft = DtrToFileTime(a.data)) Put(props, Prop(id, PT_SYSTIME, *ft));
  else Warn(a, ctx, attribute, "holds no valid date");
}

// attMessageID and its kind: the key as hexadecimal text.
void PutHexKey(const RawAttribute& a, const LegacyContext& ctx, const char* attribute, PropertySet& props, PropId id) {
  // The key may end at a NUL or at the end of the data, so the length test below counts digits
  // only.
  const auto text = CString(a.data);
  std::vector<std::uint8_t> key;
  auto digit = [](std::uint8_t c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 lies outside 0 to 15, so the caller can tell a bad character from the digit 0.
    return -1;
  };
  // Two digits make one byte, so an odd count is refused, and so is an empty key. "0A1f" gives the
  // two bytes 0A 1F; upper and lower case may be mixed.
  bool ok = text.size() % 2 == 0 && !text.empty();
  for (std::size_t i = 0; ok && i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) key.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  // One bad character rejects the whole key; the bytes gathered before it are discarded, not
  // stored as a shorter key.
  if (!ok) {
    Warn(a, ctx, attribute, "is not a key in hexadecimal");
    return;
  }
  Put(props, Prop(id, PT_BINARY, Blob::Owned(std::move(key))));
}

// attFrom: a one-off TRP (trpid, cbgrtrp, cch, cb), the display name (cch bytes) and the address
// "TYPE:address" (cb bytes), each NUL-terminated.
void PutFrom(const RawAttribute& a, const LegacyContext& ctx, PropertySet& props) {
  const auto d = a.data;
  // This check must come first: it makes the two U16At reads below, which reach up to byte 7, stay
  // inside the data.
  if (d.size() < 8) {
    Warn(a, ctx, "attFrom", "is shorter than its 8-byte TRP header");
    return;
  }
  // Both lengths come from the stream. They are 16-bit values held in size_t, so the sum below
  // cannot wrap, and once it passes, both subspan calls are within bounds.
  const std::size_t cch = U16At(d, 4), cb = U16At(d, 6);
  if (8 + cch + cb > d.size()) {
    Warn(a, ctx, "attFrom", "names " + std::to_string(cch + cb) + " bytes of name and address but holds " +
                                std::to_string(d.size() - 8));
    return;
  }
  const std::u16string name = Text(d.subspan(8, cch), ctx.codepage);
  const std::u16string address = Text(d.subspan(8 + cch, cb), ctx.codepage);
  // The split is at the first colon, so later colons stay in the address: "SMTP:a:b" gives type
  // "SMTP" and address "a:b". Without a colon the type is empty and the whole text is the address.
  const std::size_t colon = address.find(u':');
  const std::u16string type = colon == std::u16string::npos ? u"" : address.substr(0, colon);
  const std::u16string email = colon == std::u16string::npos ? address : address.substr(colon + 1);
  // Empty parts are skipped, so a sender property already in the set is not overwritten with
  // nothing.
  if (!name.empty()) Put(props, Prop(pid::SenderName, PT_UNICODE, name));
  if (!type.empty()) Put(props, Prop(pid::SenderAddressType, PT_UNICODE, type));
  if (!email.empty()) Put(props, Prop(pid::SenderEmailAddress, PT_UNICODE, email));
  // The type is compared in these two spellings only; a mixed-case "Smtp" sets the three
  // properties above but not this one.
  if (!email.empty() && (type == u"SMTP" || type == u"smtp")) Put(props, Prop(pid::SenderSmtpAddress, PT_UNICODE, email));
}

// attMessageStatus bits: fmsModified 0x01, fmsLocal 0x02, fmsSubmitted 0x04,
// fmsRead 0x20, fmsHasAttach 0x80.
std::int32_t MessageFlags(std::uint8_t status) {
  // Status 0x24 (read, submitted) gives 0x01 | 0x02 | 0x04 = 0x07; the 0x02 comes from the
  // modified bit being clear.
  std::int32_t flags = 0;
  if (status & 0x20) flags |= 0x01;       // MSGFLAG_READ
  // This test is inverted: the stream marks a modified message, the property an unmodified one. A
  // status of 0 therefore gives 0x02, not 0.
  if (!(status & 0x01)) flags |= 0x02;    // MSGFLAG_UNMODIFIED
  if (status & 0x04) flags |= 0x04;       // MSGFLAG_SUBMIT
  if (status & 0x02) flags |= 0x08;       // MSGFLAG_UNSENT
  if (status & 0x80) flags |= 0x10;       // MSGFLAG_HASATTACH
  return flags;
}

}  // namespace

// Returns nullopt without a warning; the callers word that, since they know which attribute it
// was.
std::optional<std::int64_t> DtrToFileTime(std::span<const std::uint8_t> dtr) {
  // Six 16-bit fields are needed. A seventh, the day of the week, is not read, so it may be absent
  // or wrong.
  if (dtr.size() < 12) return std::nullopt;
  const int year = U16At(dtr, 0);
  const unsigned month = U16At(dtr, 2), day = U16At(dtr, 4), hour = U16At(dtr, 6), minute = U16At(dtr, 8),
                 second = U16At(dtr, 10);
  // FILETIME counts from 1601, so the lower bound keeps the result from going negative; the upper
  // one keeps the tick count within a signed 64-bit integer. Second 60 is refused as well.
  if (year < 1601 || year > 30827 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // ok() checks the day against the length of its month, leap years included: 30 February is
  // refused, 29 February passes in 2024 and not in 2023.
  if (!ymd.ok()) return std::nullopt;
  // The ticks of 100 ns between 1601-01-01 and 1970-01-01.
  constexpr std::int64_t kUnixEpochAsFiletime = 116444736000000000LL;
  // 2 January 1970, 00:00:00 is day 1, so 86400 seconds, 864000000000 ticks, and with the epoch
  // added 116445600000000000.
  const std::int64_t secs = sys_days{ymd}.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
  return secs * 10000000LL + kUnixEpochAsFiletime;
}

std::string MapiMessageClass(const std::string& c) {
  static const std::pair<const char*, const char*> kMap[] = {
      {"IPM.Microsoft Mail.Note", "IPM.Note"},
      {"IPM.Microsoft Mail.Read Receipt", "Report.IPM.Note.IPNRN"},
      {"IPM.Microsoft Mail.Non-Delivery", "Report.IPM.Note.NDR"},
      {"IPM.Microsoft Schedule.MtgReq", "IPM.Schedule.Meeting.Request"},
      {"IPM.Microsoft Schedule.MtgRespP", "IPM.Schedule.Meeting.Resp.Pos"},
      {"IPM.Microsoft Schedule.MtgRespN", "IPM.Schedule.Meeting.Resp.Neg"},
      {"IPM.Microsoft Schedule.MtgRespA", "IPM.Schedule.Meeting.Resp.Tent"},
      {"IPM.Microsoft Schedule.MtgCncl", "IPM.Schedule.Meeting.Canceled"},
  };
  // The match is exact and case-sensitive on the whole name, so a class with a suffix passes
  // through unchanged.
  for (const auto& [from, to] : kMap)
    if (c == from) return to;
  return c;
}

void MapMessageAttribute(const RawAttribute& a, const LegacyContext& ctx, PropertySet& props) {
  const auto d = a.data;
  switch (a.id) {
    case att::MessageClass: {
      const auto text = CString(d);
      const std::string cls = MapiMessageClass(std::string(text.begin(), text.end()));
      // An empty class is not stored, which leaves the property absent for the decoder to deal
      // with.
      if (!cls.empty())
        Put(props, Prop(pid::MessageClass, PT_UNICODE,
                       ToUtf16(std::span(reinterpret_cast<const std::uint8_t*>(cls.data()), cls.size()), ctx.codepage)));
      return;
    }
    case att::OriginalMessageClass: {
      const auto text = CString(d);
      const std::string cls = MapiMessageClass(std::string(text.begin(), text.end()));
      // Unlike the class above, this one is stored even when it is empty.
      Put(props, Prop(pid::OriginalMessageClass, PT_UNICODE,
                     ToUtf16(std::span(reinterpret_cast<const std::uint8_t*>(cls.data()), cls.size()), ctx.codepage)));
      return;
    }
    case att::Subject: Put(props, Prop(pid::Subject, PT_UNICODE, Text(d, ctx.codepage))); return;
    case att::Body: Put(props, Prop(pid::Body, PT_UNICODE, Text(d, ctx.codepage))); return;
    case att::DateSent: PutTime(a, ctx, "attDateSent", props, pid::ClientSubmitTime); return;
    case att::DateRecd: PutTime(a, ctx, "attDateRecd", props, pid::MessageDeliveryTime); return;
    case att::DateModified: PutTime(a, ctx, "attDateModified", props, pid::LastModificationTime); return;
    case att::DateStart: PutTime(a, ctx, "attDateStart", props, pid::StartDate); return;
    case att::DateEnd: PutTime(a, ctx, "attDateEnd", props, pid::EndDate); return;
    case att::Priority: {
      if (d.size() < 2) return Warn(a, ctx, "attPriority", "is shorter than 2 bytes");
      const std::uint16_t p = U16At(d, 0);
      if (p < 1 || p > 3) return Warn(a, ctx, "attPriority", "holds priority " + std::to_string(p) + ", not 1 to 3");
      // The scales run in opposite directions: 1 becomes 2, 2 stays in the middle as 1, 3 becomes
      // 0. The range check above keeps the result within 0 to 2.
      Put(props, Prop(pid::Importance, PT_LONG, static_cast<std::int32_t>(3 - p)));
      return;
    }
    case att::MessageStatus:
      if (d.empty()) return Warn(a, ctx, "attMessageStatus", "is empty");
      Put(props, Prop(pid::MessageFlags, PT_LONG, MessageFlags(d[0])));
      return;
    case att::From: PutFrom(a, ctx, props); return;
    case att::MessageId: PutHexKey(a, ctx, "attMessageID", props, pid::SearchKey); return;
    case att::ParentId: PutHexKey(a, ctx, "attParentID", props, pid::ParentKey); return;
    case att::ConversationId: PutHexKey(a, ctx, "attConversationID", props, pid::ConversationKey); return;
    case att::AidOwner:
      if (d.size() < 4) return Warn(a, ctx, "attAidOwner", "is shorter than 4 bytes");
      // The 32 bits are kept and read as signed, so FF FF FF FF becomes -1.
      Put(props, Prop(pid::OwnerAppointmentId, PT_LONG, static_cast<std::int32_t>(U32At(d, 0))));
      return;
    case att::RequestRes:
      if (d.size() < 2) return Warn(a, ctx, "attRequestRes", "is shorter than 2 bytes");
      Put(props, Prop(pid::ResponseRequested, PT_BOOLEAN, U16At(d, 0) != 0));
      return;
    // Ids without a mapping are ignored with no warning.
    default: return;
  }
}

void MapAttachmentAttribute(const RawAttribute& a, const LegacyContext& ctx, PropertySet& props) {
  const auto d = a.data;
  switch (a.id) {
    case att::AttachRendData: {
      // Two bytes of type and four of position; whatever follows them is not read.
      if (d.size() < 6) return Warn(a, ctx, "attAttachRendData", "is shorter than its type and position");
      const std::uint16_t type = U16At(d, 0);
      // A first guess: Decoder::Build reads it to judge the attachment's data and sets the final
      // method once it knows what the attachment holds.
      Put(props, Prop(pid::AttachMethod, PT_LONG,
                      static_cast<std::int32_t>(type == kAttachTypeOle ? afStorage : afByValue)));
      Put(props, Prop(pid::RenderingPosition, PT_LONG, static_cast<std::int32_t>(U32At(d, 2))));
      return;
    }
    case att::AttachTitle: Put(props, Prop(pid::AttachFilename, PT_UNICODE, Text(d, ctx.codepage))); return;
    case att::AttachTransportFilename:
      Put(props, Prop(pid::AttachTransportName, PT_UNICODE, Text(d, ctx.codepage)));
      return;
    case att::AttachMetaFile:
      // The bytes are copied, since `a.data` is only a view into the stream.
      Put(props, Prop(pid::AttachRendering, PT_BINARY, Blob::Owned({d.begin(), d.end()})));
      return;
    case att::AttachCreateDate:
      if (const auto ft = DtrToFileTime(d)) Put(props, Prop(pid::CreationTime, PT_SYSTIME, *ft));
      else Warn(a, ctx, "attAttachCreateDate", "holds no valid date");
      return;
    case att::AttachModifyDate:
      if (const auto ft = DtrToFileTime(d)) Put(props, Prop(pid::LastModificationTime, PT_SYSTIME, *ft));
      else Warn(a, ctx, "attAttachModifyDate", "holds no valid date");
      return;
    default: return;
  }
}

}  // namespace velmora::tnef
