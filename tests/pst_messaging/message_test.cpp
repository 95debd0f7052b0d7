// Messages written into a store and read back: every kind of property, recipients, attachments
// by value, embedded messages in embedded messages, named properties re-mapped, big values
// streamed, many messages in one folder, and a failed message that leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "storeservice/mapi/codepage.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

using namespace velmora::mapi;
using testing::CheckErrors;
using testing::FindTool;
using testing::RunTool;
using testing::ScratchDir;

// Builds messages in memory, adds them to a new store through PstStore, and compares what
// StoreReader gives back. Small helpers make the parts: properties, by-value and embedded
// attachments, and from them one rich message that two tests share. Byte content comes from a
// formula, so a test can generate the expected bytes again instead of keeping them. A store is
// closed before the checker, the reader or an outside tool opens it, except for one copy taken
// straight after a commit. Node ids returned while writing stay valid for the reader.
Property P(PropId id, std::uint16_t type, PropValue::Storage v) { return {id, std::nullopt, 6, PropValue(type, std::move(v))}; }

// The i >> 13 term steps the sequence every 8192 bytes; without it the bytes would repeat every
// 256 and two swapped 8 KB stretches would look alike. With seed 3 the bytes start 3, 34, 65, and
// byte 8192 is 4 instead of 3.
Blob Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 13));
  return Blob::Owned(std::move(b));
}

Message Simple(const std::u16string& subject) {
  Message m;
  m.props.Add(P(0x0037, PT_UNICODE, subject));
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  return m;
}

Attachment ByValue(const std::u16string& name, Blob data, std::uint32_t number) {
  Attachment a;
  a.number = number;
  a.props.Add(P(0x3707, PT_UNICODE, name));
  a.props.Add(P(0x3705, PT_LONG, std::int32_t{afByValue}));
  a.props.Add(P(0x3701, PT_BINARY, std::move(data)));
  return a;
}

// Takes the message by value and moves it to the heap, so messages can hold attachments that hold
// messages. The content travels in `embedded`; the PT_OBJECT property holds no part of it.
Attachment Embedded(Message inner, std::uint32_t number) {
  Attachment a;
  a.number = number;
  a.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"inner.msg")));
  a.props.Add(P(0x3705, PT_LONG, std::int32_t{afEmbeddedMessage}));
  a.props.Add(P(0x3701, PT_OBJECT, ObjectRef{7}));
  a.embedded = std::make_unique<Message>(std::move(inner));
  return a;
}

