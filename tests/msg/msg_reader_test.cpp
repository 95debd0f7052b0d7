// The .msg reader on files made by the corpus library's writer (and, where the writer could share a
// mistake with the reader, on streams laid out byte by byte here): every property type single and
// multi-valued, both compound file versions, named properties, code pages, embedded messages and
// OLE storages, and damaged values that cost a property rather than the message.
#include "storeservice/msg/msg_reader.h"

#include <gtest/gtest.h>

#include "bench/corpus/msg_writer.h"
#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/messaging/embedding_limit.h"

namespace velmora::msg {
namespace {

using namespace mapi;
using corpus::CfbBuilder;
using corpus::Layout;
using corpus::Node;
using Bytes = std::vector<std::uint8_t>;

Property P(PropId id, PropValue v) {
  Property p;
  p.id = id;
  p.value = std::move(v);
  return p;
}
Property Named(NamedKey key, PropValue v) {
  Property p = P(0x8000, std::move(v));
  p.named = std::move(key);
  return p;
}
PropValue Text(std::u16string s) { return PropValue(PT_UNICODE, std::move(s)); }
PropValue Long(std::int32_t v) { return PropValue(PT_LONG, v); }
PropValue Bin(Bytes b) { return PropValue(PT_BINARY, Blob::Owned(std::move(b))); }
PropValue Str8(Bytes b, std::uint32_t cp = 1252) { return PropValue(PT_STRING8, String8{Blob::Owned(std::move(b)), cp}); }
PropValue Multi(std::uint16_t base, std::vector<PropValue> v) {
  return PropValue(static_cast<std::uint16_t>(base | MV_FLAG), std::move(v));
}
Guid G(const char* text) { return *Guid::Parse(text); }

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + 13 * i + (i >> 7));
  return v;
}

// One property of every type the format keeps, single and multi-valued, with values that show byte
// order and width mistakes (high bytes set, negative numbers, sizes on both sides of the mini stream
// cutoff).
std::vector<Property> EveryType() {
  const Guid g1 = G("{01020304-0506-0708-090A-0B0C0D0E0F10}"), g2 = G("{F1E2D3C4-B5A6-9788-7968-5A4B3C2D1E0F}");
  return {
      P(0x6601, PropValue(PT_SHORT, std::int16_t{-2})),
      P(0x6602, PropValue(PT_LONG, std::int32_t{-123456789})),
      P(0x6603, PropValue(PT_FLOAT, 3.5f)),
      P(0x6604, PropValue(PT_DOUBLE, -2.25e300)),
      P(0x6605, PropValue(PT_CURRENCY, std::int64_t{-9223372036854775807LL})),
      P(0x6606, PropValue(PT_APPTIME, 45000.75)),
      P(0x6607, PropValue(PT_ERROR, std::int32_t{static_cast<std::int32_t>(0x8004010F)})),
      P(0x6608, PropValue(PT_BOOLEAN, true)),
      P(0x6609, PropValue(PT_I8, std::int64_t{0x0102030405060708LL})),
      P(0x660A, PropValue(PT_SYSTIME, std::int64_t{133000000000000000LL})),
      P(0x660B, PropValue(PT_CLSID, g1)),
      P(0x660C, Str8({'a', 'b', 0xE9})),
      P(0x660D, Text(u"Unicode \u00E9\u4E2D\U0001F600")),
      P(0x660E, Bin(Pattern(5000, 1))),  // regular sectors
      P(0x660F, Bin(Pattern(100, 2))),   // mini stream
      P(0x6610, Bin({})),
      P(0x6611, Multi(PT_SHORT, {PropValue(PT_SHORT, std::int16_t{1}), PropValue(PT_SHORT, std::int16_t{-32768})})),
      P(0x6612, Multi(PT_LONG, {Long(7), Long(-1), Long(0x7FFFFFFF)})),
      P(0x6613, Multi(PT_FLOAT, {PropValue(PT_FLOAT, 1.25f), PropValue(PT_FLOAT, -0.5f)})),
      P(0x6614, Multi(PT_DOUBLE, {PropValue(PT_DOUBLE, 1e-300), PropValue(PT_DOUBLE, 2.5)})),
      P(0x6615, Multi(PT_CURRENCY, {PropValue(PT_CURRENCY, std::int64_t{12345}), PropValue(PT_CURRENCY, std::int64_t{-1})})),
      P(0x6616, Multi(PT_APPTIME, {PropValue(PT_APPTIME, 1.5)})),
      P(0x6617, Multi(PT_I8, {PropValue(PT_I8, std::int64_t{-5}), PropValue(PT_I8, std::int64_t{1LL << 40})})),
      P(0x6618, Multi(PT_SYSTIME, {PropValue(PT_SYSTIME, std::int64_t{1}), PropValue(PT_SYSTIME, std::int64_t{133000000000000000LL})})),
      P(0x6619, Multi(PT_CLSID, {PropValue(PT_CLSID, g1), PropValue(PT_CLSID, g2)})),
      P(0x661A, Multi(PT_STRING8, {Str8({'o', 'n', 'e'}), Str8({}), Str8({'t', 0xFC})})),
      P(0x661B, Multi(PT_UNICODE, {Text(u"first"), Text(u""), Text(u"dritte \u00DF")})),
      P(0x661C, Multi(PT_BINARY, {Bin({1, 2, 3}), Bin(Pattern(4500, 3)), Bin({})})),
      // Empty strings are values too (a zero-length stream), and a NUL inside a string is read
      // as it is; the store decides what it keeps of it.
      P(0x661D, Text(u"")),
      P(0x661E, Str8({})),
      P(0x661F, Text(std::u16string(u"before\0after", 12))),
  };
}

