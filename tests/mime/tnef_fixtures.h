#pragma once
// The TNEF streams the tests decode, made with the test encoder, and the internet messages that
// carry them. The same streams are kept as files in tests/mime/tnef/ (the tnef fuzzer's seeds);
// a test checks that the files still equal what is made here.
#include <string>
#include <vector>

#include "storeservice/mapi/guid.h"
#include "tests/mime/tnef_test_encoder.h"

namespace velmora::tnef::testing {

constexpr const char* kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Calibri;}}\\f0\\fs22 Quarterly figures: "
    "\\b see the two files\\b0 .\\par}";

inline Bytes PdfBytes() {
  Bytes b = Str("%PDF-1.4\n% velmora test\n");
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
  return b;
}
inline Bytes NotesBytes() { return Str("notes of the quarter\r\nline two\r\n"); }

// FILETIME of 2026-03-02 09:30:00 UTC.
constexpr std::int64_t kSentTime = 134169174000000000LL;

// A message with an RTF body and two file attachments: the first with attAttachment's properties
// (long name, MIME type), the second down-level only (its 8.3 title and data).
inline Bytes TwoFilesWithRtf() {
  PropList props;
  props.Binary(0x1009, CompressRtf(kRtf))  // PidTagRtfCompressed
      .Bool(0x0E1F, true)                    // PidTagRtfInSync
      .Unicode(0x0037, u"Quarterly figures")
      .Time(0x0039, kSentTime)
      .Long(0x3FDE, 1252);                   // PidTagInternetCodepage
  PropList first;
  first.Unicode(0x3707, u"report 2026.pdf").Unicode(0x370E, u"application/pdf").Unicode(0x3703, u".pdf");
  return Stream({
      Version(), OemCodepage(1252),
      Msg(0x00078008, CStr("IPM.Microsoft Mail.Note")),
      Msg(0x0004800D, Writer().U16(2).b),
      Msg(0x00008000, From("Ann Example", "SMTP:ann@example.com")),
      Msg(0x00018004, CStr("Quarterly figures")),
      Msg(0x00038005, Dtr(2026, 3, 2, 9, 30, 0, 1)),
      Msg(0x00018009, CStr("757BB19CDE936A4087D90BB784C58E3B")),
      Msg(0x00069003, props.Build()),
      Att(0x00069002, RendData(1)),
      Att(0x00018010, CStr("REPORT~1.PDF")),
      Att(0x0006800F, PdfBytes()),
      Att(0x00038012, Dtr(2026, 2, 28, 17, 0, 0)),
      Att(0x00038013, Dtr(2026, 3, 1, 8, 15, 0)),
      Att(0x00069005, first.Build()),
      Att(0x00069002, RendData(1)),
      Att(0x00018010, CStr("notes.txt")),
      Att(0x0006800F, NotesBytes()),
  });
}

// A meeting request whose attMsgProps holds named properties by number and by name, multi-valued
// ones, an 8-bit string in the stream's code page (1251), a GUID, and the HTML and plain bodies.
inline Bytes NamedAndMultiValued() {
  PropList props;
  props.Bool(0x8201, true, ByLid(mapi::psetid::Common, 0x8503))                // PidLidReminderSet
      .Long(0x8202, 15, ByLid(mapi::psetid::Common, 0x8501))                    // PidLidReminderDelta
      .MvUnicode(0x8203, {u"Budget", u"Q1"}, ByText(mapi::psetid::PS_PUBLIC_STRINGS, u"Keywords"))
      .Unicode(0x8204, u"Room 4 \u00e9t\u00e9", ByText(mapi::psetid::PS_PUBLIC_STRINGS, u"x-velmora-room"))
      .MvLong(0x8205, {1, -2, 300000}, ByLid(mapi::psetid::Appointment, 0x8210))
      .MvShort(0x6801, {3, -4})
      .String8(0x0070, "\xcf\xf0\xe8\xe2\xe5\xf2")                                // "Привет" in 1251
      .Guid(0x6802, mapi::psetid::Meeting)
      .Binary(0x1013, Str("<html><body><p>Agenda</p></body></html>"))
      .Long(0x3FDE, 65001)
      .Unicode(0x1000, u"Agenda")
      .Binary(0x0FFF, Str("an entry id of the sender's store"));
  return Stream({
      Version(), OemCodepage(1251),
      Msg(0x00078008, CStr("IPM.Microsoft Schedule.MtgReq")),
      Msg(0x00018004, CStr("Planning")),
      Msg(0x00069003, props.Build()),
      Msg(0x00069004, RecipTable({PropList()
                                      .Unicode(0x3001, u"Bob Example")
                                      .Unicode(0x3003, u"bob@example.com")
                                      .Unicode(0x3002, u"SMTP")
                                      .Long(0x0C15, 1)})),
  });
}