// A message that uses every path of the writer.
Message Rich() {
  Message m;
  const std::string cyr = "\xcf\xf0\xe8\xe2\xe5\xf2";  // "Привет" in code page 1251
  m.codepage = 1251;
  // The string carries its own code page beside its six raw bytes, so they can be converted to
  // Unicode; the reading test expects a PT_UNICODE subject.
  m.props.Add(P(0x0037, PT_STRING8, String8{Blob::Owned({cyr.begin(), cyr.end()}), 1251}));
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(P(0x1000, PT_UNICODE, std::u16string(5000, u'ж')));         // body in a subnode
  m.props.Add(P(0x1013, PT_BINARY, Pattern(10000, 3)));                    // streamed HTML
  // The attachment flag is not set here: the store must add it, as the reading test shows.
  m.props.Add(P(0x0E07, PT_LONG, std::int32_t{1}));                        // read
  m.props.Add(P(0x0E06, PT_SYSTIME, std::int64_t{133000000000000000}));
  m.props.Add(P(0x0E1B, PT_BOOLEAN, true));
  m.props.Add(P(0x3FF8, PT_DOUBLE, 2.5));
  // The elements carry the plain type and the list carries MV_FLAG. The -1 shows whether the sign
  // survives.
  m.props.Add(P(0x6700, PT_LONG | MV_FLAG, std::vector<PropValue>{PropValue(PT_LONG, std::int32_t{7}), PropValue(PT_LONG, std::int32_t{-1})}));
  // A named property's id has meaning only beside its key. The store may give it another id, so
  // the tests look it up by name or by number within its GUID, not by 0x8003.
  Property keywords{0x8003, NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords"), 6,
                    PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{PropValue(PT_UNICODE, std::u16string(u"red")),
                                                                             PropValue(PT_UNICODE, std::u16string(u"blue"))})};
  m.props.Add(keywords);
  m.props.Add({0x8004, NamedKey::ById(psetid::Common, 0x8580), 6, PropValue(PT_UNICODE, std::u16string(u"account"))});
  m.props.Add({0x8005, NamedKey::ById(Guid::Parse("{11111111-2222-3333-4444-555555555555}").value(), 0x42), 6,
               PropValue(PT_LONG, std::int32_t{42})});
  m.props.Add(P(0x8006, PT_LONG, std::int32_t{9}));  // a named id with no key: meaningless, left out
  for (std::uint32_t i = 0; i < 3; ++i) {
    Recipient r;
    r.number = i;
    r.props.Add(P(0x3001, PT_UNICODE, u"Person " + std::u16string(1, char16_t(u'A' + i))));
    r.props.Add(P(0x3003, PT_UNICODE, std::u16string(u"p@example.com")));
    // Gives the types 1, 2 and 3, which MAPI defines as To, Cc and Bcc, so the three recipients
    // differ in more than their names.
    r.props.Add(P(0x0C15, PT_LONG, std::int32_t(i + 1)));
    r.props.Add(P(0x5FF6, PT_UNICODE, std::u16string(u"extra column")));
    m.recipients.push_back(std::move(r));
  }
  m.attachments.push_back(ByValue(u"small.txt", Pattern(100, 1), 0));
  m.attachments.push_back(ByValue(u"big.bin", Pattern(20000, 2), 1));
  Message inner = Simple(u"inner");
  // The inner message must be complete before it is moved into the outer one below. Its own second
  // attachment is a message again, which makes two levels of embedding.
  inner.attachments.push_back(ByValue(u"inner.bin", Pattern(5000, 9), 0));
  inner.attachments.push_back(Embedded(Simple(u"innermost"), 1));
  m.attachments.push_back(Embedded(std::move(inner), 2));
  return m;
}