const Property* Find(const PropertySet& set, PropTag t) { return set.FindTag(t); }

class EveryTypeReadsBack : public ::testing::TestWithParam<int> {};

TEST_P(EveryTypeReadsBack, InMessageRecipientAttachmentAndEmbeddedMessage) {
  Message m;
  for (Property& p : EveryType()) m.props.Add(p);
  m.recipients.emplace_back();
  for (Property& p : EveryType()) m.recipients.back().props.Add(p);
  m.attachments.emplace_back();
  Attachment& a = m.attachments.back();
  a.props.Add(P(0x3705, Long(afEmbeddedMessage)));
  a.embedded = std::make_unique<Message>();
  for (Property& p : EveryType()) a.embedded->props.Add(p);

  const Bytes file = corpus::WriteMsg(m, GetParam());
  const auto f = MsgFile::FromBytes(file, "types.msg");
  EXPECT_EQ(f->compound().major_version(), GetParam());
  EXPECT_TRUE(f->problems().empty());
  const Message& r = f->message();
  ASSERT_EQ(r.recipients.size(), 1u);
  ASSERT_EQ(r.attachments.size(), 1u);
  ASSERT_NE(r.attachments[0].embedded, nullptr);
  const std::pair<const char*, const PropertySet*> sets[] = {
      {"message", &r.props}, {"recipient", &r.recipients[0].props}, {"embedded", &r.attachments[0].embedded->props}};
  for (const auto& [where, set] : sets) {
    for (const Property& want : EveryType()) {
      SCOPED_TRACE(std::string(where) + " " + std::string(TypeName(want.type())));
      const Property* got = Find(*set, want.tag());
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->value, want.value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(V3AndV4, EveryTypeReadsBack, ::testing::Values(3, 4));

// The writer and the reader could agree on a wrong layout; these streams are laid out by hand.
TEST(MsgReader, ReadsPropertyStreamAndMultiValuedStreamsLaidOutByHand) {
  Bytes props(32, 0);  // top-level header
  auto entry = [&](std::uint32_t tag, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) props.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
    for (std::uint8_t b : {6, 0, 0, 0}) props.push_back(b);
    for (int i = 0; i < 8; ++i) props.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  entry(0x0E070003, 0xFFFFFFFF00000011ull);  // PT_LONG: only the low 4 bytes count
  entry(0x6601000B, 0x0000000000000001ull);  // PT_BOOLEAN
  entry(0x66020002, 0x00000000FFFF8001ull);  // PT_SHORT: 0x8001
  entry(0x6603101F, 16);                     // PT_MV_UNICODE: the length stream's size
  entry(0x66041102, 16);                     // PT_MV_BINARY
  entry(0x66051003, 8);                      // PT_MV_LONG
  const Layout l = CfbBuilder::Build({
      Node::Stream("__properties_version1.0", props),
      Node::Stream("__substg1.0_6603101F", Bytes{6, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 99, 0, 0, 0}),
      Node::Stream("__substg1.0_6603101F-00000000", Bytes{'h', 0, 'i', 0, 0, 0}),
      Node::Stream("__substg1.0_6603101F-00000001", Bytes{'x', 0, 0, 0}),
      Node::Stream("__substg1.0_6603101F-00000002", Bytes{0, 0}),
      Node::Stream("__substg1.0_6603101F-00000003", Bytes{'z', 0}),  // a fourth name that the count lists
      Node::Stream("__substg1.0_66041102", Bytes{3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
      Node::Stream("__substg1.0_66041102-00000000", Bytes{7, 8, 9}),
      Node::Stream("__substg1.0_66041102-00000001", Bytes{0xAB}),
      Node::Stream("__substg1.0_66051003", Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}),
  });
  const auto f = MsgFile::FromBytes(l.bytes, "hand.msg");
  const PropertySet& s = f->message().props;
  EXPECT_EQ(s.Int(0x0E070003), 0x11);
  EXPECT_EQ(s.Int(0x6601000B), 1);
  EXPECT_EQ(s.Int(0x66020002), -32767);
  ASSERT_NE(Find(s, 0x6603101F), nullptr) << ::testing::PrintToString(f->problems());
  ASSERT_NE(Find(s, 0x66041102), nullptr) << ::testing::PrintToString(f->problems());
  ASSERT_NE(Find(s, 0x66051003), nullptr) << ::testing::PrintToString(f->problems());
  const auto* names = Find(s, 0x6603101F)->value.get<std::vector<PropValue>>();
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->size(), 4u) << "the length stream holds four 4-byte entries";
  EXPECT_EQ((*names)[0].AsUtf16(), u"hi");
  EXPECT_EQ((*names)[1].AsUtf16(), u"x");
  EXPECT_EQ((*names)[2].AsUtf16(), u"");
  const auto* blobs = Find(s, 0x66041102)->value.get<std::vector<PropValue>>();
  ASSERT_NE(blobs, nullptr);
  ASSERT_EQ(blobs->size(), 2u) << "binary lengths are 8 bytes each";
  EXPECT_EQ(blobs->at(0).get<Blob>()->ToVector(), (Bytes{7, 8, 9}));
  EXPECT_EQ(blobs->at(1).get<Blob>()->ToVector(), (Bytes{0xAB}));
  EXPECT_EQ(Find(s, 0x66051003)->value, Multi(PT_LONG, {Long(1), Long(-2)}));
}

TEST(MsgReader, NamedPropertiesAreKnownByTheirKeysInEveryObject) {
  const Guid custom = G("{11223344-5566-7788-99AA-BBCCDDEEFF00}");
  const std::vector<std::pair<NamedKey, PropValue>> keys = {
      {NamedKey::ById(psetid::PS_MAPI, 0x0037), Text(u"index 1: PS_MAPI")},
      {NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords"), Multi(PT_UNICODE, {Text(u"a"), Text(u"b")})},
      {NamedKey::ById(psetid::Common, 0x8580), Text(u"by number")},
      {NamedKey::ByName(psetid::PS_INTERNET_HEADERS, u"x-custom-header"), Text(u"by name")},
      {NamedKey::ByName(custom, u"\u00C4rger mit Umlaut"), Long(42)},  // odd name length: padding
      {NamedKey::ById(custom, 0xFFFFFFFF), PropValue(PT_BOOLEAN, true)},
  };
  Message m;
  for (const auto& [k, v] : keys) m.props.Add(Named(k, v));
  m.recipients.emplace_back();
  m.recipients.back().props.Add(Named(keys[3].first, Text(u"on a recipient")));
  m.attachments.emplace_back();
  m.attachments.back().props.Add(P(0x3705, Long(afEmbeddedMessage)));
  m.attachments.back().embedded = std::make_unique<Message>();
  m.attachments.back().embedded->props.Add(Named(keys[4].first, Long(7)));

  const Bytes file = corpus::WriteMsg(m);
  const auto f = MsgFile::FromBytes(file, "named.msg");
  const Message& r = f->message();
  for (const auto& [k, v] : keys) {
    SCOPED_TRACE(Utf16ToUtf8(k.name) + " " + std::to_string(k.lid));
    const Property* p = r.props.FindNamed(k);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value, v);
    EXPECT_GE(p->id, 0x8000) << "the file's own id is kept as a hint";
  }
  EXPECT_EQ(r.props.Find(0x8000), nullptr) << "a named property is not found by its file-local id";
  ASSERT_NE(r.recipients[0].props.FindNamed(keys[3].first), nullptr);
  EXPECT_EQ(r.recipients[0].props.FindNamed(keys[3].first)->value.AsUtf16(), u"on a recipient");
  ASSERT_NE(r.attachments[0].embedded->props.FindNamed(keys[4].first), nullptr)
      << "embedded messages use the top-level map";
  EXPECT_EQ(f->named_map().all().size(), keys.size());
}

TEST(MsgReader, BrokenNamedPropertyMapNamesTheEntry) {
  Message m;
  m.props.Add(Named(NamedKey::ByName(psetid::Common, u"first"), Long(1)));
  m.props.Add(Named(NamedKey::ById(G("{11223344-5566-7788-99AA-BBCCDDEEFF00}"), 5), Long(2)));
  struct Case {
    const char* what;
    std::size_t at;      // byte of the entry stream to change
    std::uint8_t value;
    const char* rule;
    std::uint64_t offset;  // within the entry stream
  };
  const Case cases[] = {
      {"GUID index past the GUID stream", 8 + 4, 9 << 1, "GUID index 9", 12},
      {"string offset past the string stream", 0, 0x70, "string offset", 0},
      {"property index too large", 8 + 7, 0x7F, "past 0xFFFE", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Node> tree = corpus::MsgTree(m);
    Node& nameid = tree.back();
    ASSERT_EQ(nameid.name, u"__nameid_version1.0");
    nameid.children[1].data.at(c.at) = c.value;
    if (c.at == 8 + 7) nameid.children[1].data.at(8 + 6) = 0xFF;
    const Layout l = CfbBuilder::Build(tree);
    try {
      MsgFile::FromBytes(l.bytes, "names.msg");
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.file(), "names.msg");
      EXPECT_EQ(e.structure(), "named property entry stream");
      EXPECT_NE(e.rule().find(c.rule), std::string::npos) << e.what();
      EXPECT_EQ(e.offset(), c.offset) << e.what();
    }
  }
}

struct CodepageCase {
  const char* what;
  std::vector<Property> chooser;  // properties that choose the code page
  std::uint32_t codepage;
  Bytes bytes;
  std::u16string text;
};

TEST(MsgReader, EightBitStringsReadWithTheMessagesCodepage) {
  const Bytes russian = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};  // "Привет" in 1251
  const Bytes western = {'c', 'a', 'f', 0xE9, ' ', 0x80};       // "café €" in 1252
  const Bytes japanese = {0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA};  // "日本語" in 932
  const std::vector<CodepageCase> cases = {
      {"1251 by PidTagMessageCodepage", {P(0x3FFD, Long(1251))}, 1251, russian, u"Привет"},
      {"1251 by the Russian locale", {P(0x3FF1, Long(0x0419))}, 1251, russian, u"Привет"},
      {"1252 by default", {}, 1252, western, u"café €"},
      {"1252 by PidTagMessageCodepage", {P(0x3FFD, Long(1252))}, 1252, western, u"café €"},
      {"932 by PidTagMessageCodepage", {P(0x3FFD, Long(932))}, 932, japanese, u"日本語"},
      {"932 by the Japanese locale", {P(0x3FF1, Long(0x0411))}, 932, japanese, u"日本語"},
      {"the code page wins over the locale", {P(0x3FFD, Long(932)), P(0x3FF1, Long(0x0419))}, 932, japanese,
       u"日本語"},
      {"the internet code page is not the strings' code page", {P(0x3FDE, Long(65001))}, 1252, western,
       u"café €"},
      {"an unknown code page reads as 1252", {P(0x3FFD, Long(47))}, 1252, western, u"café €"},
  };
  for (const CodepageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Message m;
    for (const Property& p : c.chooser) m.props.Add(p);
    m.props.Add(P(0x0037, Str8(c.bytes)));
    m.props.Add(P(0x6620, Multi(PT_STRING8, {Str8(c.bytes), Str8({'a'})})));
    m.recipients.emplace_back();
    m.recipients.back().props.Add(P(0x3001, Str8(c.bytes)));
    m.attachments.emplace_back();
    m.attachments.back().props.Add(P(0x3707, Str8(c.bytes)));
    const Bytes file = corpus::WriteMsg(m);
    const auto f = MsgFile::FromBytes(file, "cp.msg");
    const Message& r = f->message();
    EXPECT_EQ(r.codepage, c.codepage);
    EXPECT_EQ(r.props.Text(0x0037), c.text);
    ASSERT_NE(Find(r.props, 0x0037001E), nullptr);
    ASSERT_NE(Find(r.props, 0x6620101E), nullptr);
    EXPECT_EQ(Find(r.props, 0x0037001E)->value.get<String8>()->bytes.ToVector(), c.bytes) << "bytes are kept";
    EXPECT_EQ(Find(r.props, 0x6620101E)->value.get<std::vector<PropValue>>()->at(0).AsUtf16(), c.text);
    EXPECT_EQ(r.recipients[0].props.Text(0x3001), c.text);
    EXPECT_EQ(r.attachments[0].props.Text(0x3707), c.text);
  }
}

TEST(MsgReader, InvalidBytesBecomeOneReplacementEach) {
  // 0x98 is undefined in 1251; a lead byte at the end of 932 text has no trail byte.
  EXPECT_EQ(ToUtf16(Bytes{'a', 0x98, 'b'}, 1251), u"a\uFFFDb");
  EXPECT_EQ(ToUtf16(Bytes{0x93, 0xFA, 0x93}, 932), u"日\uFFFD");
}

// Message -> attachment -> embedded message, `depth` times; the innermost holds a file.
Message Nested(int depth) {
  Message m;
  m.props.Add(P(0x0037, Text(u"level " + std::u16string(1, static_cast<char16_t>(u'0' + depth % 10)))));
  m.props.Add(P(0x3FFD, Long(depth % 2 == 0 ? 1252 : 1251)));
  m.props.Add(P(0x0E1D, Str8({0xE9})));  // 1252 'é' or 1251 'й': each level keeps its own code page
  m.recipients.emplace_back();
  m.recipients.back().props.Add(P(0x3001, Text(u"to level " + std::u16string(1, static_cast<char16_t>(u'0' + depth % 10)))));
  Attachment a;
  if (depth == 0) {
    a.props.Add(P(0x3705, Long(afByValue)));
    a.props.Add(P(0x3701, Bin(Pattern(6000, 9))));
  } else {
    a.props.Add(P(0x3705, Long(afEmbeddedMessage)));
    a.embedded = std::make_unique<Message>(Nested(depth - 1));
  }
  m.attachments.push_back(std::move(a));
  return m;
}

TEST(MsgReader, EmbeddedMessagesNestAndKeepTheirOwnCodepage) {
  constexpr int kDepth = 4;
  const Bytes file = corpus::WriteMsg(Nested(kDepth));
  const auto f = MsgFile::FromBytes(file, "nested.msg");
  const Message* m = &f->message();
  for (int depth = kDepth; depth >= 0; --depth) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(m->props.Text(0x0037), u"level " + std::u16string(1, static_cast<char16_t>(u'0' + depth)));
    EXPECT_EQ(m->props.Text(0x0E1D), depth % 2 == 0 ? u"é" : u"й");
    ASSERT_EQ(m->recipients.size(), 1u);
    ASSERT_EQ(m->attachments.size(), 1u);
    if (depth == 0) {
      ASSERT_NE(m->attachments[0].props.FindTag(tag::AttachDataBinary), nullptr);
      EXPECT_EQ(m->attachments[0].props.FindTag(tag::AttachDataBinary)->value.get<Blob>()->ToVector(), Pattern(6000, 9));
      EXPECT_EQ(m->attachments[0].embedded, nullptr);
    } else {
      ASSERT_NE(m->attachments[0].embedded, nullptr);
      m = m->attachments[0].embedded.get();
    }
  }
}

TEST(MsgReader, RefusesEmbeddingDeeperThanItsLimit) {
  const Bytes tooDeep = corpus::WriteMsg(Nested(kMaxEmbeddingDepth + 1));
  try {
    MsgFile::FromBytes(tooDeep, "deep.msg");
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_NE(e.rule().find("deeper than"), std::string::npos) << e.what();
    EXPECT_NE(e.structure().find("__substg1.0_3701000D"), std::string::npos) << e.what();
    EXPECT_GT(e.offset(), 0u);
  }
  const Bytes deepest = corpus::WriteMsg(Nested(kMaxEmbeddingDepth));
  EXPECT_NO_THROW(MsgFile::FromBytes(deepest, "deep.msg"));
}

// A store holds messages kMaxEmbeddedMessageDepth levels deep; a .msg nesting deeper keeps those
// levels and the next message, with all it holds, becomes the .msg file it would be on its own,
// attached by value in its place, with a line in problems(). Its named properties keep their names
// (the file carries the named property map) and it reads back as the message it was.
TEST(MsgReader, EmbeddedMessagesDeeperThanAStoreTakesBecomeMsgFiles) {
  constexpr int kStore = pst::messaging::kMaxEmbeddedMessageDepth;
  for (const int levels : {kStore, kStore + 1, kStore + 3}) {
    SCOPED_TRACE(levels);
    Message top = Nested(levels);
    Message* deepest = &top;  // the first level a store cannot take, if any
    for (int i = 0; i <= kStore && i < levels; ++i) deepest = deepest->attachments[0].embedded.get();
    const NamedKey keyword = NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords");
    deepest->props.Add(Named(keyword, Text(u"deep")));
    const Bytes bytes = corpus::WriteMsg(top);
    const auto f = MsgFile::FromBytes(bytes, "deep.msg");
    const Message* m = &f->message();
    for (int level = 0; level < std::min(levels, kStore); ++level) m = m->attachments.at(0).embedded.get();
    ASSERT_NE(m, nullptr);
    const Attachment& a = m->attachments.at(0);
    if (levels <= kStore) {
      EXPECT_TRUE(f->problems().empty());
      continue;
    }
    ASSERT_EQ(f->problems().size(), 1u);
    EXPECT_NE(f->problems()[0].find("kept as a .msg file"), std::string::npos) << f->problems()[0];
    EXPECT_EQ(a.embedded, nullptr);
    EXPECT_EQ(a.props.Int(tag::AttachMethod), afByValue);
    EXPECT_EQ(a.props.Text(0x3703), u".msg");
    ASSERT_NE(a.props.FindTag(tag::AttachDataBinary), nullptr);
    const Bytes file = a.props.FindTag(tag::AttachDataBinary)->value.get<Blob>()->ToVector();
    const auto inner = MsgFile::FromBytes(file, "inner.msg");
    EXPECT_TRUE(inner->problems().empty());
    const Message* d = &inner->message();
    EXPECT_EQ(d->props.Text(0x0037), deepest->props.Text(0x0037));
    EXPECT_EQ(d->props.Text(0x0E1D), deepest->props.Text(0x0E1D));  // its own code page
    ASSERT_NE(d->props.FindNamed(keyword), nullptr);
    EXPECT_EQ(d->props.FindNamed(keyword)->value, Text(u"deep"));
    ASSERT_EQ(d->recipients.size(), 1u);
    for (int level = kStore + 1; level < levels; ++level) d = d->attachments.at(0).embedded.get();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->attachments.at(0).props.FindTag(tag::AttachDataBinary), nullptr);  // the bottom's file
    EXPECT_EQ(d->attachments[0].props.FindTag(tag::AttachDataBinary)->value.get<Blob>()->ToVector(), Pattern(6000, 9));
  }
}