inline Bytes InnerMessage() {
  PropList props;
  props.Unicode(0x1000, u"The inner body").Unicode(0x001A, u"IPM.Note");
  return Stream({
      Version(), OemCodepage(1252),
      Msg(0x00018004, CStr("Inner note")),
      Msg(0x00069003, props.Build()),
      Att(0x00069002, RendData(1)),
      Att(0x00018010, CStr("inner.txt")),
      Att(0x0006800F, Str("inside the inner note")),
  });
}

// A message with one attachment that is a message itself (PtypObject, IID_IMessage, its data a
// TNEF stream of its own).
inline Bytes EmbeddedMessage() {
  const mapi::Guid iid_message = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  PropList att;
  att.Long(0x3705, 5).Unicode(0x3001, u"Inner note").Object(0x3701, iid_message, InnerMessage());
  PropList props;
  props.Unicode(0x1000, u"See the attached note.");
  return Stream({
      Version(), OemCodepage(1252),
      Msg(0x00078008, CStr("IPM.Note")),
      Msg(0x00018004, CStr("Forwarded note")),
      Msg(0x00069003, props.Build()),
      Att(0x00069002, RendData(1)),
      Att(0x00069005, att.Build()),
  });
}

// A message whose attachment holds a message whose attachment holds ... `levels` messages deep.
inline Bytes Nested(int levels) {
  const mapi::Guid iid_message = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  Bytes level = InnerMessage();
  for (int i = 1; i < levels; ++i) {
    PropList att;
    att.Object(0x3701, iid_message, level);
    level = Stream({Version(), Msg(0x00018004, CStr("Level")), Att(0x00069002, RendData(1)), Att(0x00069005, att.Build())});
  }
  PropList att;
  att.Object(0x3701, iid_message, level);
  return Stream({Version(), Att(0x00069002, RendData(1)), Att(0x00069005, att.Build())});
}

// An OLE object attachment: PtypObject with IID_IStorage, its data a compound file (here only
// its signature and some bytes: the decoder keeps it whole and does not read it).
inline Bytes OleObject() {
  const mapi::Guid iid_storage = *mapi::Guid::Parse("{0000000B-0000-0000-C000-000000000046}");
  Bytes cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 56; ++i) cfb.push_back(static_cast<std::uint8_t>(i));
  PropList att;
  att.Long(0x3705, 6).Unicode(0x3001, u"Picture").Object(0x3701, iid_storage, cfb);
  return Stream({Version(), Msg(0x00018004, CStr("With an object")), Att(0x00069002, RendData(2, 0)),
                 Att(0x00069005, att.Build())});
}

// An internet message whose second part is the stream as winmail.dat, base64-encoded.
inline std::string Base64(const Bytes& b) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < b.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? k[v & 63] : '=';
    if (out.size() % 78 == 76) out += "\r\n";
  }
  return out;
}

struct EmlOptions {
  std::string subject = "Quarterly figures";
  std::string plain = "Plain text from the MIME part.";  // empty: no text part
  std::string content_type = "application/ms-tnef";
  std::string filename = "winmail.dat";
  std::string to = "Bob Example <bob@example.com>";  // empty: no To header
  std::string before;  // a MIME part placed before the winmail.dat part, whole, when not empty
};

inline std::string EmlWith(const Bytes& tnef, const EmlOptions& o = {}) {
  std::string eml = "From: Ann Example <ann@example.com>\r\n";
  if (!o.to.empty()) eml += "To: " + o.to + "\r\n";
  eml += "Subject: " + o.subject + "\r\n"
         "Date: Mon, 2 Mar 2026 10:30:00 +0100\r\n"
         "Message-ID: <tnef-test@example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
  if (!o.plain.empty())
    eml += "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + o.plain + "\r\n";
  if (!o.before.empty()) eml += "--b1\r\n" + o.before + "\r\n";
  eml += "--b1\r\nContent-Type: " + o.content_type + "; name=\"" + o.filename +
         "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + o.filename +
         "\"\r\n\r\n" + Base64(tnef) + "\r\n--b1--\r\n";
  return eml;
}

struct Fixture {
  const char* file;
  Bytes (*make)();
};
inline const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> all = {
      {"two_files_rtf.tnef", TwoFilesWithRtf},
      {"named_multivalued_meeting.tnef", NamedAndMultiValued},
      {"embedded_message.tnef", EmbeddedMessage},
      {"ole_object.tnef", OleObject},
  };
  return all;
}

}  // namespace velmora::tnef::testing
