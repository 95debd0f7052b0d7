// Stores written with the project's own writer that differ in one thing each, compared: each
// difference is found, reported once and of its kind, and nothing else is. Then the reference
// stores, each against itself and against a copy of its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "storeservice/mapi/guid.h"
#include "storeservice/pst/compare/store_compare.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst::compare {
namespace {

using namespace velmora::mapi;
using pst::testing::CheckErrors;
using pst::testing::ScratchDir;

Property P(PropId id, std::uint16_t type, PropValue::Storage v) { return {id, std::nullopt, 6, PropValue(type, std::move(v))}; }

Blob Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 13));
  return Blob::Owned(std::move(b));
}

// Names of a property set of our own: a new store numbers them in the order it meets them (the
// names of the well-known sets may have numbers of their own in every store). Functions, not
// globals, as the GUIDs of the well-known sets are globals of another file.
NamedKey Keywords() { return NamedKey::ByName(Guid::Parse("{9A3E5C1D-7B42-4F0A-8C6E-2D1F0B9A7E55}").value(), u"Keywords"); }
NamedKey Account() { return NamedKey::ById(Guid::Parse("{9A3E5C1D-7B42-4F0A-8C6E-2D1F0B9A7E55}").value(), 0x8580); }

Message Mail(const std::u16string& subject, std::int64_t sent, int recipients, std::size_t attachment_bytes) {
  Message m;
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(P(0x0037, PT_UNICODE, subject));
  m.props.Add(P(0x0039, PT_SYSTIME, sent));
  m.props.Add(P(0x1000, PT_UNICODE, u"Body of " + subject));
  m.props.Add(P(0x0017, PT_LONG, std::int32_t{1}));  // PidTagImportance
  m.props.Add({0x8000, Keywords(), 6, PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{PropValue(PT_UNICODE, subject)})});
  m.props.Add({0x8001, Account(), 6, PropValue(PT_UNICODE, std::u16string(u"work"))});
  for (int i = 0; i < recipients; ++i) {
    Recipient r;
    r.number = static_cast<std::uint32_t>(i);
    const std::u16string name = u"Person " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    r.props.Add(P(0x3001, PT_UNICODE, name));
    r.props.Add(P(0x3003, PT_UNICODE, std::u16string(u"p") + static_cast<char16_t>(u'a' + i) + u"@example.com"));
    r.props.Add(P(0x3002, PT_UNICODE, std::u16string(u"SMTP")));
    r.props.Add(P(0x0C15, PT_LONG, std::int32_t{1}));
    m.recipients.push_back(std::move(r));
  }
  if (attachment_bytes) {
    Attachment a;
    a.props.Add(P(0x3705, PT_LONG, std::int32_t{afByValue}));
    a.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"data.bin")));
    a.props.Add(P(0x3701, PT_BINARY, Pattern(attachment_bytes, static_cast<std::uint8_t>(subject.size()))));
    m.attachments.push_back(std::move(a));
  }
  return m;
}

Message Forward(Message inner) {
  Message m = Mail(u"Fwd: plans", 133500000000000000, 1, 0);
  Attachment a;
  a.props.Add(P(0x3705, PT_LONG, std::int32_t{afEmbeddedMessage}));
  a.props.Add(P(0x3701, PT_OBJECT, ObjectRef{1}));
  a.embedded = std::make_unique<Message>(std::move(inner));
  m.attachments.push_back(std::move(a));
  return m;
}

struct Placed {
  std::u16string folder;  // below the top of the tree: a standard folder, or one made for it
  std::function<Message()> make;
};

std::vector<Placed> BaseStore() {
  return {
      {u"Inbox", [] { return Mail(u"Quarterly report", 133400000000000000, 3, 20000); }},
      {u"Inbox", [] { return Mail(u"Lunch", 133400100000000000, 1, 0); }},
      {u"Inbox", [] { return Forward(Mail(u"Plans", 133300000000000000, 2, 300)); }},
      {u"Projects", [] { return Mail(u"Budget", 133410000000000000, 2, 100); }},
      {u"Sent Items", [] { return Mail(u"Re: Lunch", 133400200000000000, 1, 0); }},
  };
}

void Write(const std::string& path, const std::vector<Placed>& messages) {
  auto store = PstStore::Create(path, u"compare");
  store->CreateFolder(store->IpmSubtree(), u"Projects", u"IPF.Note");
  for (const Placed& p : messages) {
    const auto folder = store->FindChildFolder(store->IpmSubtree(), p.folder);
    ASSERT_TRUE(folder.has_value());
    store->AddMessage(*folder, p.make());
  }
  store->Close();
  ASSERT_EQ(CheckErrors(path), "");
}

