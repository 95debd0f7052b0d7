// The TNEF decoder on streams made by the test encoder: the stream layer (signature, records,
// checksums, with [MS-OXTNEF] 3.1's own checksums as a check on the encoder), the down-level
// attributes, attMsgProps with named and multi-valued properties, embedded messages and OLE
// objects, and damaged streams that must fail with the place and the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/tnef/attribute_stream.h"
#include "storeservice/tnef/tnef_message.h"
#include "tests/mime/tnef_fixtures.h"

namespace velmora::tnef {
namespace {

using namespace testing;
using mapi::MakeTag;
using mapi::NamedKey;

// Feeds the TNEF decoder with streams built in memory and compares the resulting message, or the
// error text, with what went in. Lower-level tests call ReadAttributeStream and the checksum
// functions; the rest go through DecodeTnef, either directly or through FailureOf, which turns a
// FormatError into a string to search. Streams are assembled from the inside out: property lists
// become attributes, attributes become a stream, and a stream may become an object inside another
// one. The last test ties the stream builders to files on disk.
std::string Utf8(const std::optional<std::u16string>& s) { return s ? mapi::Utf16ToUtf8(*s) : "<absent>"; }

// An absent property and an empty blob both come back as an empty vector, so this cannot tell them
// apart; comparing with non-empty bytes settles both presence and content.
Bytes BlobBytes(const mapi::PropertySet& props, mapi::PropId id) {
  const mapi::Property* p = props.FindTag(MakeTag(id, mapi::PT_BINARY));
  return p ? p->value.get<mapi::Blob>()->ToVector() : Bytes{};
}

// Gives the error text, or "<decoded>" if decoding succeeds, which no search for an error phrase
// will match. Just FormatError is caught: an exception of another type escapes and fails the test.
std::string FailureOf(const Bytes& b, int max_depth = kMaxTnefDepth) {
  try {
    DecodeTnef(b, "winmail.dat", max_depth);
  } catch (const FormatError& e) {
    return e.what();
  }
  return "<decoded>";
}

TEST(TnefStream, ChecksumsAreThoseOfTheSpecificationsSample) {
  // [MS-OXTNEF] 3.1: the checksums of the sample message's first attributes.
  EXPECT_EQ(Sum16(Version().data), 0x0001);
  // The checksum adds up the data bytes in 16 bits. 1252 is 0x04E4, stored as E4 04, and 0xE4 +
  // 0x04 = 0xE8.
  EXPECT_EQ(Sum16(OemCodepage(1252).data), 0x00E8);
  EXPECT_EQ(Sum16(CStr("IPM.Microsoft Mail.Note")), 0x0831);
  EXPECT_EQ(Sum16(Writer().U16(2).b), 0x0002);
  EXPECT_EQ(Sum16(CStr("Simple subject")), 0x057A);
  // Two functions compute this sum, and they must agree on the same bytes. The characters of
  // "Simple subject" add up to 1402, which is 0x057A; a closing zero byte would change nothing.
  EXPECT_EQ(Checksum(CStr("Simple subject")), 0x057A);
}

TEST(TnefStream, SplitsIntoRecords) {
  const Bytes b = Stream({Version(), Msg(0x00018004, CStr("Hi")), Att(0x00069002, RendData(1))}, 0x1234);
  const AttributeStream s = ReadAttributeStream(b, "x");
  EXPECT_EQ(s.legacy_key, 0x1234);
  ASSERT_EQ(s.attributes.size(), 3u);
  EXPECT_EQ(s.attributes[1].level, 1);
  EXPECT_EQ(s.attributes[1].id, 0x00018004u);
  // The stream header is 6 bytes, a 4-byte signature and a 2-byte key. A record has 11 bytes
  // around its data: level 1, id 4, length 4, checksum 2. The version record holds 4 bytes of
  // data, so it takes 15 and the next one begins at 21.
  EXPECT_EQ(s.attributes[1].offset, 6u + 15u);
  EXPECT_EQ(Bytes(s.attributes[1].data.begin(), s.attributes[1].data.end()), CStr("Hi"));
  EXPECT_EQ(s.attributes[2].level, 2);
}

TEST(TnefStream, ZeroBytesAfterTheLastRecordAreAllowed) {
  Bytes b = Stream({Version()});
  // Seven bytes are fewer than the 11 a record needs at least, so the reader has to see them as
  // padding and not as a record cut short.
  b.insert(b.end(), 7, 0);
  EXPECT_EQ(ReadAttributeStream(b, "x").attributes.size(), 1u);
}

TEST(TnefDecoder, TwoFilesAndAnRtfBody) {
  const TnefContent c = DecodeTnef(TwoFilesWithRtf(), "winmail.dat");
  EXPECT_TRUE(c.warnings.empty());
  const mapi::Message& m = c.message;
  EXPECT_EQ(Utf8(m.props.Text(0x001A)), "IPM.Note");  // IPM.Microsoft Mail.Note
  EXPECT_EQ(Utf8(m.props.Text(0x0037)), "Quarterly figures");
  EXPECT_EQ(m.props.Int(MakeTag(0x0039, mapi::PT_SYSTIME)), kSentTime);
  EXPECT_EQ(m.props.Int(MakeTag(0x0017, mapi::PT_LONG)), 1);  // attPriority 2: normal
  EXPECT_EQ(Utf8(m.props.Text(0x0C1A)), "Ann Example");
  EXPECT_EQ(Utf8(m.props.Text(0x0C1E)), "SMTP");
  EXPECT_EQ(Utf8(m.props.Text(0x0C1F)), "ann@example.com");
  const Bytes key = BlobBytes(m.props, 0x300B);
  // Checked with ASSERT because the lines below index the first and last byte.
  ASSERT_EQ(key.size(), 16u);
  EXPECT_EQ(key[0], 0x75);
  EXPECT_EQ(key[15], 0x3B);
  // The RTF body as it came: compressed.
  EXPECT_EQ(BlobBytes(m.props, 0x1009), CompressRtf(kRtf));
  EXPECT_EQ(m.props.Int(MakeTag(0x0E1F, mapi::PT_BOOLEAN)), 1);

  ASSERT_EQ(m.attachments.size(), 2u);
  const mapi::Attachment& a = m.attachments[0];
  // The long name and the short 8.3 name are separate properties, and the display name follows the
  // long one. The second attachment has no long name, so its title takes that place.
  EXPECT_EQ(Utf8(a.props.Text(0x3707)), "report 2026.pdf");
  EXPECT_EQ(Utf8(a.props.Text(0x3704)), "REPORT~1.PDF");
  EXPECT_EQ(Utf8(a.props.Text(0x3001)), "report 2026.pdf");
  EXPECT_EQ(Utf8(a.props.Text(0x370E)), "application/pdf");
  EXPECT_EQ(a.props.Int(MakeTag(0x3705, mapi::PT_LONG)), mapi::afByValue);
  EXPECT_EQ(a.props.Int(MakeTag(0x370B, mapi::PT_LONG)), -1);
  EXPECT_EQ(BlobBytes(a.props, 0x3701), PdfBytes());
  // Just the presence of these two is checked, not their values.
  EXPECT_TRUE(a.props.Find(0x3007));
  EXPECT_TRUE(a.props.Find(0x3008));
  const mapi::Attachment& b = m.attachments[1];
  EXPECT_EQ(b.number, 1u);
  EXPECT_EQ(Utf8(b.props.Text(0x3707)), "notes.txt");  // the title, for want of a long name
  EXPECT_EQ(BlobBytes(b.props, 0x3701), NotesBytes());
}

TEST(TnefDecoder, NamedMultiValuedAndEightBitProperties) {
  const TnefContent c = DecodeTnef(NamedAndMultiValued(), "winmail.dat");
  const mapi::Message& m = c.message;
  EXPECT_EQ(Utf8(m.props.Text(0x001A)), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(m.codepage, 1251u);

  // Named properties are looked up by property set and number or name. The ids in the stream are
  // local to it, so a test that searched by id would depend on how the stream happened to number
  // them.
  const mapi::Property* reminder = m.props.FindNamed(NamedKey::ById(mapi::psetid::Common, 0x8503));
  ASSERT_TRUE(reminder);
  EXPECT_EQ(reminder->type(), mapi::PT_BOOLEAN);
  EXPECT_EQ(reminder->value.AsInt64(), 1);
  EXPECT_EQ(reminder->id, 0x8201);  // the stream's id, a hint only
  const mapi::Property* delta = m.props.FindNamed(NamedKey::ById(mapi::psetid::Common, 0x8501));
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->value.AsInt64(), 15);

  const mapi::Property* keywords = m.props.FindNamed(NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"Keywords"));
  ASSERT_TRUE(keywords);
  EXPECT_EQ(keywords->type(), mapi::PT_UNICODE | mapi::MV_FLAG);
  // The elements of a multi-valued property are a vector of single values. The pointer is null if
  // the value holds something else, so it is checked before use.
  const auto* words = keywords->value.get<std::vector<mapi::PropValue>>();
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ(words->at(0).AsUtf16(), u"Budget");
  EXPECT_EQ(words->at(1).AsUtf16(), u"Q1");
  const mapi::Property* room =
      m.props.FindNamed(NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"x-velmora-room"));
  ASSERT_TRUE(room);
  EXPECT_EQ(room->value.AsUtf16(), u"Room 4 \u00e9t\u00e9");

