// The rules by which two messages are the same, on messages alone: which properties count, how
// named properties and 8-bit strings are told apart, and that recipients and attachments count as
// sets. The digest and the property-by-property comparison must agree on each case.
#include <gtest/gtest.h>

#include <functional>

#include "storeservice/mapi/guid.h"
#include "storeservice/pst/compare/digest.h"
#include "storeservice/pst/compare/message_diff.h"

namespace velmora::pst::compare {
namespace {

using namespace velmora::mapi;

Property P(PropId id, std::uint16_t type, PropValue::Storage v) { return {id, std::nullopt, 6, PropValue(type, std::move(v))}; }
Property Named(PropId id, const NamedKey& key, PropValue value) { return {id, key, 6, std::move(value)}; }
Blob Bytes(std::initializer_list<std::uint8_t> b) { return Blob::Owned(std::vector<std::uint8_t>(b)); }

Recipient Person(const std::u16string& name, std::uint32_t row) {
  Recipient r;
  r.number = row;
  r.props.Add(P(0x3001, PT_UNICODE, name));
  r.props.Add(P(0x3003, PT_UNICODE, name + u"@example.com"));
  r.props.Add(P(0x0C15, PT_LONG, std::int32_t{1}));
  r.props.Add(P(0x3000, PT_LONG, std::int32_t(row)));  // PidTagRowid: the table's
  return r;
}

Message Base() {
  Message m;
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(P(0x0037, PT_UNICODE, std::u16string(u"Привет")));
  m.props.Add(P(0x0E07, PT_LONG, std::int32_t{0x01}));
  m.recipients.push_back(Person(u"Ann", 0));
  m.recipients.push_back(Person(u"Bob", 1));
  Attachment a;
  a.props.Add(P(0x3705, PT_LONG, std::int32_t{afByValue}));
  a.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"a.bin")));
  a.props.Add(P(0x3701, PT_BINARY, Bytes({1, 2, 3})));
  m.attachments.push_back(std::move(a));
  return m;
}

struct Found {
  std::vector<Difference> diffs;
  bool same_digest = false;
};

Found Compare(const Message& a, const Message& b) {
  Found f;
  CompareMessages(a, b, [&](Difference d) { f.diffs.push_back(std::move(d)); });
  f.same_digest = DigestOf(a) == DigestOf(b);
  return f;
}

void Replace(PropertySet& set, Property p) {
  for (Property& q : set.all())
    if (q.id == p.id && !q.named && !p.named) {
      q = std::move(p);
      return;
    }
  set.Add(std::move(p));
}

