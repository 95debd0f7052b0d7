// winmail.dat parts of internet mail opened into the message: the TNEF's attachments in its place,
// its RTF body added, its HTML and plain bodies only where MIME gave none, the headers' properties
// kept, the TNEF's message class, named properties and (without To/Cc) recipients; a winmail.dat
// that cannot be decoded kept as an attachment with a problem line saying why.
#include <gtest/gtest.h>

#include <algorithm>

#include "storeservice/mapi/codepage.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "tests/mime/mime_test_util.h"
#include "tests/mime/tnef_fixtures.h"

namespace velmora::mime {
namespace {

using namespace tnef::testing;
using mapi::MakeTag;
using testing::Read;

// A missing property prints as <absent>, so a failed comparison tells it apart from one that is
// present but empty.
std::string Utf8(const std::optional<std::u16string>& s) { return s ? mapi::Utf16ToUtf8(*s) : "<absent>"; }

// Only a value stored under PT_BINARY is found. An absent property and an empty blob both give an
// empty result, so compare with non-empty bytes to prove the property is there.
Bytes BlobBytes(const mapi::PropertySet& props, mapi::PropId id) {
  const mapi::Property* p = props.FindTag(MakeTag(id, mapi::PT_BINARY));
  return p ? p->value.get<mapi::Blob>()->ToVector() : Bytes{};
}

// Keeps the order of the attachments and gives one entry for each, <absent> where 0x3707 is
// missing, so comparing the list also checks their number.
std::vector<std::string> Names(const mapi::Message& m) {
  std::vector<std::string> out;
  for (const auto& a : m.attachments) out.push_back(Utf8(a.props.Text(0x3707)));
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(TnefMapping, TheWinmailDatBecomesItsAttachmentsAndRtfBody) {
  EmlOptions o;
  // Differs from the "Quarterly figures" in the stream, so the subject check below can tell which
  // of the two was kept.
  o.subject = "Quarterly figures (MIME)";
  const InternetMessage im = Read(EmlWith(TwoFilesWithRtf(), o));
  const mapi::Message& m = im.message;
  EXPECT_TRUE(im.problems.empty()) << Joined(im.problems);
  // The first name comes from the attachment's property list and wins over its title REPORT~1.PDF;
  // the second attachment has no such list, so its title becomes the long name.
  EXPECT_EQ(Names(m), (std::vector<std::string>{"report 2026.pdf", "notes.txt"}));
  EXPECT_EQ(m.attachments[0].number, 0u);
  EXPECT_EQ(m.attachments[1].number, 1u);
  EXPECT_EQ(BlobBytes(m.attachments[0].props, 0x3701), PdfBytes());
  EXPECT_EQ(BlobBytes(m.attachments[1].props, 0x3701), NotesBytes());
  // Compared in compressed form: the RTF body is carried over as the stream holds it.
  EXPECT_EQ(BlobBytes(m.props, 0x1009), CompressRtf(kRtf));
  // What the headers and MIME parts said stays.
  EXPECT_EQ(Utf8(m.props.Text(0x0037)), "Quarterly figures (MIME)");
  // The stream has no plain body, so this shows that adding the RTF leaves the MIME text in place.
  EXPECT_EQ(Utf8(m.props.Text(0x1000)), "Plain text from the MIME part.");
  EXPECT_EQ(Utf8(m.props.Text(0x1035)), "<tnef-test@example.com>");
  EXPECT_EQ(Utf8(m.props.Text(0x0C1F)), "ann@example.com");
  // The stream says 1252 here; the value set from the MIME side stays.
  EXPECT_EQ(m.props.Int(MakeTag(0x3FDE, mapi::PT_LONG)), 65001);
  EXPECT_EQ(m.recipients.size(), 1u);
  // What only the TNEF said is added.
  EXPECT_EQ(m.props.Int(MakeTag(0x0E1F, mapi::PT_BOOLEAN)), 1);
  // The fixture gives the message id as 32 hex digits, which make 16 bytes.
  EXPECT_EQ(BlobBytes(m.props, 0x300B).size(), 16u);
  EXPECT_EQ(Utf8(m.props.Text(0x001A)), "IPM.Note");
  // One value per property.
  for (const mapi::PropId id : {0x0037, 0x0039, 0x001A, 0x1000, 0x3FDE}) {
    // A lookup by tag returns a single property and would hide a duplicate, so the whole list is
    // counted. Matching on the id alone also catches a second copy of another type.
    int n = 0;
    for (const auto& p : m.props.all()) n += !p.named && p.id == id;
    EXPECT_EQ(n, 1) << std::hex << id;
  }
}

TEST(TnefMapping, BodiesFillWhatMimeDidNotGiveAndTheClassIsTheTnefs) {
  EmlOptions o;
  // Clearing these two leaves out the text part and the To header altogether, while the empty
  // subject still writes a Subject header with nothing in it.
  o.plain.clear();
  o.to.clear();
  o.subject = "";
  const InternetMessage im = Read(EmlWith(NamedAndMultiValued(), o));
  const mapi::Message& m = im.message;
  EXPECT_TRUE(im.problems.empty()) << Joined(im.problems);
  EXPECT_TRUE(m.attachments.empty());
  // The stream spells the class IPM.Microsoft Schedule.MtgReq; the message gets its modern
  // equivalent.
  EXPECT_EQ(Utf8(m.props.Text(0x001A)), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(Utf8(m.props.Text(0x1000)), "Agenda");
  EXPECT_EQ(BlobBytes(m.props, 0x1013), Str("<html><body><p>Agenda</p></body></html>"));
  EXPECT_EQ(m.props.Int(MakeTag(0x3FDE, mapi::PT_LONG)), 65001);
  // An empty Subject header gives way to the TNEF's subject.
  EXPECT_EQ(Utf8(m.props.Text(0x0037)), "Planning");
  // No To or Cc: the TNEF's recipients.
  ASSERT_EQ(m.recipients.size(), 1u);
  EXPECT_EQ(Utf8(m.recipients[0].props.Text(0x3003)), "bob@example.com");
  // Looked up by property set and name, not by 0x8203: that id only ties the name to its value
  // within the stream.
  const mapi::Property* keywords =
      m.props.FindNamed(mapi::NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"Keywords"));
  ASSERT_TRUE(keywords);
  EXPECT_EQ(keywords->type(), mapi::PT_UNICODE | mapi::MV_FLAG);
  EXPECT_TRUE(m.props.FindNamed(mapi::NamedKey::ById(mapi::psetid::Common, 0x8503)));
}

TEST(TnefMapping, AMimeHtmlBodyIsKeptOverTheTnefs) {
  EmlOptions o;
  o.plain.clear();
  // The text must hold the part's own headers, the blank line and the body; EmlWith adds the
  // boundary line before it and the line break after it.
  o.before = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>MIME HTML</p>";
  const InternetMessage im = Read(EmlWith(NamedAndMultiValued(), o));
  EXPECT_EQ(BlobBytes(im.message.props, 0x1013), Str("<p>MIME HTML</p>"));
  // No MIME plain part, but the MIME HTML's own text is the plain body: it matches the HTML shown.
  EXPECT_EQ(Utf8(im.message.props.Text(0x1000)), "MIME HTML");
  // The To header and the stream both name Bob Example, so the count is what shows that the two
  // lists are not merged.
  EXPECT_EQ(im.message.recipients.size(), 1u);
  EXPECT_EQ(Utf8(im.message.recipients[0].props.Text(0x3001)), "Bob Example");
}

TEST(TnefMapping, TnefAttachmentsTakeTheWinmailDatsPlace) {
  EmlOptions o;
  o.before = "Content-Type: image/png; name=\"first.png\"\r\nContent-Disposition: attachment; "
             "filename=\"first.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=";
  const InternetMessage im = Read(EmlWith(TwoFilesWithRtf(), o));
  EXPECT_EQ(Names(im.message), (std::vector<std::string>{"first.png", "report 2026.pdf", "notes.txt"}));
  // Numbers run on without a gap over both sources: first.png is 0, and the stream's two files, 0
  // and 1 when it is the only attachment part, become 1 and 2.
  for (std::size_t i = 0; i < im.message.attachments.size(); ++i) EXPECT_EQ(im.message.attachments[i].number, i);
}

TEST(TnefMapping, AnEmbeddedMessageInTheTnefBecomesAnEmbeddedAttachment) {
  const InternetMessage im = Read(EmlWith(EmbeddedMessage()));
  ASSERT_EQ(im.message.attachments.size(), 1u);
  const mapi::Attachment& a = im.message.attachments[0];
  ASSERT_TRUE(a.embedded);
  EXPECT_EQ(Utf8(a.embedded->props.Text(0x0037)), "Inner note");
  EXPECT_EQ(Names(*a.embedded), (std::vector<std::string>{"inner.txt"}));
}

TEST(TnefMapping, TheOtherTnefTypesAndANamedWinmailDatAreOpenedToo) {
  // Here the content type alone marks the part as TNEF, since the file name is not winmail.dat; in
  // the octet-stream case below only the file name does.
  EmlOptions vnd;
  vnd.content_type = "application/vnd.ms-tnef";
  vnd.filename = "message.tnef";
  EXPECT_EQ(Names(Read(EmlWith(TwoFilesWithRtf(), vnd)).message).size(), 2u);
  EmlOptions octet;
  octet.content_type = "application/octet-stream";
  EXPECT_EQ(Names(Read(EmlWith(TwoFilesWithRtf(), octet)).message).size(), 2u);
  // An octet-stream named winmail.dat that is no TNEF at all is an ordinary attachment.
  const InternetMessage plain = Read(EmlWith(Str("just some bytes"), octet));
  EXPECT_EQ(Names(plain.message), (std::vector<std::string>{"winmail.dat"}));
  // No problem line, because octet-stream never claimed to be TNEF. The same kind of failure under
  // application/ms-tnef is reported, as the bad signature case of the next test shows.
  EXPECT_TRUE(plain.problems.empty()) << Joined(plain.problems);
}

TEST(TnefMapping, AWinmailDatThatCannotBeDecodedStaysWithAProblemLine) {
  Bytes bad_checksum = TwoFilesWithRtf();
  // The stream ends with the checksum of its last attribute, so one flipped bit there leaves all
  // the data intact and fails only after everything before it was read.
  bad_checksum[bad_checksum.size() - 1] ^= 0x40;
  Bytes bad_signature = TwoFilesWithRtf();
  bad_signature[1] = 0;
  const Bytes whole = TwoFilesWithRtf();
  const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Bytes past_end = Stream({Version(), Msg(0x00018004, CStr("x"))});
  // The stream header takes 6 bytes and the version record 15 (level 1, id 4, length 4, data 4,
  // checksum 2). Then come the next record's level and id, 5 bytes, and its little-endian length,
  // whose third byte is at offset 28: 0x7F there adds 0x7F0000, or 8,323,072.
  past_end[6 + 15 + 1 + 4 + 2] = 0x7F;  // the second record's length: about 8 MB
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  for (const Case& c : {Case{"bad checksum", bad_checksum, "checksum"},
                        Case{"bad signature", bad_signature, "the signature is"},
                        Case{"truncated", truncated, "past the end of the stream"},
                        Case{"length past the end", past_end, "past the end of the stream"}}) {
    SCOPED_TRACE(c.what);
    const InternetMessage im = Read(EmlWith(c.bytes));
    ASSERT_EQ(Names(im.message), (std::vector<std::string>{"winmail.dat"}));
    // The attachment holds the damaged bytes exactly as they came, so nothing is lost by the
    // failed decoding.
    EXPECT_EQ(BlobBytes(im.message.attachments[0].props, 0x3701), c.bytes);
    EXPECT_EQ(Utf8(im.message.props.Text(0x001A)), "IPM.Note");
    // With the bad checksum the RTF stands in the stream ahead of the failing attribute, yet none
    // of it may reach the message: decoding counts as a whole or not at all.
    EXPECT_FALSE(im.message.props.Find(0x1009));
    ASSERT_EQ(im.problems.size(), 1u) << Joined(im.problems);
    EXPECT_EQ(im.problems[0].rfind("winmail.dat: ", 0), 0u) << im.problems[0];
    EXPECT_NE(im.problems[0].find(c.reason), std::string::npos) << im.problems[0];
    EXPECT_NE(im.problems[0].find("the TNEF part stays an attachment"), std::string::npos) << im.problems[0];
  }
}

TEST(TnefMapping, WarningsOfADecodedWinmailDatBecomeProblemLines) {
  // 30 February is not a date. Such a value costs a warning only, and the attachment after it is
  // still decoded.
  const Bytes b = Stream({Version(), Msg(0x00038005, Dtr(2026, 2, 30, 0, 0, 0)), Att(0x00069002, RendData(1)),
                          Att(0x00018010, CStr("a.txt")), Att(0x0006800F, Str("a"))});
  const InternetMessage im = Read(EmlWith(b));
  EXPECT_EQ(Names(im.message), (std::vector<std::string>{"a.txt"}));
  ASSERT_EQ(im.problems.size(), 1u) << Joined(im.problems);
  EXPECT_NE(im.problems[0].find("attDateSent"), std::string::npos) << im.problems[0];
}

// Counts the levels of embedded messages below m: 0 when no attachment is a message, otherwise one
// more than the deepest of them.
int Depth(const mapi::Message& m) {
  int deepest = 0;
  for (const auto& a : m.attachments)
    if (a.embedded) deepest = std::max(deepest, 1 + Depth(*a.embedded));
  return deepest;
}

TEST(TnefMapping, EmbeddedMessagesNestNoDeeperThanAStoreTakes) {
  const int limit = pst::messaging::kMaxEmbeddedMessageDepth;
  // Nested(n) yields n embedded levels: Nested(1) skips its loop and wraps InnerMessage once, and
  // each further level adds one wrapping.
  const InternetMessage fits = Read(EmlWith(Nested(limit)));
  EXPECT_TRUE(fits.problems.empty()) << Joined(fits.problems);
  EXPECT_EQ(Depth(fits.message), limit);
  const InternetMessage deeper = Read(EmlWith(Nested(limit + 1)));
  // One level too many refuses the entire stream; it is not cut off at the limit.
  EXPECT_EQ(Names(deeper.message), (std::vector<std::string>{"winmail.dat"}));
  ASSERT_EQ(deeper.problems.size(), 1u) << Joined(deeper.problems);
  EXPECT_NE(deeper.problems[0].find("nest deeper than " + std::to_string(limit) + " levels"), std::string::npos)
      << deeper.problems[0];
  // Below an attached message, the TNEF has that many levels fewer.
  const std::string outer =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: outer\r\nDate: Mon, 2 Mar 2026 10:30:00 +0100\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\n"
      "Content-Type: message/rfc822\r\n\r\n" + EmlWith(Nested(limit)) + "\r\n--o--\r\n";
  // The attached message uses up one level itself, so the stream that fitted on its own would now
  // reach limit + 1.
  const InternetMessage below = Read(outer);
  ASSERT_EQ(below.message.attachments.size(), 1u);
  ASSERT_TRUE(below.message.attachments[0].embedded);
  EXPECT_EQ(Names(*below.message.attachments[0].embedded), (std::vector<std::string>{"winmail.dat"}));
  // The problem arises inside the attached message but is listed with those of the outer one.
  EXPECT_EQ(below.problems.size(), 1u) << Joined(below.problems);
}

TEST(TnefMapping, AWinmailDatInsideAnAttachedMessageIsOpenedThere) {
  const std::string inner = EmlWith(TwoFilesWithRtf());
  const std::string outer =
      "From: a@example.com\r\nTo: b@example.com\r\nSubject: outer\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\n--o\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
      "--o\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--o--\r\n";
  const InternetMessage im = Read(outer);
  ASSERT_EQ(im.message.attachments.size(), 1u);
  ASSERT_TRUE(im.message.attachments[0].embedded);
  // The files belong to the attached message that carried the winmail.dat; the outer message keeps
  // just its one attachment.
  EXPECT_EQ(Names(*im.message.attachments[0].embedded),
            (std::vector<std::string>{"report 2026.pdf", "notes.txt"}));
}

}  // namespace
}  // namespace velmora::mime