  const mapi::Property* longs = m.props.FindNamed(NamedKey::ById(mapi::psetid::Appointment, 0x8210));
  ASSERT_TRUE(longs);
  const auto* lv = longs->value.get<std::vector<mapi::PropValue>>();
  ASSERT_TRUE(lv);
  ASSERT_EQ(lv->size(), 3u);
  EXPECT_EQ(lv->at(1).AsInt64(), -2);
  EXPECT_EQ(lv->at(2).AsInt64(), 300000);
  const mapi::Property* shorts = m.props.FindTag(MakeTag(0x6801, mapi::PT_SHORT | mapi::MV_FLAG));
  ASSERT_TRUE(shorts);
  // A negative 16-bit value: its bytes have to widen to -4 and not to 65532.
  EXPECT_EQ(shorts->value.get<std::vector<mapi::PropValue>>()->at(1).AsInt64(), -4);

  // PtypString8 in the stream's code page.
  const mapi::Property* topic = m.props.FindTag(MakeTag(0x0070, mapi::PT_STRING8));
  ASSERT_TRUE(topic);
  // Eight-bit text is decoded with the stream's code page, 1251, and comes out as Cyrillic. The
  // property keeps its 8-bit type in the tag while the value is read as UTF-16.
  EXPECT_EQ(topic->value.AsUtf16(), u"\u041f\u0440\u0438\u0432\u0435\u0442");
  const mapi::Property* guid = m.props.FindTag(MakeTag(0x6802, mapi::PT_CLSID));
  ASSERT_TRUE(guid);
  EXPECT_EQ(*guid->value.get<mapi::Guid>(), mapi::psetid::Meeting);
  EXPECT_EQ(BlobBytes(m.props, 0x1013), Str("<html><body><p>Agenda</p></body></html>"));
  EXPECT_EQ(Utf8(m.props.Text(0x1000)), "Agenda");
  EXPECT_FALSE(m.props.Find(0x0FFF)) << "the sender's store's entry id is not carried";