TEST(MessageCompareTest, WhatCountsAndWhatDoesNot) {
  const NamedKey keywords = NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords");
  struct Case {
    const char* name;
    std::function<void(Message&)> change_b;
    std::size_t differences;
    std::string property;  // of the first difference, when there is one
    std::function<void(Message&)> change_a = [](Message&) {};
  };
  const Case cases[] = {
      {"the same message", [](Message&) {}, 0, ""},
      {"8-bit subject with the same text",
       [](Message& m) {
         const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in code page 1251
         Replace(m.props, P(0x0037, PT_STRING8, String8{Blob::Owned({cp1251.begin(), cp1251.end()}), 1251}));
       },
       0, ""},
      {"8-bit subject with another text",
       [](Message& m) {
         Replace(m.props, P(0x0037, PT_STRING8, String8{Bytes({'H', 'i'}), 1252}));
       },
       1, "0x0037001F PidTagSubject"},  // named as A has it
      {"8-bit strings in a multi-valued property with the same text",
       [&](Message& m) {
         m.props.Add(Named(0x8001, keywords, PropValue(PT_STRING8 | MV_FLAG, std::vector<PropValue>{
             PropValue(PT_STRING8, String8{Bytes({'r', 'e', 'd'}), 1252})})));
       },
       0, "", [&](Message& m) {
         m.props.Add(Named(0x8000, keywords, PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{
             PropValue(PT_UNICODE, std::u16string(u"red"))})));
       }},
      {"a multi-valued property with one more value",
       [&](Message& m) {
         m.props.Add(Named(0x8001, keywords, PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{
             PropValue(PT_UNICODE, std::u16string(u"red")), PropValue(PT_UNICODE, std::u16string(u"blue"))})));
       },
       1, "named PS_PUBLIC_STRINGS \"Keywords\" PtypMultipleString", [&](Message& m) {
         m.props.Add(Named(0x8000, keywords, PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{
             PropValue(PT_UNICODE, std::u16string(u"red"))})));
       }},
      {"store-owned properties of the message and its parts",
       [](Message& m) {
         m.props.Add(P(0x0FFF, PT_BINARY, Bytes({9, 9})));   // PidTagEntryId
         m.props.Add(P(0x300B, PT_BINARY, Bytes({8})));      // PidTagSearchKey
         m.props.Add(P(0x0FF9, PT_BINARY, Bytes({7})));      // PidTagRecordKey
         m.props.Add(P(0x0E08, PT_LONG, std::int32_t{4242}));  // PidTagMessageSize
         m.props.Add(P(0x0FF4, PT_LONG, std::int32_t{3}));   // PidTagAccess
         m.props.Add(P(0x340D, PT_LONG, std::int32_t{1}));   // PidTagStoreSupportMask
         m.props.Add(P(0x0E04, PT_UNICODE, std::u16string(u"Ann; Bob")));  // PidTagDisplayTo
         Replace(m.props, P(0x0E07, PT_LONG, std::int32_t{0x11}));  // mfHasAttach set by the store
         m.props.Add(P(0x8123, PT_LONG, std::int32_t{5}));   // a named id the store's map does not name
         Replace(m.recipients[0].props, P(0x3000, PT_LONG, std::int32_t{77}));  // PidTagRowid
         m.attachments[0].props.Add(P(0x0E21, PT_LONG, std::int32_t{5}));       // PidTagAttachNumber
         m.attachments[0].props.Add(P(0x0E20, PT_LONG, std::int32_t{500}));     // PidTagAttachSize
       },
       0, ""},
      {"the subject's prefix kept apart, or left to the usual rule",
       [](Message& m) { Replace(m.props, P(0x0037, PT_UNICODE, std::u16string(u"RE: Lunch"))); }, 0, "",
       [](Message& m) {
         Replace(m.props, P(0x0037, PT_UNICODE, std::u16string(u"RE: Lunch")));
         m.props.Add(P(0x003D, PT_UNICODE, std::u16string(u"RE: ")));
         m.props.Add(P(0x0E1D, PT_UNICODE, std::u16string(u"Lunch")));
       }},
      {"a subject whose prefix is not the one the rule finds",
       [](Message& m) { Replace(m.props, P(0x0037, PT_UNICODE, std::u16string(u"RE: Lunch"))); }, 1,
       "0x003D001F PidTagSubjectPrefix",  // once: the normalized subject follows from it
       [](Message& m) {
         Replace(m.props, P(0x0037, PT_UNICODE, std::u16string(u"RE: Lunch")));
         m.props.Add(P(0x003D, PT_UNICODE, std::u16string()));
       }},
      {"a message flag of the message's own",
       [](Message& m) { Replace(m.props, P(0x0E07, PT_LONG, std::int32_t{0x09})); }, 1, "0x0E070003 PidTagMessageFlags"},
      {"a recipient's entry id names the addressee",
       [](Message& m) { m.recipients[1].props.Add(P(0x0FFF, PT_BINARY, Bytes({0, 0, 0, 0, 1}))); }, 1,
       "0x0FFF0102 PidTagEntryId"},
      {"recipients and attachments in another order",
       [](Message& m) {
         std::swap(m.recipients[0], m.recipients[1]);
         Attachment b;
         b.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"b.bin")));
         m.attachments.insert(m.attachments.begin(), std::move(b));
       },
       1, ""},  // only the attachment b.bin, which A does not have
      {"one byte of an attachment",
       [](Message& m) { Replace(m.attachments[0].props, P(0x3701, PT_BINARY, Bytes({1, 2, 4}))); }, 1,
       "0x37010102 PidTagAttachDataBinary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Message a = Base(), b = Base();
    c.change_a(a);
    c.change_b(b);
    const Found f = Compare(a, b);
    EXPECT_EQ(f.diffs.size(), c.differences);
    EXPECT_EQ(f.same_digest, c.differences == 0);
    if (!c.property.empty() && !f.diffs.empty()) {
      EXPECT_EQ(f.diffs[0].property, c.property);
    }
  }
}