// Low byte first and no terminator, as a table cell holds a string: U+041F becomes 1F 04.
Bytes Utf16LeBytes(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

const Property* Named(const PropertySet& ps, const NamedKey& k) { return ps.FindNamed(k); }

// Writes the rich message, then follows it through the reader: properties, named properties,
// recipients, attachments down to the innermost message, and last the folder's contents table,
// which repeats some of the message's values.
TEST(MessageWriteTest, EveryPartOfAMessageReadsBack) {
  ScratchDir dir;
  const std::string path = dir / "rich.pst";
  Nid nid;
  {
    auto store = PstStore::Create(path, u"rich");
    nid = store->AddMessage(store->Inbox(), Rich());
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  auto r = StoreReader::Open(path);
  // The Inbox is taken by position, as the second child folder in a new store. The next assertion
  // fails if that order changes.
  const Nid inbox = r->ChildFolders(r->IpmSubtree())[1];
  ASSERT_EQ(r->Messages(inbox), std::vector<Nid>{nid});
  const Message m = r->ReadMessage(nid);
  EXPECT_EQ(m.props.Text(0x0037), u"Привет");
  EXPECT_NE(m.props.FindTag(MakeTag(0x0037, PT_UNICODE)), nullptr) << "8-bit strings are stored as Unicode";
  EXPECT_EQ(m.props.Text(0x1000), std::u16string(5000, u'ж'));
  ASSERT_NE(m.props.FindTag(MakeTag(0x1013, PT_BINARY)), nullptr);
  EXPECT_EQ(*m.props.FindTag(MakeTag(0x1013, PT_BINARY))->value.get<Blob>(), Pattern(10000, 3));
  // The message went in with 0x01; the writer adds 0x10 for its attachments, giving 0x11.
  EXPECT_EQ(m.props.Int(MakeTag(0x0E07, PT_LONG)), 0x11) << "read, and has attachments";
  EXPECT_EQ(m.props.Int(MakeTag(0x0E06, PT_SYSTIME)), 133000000000000000);
  EXPECT_EQ(m.props.FindTag(MakeTag(0x0E1B, PT_BOOLEAN)), nullptr) << "computed: mfHasAttach says it";
  EXPECT_EQ(*m.props.FindTag(MakeTag(0x3FF8, PT_DOUBLE))->value.get<double>(), 2.5);
  EXPECT_EQ(m.props.FindTag(MakeTag(0x6700, PT_LONG | MV_FLAG))->value,
            PropValue(PT_LONG | MV_FLAG, std::vector<PropValue>{PropValue(PT_LONG, std::int32_t{7}), PropValue(PT_LONG, std::int32_t{-1})}));
  // The bound leaves room: the body takes 10,000 bytes as UTF-16, the HTML 10,000, and the
  // by-value attachments 100 + 20,000 + 5,000, together 45,100. A missing size counts as 0 and
  // fails.
  ASSERT_GT(m.props.Int(MakeTag(0x0E08, PT_LONG)).value_or(0), 35000);

  const Property* kw = Named(m.props, NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords"));
  ASSERT_NE(kw, nullptr);
  EXPECT_EQ(kw->value, Rich().props.FindNamed(NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"Keywords"))->value);
  EXPECT_NE(Named(m.props, NamedKey::ById(psetid::Common, 0x8580)), nullptr);
  const Property* custom = Named(m.props, NamedKey::ById(Guid::Parse("{11111111-2222-3333-4444-555555555555}").value(), 0x42));
  ASSERT_NE(custom, nullptr);
  // Any id in the named range will do, since the store picks it when it maps the key.
  EXPECT_GE(custom->id, 0x8000);
  // Property 0x8006 went in without a key, so it would fail here if the writer had kept it.
  for (const Property& p : m.props.all()) EXPECT_TRUE(!IsNamedId(p.id) || p.named.has_value()) << p.id;

  ASSERT_EQ(m.recipients.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.recipients[i].props.Text(0x3001), u"Person " + std::u16string(1, char16_t(u'A' + i)));
    EXPECT_EQ(m.recipients[i].props.Int(MakeTag(0x0C15, PT_LONG)), std::int64_t(i + 1));
    EXPECT_EQ(m.recipients[i].props.Text(0x5FF6), u"extra column");
  }

  ASSERT_EQ(m.attachments.size(), 3u);
  EXPECT_EQ(m.attachments[0].props.Text(0x3707), u"small.txt");
  EXPECT_EQ(*m.attachments[0].props.FindTag(MakeTag(0x3701, PT_BINARY))->value.get<Blob>(), Pattern(100, 1));
  EXPECT_EQ(*m.attachments[1].props.FindTag(MakeTag(0x3701, PT_BINARY))->value.get<Blob>(), Pattern(20000, 2));
  ASSERT_NE(m.attachments[2].embedded, nullptr);
  const Message& inner = *m.attachments[2].embedded;
  EXPECT_EQ(inner.props.Text(0x0037), u"inner");
  ASSERT_EQ(inner.attachments.size(), 2u);
  EXPECT_EQ(*inner.attachments[0].props.FindTag(MakeTag(0x3701, PT_BINARY))->value.get<Blob>(), Pattern(5000, 9));
  ASSERT_NE(inner.attachments[1].embedded, nullptr);
  EXPECT_EQ(inner.attachments[1].embedded->props.Text(0x0037), u"innermost");

  // The folder's contents table keeps the template's columns where the template has them, adds
  // PidTagSearchKey, and carries the message's values.
  const read::Table table = r->NodeTable((inbox & ~Nid{0x1F}) | 0x0E);
  const read::Table tmpl = r->NodeTable(0x60E);
  ASSERT_EQ(table.columns.size(), tmpl.columns.size() + 1);
  for (const auto& t : tmpl.columns) {
    const auto c = std::find_if(table.columns.begin(), table.columns.end(), [&](auto& x) { return x.tag == t.tag; });
    ASSERT_NE(c, table.columns.end()) << t.tag;
    // A row holds its columns of four bytes and more first, then the narrower ones. The added
    // column takes four bytes in the first group and pushes the narrower ones along, so their
    // offsets may differ from the template's.
    if (t.cbData >= 4) {
      EXPECT_EQ(c->ibData, t.ibData) << t.tag;
    }
    EXPECT_EQ(c->iBit, t.iBit) << t.tag;
  }
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].row_id, nid);
  const auto col = std::find_if(table.columns.begin(), table.columns.end(), [](auto& c) { return c.tag == 0x0037001Fu; });
  ASSERT_NE(col, table.columns.end());
  // Cells stand in the same order as the columns, so the column's position picks the cell.
  EXPECT_EQ(table.rows[0].cells[col - table.columns.begin()], Utf16LeBytes(u"Привет"));
}