  ASSERT_EQ(m.recipients.size(), 1u);
  EXPECT_EQ(Utf8(m.recipients[0].props.Text(0x3003)), "bob@example.com");
  EXPECT_EQ(m.recipients[0].props.Int(MakeTag(0x0C15, mapi::PT_LONG)), 1);
}

TEST(TnefDecoder, AnEmbeddedMessageIsDecodedToo) {
  const TnefContent c = DecodeTnef(EmbeddedMessage(), "winmail.dat");
  ASSERT_EQ(c.message.attachments.size(), 1u);
  const mapi::Attachment& a = c.message.attachments[0];
  EXPECT_EQ(a.props.Int(MakeTag(0x3705, mapi::PT_LONG)), mapi::afEmbeddedMessage);
  // The inner stream is decoded into a message of its own, so its raw bytes are not kept as
  // attachment data as well. The inner message goes through the same decoding, down to its own
  // attachment.
  EXPECT_FALSE(a.props.Find(0x3701));
  ASSERT_TRUE(a.embedded);
  EXPECT_EQ(Utf8(a.embedded->props.Text(0x0037)), "Inner note");
  EXPECT_EQ(Utf8(a.embedded->props.Text(0x1000)), "The inner body");
  ASSERT_EQ(a.embedded->attachments.size(), 1u);
  EXPECT_EQ(Utf8(a.embedded->attachments[0].props.Text(0x3707)), "inner.txt");
  EXPECT_EQ(BlobBytes(a.embedded->attachments[0].props, 0x3701), Str("inside the inner note"));
}

