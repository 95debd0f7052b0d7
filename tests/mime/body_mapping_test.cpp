// The body rules of the internet-mail mapping: charsets and transfer encodings, which part is the
// body, attachments with their names and ids, inline pictures, attached messages, S/MIME, and MIME
// too damaged to follow.
#include <gtest/gtest.h>

#include "storeservice/pst/messaging/embedding_limit.h"
#include "tests/mime/mime_test_util.h"

namespace velmora::mime {
namespace {

using namespace velmora::mapi;
using testing::Bytes;
using testing::Int;
using testing::Read;

// Each test writes a mail as raw text, hands it to Read and compares the returned message's
// properties, recipients and attachments, plus the list of problems, with what the mapping must
// give. Most mails begin with kHead, to which the test adds the body's own headers, the empty line
// and the content. Properties are fetched by numeric tag: 0x1000 is the plain body, 0x1013 the
// HTML as bytes, 0x3FDE its code page and 0x3701 an attachment's data. Ascii widens one char at a
// time, so it suits only ASCII text such as the level numbers.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Ends after a complete header line but without the empty line, so the header block is still open.
// A test can add Content-Type and the like, and must then supply the empty line itself, or its
// content would be read as more headers.
const std::string kHead = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n";

// part_headers holds whole header lines, each with its CRLF, and may be empty. content is the
// encoded bytes as they travel, and body is the text expected once transfer encoding and charset
// are both undone.
struct PlainCase {
  const char* rule;
  std::string part_headers;
  std::string content;
  std::u16string body;
};

// Two steps are checked together, transfer encoding first and charset second. In the koi8-r row,
// 8NLJ18XU decodes to the bytes F0 D2 C9 D7 C5 D4, which are the six letters of the expected word.
// The base64 rows expect no line break because the CRLF after the encoded text is not data, while
// the 7bit, 8bit and quoted-printable rows keep theirs. A trailing = in quoted-printable joins two
// lines without a break.
TEST(BodyMapping, PlainBodiesAreDecodedFromTheirCharsetAndEncoding) {
  const std::vector<PlainCase> cases = {
      {"us-ascii 7bit", "Content-Type: text/plain; charset=us-ascii\r\n", "hello\r\n", u"hello\r\n"},
      {"latin-1 quoted-printable", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n",
       "caf=E9 cr=E8me=\r\n br=FBl=E9e\r\n", u"café crème brûlée\r\n"},
      {"koi8-r base64", "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: base64\r\n",
       "8NLJ18XU\r\n", u"Привет"},
      {"utf-8 8bit", "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n",
       "\xe6\x97\xa5\xe6\x9c\xac\r\n", u"日本\r\n"},
      {"shift_jis base64", "Content-Type: text/plain; charset=shift_jis\r\nContent-Transfer-Encoding: base64\r\n",
       "k/qWew==\r\n", u"日本"},
      {"windows-1251 8bit", "Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: 8bit\r\n",
       "\xcc\xe8\xf0\r\n", u"Мир\r\n"},
      {"no Content-Type at all is us-ascii text", "", "plain\r\n", u"plain\r\n"},
      {"text without a subtype is plain text", "Content-Type: text\r\n", "plain\r\n", u"plain\r\n"},
      {"a Content-Type that does not parse is plain text", "Content-Type: garbage;;\r\n", "plain\r\n", u"plain\r\n"},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.rule);
    // The lone CRLF closes the header block. With empty part_headers the mail has no Content-Type
    // at all, which is what that row needs.
    const InternetMessage m = Read(kHead + c.part_headers + "\r\n" + c.content);
    EXPECT_EQ(m.message.props.Text(0x1000), c.body);
    // A text part taken as the body must not turn up a second time as an attachment.
    EXPECT_TRUE(m.message.attachments.empty());
  }
}

// Byte 80 is the euro sign in windows-1252 but a control character in iso-8859-1, so the plain
// body shows that the declared charset was really used.
TEST(BodyMapping, AlternativeGivesBothBodiesAndKeepsTheHtmlInItsCharset) {
  const InternetMessage m = Read(kHead +
                                 "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                                 "--b1\r\nContent-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                                 "caf\xe9 \x80 5\r\n"
                                 "--b1\r\nContent-Type: text/html; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                 "<p>caf=E9 =80 5</p>\r\n"
                                 "--b1--\r\n");
  EXPECT_EQ(m.message.props.Text(0x1000), u"café € 5") << "the line break before a boundary belongs to it";
  // Only the transfer encoding is undone here: =E9 becomes the single byte E9, not the UTF-8 pair
  // C3 A9. The code page checked next has to match these bytes, since a reader needs it to decode
  // them.
  EXPECT_EQ(Bytes(m.message.props, 0x1013), "<p>caf\xe9 \x80 5</p>");
  EXPECT_EQ(Int(m.message.props, 0x3FDE), 1252);
  EXPECT_TRUE(m.message.attachments.empty());
}

// Bytes and code page must change together. E9 is rewritten as C3 A9 and the code page becomes
// 65001, which is UTF-8; changing one without the other would garble the text. The HTML keeps its
// last CRLF because no boundary follows to claim it, while the text derived from it has none.
TEST(BodyMapping, HtmlInACharsetWithoutCodePageIsKeptAsUtf8) {
  const InternetMessage m = Read(kHead + "Content-Type: text/html; charset=iso-8859-14\r\n\r\n<b>\xe9</b>\r\n");
  EXPECT_EQ(Bytes(m.message.props, 0x1013), "<b>\xc3\xa9</b>\r\n");
  EXPECT_EQ(Int(m.message.props, 0x3FDE), 65001);
  EXPECT_EQ(m.message.props.Text(0x1000), u"é") << "an HTML-only message gets the HTML's text as its plain body";
}

// The expected text is generated from the markup, not copied. In the first row the newline and two
// spaces inside the paragraph shrink to one space, a new paragraph gives an empty line, and br
// gives a single CRLF. A link's target is added in angle brackets, but left out where the link
// text already is the mailto address.
TEST(BodyMapping, TheTextOfAnHtmlOnlyMessageIsItsPlainBody) {
  struct Case {
    const char* rule;
    std::string html;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"paragraphs and line breaks", "<p>One\n  two</p><p>Three<br>four</p>", u"One two\r\n\r\nThree\r\nfour"},
      {"head, style and script left out",
       "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>Hi</body></html>", u"Hi"},
      {"lists", "<ul><li>a</li><li>b</li></ul><ol><li>x</li><li>y</li></ol>",
       u"- a\r\n- b\r\n\r\n1. x\r\n2. y"},
      {"links keep their targets", "See <a href=\"https://example.com/x\">the page</a> or <a href=\"mailto:a@b.c\">a@b.c</a>.",
       u"See the page <https://example.com/x> or a@b.c."},
      {"entities and table cells", "<table><tr><td>caf&eacute;</td><td>&lt;5&gt;</td></tr></table>", u"café\t<5>"},
      {"preformatted text keeps its spaces", "<pre>a  b\n  c</pre>", u"a  b\r\n  c"},
      {"pictures give their alternative text", "<img src=\"cid:x\" alt=\"Logo\"> text", u"[Logo] text"},
      {"broken markup is recovered", "<div><b>bold<i>both</div>after", u"boldboth\r\nafter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const InternetMessage m = Read(kHead + "Content-Type: text/html; charset=utf-8\r\n\r\n" + c.html);
    EXPECT_EQ(m.message.props.Text(0x1000), c.text);
  }
}

// The three attachments get their names in three ways: a percent-encoded filename* parameter, an
// encoded word in the name of Content-Type, and a made-up name where the mail gives none. The
// second is text/plain, yet its attachment disposition keeps it out of the body.
TEST(BodyMapping, AttachmentsKeepNameTypeContentAndIds) {
  const InternetMessage m = Read(
      kHead +
      "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
      "--m\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
      "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-ID: <pdf1@example>\r\n\r\nJVBERi0xLjQK\r\n"
      "--m\r\nContent-Type: text/plain; name=\"=?UTF-8?B?0L/RgNC40LzQtdGALnR4dA==?=\"\r\nContent-Disposition: attachment\r\n\r\nsecond\r\n"
      "--m\r\nContent-Type: application/octet-stream\r\nContent-Location: http://example.com/x\r\n\r\nraw\r\n"
      "--m--\r\n");
  EXPECT_EQ(m.message.props.Text(0x1000), u"see attached");
  // Fatal on purpose: the loop and the checks after it index three attachments.
  ASSERT_EQ(m.message.attachments.size(), 3u);
  struct Want {
    std::u16string name, ext, mime;
    std::string data;
  };
  // The made-up name carries a 3 because the part is the third attachment, although it is the
  // fourth part of the mail. The newline after %PDF-1.4 comes out of the base64 data itself; the
  // other two lose their CRLF to the boundary that follows.
  const std::vector<Want> want = {{u"résumé.pdf", u".pdf", u"application/pdf", "%PDF-1.4\n"},
                                  {u"пример.txt", u".txt", u"text/plain", "second"},
                                  {u"attachment3.dat", u".dat", u"application/octet-stream", "raw"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const PropertySet& a = m.message.attachments[i].props;
    EXPECT_EQ(Int(a, 0x3705), afByValue);
    EXPECT_EQ(a.Text(0x3707), want[i].name);
    EXPECT_EQ(a.Text(0x3703), want[i].ext);
    EXPECT_EQ(a.Text(0x370E), want[i].mime);
    EXPECT_EQ(Bytes(a, 0x3701), want[i].data);
    // The property has to be absent, not merely zero.
    EXPECT_EQ(a.Find(0x7FFE), nullptr) << "not hidden";
  }
  // The angle brackets around the Content-ID are dropped, so the value can be compared directly
  // with a cid: link.
  EXPECT_EQ(m.message.attachments[0].props.Text(0x3712), u"pdf1@example");
  EXPECT_EQ(m.message.attachments[2].props.Text(0x3713), u"http://example.com/x");
}

// The two bodies sit one level down, in the alternative that is the first part of the related
// multipart. Both pictures have a Content-ID, so that alone must not hide one; what decides is
// whether the HTML refers to it. The HTML's cid:logo@x matches the first picture, and nothing
// refers to unused@x.
TEST(BodyMapping, PicturesTheHtmlShowsStayInline) {
  const InternetMessage m = Read(
      kHead +
      "Content-Type: multipart/related; boundary=\"r\"; type=\"multipart/alternative\"\r\n\r\n"
      "--r\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
      "--a\r\nContent-Type: text/plain\r\n\r\nlogo below\r\n"
      "--a\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:logo@x\">\r\n"
      "--a--\r\n"
      "--r\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
      "--r\r\nContent-Type: image/gif; name=unused.gif\r\nContent-ID: <unused@x>\r\n\r\nGIF89a\r\n"
      "--r--\r\n");
  EXPECT_EQ(m.message.props.Text(0x1000), u"logo below");
  EXPECT_EQ(Bytes(m.message.props, 0x1013), "<img src=\"cid:logo@x\">");
  ASSERT_EQ(m.message.attachments.size(), 2u);
  const PropertySet& logo = m.message.attachments[0].props;
  EXPECT_EQ(logo.Text(0x3712), u"logo@x");
  EXPECT_EQ(Int(logo, 0x3714), 4) << "ATT_MHTML_REF";
  EXPECT_EQ(Int(logo, 0x7FFE), 1) << "hidden";
  // The eight bytes of the PNG signature. They include a CR LF pair and a lone LF, so any
  // line-ending conversion of decoded data would show here.
  EXPECT_EQ(Bytes(logo, 0x3701), "\x89PNG\r\n\x1a\n");
  const PropertySet& unused = m.message.attachments[1].props;
  EXPECT_EQ(unused.Text(0x3707), u"unused.gif");
  EXPECT_EQ(unused.Find(0x7FFE), nullptr) << "a picture the HTML does not show is an attachment to see";
}

// Each level uses its own boundary, o outside and i inside, so the end of the inner multipart does
// not end the outer one. The outer message part is marked as an attachment and the inner one is
// not, and both must become embedded messages.
TEST(BodyMapping, AttachedMessagesBecomeEmbeddedMessagesToAnyDepth) {
  const std::string inner2 = "From: deep@example.com\r\nSubject: deepest\r\n\r\nbottom\r\n";
  const std::string inner1 =
      "From: mid@example.com\r\nTo: x@example.com\r\nSubject: middle\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n"
      "--i\r\nContent-Type: text/plain\r\n\r\nmid text\r\n"
      "--i\r\nContent-Type: message/rfc822\r\n\r\n" + inner2 +
      "--i--\r\n";
  const InternetMessage m = Read(kHead + "Content-Type: multipart/mixed; boundary=o\r\n\r\n"
                                         "--o\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
                                         "--o\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" +
                                 inner1 + "--o--\r\n");
  ASSERT_EQ(m.message.attachments.size(), 1u);
  const Attachment& a = m.message.attachments[0];
  EXPECT_EQ(Int(a.props, 0x3705), afEmbeddedMessage);
  // The attachment's display name comes from the subject of the message inside it, since the part
  // itself gives no name.
  EXPECT_EQ(a.props.Text(0x3001), u"middle");
  // The embedded message is reached through a pointer, so this check and the similar one further
  // down must stop the test before a null would be followed.
  ASSERT_NE(a.embedded, nullptr);
  EXPECT_EQ(a.embedded->props.Text(0x0037), u"middle");
  EXPECT_EQ(a.embedded->props.Text(0x0042), u"mid@example.com");
  EXPECT_EQ(a.embedded->props.Text(0x1000), u"mid text");
  ASSERT_EQ(a.embedded->recipients.size(), 1u);
  ASSERT_EQ(a.embedded->attachments.size(), 1u);
  ASSERT_NE(a.embedded->attachments[0].embedded, nullptr);
  EXPECT_EQ(a.embedded->attachments[0].embedded->props.Text(0x0037), u"deepest");
  EXPECT_EQ(a.embedded->attachments[0].embedded->props.Text(0x1000), u"bottom");
}

// A store holds messages kMaxEmbeddedMessageDepth levels deep: the levels it takes stay embedded
// messages, the next attached message is kept whole as the .eml file it is, with one line in
// problems, and that file reads back as the message it was, down to the bottom.
TEST(BodyMapping, AttachedMessagesDeeperThanAStoreTakesAreKeptAsEmlFiles) {
  // Taken from the store's own constant, so the test follows the limit if it changes.
  constexpr int kStore = pst::messaging::kMaxEmbeddedMessageDepth;
  // The limit itself, the first depth beyond it, and one far enough beyond that the kept file has
  // attached messages of its own.
  for (const int levels : {kStore, kStore + 1, kStore + 4}) {
    SCOPED_TRACE(levels);
    const InternetMessage m = Read(testing::NestedEml(levels));
    // Points into m and owns nothing. It starts at the outermost message and moves one embedded
    // message inwards per step, so after the loop it stands on the deepest level that stays
    // embedded.
    const Message* at = &m.message;
    for (int level = 0; level < kStore; ++level) {
      ASSERT_EQ(at->attachments.size(), 1u) << level;
      at = at->attachments[0].embedded.get();
      ASSERT_NE(at, nullptr) << level;
    }
    EXPECT_EQ(at->props.Text(0x0037), u"level " + Ascii(std::to_string(kStore)));
    // Exactly at the limit nothing is turned into a file and nothing is reported, which guards
    // against being off by one.
    if (levels == kStore) {
      EXPECT_TRUE(at->attachments.empty());
      EXPECT_TRUE(m.problems.empty());
      continue;
    }
    ASSERT_EQ(at->attachments.size(), 1u);
    const Attachment& a = at->attachments[0];
    EXPECT_EQ(a.embedded, nullptr);
    EXPECT_EQ(Int(a.props, 0x3705), afByValue);
    EXPECT_EQ(a.props.Text(0x3707), u"message.eml");
    EXPECT_EQ(a.props.Text(0x370E), u"message/rfc822");
    ASSERT_EQ(m.problems.size(), 1u);
    EXPECT_NE(m.problems[0].find("kept as a .eml file"), std::string::npos) << m.problems[0];
    // The attachment's bytes are a complete mail, so they go through the same Read as the outer
    // one, and the first message found must be the level after the last embedded one.
    const InternetMessage file = Read(Bytes(a.props, 0x3701));
    const Message* d = &file.message;
    EXPECT_EQ(d->props.Text(0x0037), u"level " + Ascii(std::to_string(kStore + 1)));
    // For one level past the limit the loop does not run, as the file's own message is already the
    // bottom. For four past it takes three steps. The use of at(0) makes a missing attachment
    // throw instead of reading beyond the list.
    for (int level = kStore + 1; level < levels; ++level) d = d->attachments.at(0).embedded.get();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->props.Text(0x1000), u"text " + Ascii(std::to_string(levels)));
  }
}

TEST(BodyMapping, SmimeMessagesAreKeptAsOutlookKeepsThem) {
  const std::string signed_body =
      "--s\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n"
      "--s\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\nMIAGCSqG\r\n"
      "--s--\r\n";
  // The text inside the signed part becomes the body, so the message can be read without opening
  // the attachment. The whole multipart is then kept as one attachment, and the signature part is
  // not listed separately.
  const InternetMessage s = Read(kHead +
                                 "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256;\r\n"
                                 " boundary=\"s\"\r\n\r\n" + signed_body);
  EXPECT_EQ(s.message.props.Text(0x001A), u"IPM.Note.SMIME.MultipartSigned");
  EXPECT_EQ(s.message.props.Text(0x1000), u"signed text");
  ASSERT_EQ(s.message.attachments.size(), 1u);
  const PropertySet& p7m = s.message.attachments[0].props;
  EXPECT_EQ(p7m.Text(0x3707), u"smime.p7m");
  EXPECT_EQ(p7m.Text(0x370E), u"multipart/signed");
  // The expected bytes start at the Content-Type header, with its folded second line unchanged,
  // and leave out the From, To, Subject and MIME-Version lines of kHead.
  EXPECT_EQ(Bytes(p7m, 0x3701),
            "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256;\r\n"
            " boundary=\"s\"\r\n\r\n" + signed_body)
      << "the signed entity byte for byte, so the signature still holds";

  const InternetMessage e = Read(kHead +
                                 "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
                                 "Content-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHA6CA\r\n");
  EXPECT_EQ(e.message.props.Text(0x001A), u"IPM.Note.SMIME");
  ASSERT_EQ(e.message.attachments.size(), 1u);
  EXPECT_EQ(e.message.attachments[0].props.Text(0x3707), u"smime.p7m");
  EXPECT_EQ(e.message.attachments[0].props.Text(0x370E), u"application/pkcs7-mime");
  // Twenty base64 characters without padding give 20 / 4 * 3 = 15 bytes.
  EXPECT_EQ(Bytes(e.message.attachments[0].props, 0x3701).size(), 15u) << "the decoded PKCS #7 object";

  // A PGP-signed message is no S/MIME message: its text is the body, the signature an attachment.
  const InternetMessage pgp = Read(kHead +
                                   "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=\"p\"\r\n\r\n"
                                   "--p\r\nContent-Type: text/plain\r\n\r\npgp text\r\n"
                                   "--p\r\nContent-Type: application/pgp-signature\r\n\r\n-----BEGIN PGP SIGNATURE-----\r\n"
                                   "--p--\r\n");
  // The protocol parameter decides, not multipart/signed alone: the S/MIME mail above has the same
  // type and gets a different message class.
  EXPECT_EQ(pgp.message.props.Text(0x001A), u"IPM.Note");
  EXPECT_EQ(pgp.message.props.Text(0x1000), u"pgp text");
  EXPECT_EQ(pgp.message.attachments.size(), 1u);
}

// Damage must not cost the whole message. Whatever can be decoded still arrives, and for the two
// broken multiparts the problems list must not be empty.
TEST(BodyMapping, DamagedMimeKeepsWhatCanBeReadAndSaysWhatWasWrong) {
  // No closing boundary: the message ends inside the attachment.
  const InternetMessage cut = Read(kHead + "Content-Type: multipart/mixed; boundary=\"c\"\r\n\r\n"
                                           "--c\r\nContent-Type: text/plain\r\n\r\nbefore the cut\r\n"
                                           "--c\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                                           "Content-Transfer-Encoding: base64\r\n\r\nAAEC");
  EXPECT_EQ(cut.message.props.Text(0x1000), u"before the cut");
  ASSERT_EQ(cut.message.attachments.size(), 1u);
  // AAEC decodes to the bytes 0, 1 and 2. The explicit length is needed because a string built
  // from the literal alone would stop at the leading NUL and be empty.
  EXPECT_EQ(Bytes(cut.message.attachments[0].props, 0x3701), std::string("\0\1\2", 3));
  EXPECT_FALSE(cut.problems.empty());

  // A multipart without a boundary is read as one part of text.
  const InternetMessage nob = Read(kHead + "Content-Type: multipart/mixed\r\n\r\nno parts here\r\n");
  EXPECT_FALSE(nob.problems.empty());
  // Only the subject and the reported problem are fixed here; the test leaves open what the body
  // looks like.
  EXPECT_EQ(nob.message.props.Text(0x0037), u"s");

  // Broken base64 and a charset nobody knows still give text.
  const InternetMessage junk = Read(kHead + "Content-Type: text/plain; charset=x-no-such-charset\r\n"
                                            "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=!!!\r\n");
  // The data ends at the padding, so aGVsbG8= gives hello and the exclamation marks add nothing.
  // The unknown charset does no harm to letters that are plain ASCII.
  EXPECT_EQ(junk.message.props.Text(0x1000), u"hello");
}

}  // namespace
}  // namespace velmora::mime