TEST(MsgReader, AttachmentsByReferenceAndOleStorage) {
  Message m;
  Attachment by_ref;
  by_ref.props.Add(P(0x3705, Long(afByReferenceOnly)));
  by_ref.props.Add(P(0x370D, Text(u"\\\\server\\share\\report.pdf")));  // PidTagAttachLongPathname
  m.attachments.push_back(std::move(by_ref));
  Attachment ole;
  ole.props.Add(P(0x3705, Long(afStorage)));
  m.attachments.push_back(std::move(ole));
  std::vector<Node> tree = corpus::MsgTree(m);
  // The OLE object is a storage of its own under the attachment.
  for (Node& n : tree)
    if (n.name == u"__attach_version1.0_#00000001")
      n.children.push_back(Node::Storage("__substg1.0_3701000D", {Node::Stream("CONTENTS", Pattern(300, 4))}));
  const Layout l = CfbBuilder::Build(tree);
  const auto f = MsgFile::FromBytes(l.bytes, "refs.msg");
  const Message& r = f->message();
  ASSERT_EQ(r.attachments.size(), 2u);
  EXPECT_EQ(r.attachments[0].props.Text(0x370D), u"\\\\server\\share\\report.pdf");
  EXPECT_FALSE(r.attachments[0].storage.has_value());
  ASSERT_TRUE(r.attachments[1].storage.has_value());
  EXPECT_EQ(r.attachments[1].embedded, nullptr);
  const std::uint32_t storage = r.attachments[1].storage->storage_id;
  EXPECT_EQ(storage, l.sid.at("__attach_version1.0_#00000001/__substg1.0_3701000D"));
  EXPECT_EQ(f->compound().ReadStream(*f->compound().Find(storage, u"CONTENTS")), Pattern(300, 4));
}