TEST(TnefDecoder, AnEmbeddedMessageWithoutAClassIsANote) {
  // Found by the fuzzer: a store's message must have a class. A class that is no text is none.
  const mapi::Guid iid = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  PropList inner_props;
  // Puts a number under the id that normally holds the message class as text, so a lookup by id
  // alone finds something although there is no usable class.
  inner_props.Long(0x001A, 7);
  PropList att;
  att.Object(0x3701, iid, Stream({Version(), Msg(0x00018004, CStr("No class")), Msg(0x00069003, inner_props.Build())}));
  // The 0x00069002 record has to come first: it starts an attachment, and the 0x00069005 record
  // that follows supplies that attachment's properties.
  const TnefContent c = DecodeTnef(Stream({Version(), Att(0x00069002, RendData(1)), Att(0x00069005, att.Build())}), "x");
  EXPECT_FALSE(c.message.props.Find(0x001A)) << "the top message keeps what its stream says";
  ASSERT_EQ(c.message.attachments.size(), 1u);
  ASSERT_TRUE(c.message.attachments[0].embedded);
  EXPECT_EQ(Utf8(c.message.attachments[0].embedded->props.Text(0x001A)), "IPM.Note");
  // The default replaces the number. With both kept, the message would have two properties under
  // one id.
  EXPECT_FALSE(c.message.attachments[0].embedded->props.FindTag(MakeTag(0x001A, mapi::PT_LONG)));
}

TEST(TnefDecoder, AnOleObjectKeepsItsStorageWhole) {
  const TnefContent c = DecodeTnef(OleObject(), "winmail.dat");
  ASSERT_EQ(c.message.attachments.size(), 1u);
  const mapi::Attachment& a = c.message.attachments[0];
  EXPECT_EQ(a.props.Int(MakeTag(0x3705, mapi::PT_LONG)), mapi::afStorage);
  ASSERT_TRUE(a.storage_file);
  EXPECT_EQ(a.storage_file->size(), 64u);
  // 0xD0 is the first byte of a compound file's signature. Finding it at the front shows that the
  // interface id standing before an object's data has been taken off.
  EXPECT_EQ(a.storage_file->ToVector()[0], 0xD0);
  EXPECT_EQ(a.props.Int(MakeTag(0x370B, mapi::PT_LONG)), 0);
}

TEST(TnefDecoder, NonsenseInADownLevelAttributeIsLeftOutWithAWarning) {
  // Month 13, day 40 and hour 25 make no date, and 9 is no known priority. Both records are well
  // formed with correct checksums, so each costs one property and one warning, in stream order,
  // and the subject after them is still read.
  const TnefContent c = DecodeTnef(Stream({Version(), Msg(0x00038005, Dtr(2026, 13, 40, 25, 0, 0)),
                                           Msg(0x0004800D, Writer().U16(9).b), Msg(0x00018004, CStr("Still here"))}),
                                   "winmail.dat");
  EXPECT_EQ(Utf8(c.message.props.Text(0x0037)), "Still here");
  EXPECT_FALSE(c.message.props.Find(0x0039));
  EXPECT_FALSE(c.message.props.Find(0x0017));
  ASSERT_EQ(c.warnings.size(), 2u);
  EXPECT_NE(c.warnings[0].find("attDateSent"), std::string::npos) << c.warnings[0];
  EXPECT_NE(c.warnings[1].find("attPriority"), std::string::npos) << c.warnings[1];
}

TEST(TnefDecoder, EncapsulatedPropertiesWinOverDownLevelAttributes) {
  PropList props;
  props.Unicode(0x0037, u"From the properties");
  const TnefContent c = DecodeTnef(
      Stream({Version(), Msg(0x00018004, CStr("From the attribute")), Msg(0x00069003, props.Build())}), "x");
  EXPECT_EQ(Utf8(c.message.props.Text(0x0037)), "From the properties");
  // The attribute comes earlier in the stream and the property list later. A count of 1 shows that
  // the later value replaced the earlier one instead of being added beside it.
  EXPECT_EQ(c.message.props.all().size(), 1u);
}

