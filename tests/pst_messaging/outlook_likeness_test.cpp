// What a store keeps and how it lays it out, held against what Outlook's own stores show: heap
// headers at the first HID, the SPAM search folder and the search activity list, row versions
// unique in the store and below dwUnique, present strings kept when empty, computed properties
// left out, and recipient rows that always carry a type and a display name.
#include <gtest/gtest.h>

#include <set>

#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/ltp/heap.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/messaging/property_encoding.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/ndb/pst_file_reader.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

using namespace velmora::mapi;
using testing::CheckErrors;
using testing::ScratchDir;

std::string Hex(const Bytes& b) {
  std::string out;
  char h[3];
  for (std::uint8_t c : b) {
    std::snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

Property P(PropId id, std::uint16_t type, PropValue::Storage v) { return {id, std::nullopt, 6, PropValue(type, std::move(v))}; }

// A message whose source strings are empty or hold NULs, with computed properties copied from a
// source, a named id the source never defined, and a recipient with nothing readable.
Message Awkward() {
  Message m;
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(P(0x0037, PT_UNICODE, std::u16string()));                 // empty subject
  m.props.Add(P(0x003D, PT_UNICODE, std::u16string()));                 // empty PidTagSubjectPrefix
  m.props.Add(P(0x0E04, PT_STRING8, String8{Blob::Owned({}), 1252}));   // empty 8-bit PidTagDisplayTo
  m.props.Add(P(0x0E03, PT_UNICODE, std::u16string(u"\0after", 6)));    // NUL first: present, empty
  m.props.Add(P(0x1000, PT_UNICODE, std::u16string(u"body\0tail", 9)));  // kept up to the NUL
  m.props.Add(P(0x0E1B, PT_BOOLEAN, true));                               // PidTagHasAttachments, no attachment
  m.props.Add(P(0x0E17, PT_LONG, std::int32_t{0x1000}));                  // PidTagMessageStatus
  m.props.Add(P(0x0FF4, PT_LONG, std::int32_t{3}));                       // PidTagAccess
  m.props.Add(P(0x0E07, PT_LONG, std::int32_t{0x11}));                    // read, and "has attachments"
  m.props.Add(P(0x8123, PT_UNICODE, std::u16string(u"unmapped")));        // named id with no name
  Recipient named;
  named.props.Add(P(0x3001, PT_UNICODE, std::u16string(u"Ann")));
  named.props.Add(P(0x0C15, PT_LONG, std::int32_t{2}));
  named.props.Add(P(0x3000, PT_LONG, std::int32_t{99}));  // PidTagRowid from a source
  m.recipients.push_back(std::move(named));
  Recipient bare;  // a damaged .msg: the recipient storage had no readable property
  bare.props.Add(P(0x3003, PT_UNICODE, std::u16string(u"bob@example.com")));
  m.recipients.push_back(std::move(bare));
  m.recipients.emplace_back();
  return m;
}

// An attachment with the properties a source copies from its own store.
Message WithAttachment() {
  Message m = Awkward();
  Attachment a;
  a.props.Add(P(0x3707, PT_UNICODE, std::u16string()));  // empty long file name
  a.props.Add(P(0x3705, PT_LONG, std::int32_t{afByValue}));
  a.props.Add(P(0x3701, PT_BINARY, Blob::Owned({1, 2, 3})));
  a.props.Add(P(0x0E21, PT_LONG, std::int32_t{7}));     // PidTagAttachNumber
  a.props.Add(P(0x0FF9, PT_BINARY, Blob::Owned({9})));  // PidTagRecordKey
  a.props.Add(P(0x0FFE, PT_LONG, std::int32_t{7}));     // PidTagObjectType
  a.props.Add(P(0x340D, PT_LONG, std::int32_t{1}));     // PidTagStoreSupportMask
  a.props.Add(P(0x0FF4, PT_LONG, std::int32_t{2}));     // PidTagAccess: Outlook keeps it on attachments
  m.attachments.push_back(std::move(a));
  return m;
}

struct Written {
  ScratchDir dir;
  std::string path;
  Nid message = 0;
  Nid with_attachment = 0;
};

Written WriteAwkward() {
  Written w;
  w.path = w.dir / "likeness.pst";
  auto store = PstStore::Create(w.path, u"likeness");
  w.message = store->AddMessage(store->Inbox(), Awkward());
  w.with_attachment = store->AddMessage(store->Inbox(), WithAttachment());
  store->Close();
  return w;
}

// Outlook keeps a subject's prefix inside PidTagSubject behind a marker (U+0001, then the
// prefix's length plus one) and stores neither PidTagSubjectPrefix nor PidTagNormalizedSubject.
// The marker is written only where the prefix is not the one a store works out by itself, since
// some readers show the stored value as it stands.
TEST(OutlookLikenessTest, TheSubjectKeepsAPrefixTheStoreWouldNotWorkOut) {
  struct Case {
    const char* what;
    std::u16string subject;
    std::optional<std::u16string> prefix, normalized;
    std::u16string stored;                          // PidTagSubject in the store
    std::optional<std::u16string> read_prefix;      // what the reader gives back
  };
  const Case cases[] = {
      {"the usual prefix", u"RE: Lunch", u"RE: ", u"Lunch", u"RE: Lunch", std::nullopt},
      {"no prefix", u"Lunch", u"", u"Lunch", u"Lunch", std::nullopt},
      {"a long prefix", u"Antwort: Lunch", u"Antwort: ", std::nullopt, u"\x01\x0A" u"Antwort: Lunch", u"Antwort: "},
      {"a prefix-like start that is none", u"Re: Lunch", u"", std::nullopt, u"\x01\x01Re: Lunch", u""},
      {"from the normalized subject", u"TS: Lunch", std::nullopt, u"TS: Lunch", u"\x01\x01TS: Lunch", u""},
      {"a prefix the subject does not start with", u"FW: Lunch", u"RE: ", std::nullopt, u"FW: Lunch", std::nullopt},
      {"a subject that starts with the marker", u"\x01odd", std::nullopt, std::nullopt, u"\x01\x01\x01odd", u""},
  };
  ScratchDir dir;
  const std::string path = dir / "subjects.pst";
  std::vector<Nid> nids;
  {
    auto store = PstStore::Create(path, u"subjects");
    for (const Case& c : cases) {
      Message m;
      m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
      m.props.Add(P(0x0037, PT_UNICODE, c.subject));
      if (c.prefix) m.props.Add(P(0x003D, PT_UNICODE, *c.prefix));
      if (c.normalized) m.props.Add(P(0x0E1D, PT_UNICODE, *c.normalized));
      nids.push_back(store->AddMessage(store->Inbox(), m));
    }
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  const auto r = StoreReader::Open(path);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const PropertySet stored = r->NodeProperties(nids[i]);
    EXPECT_EQ(stored.Text(0x0037), c.stored);
    EXPECT_EQ(stored.Find(0x003D), nullptr);
    EXPECT_EQ(stored.Find(0x0E1D), nullptr);
    const Message m = r->ReadMessage(nids[i]);
    EXPECT_EQ(m.props.Text(0x0037), c.subject);
    EXPECT_EQ(m.props.Text(0x003D), c.read_prefix);
    if (c.read_prefix) {
      EXPECT_EQ(m.props.Text(0x0E1D), c.subject.substr(c.read_prefix->size()));
    }
  }
}

TEST(OutlookLikenessTest, StringsStayPresentAndComputedPropertiesStayOut) {
  const Written w = WriteAwkward();
  EXPECT_EQ(CheckErrors(w.path), "");
  const Message m = StoreReader::Open(w.path)->ReadMessage(w.message);
  struct Case {
    PropId id;
    std::u16string want;
  };
  for (const Case& c : {Case{0x0037, u""}, Case{0x0E04, u""}, Case{0x1000, u"body"}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(m.props.Text(c.id), c.want) << "a present string stays present, cut at its first NUL";
  }
  for (PropId id : {PropId{0x0E1B}, PropId{0x0E17}, PropId{0x0FF4}, PropId{0x0E03}}) EXPECT_EQ(m.props.Find(id), nullptr) << id;
  EXPECT_EQ(m.props.Find(0x0070), nullptr) << "an empty subject gives no conversation topic, as in Outlook's stores";
  EXPECT_EQ(m.props.Int(MakeTag(0x0E07, PT_LONG)), 0x01) << "mfHasAttach follows the attachments stored";
  const auto size = m.props.Int(MakeTag(0x0E08, PT_LONG));
  ASSERT_TRUE(size.has_value());
  EXPECT_GT(*size, 512) << "PidTagMessageSize counts the node's heap, not only the values";

  bool unmapped_kept = false;
  for (const Property& p : m.props.all())
    if (p.named && p.named->kind == NamedKey::Kind::Id && p.named->lid == 0x8123)
      unmapped_kept = p.value.AsUtf16() == u"unmapped";
  EXPECT_TRUE(unmapped_kept) << "a named id without a name keeps its value under a name of its own";

  const Message with = StoreReader::Open(w.path)->ReadMessage(w.with_attachment);
  EXPECT_EQ(with.props.Int(MakeTag(0x0E07, PT_LONG)), 0x11);
  ASSERT_EQ(with.attachments.size(), 1u);
  const PropertySet& a = with.attachments[0].props;
  EXPECT_EQ(a.Text(0x3707), u"");
  for (PropId id : {PropId{0x0E21}, PropId{0x0FF9}, PropId{0x0FFE}, PropId{0x340D}}) EXPECT_EQ(a.Find(id), nullptr) << id;
  EXPECT_EQ(a.Int(MakeTag(0x0FF4, PT_LONG)), 2);
  // The attachment table shows the file name in a column of its own, as Outlook's message
  // attachment tables do, and no computed property.
  const NodeContent node = ndb::PstFileReader::Open(w.path)->GetNode(w.with_attachment);
  const NodeContent* table = ltp::FindSubnode(node, 0x671);
  ASSERT_NE(table, nullptr);
  const ltp::TableData t = ltp::ReadTableContext(*table);
  ASSERT_EQ(t.rows.size(), 1u);
  const int name = t.ColumnOf(0x3707001F);
  ASSERT_GE(name, 0);
  EXPECT_EQ(t.rows[0].cells[name], Bytes{});
  EXPECT_LT(t.ColumnOf(0x0E210003), 0);

  ASSERT_EQ(m.recipients.size(), 3u);
  const std::u16string names[] = {u"Ann", u"bob@example.com", u""};
  const std::int64_t types[] = {2, 1, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.recipients[i].props.Text(0x3001), names[i]);
    EXPECT_EQ(m.recipients[i].props.Int(MakeTag(0x0C15, PT_LONG)), types[i]);
    EXPECT_EQ(m.recipients[i].props.Find(0x3000), nullptr) << "PidTagRowid is computed";
  }
}

TEST(OutlookLikenessTest, HeapsStartWithTheirHeaderAndRowVersionsAreUniqueBelowDwUnique) {
  const Written w = WriteAwkward();
  auto file = ndb::PstFileReader::Open(w.path);
  const std::uint32_t dwUnique = file->header().dwUnique;
  std::set<std::uint32_t> versions;
  std::size_t tables = 0, contexts = 0;
  auto check_heap = [&](const NodeContent& c, Nid nid) {
    if (c.blocks.empty() || c.blocks[0].size() < 12 || c.blocks[0][2] != ltp::bSigHN) return;
    const ltp::HeapReader heap(c.blocks);
    SCOPED_TRACE(nid);
    if (heap.client_sig() == ltp::bTypePC) {
      ++contexts;
      EXPECT_EQ(heap.user_root(), 0x20u) << "the BTHHEADER is the first allocation";
    } else if (heap.client_sig() == ltp::bTypeTC) {
      ++tables;
      EXPECT_EQ(heap.user_root(), 0x40u) << "TCINFO follows the row index's BTHHEADER";
      const auto info = heap.Get(heap.user_root());
      EXPECT_EQ(ndb::Load32(info.data() + 10), 0x20u) << "hidRowIndex is the first allocation";
      const ltp::TableData t = ltp::ReadTableContext(c);
      const int col = t.ColumnOf(ltp::kTagLtpRowVer);
      for (const auto& row : t.rows) {
        ASSERT_GE(col, 0);
        ASSERT_TRUE(row.cells[col].has_value());
        const std::uint32_t v = ndb::Load32(row.cells[col]->data());
        EXPECT_LT(v, dwUnique);
        EXPECT_TRUE(versions.insert(v).second) << "row version " << v << " appears twice";
      }
    }
  };
  for (Nid nid : file->ListNodes()) {
    const NodeContent c = file->GetNode(nid);
    check_heap(c, nid);
    for (const auto& s : c.subnodes) check_heap(s.content, s.nid);
  }
  EXPECT_GT(tables, 20u);
  EXPECT_GT(contexts, 15u);
  EXPECT_GT(versions.size(), 20u);
}

TEST(OutlookLikenessTest, SpamSearchFolderAndSearchActivityListAsOutlookWritesThem) {
  ScratchDir dir;
  const std::string path = dir / "new.pst";
  Nid deleted = 0, outbox = 0;
  {
    auto store = PstStore::Create(path, u"new");
    deleted = *store->StandardFolder(u"Deleted Items");
    outbox = *store->StandardFolder(u"Outbox");
    EXPECT_THROW(store->CreateFolder(0x2223, u"below", u""), std::invalid_argument);
    EXPECT_THROW(store->AddMessage(0x2223, Awkward()), std::invalid_argument);
  }
  auto file = ndb::PstFileReader::Open(path);
  for (Nid nid : {0x2223u, 0x2226u, 0x2227u, 0x2230u, 0x201u, 0x1E1u, 0x261u, 0xC01u})
    EXPECT_TRUE(file->HasNode(nid)) << nid;
  // The empty GUID-keyed heap of node 0xC01, byte for byte as in Outlook's new stores.
  const NodeContent guid_index = file->GetNode(0xC01);
  ASSERT_EQ(guid_index.blocks.size(), 1u);
  const char* outlook = "1800ec9c200000000000000040000000b510040000000000020000000c0010001800";
  EXPECT_EQ(Hex(guid_index.blocks[0]), outlook);
  // PidTagComment: text on Deleted Items, present and empty on the other special folders.
  const auto comment = [&](Nid folder) {
    const auto props = ltp::ReadPropertyContext(file->GetNode(folder));
    auto it = props.find(0x3004001F);
    return it == props.end() ? std::optional<Bytes>() : std::optional<Bytes>(it->second);
  };
  EXPECT_EQ(comment(deleted), messaging::Utf16Le(u"Deleted Items folder"));
  EXPECT_EQ(comment(outbox), Bytes{});
  for (Nid nid : {0x281u, 0x2A1u, 0x321u}) EXPECT_FALSE(file->HasNode(nid)) << "Outlook 2013 and later write none of " << nid;
  const NodeContent activity = file->GetNode(0x201);
  ASSERT_EQ(activity.blocks.size(), 1u);
  EXPECT_EQ(activity.blocks[0], (Bytes{0x23, 0x22, 0, 0}));
  auto r = StoreReader::Open(path);
  const auto children = r->ChildFolders(r->RootFolder());
  EXPECT_NE(std::find(children.begin(), children.end(), 0x2223u), children.end());
  EXPECT_EQ(CheckErrors(path), "");
}

} // namespace
} // namespace velmora::pst