TEST(MessageWriteTest, IndependentReadersSeeRecipientsAttachmentsAndEmbeddedMessages) {
  const std::string readpst = FindTool("readpst"), pffexport = FindTool("pffexport");
  if (readpst.empty() || pffexport.empty() || !testing::HasPypff()) GTEST_SKIP() << "oracle tools not installed";
  ScratchDir dir;
  const std::string path = dir / "oracle.pst";
  {
    auto store = PstStore::Create(path, u"oracle");
    store->AddMessage(store->Inbox(), Rich());
    store->Close();
  }
  std::filesystem::create_directories(dir / "rp");
  const auto rp = RunTool({readpst, "-D", "-r", "-o", dir / "rp", path});
  EXPECT_EQ(rp.exit_code, 0) << rp.output;
  std::size_t mbox_bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "rp"))
    if (e.is_regular_file()) mbox_bytes += e.file_size();
  // In base64 the 20,000 bytes of big.bin alone become 26,668 characters, so output with the
  // attachments in it is well past this bound.
  EXPECT_GT(mbox_bytes, 20000u) << "readpst wrote the attachments out";

  const auto exp = RunTool({pffexport, "-m", "all", "-t", dir / "x", path});
  EXPECT_EQ(exp.exit_code, 0) << exp.output;

  const auto walk = RunTool({FindTool("python3"), std::string(VELMORA_PST_TESTS_DIR) + "/pypff_walk.py", path});
  EXPECT_EQ(walk.exit_code, 0) << walk.output;
  // The text stops at the comma after the second size, so what is printed for the third, embedded
  // attachment is left open.
  EXPECT_NE(walk.output.find("Привет | attachments=100,20000,"), std::string::npos) << walk.output;
}

// At 8176 bytes to a block, 52,428,800 bytes need 6413 data blocks. One XBLOCK lists at most 1021
// of them, so seven are needed, with an XXBLOCK above them: the deepest form a data tree takes.
TEST(MessageWriteTest, FiftyMegabyteAttachmentStreamsIntoADeepDataTree) {
  ScratchDir dir;
  const std::string path = dir / "big.pst";
  const std::size_t size = 50u << 20;
  Nid nid;
  {
    Message m = Simple(u"big attachment");
    m.attachments.push_back(ByValue(u"fifty.bin", Pattern(size, 5), 0));
    auto store = PstStore::Create(path, u"big");
    nid = store->AddMessage(store->Inbox(), m);
    store->Close();
  }
  EXPECT_GT(std::filesystem::file_size(path), size);
  EXPECT_EQ(CheckErrors(path), "");
  const Message back = StoreReader::Open(path)->ReadMessage(nid);
  ASSERT_EQ(back.attachments.size(), 1u);
  const Blob* data = back.attachments[0].props.FindTag(MakeTag(0x3701, PT_BINARY))->value.get<Blob>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->size(), size);
  // Compared as a plain bool, so a failure does not make gtest print either blob.
  EXPECT_TRUE(*data == Pattern(size, 5));
}