TEST(MessageCompareTest, NamedPropertiesCountByTheirKeyNotTheirNumber) {
  const NamedKey keywords = NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords");
  const NamedKey account = NamedKey::ById(psetid::Common, 0x8580);
  Message a = Base(), b = Base(), c = Base();
  a.props.Add(Named(0x8000, keywords, PropValue(PT_UNICODE, std::u16string(u"red"))));
  a.props.Add(Named(0x8001, account, PropValue(PT_UNICODE, std::u16string(u"acct"))));
  // B's store gave the same names other numbers.
  b.props.Add(Named(0x8101, account, PropValue(PT_UNICODE, std::u16string(u"acct"))));
  b.props.Add(Named(0x8100, keywords, PropValue(PT_UNICODE, std::u16string(u"red"))));
  EXPECT_TRUE(Compare(a, b).diffs.empty());
  EXPECT_EQ(DigestOf(a), DigestOf(b));
  // C gives A's numbers to other names: both of A's are missing, both of C's are extra.
  c.props.Add(Named(0x8000, NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"keywords"), PropValue(PT_UNICODE, std::u16string(u"red"))));
  c.props.Add(Named(0x8001, NamedKey::ById(psetid::Common, 0x8581), PropValue(PT_UNICODE, std::u16string(u"acct"))));
  const Found f = Compare(a, c);
  ASSERT_EQ(f.diffs.size(), 4u);
  std::size_t absent_in_b = 0;
  for (const auto& d : f.diffs) absent_in_b += d.value_b == "(absent)";
  EXPECT_EQ(absent_in_b, 2u);
}

TEST(MessageCompareTest, EmbeddedMessagesAndOleObjectsAreComparedToAnyDepth) {
  auto nest = [](int depth, std::uint8_t last_byte) {
    Message m = Base();
    for (int i = 0; i < depth; ++i) {
      Attachment a;
      a.props.Add(P(0x3705, PT_LONG, std::int32_t{afEmbeddedMessage}));
      a.props.Add(P(0x3701, PT_OBJECT, ObjectRef{static_cast<std::uint32_t>(100 + i)}));  // the store's subnode: not compared
      a.embedded = std::make_unique<Message>(std::move(m));
      m = Base();
      m.attachments.push_back(std::move(a));
    }
    Attachment ole;
    ole.props.Add(P(0x3705, PT_LONG, std::int32_t{afStorage}));
    ole.storage_file = Bytes({0xD0, 0xCF, last_byte});
    m.attachments.push_back(std::move(ole));
    return m;
  };
  EXPECT_TRUE(Compare(nest(5, 1), nest(5, 1)).diffs.empty());
  const Found f = Compare(nest(5, 1), nest(5, 2));
  ASSERT_EQ(f.diffs.size(), 1u);
  EXPECT_EQ(f.diffs[0].where.find("OLE object"), f.diffs[0].where.size() - 10);
  // A change at the bottom of the nesting is found and placed there.
  Message deep_a = nest(5, 1), deep_b = nest(5, 1);
  Message* at = &deep_b;
  for (int i = 0; i < 5; ++i) at = at->attachments[1].embedded.get();
  Replace(at->attachments[0].props, P(0x3701, PT_BINARY, Bytes({1, 2, 9})));
  const Found g = Compare(deep_a, deep_b);
  ASSERT_EQ(g.diffs.size(), 1u);
  std::size_t levels = 0;
  for (std::size_t p = g.diffs[0].where.find("embedded message"); p != std::string::npos;
       p = g.diffs[0].where.find("embedded message", p + 1))
    ++levels;
  EXPECT_EQ(levels, 5u) << g.diffs[0].where;
  EXPECT_NE(g.diffs[0].value_b.find("0102"), std::string::npos) << g.diffs[0].value_b;
}

} // namespace
} // namespace velmora::pst::compare