struct Outcome {
  CompareSummary summary;
  std::vector<Difference> diffs;
  std::map<DifferenceKind, std::size_t> kinds;
};

Outcome Compare(const std::string& a, const std::string& b, const CompareOptions& options = {}) {
  Outcome o;
  auto ra = StoreReader::Open(a), rb = StoreReader::Open(b);
  o.summary = CompareStores(*ra, *rb, options, [&](const Difference& d) {
    o.diffs.push_back(d);
    ++o.kinds[d.kind];
  });
  return o;
}

using Kinds = std::map<DifferenceKind, std::size_t>;

// The differences one a line, for the failure messages.
std::string Text(const Outcome& o) {
  std::string out;
  for (const Difference& d : o.diffs)
    out += std::string(KindName(d.kind)) + " | " + d.folder + " | " + d.where + " | " + d.property + " | " + d.value_a +
           " | " + d.value_b + " | " + d.detail + "\n";
  return out;
}

TEST(StoreCompareTest, EachDifferenceIsFoundOnceAndOfItsKind) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Placed>&)> change_b;
    Kinds kinds;
    std::string detail;  // in the first difference's property, where or detail
    bool swap = false;   // compare B with A instead
  };
  const Case cases[] = {
      {"a copy written again", [](auto&) {}, {}, ""},
      {"one changed property",
       [](auto& v) {
         v[1].make = [] {
           Message m = Mail(u"Lunch", 133400100000000000, 1, 0);
           for (auto& p : m.props.all())
             if (p.id == 0x0017) p.value = PropValue(PT_LONG, std::int32_t{2});
           return m;
         };
       },
       {{DifferenceKind::kProperty, 1}}, "PidTagImportance"},
      {"one missing recipient",
       [](auto& v) {
         v[0].make = [] {
           Message m = Mail(u"Quarterly report", 133400000000000000, 3, 20000);
           m.recipients.erase(m.recipients.begin() + 1);
           return m;
         };
       },
       {{DifferenceKind::kRecipientMissing, 1}}, "Person B"},
      {"one changed attachment byte",
       [](auto& v) {
         v[0].make = [] {
           Message m = Mail(u"Quarterly report", 133400000000000000, 3, 20000);
           auto bytes = m.attachments[0].props.all()[2].value.get<Blob>()->ToVector();
           bytes[17000] ^= 1;
           m.attachments[0].props.all()[2].value = PropValue(PT_BINARY, Blob::Owned(std::move(bytes)));
           return m;
         };
       },
       {{DifferenceKind::kProperty, 1}}, "PidTagAttachDataBinary"},
      {"one changed byte in an embedded message's attachment",
       [](auto& v) {
         v[2].make = [] {
           Message inner = Mail(u"Plans", 133300000000000000, 2, 300);
           auto bytes = inner.attachments[0].props.all()[2].value.get<Blob>()->ToVector();
           bytes[299] ^= 0x80;
           inner.attachments[0].props.all()[2].value = PropValue(PT_BINARY, Blob::Owned(std::move(bytes)));
           return Forward(std::move(inner));
         };
       },
       {{DifferenceKind::kProperty, 1}}, "embedded message"},
      {"one missing message", [](auto& v) { v.erase(v.begin() + 3); },
       {{DifferenceKind::kMessageMissing, 1}}, ""},
      {"one extra message",
       [](auto& v) { v.push_back({u"Projects", [] { return Mail(u"New", 133420000000000000, 1, 10); }}); },
       {{DifferenceKind::kMessageExtra, 1}}, ""},
      {"one moved message", [](auto& v) { v[1].folder = u"Projects"; }, {{DifferenceKind::kMessageMoved, 1}}, ""},
      {"one message moved and changed",
       [](auto& v) {
         v[1].folder = u"Projects";
         v[1].make = [] {
           Message m = Mail(u"Lunch", 133400100000000000, 1, 0);
           m.props.Add(P(0x0E2B, PT_LONG, std::int32_t{1}));  // PidTagToDoItemFlags: flagged on the way
           return m;
         };
       },
       {{DifferenceKind::kMessageMoved, 1}, {DifferenceKind::kProperty, 1}}, ""},
      {"one message twice in B", [](auto& v) { v.push_back(v[1]); }, {{DifferenceKind::kMessageExtra, 1}}, ""},
      {"one message twice in A, once in B", [](auto& v) { v.push_back(v[1]); },
       {{DifferenceKind::kMessageMissing, 1}}, "", true},
      {"two messages swapped between folders",
       [](auto& v) { std::swap(v[0].folder, v[4].folder); }, {{DifferenceKind::kMessageMoved, 2}}, ""},
  };
  ScratchDir dir;
  const std::string a = dir / "a.pst";
  Write(a, BaseStore());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto messages = BaseStore();
    c.change_b(messages);
    const std::string b = dir / ("b" + std::to_string(n++) + ".pst");
    Write(b, messages);
    const Outcome o = c.swap ? Compare(b, a) : Compare(a, b);
    EXPECT_EQ(o.kinds, c.kinds) << Text(o);
    EXPECT_EQ(o.summary.differences, o.diffs.size());
    EXPECT_EQ(o.summary.unreadable, 0u);
    if (!c.detail.empty() && !o.diffs.empty()) {
      const Difference& d = o.diffs[0];
      EXPECT_NE((d.property + " | " + d.where + " | " + d.detail).find(c.detail), std::string::npos)
          << d.property << " | " << d.where << " | " << d.detail;
    }
    // Whatever concerns a message says where it is in each store.
    for (const Difference& d : o.diffs) {
      if (d.kind == DifferenceKind::kProperty || d.kind == DifferenceKind::kRecipientMissing ||
          d.kind == DifferenceKind::kMessageMoved) {
        ASSERT_TRUE(d.a && d.b);
        EXPECT_NE(d.a->nid, 0u);
        EXPECT_NE(d.b->nid, 0u);
        EXPECT_FALSE(d.a->subject.empty());
      }
    }
    const std::uint64_t matched = o.summary.equal + o.summary.differing + o.summary.moved + o.summary.missing;
    EXPECT_EQ(matched, o.summary.messages_a);
  }
}