TEST(TnefDecoder, DamagedStreamsFailWithThePlaceAndTheReason) {
  Bytes bad_signature = TwoFilesWithRtf();
  // The signature is stored low byte first, so this turns its 0x78 into 0x87 and the message reads
  // 0x223E9F87.
  bad_signature[0] ^= 0xFF;
  EXPECT_NE(FailureOf(bad_signature).find("the signature is 0x223E9F87"), std::string::npos) << FailureOf(bad_signature);

  EXPECT_NE(FailureOf(Bytes{0x78, 0x9F, 0x3E}).find("at least 6 bytes"), std::string::npos);

  const Bytes whole = TwoFilesWithRtf();
  // Twenty bytes less leave the last record announcing more than the stream still has.
  const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 20));
  EXPECT_NE(FailureOf(truncated).find("past the end of the stream"), std::string::npos) << FailureOf(truncated);
  // Keeps the 6-byte header and 5 bytes of the first record, its level and id, so the length field
  // is already gone. The error therefore speaks of the 11-byte minimum and not of data running
  // past the end.
  const Bytes cut_in_header(whole.begin(), whole.begin() + 6 + 5);
  EXPECT_NE(FailureOf(cut_in_header).find("at least 11 bytes"), std::string::npos) << FailureOf(cut_in_header);

  Attribute wrong = Msg(0x00018004, CStr("Checked"));
  // Set after Msg has built the record, so the wrong sum goes into the stream as it is. The
  // letters of "Checked" add up to 679, or 0x02A7, and the record starts at 6 + 15 = 21, the 0x15
  // of the message.
  wrong.checksum = 0x1234;
  const std::string bad_sum = FailureOf(Stream({Version(), wrong}));
  EXPECT_NE(bad_sum.find("TNEF attribute at offset 0x15"), std::string::npos) << bad_sum;
  EXPECT_NE(bad_sum.find("has checksum 0x1234 but its data sums to 0x02A7"), std::string::npos) << bad_sum;

  Bytes huge_length = Stream({Version(), Msg(0x00018004, CStr("Long"))});
  // Skips the header, the version record, and this record's level and id, then three bytes of the
  // length. Lengths are stored low byte first, so this makes it more than four billion, far beyond
  // the few bytes that remain.
  huge_length[6 + 15 + 1 + 4 + 3] = 0xFF;  // the second record's length field, top byte
  EXPECT_NE(FailureOf(huge_length).find("past the end of the stream"), std::string::npos) << FailureOf(huge_length);

  Bytes bad_level = Stream({Version()});
  // Byte 6 is the level of the first record, right after the header. Levels 1 and 2 are the ones
  // in use, for the message and for an attachment.
  bad_level[6] = 7;
  EXPECT_NE(FailureOf(bad_level).find("level 7"), std::string::npos);
}

TEST(TnefDecoder, DamagedPropertyListsFail) {
  // A count of properties that cannot fit.
  Bytes list = Writer().U32(1000000).U32(0x0037001F).b;
  // The list holds a count of a million and then a single 4-byte tag, so the count can be refused
  // by comparing it with the bytes left.
  EXPECT_NE(FailureOf(Stream({Version(), Msg(0x00069003, list)})).find("says it has 1000000 properties"),
            std::string::npos);
  // A value whose size runs past its attribute.
  PropList past;
  // Written by hand as type, id, one value, a size of 4000 and then five bytes. The record around
  // it has a correct length and checksum, so the fault shows up in the property list, and the
  // error has to name both the attribute and the size.
  past.RawProperty(Writer().U16(mapi::PT_BINARY).U16(0x1009).U32(1).U32(4000).Raw(Str("short")).b);
  const std::string e = FailureOf(Stream({Version(), Msg(0x00069003, past.Build())}));
  EXPECT_NE(e.find("attMsgProps at offset"), std::string::npos) << e;
  EXPECT_NE(e.find("a property value needs 4000 bytes"), std::string::npos) << e;
  // A type TNEF does not encode.
  PropList unknown;
  unknown.RawProperty(Writer().U16(0x0099).U16(0x6000).U32(0).b);
  EXPECT_NE(FailureOf(Stream({Version(), Msg(0x00069003, unknown.Build())})).find("type 0x0099"), std::string::npos);
  // A named property of a kind that is neither number nor name.
  PropList kind;
  // Ids from 0x8000 up are named, so 16 bytes of property set and a kind follow the id. Kind 0
  // means a number and 1 a name; 7 is neither.
  kind.RawProperty(Writer().U16(mapi::PT_LONG).U16(0x8001).Raw(Bytes(16, 1)).U32(7).U32(0).b);
  EXPECT_NE(FailureOf(Stream({Version(), Msg(0x00069003, kind.Build())})).find("kind is 7"), std::string::npos);
  // An object smaller than its interface id.
  PropList object;
  // The 8 bytes announced are really there, so the size check passes and the value fails for being
  // shorter than the id it must begin with.
  object.RawProperty(Writer().U16(mapi::PT_OBJECT).U16(0x3701).U32(1).U32(8).U64(0).b);
  EXPECT_NE(FailureOf(Stream({Version(), Att(0x00069002, RendData(1)), Att(0x00069005, object.Build())}))
                .find("fewer than its 16-byte interface id"),
            std::string::npos);
}