TEST(MsgReader, ADamagedValueCostsThatPropertyOnly) {
  Message m;
  m.props.Add(P(0x0037, Text(u"still here")));
  m.props.Add(P(0x6630, PropValue(PT_CLSID, G("{01020304-0506-0708-090A-0B0C0D0E0F10}"))));
  m.props.Add(P(0x6631, Multi(PT_LONG, {Long(1), Long(2)})));
  m.props.Add(P(0x6632, Multi(PT_UNICODE, {Text(u"a"), Text(u"b")})));
  std::vector<Node> tree = corpus::MsgTree(m);
  for (Node& n : tree) {
    if (n.name == u"__substg1.0_66300048") n.data.resize(5);              // a GUID of 5 bytes
    if (n.name == u"__substg1.0_66311003") n.data.resize(7);              // 7 bytes of 4-byte values
    if (n.name == u"__substg1.0_6632101F-00000001") n.name = u"__substg1.0_6632101F-00000009";  // value 1 missing
  }
  const Layout l = CfbBuilder::Build(tree);
  const auto f = MsgFile::FromBytes(l.bytes, "damaged.msg");
  const PropertySet& s = f->message().props;
  EXPECT_EQ(s.Text(0x0037), u"still here");
  EXPECT_EQ(Find(s, 0x66300048), nullptr);
  EXPECT_EQ(Find(s, 0x66311003), nullptr);
  EXPECT_EQ(Find(s, 0x6632101F), nullptr);
  ASSERT_EQ(f->problems().size(), 3u);
  const std::pair<const char*, const char*> expected[] = {
      {"__substg1.0_66300048", "a GUID value has 5 bytes"},
      {"__substg1.0_66311003", "not a whole number of 4-byte values"},
      {"__substg1.0_6632101F", "value 1 of 2 has no stream"},
  };
  for (const auto& [stream, rule] : expected) {
    const std::uint64_t at = l.DirEntryOffset(l.sid.at(stream));
    char where[32];
    std::snprintf(where, sizeof where, "at offset 0x%llx", static_cast<unsigned long long>(at));
    bool found = false;
    for (const std::string& p : f->problems())
      if (p.find(stream) != std::string::npos && p.find(rule) != std::string::npos && p.find(where) != std::string::npos &&
          p.rfind("damaged.msg: ", 0) == 0)
        found = true;
    EXPECT_TRUE(found) << stream << " " << rule << " " << where;
  }
}

}  // namespace
}  // namespace velmora::msg