TEST(StoreCompareTest, SubsetAllowsMoreInBButNothingLessOrElsewhere) {
  ScratchDir dir;
  const std::string a = dir / "a.pst", more = dir / "more.pst", moved = dir / "moved.pst";
  Write(a, BaseStore());
  auto v = BaseStore();
  v.push_back({u"Projects", [] { return Mail(u"New", 133420000000000000, 1, 10); }});
  v.push_back(v[1]);
  Write(more, v);
  v = BaseStore();
  v.push_back({u"Projects", [] { return Mail(u"New", 133420000000000000, 1, 10); }});
  v[3].folder = u"Inbox";
  Write(moved, v);
  CompareOptions subset;
  subset.subset = true;
  const Outcome o = Compare(a, more, subset);
  EXPECT_TRUE(o.diffs.empty()) << Text(o);
  EXPECT_EQ(o.summary.extra, 2u);
  // The other way round B lacks two of A's messages.
  EXPECT_EQ(Compare(more, a, subset).kinds, (Kinds{{DifferenceKind::kMessageMissing, 2}}));
  EXPECT_EQ(Compare(a, moved, subset).kinds, (Kinds{{DifferenceKind::kMessageMoved, 1}}));
}

TEST(StoreCompareTest, NamedPropertiesWithOtherNumbersInEachStoreAreEqual) {
  ScratchDir dir;
  const std::string a = dir / "a.pst", b = dir / "b.pst";
  Write(a, BaseStore());
  // B's first message names the two properties in the other order, so its store numbers them
  // the other way round.
  auto v = BaseStore();
  v[0].make = [] {
    Message m = Mail(u"Quarterly report", 133400000000000000, 3, 20000);
    std::swap(m.props.all()[5], m.props.all()[6]);
    return m;
  };
  Write(b, v);
  auto ra = StoreReader::Open(a), rb = StoreReader::Open(b);
  std::map<NamedKey, PropId> ids_a, ids_b;
  for (const auto& [id, key] : ra->names().all()) ids_a[key] = id;
  for (const auto& [id, key] : rb->names().all()) ids_b[key] = id;
  ASSERT_TRUE(ids_a.count(Keywords()) && ids_b.count(Keywords()));
  ASSERT_NE(ids_a[Keywords()], ids_b[Keywords()]) << "the writer gave the names the same numbers; the case shows nothing";
  const Outcome o = Compare(a, b);
  EXPECT_TRUE(o.diffs.empty()) << Text(o);
  EXPECT_EQ(o.summary.equal, 5u);
}