TEST(TnefDecoder, DamageInsideAnEmbeddedMessageFailsTheWholeAndNamesItsOffset) {
  Bytes inner = InnerMessage();
  // The damage is done before the inner stream is wrapped, so the outer records get sums that
  // match it. The outer checks pass, and the error can come just from decoding the inner stream.
  inner[inner.size() - 1] ^= 0x01;  // the last checksum
  const mapi::Guid iid = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  PropList att;
  att.Object(0x3701, iid, inner);
  const Bytes outer = Stream({Version(), Att(0x00069002, RendData(1)), Att(0x00069005, att.Build())});
  const std::string e = FailureOf(outer);
  EXPECT_NE(e.find("checksum"), std::string::npos) << e;
  // An error that gave offset 0 would not lead anyone to the damaged record.
  EXPECT_EQ(e.find("offset 0x0:"), std::string::npos) << e;
}

TEST(TnefDecoder, EmbeddedMessagesNestOnlySoDeep) {
  const mapi::Guid iid = *mapi::Guid::Parse("{00020307-0000-0000-C000-000000000046}");
  Bytes level = InnerMessage();
  // Each turn wraps the stream so far as the single attachment of a new one, so five messages end
  // up around the innermost. A limit of 5 just admits that; a limit of 4 is one short.
  for (int i = 0; i < 5; ++i) {
    PropList att;
    att.Object(0x3701, iid, level);
    level = Stream({Version(), Att(0x00069002, RendData(1)), Att(0x00069005, att.Build())});
  }
  EXPECT_EQ(FailureOf(level, 5), "<decoded>");
  EXPECT_NE(FailureOf(level, 4).find("nest deeper than 4 levels"), std::string::npos) << FailureOf(level, 4);
}

// The fuzzer's seeds in tests/mime/tnef/ are these streams; VELMORA_TNEF_WRITE_FIXTURES=1 rewrites them.
TEST(TnefFixtures, TheCommittedFilesAreWhatTheEncoderMakes) {
  const std::filesystem::path dir = std::filesystem::path(VELMORA_MIME_TESTS_DIR) / "tnef";
  for (const Fixture& f : Fixtures()) {
    const Bytes made = f.make();
    // With the variable set the file is written first and then read back, so the comparison below
    // passes by construction. A run without it is the one that checks the files on disk.
    if (std::getenv("VELMORA_TNEF_WRITE_FIXTURES")) {
      std::ofstream(dir / f.file, std::ios::binary).write(reinterpret_cast<const char*>(made.data()),
                                                          static_cast<std::streamsize>(made.size()));
    }
    std::ifstream in(dir / f.file, std::ios::binary);
    ASSERT_TRUE(in) << (dir / f.file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string file = ss.str();
    EXPECT_EQ(Bytes(file.begin(), file.end()), made) << f.file << " differs; rerun with VELMORA_TNEF_WRITE_FIXTURES=1";
    // Matching bytes show that the encoder has not changed; this shows that the decoder still
    // accepts each stream.
    EXPECT_NO_THROW(DecodeTnef(made, f.file)) << f.file;
  }
}

}  // namespace
}  // namespace velmora::tnef