TEST(MessageWriteTest, ThousandsOfMessagesInOneFolderWithCommitsBetween) {
  // Long recipient lists (some too long for the table's heap) make the contents table hundreds
  // of pages, written out as it grows: each commit's store checks and reads whole.
  ScratchDir dir;
  const std::string path = dir / "many.pst", mid = dir / "mid.pst";
  const std::uint32_t count = 3000;
  Nid folder;
  {
    auto store = PstStore::Create(path, u"many");
    folder = store->CreateFolder(store->IpmSubtree(), u"Bulk", u"IPF.Note");
    for (std::uint32_t i = 0; i < count; ++i) {
      Message m = Simple(u"message " + std::u16string(1, char16_t(u'a' + i % 26)));
      // Messages 0, 3, 6 and so on are unread, which the folder's unread count is checked against
      // below.
      m.props.Add(P(0x0E07, PT_LONG, std::int32_t(i % 3 == 0 ? 0 : 1)));
      // Every fiftieth text is 2500 characters, 5000 bytes, more than the 3580 a heap item may
      // have. The others run from 1 to 399 characters; none is empty, because a multiple of 400 is
      // also a multiple of 50.
      m.props.Add(P(0x0E04, PT_UNICODE, std::u16string(i % 50 == 0 ? 2500 : i % 400, u'r')));  // display to
      store->AddMessage(folder, m);
      if (i % 400 == 399) store->Commit();
      // 1599 is also a commit point (3 * 400 + 399), so the copy must come after the commit and
      // before the next message. It holds exactly 1600 messages while the writer is still open.
      if (i == 1599) std::filesystem::copy_file(path, mid);
    }
    EXPECT_EQ(store->MessageCount(folder), count);
    store->Close();
  }
  for (const auto& [file, messages] : {std::pair{path, count}, std::pair{mid, 1600u}}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(CheckErrors(file), "");
    auto r = StoreReader::Open(file);
    const auto nids = r->Messages(folder);
    ASSERT_EQ(nids.size(), messages);
    // Rounds up, since message 0 is unread: 3000 messages give 1000 unread, and 1600 give 534.
    EXPECT_EQ(r->Folder(folder).unread_count, (messages + 2) / 3);
    // Relies on messages being listed in the order they were added: number 50 has one of the long
    // texts.
    EXPECT_EQ(r->ReadMessage(nids[50]).props.Text(0x0E04)->size(), 2500u);
    if (const std::string readpst = FindTool("readpst"); !readpst.empty()) {
      const std::string out = dir / ("rp-" + std::to_string(messages));
      std::filesystem::create_directories(out);
      const auto rp = RunTool({readpst, "-D", "-r", "-o", out, file});
      EXPECT_EQ(rp.exit_code, 0) << rp.output;
      EXPECT_NE(rp.output.find(std::to_string(messages) + " items done"), std::string::npos) << rp.output;
    }
  }
}

TEST(MessageWriteTest, AFailedMessageLeavesTheStoreAsBefore) {
  ScratchDir dir;
  const std::string path = dir / "failed.pst";
  {
    auto store = PstStore::Create(path, u"failed");
    store->AddMessage(store->Inbox(), Simple(u"kept"));
    // Embedded messages nested past what the store's subnode trees can hold.
    Message deep = Simple(u"level 40");
    // Works from the inside out: each pass wraps the message so far in a new one, so the innermost
    // ends up 40 levels below the outermost.
    for (int i = 39; i >= 0; --i) {
      Message outer = Simple(u"level");
      outer.attachments.push_back(Embedded(std::move(deep), 0));
      deep = std::move(outer);
    }
    // Gives the outermost message 100,000 bytes of its own, so the failing add has bulk data to
    // leave out as well as nested messages.
    deep.attachments.push_back(ByValue(u"streamed.bin", Pattern(100000, 4), 1));
    EXPECT_THROW(store->AddMessage(store->Inbox(), deep), std::length_error);
    EXPECT_EQ(store->MessageCount(store->Inbox()), 1u);
    // The same open store must still take a message after the failure, and the reader must then
    // find just these two subjects, in this order.
    store->AddMessage(store->Inbox(), Simple(u"after"));
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  auto r = StoreReader::Open(path);
  const Nid inbox = r->ChildFolders(r->IpmSubtree())[1];
  std::vector<std::u16string> subjects;
  for (Nid n : r->Messages(inbox)) subjects.push_back(*r->ReadMessage(n).props.Text(0x0037));
  EXPECT_EQ(subjects, (std::vector<std::u16string>{u"kept", u"after"}));
}

} // namespace
} // namespace velmora::pst