TEST(StoreCompareTest, RootsMapAFolderOfOneStoreOntoAFolderOfTheOther) {
  ScratchDir dir;
  const std::string a = dir / "a.pst", b = dir / "b.pst";
  Write(a, BaseStore());
  // B holds A's Inbox messages in "Archive\a" below its top, as a converted store would.
  {
    auto store = PstStore::Create(b, u"b");
    const Nid archive = store->CreateFolder(store->IpmSubtree(), u"Archive", u"IPF.Note");
    const Nid inner = store->CreateFolder(archive, u"a", u"IPF.Note");
    for (const Placed& p : BaseStore())
      if (p.folder == u"Inbox") store->AddMessage(inner, p.make());
    store->AddMessage(store->Inbox(), Mail(u"Other", 1, 1, 0));
    store->Close();
  }
  CompareOptions options;
  options.a_root = SplitFolderPath("Inbox");
  options.b_root = SplitFolderPath("Archive/a");
  const Outcome o = Compare(a, b, options);
  EXPECT_TRUE(o.diffs.empty()) << Text(o);
  EXPECT_EQ(o.summary.equal, 3u);
  // What lies outside the two roots is counted, not compared.
  EXPECT_EQ(o.summary.outside_a, 2u);
  EXPECT_EQ(o.summary.outside_b, 1u);
  options.b_root = SplitFolderPath("Archive\\b");
  EXPECT_THROW(Compare(a, b, options), RootNotFound);
}

TEST(StoreCompareTest, AMessageThatCannotBeReadIsReportedWithItsPlaceAndTheComparisonGoesOn) {
  ScratchDir dir;
  const std::string a = dir / "a.pst", damaged = dir / "damaged.pst";
  Write(a, BaseStore());
  std::filesystem::copy_file(a, damaged);
  // The 20,000 bytes of the first message's attachment lie in the file as they are (no
  // encoding): a byte changed among them breaks its block's CRC.
  std::vector<std::uint8_t> file(std::filesystem::file_size(damaged));
  {
    std::FILE* f = std::fopen(damaged.c_str(), "r+b");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
    const auto pattern = Pattern(20000, static_cast<std::uint8_t>(std::u16string(u"Quarterly report").size())).ToVector();
    const auto at = std::search(file.begin(), file.end(), pattern.begin() + 1000, pattern.begin() + 1064);
    ASSERT_NE(at, file.end());
    std::fseek(f, static_cast<long>(at - file.begin()), SEEK_SET);
    std::fputc(*at ^ 0xFF, f);
    std::fclose(f);
  }
  const Outcome o = Compare(a, damaged);
  ASSERT_EQ(o.summary.unreadable, 1u) << Text(o);
  const Difference& d = o.diffs.at(0);
  EXPECT_EQ(d.kind, DifferenceKind::kUnreadable);
  EXPECT_EQ(d.store, 'B');
  EXPECT_EQ(d.folder, "Inbox");
  ASSERT_TRUE(d.b.has_value());
  EXPECT_NE(d.b->nid, 0u);
  EXPECT_NE(d.detail.find("CRC"), std::string::npos) << d.detail;
  // The other messages are compared; the one B could not give is missing there.
  EXPECT_EQ(o.summary.equal, 4u);
  EXPECT_EQ(o.summary.missing, 1u);
}

// The reference stores, each against itself and against a copy of its file: equal, every message
// read, none unreadable; from the top of the visible tree and from the root folder.
TEST(StoreCompareTest, ReferenceStoresEqualThemselves) {
  const std::filesystem::path ref = std::filesystem::path(VELMORA_SHARED_DIR) / "reference";
  if (!std::filesystem::is_directory(ref)) GTEST_SKIP() << "no " << ref;
  ScratchDir dir;
  int stores = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ref)) {
    if (entry.path().extension() != ".pst") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string copy = dir / "copy.pst";
    std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::overwrite_existing);
    for (const std::string& other : {entry.path().string(), copy})
      for (const bool whole_store : {false, true}) {
        CompareOptions options;
        options.whole_store = whole_store;
        const Outcome o = Compare(entry.path().string(), other, options);
        EXPECT_TRUE(o.diffs.empty()) << Text(o);
        EXPECT_EQ(o.summary.equal, o.summary.messages_a);
        if (whole_store) {
          EXPECT_EQ(o.summary.outside_a, 0u);  // every message of every folder but the search folders
        }
      }
    ++stores;
  }
  EXPECT_GT(stores, 0);
}

} // namespace
} // namespace velmora::pst::compare
