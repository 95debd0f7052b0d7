// A new store and its folders: what Outlook's layout needs, read back by our reader and the checker
// and by the independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

using testing::CheckErrors;
using testing::FindTool;
using testing::RunTool;
using testing::ScratchDir;

mapi::Message Note(const std::u16string& subject, bool read) {
  mapi::Message m;
  m.props.Add({0x0037, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, subject)});
  m.props.Add({0x001A, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, std::u16string(u"IPM.Note"))});
  m.props.Add({0x0E07, std::nullopt, 6, mapi::PropValue(mapi::PT_LONG, std::int32_t{read ? 1 : 0})});
  return m;
}

std::vector<std::u16string> Names(const StoreReader& r, Nid folder) {
  std::vector<std::u16string> out;
  for (Nid n : r.ChildFolders(folder)) out.push_back(r.Folder(n).name);
  return out;
}

TEST(PstStoreTest, NewStoreHasOutlooksFoldersAndPassesTheChecker) {
  ScratchDir dir;
  const std::string path = dir / "new.pst";
  for (auto encoding : {ndb::CryptMethod::kNone, ndb::CryptMethod::kPermute}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    auto store = PstStore::Create(path, u"Résumé store", StoreOptions{encoding});
    EXPECT_EQ(store->DisplayName(), u"Résumé store");
    EXPECT_EQ(store->RootFolder(), 0x122u);
    EXPECT_EQ(store->FolderName(store->IpmSubtree()), u"Top of Personal Folders");
    EXPECT_EQ(store->FolderName(store->Inbox()), u"Inbox");
    EXPECT_EQ(store->ParentFolder(store->Inbox()), store->IpmSubtree());
    store->Close();

    EXPECT_EQ(CheckErrors(path), "");
    auto r = StoreReader::Open(path);
    EXPECT_EQ(r->DisplayName(), u"Résumé store");
    EXPECT_EQ(r->IpmSubtree(), store->IpmSubtree());
    EXPECT_EQ(Names(*r, r->RootFolder()),
              (std::vector<std::u16string>{u"Top of Personal Folders", u"Search Root", u"SPAM Search Folder 2",
                                           u"IPM_VIEWS", u"IPM_COMMON_VIEWS"}));
    const std::vector<std::pair<std::u16string, std::u16string>> standard{
        {u"Deleted Items", u""}, {u"Inbox", u""}, {u"Outbox", u""}, {u"Sent Items", u""},
        {u"Calendar", u"IPF.Appointment"}, {u"Contacts", u"IPF.Contact"}, {u"Journal", u"IPF.Journal"},
        {u"Notes", u"IPF.StickyNote"}, {u"Tasks", u"IPF.Task"}, {u"Drafts", u"IPF.Note"}, {u"Junk E-mail", u"IPF.Note"}};
    const auto kids = r->ChildFolders(r->IpmSubtree());
    ASSERT_EQ(kids.size(), standard.size());
    for (std::size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(r->Folder(kids[i]).name, standard[i].first);
      EXPECT_EQ(r->Folder(kids[i]).container_class, standard[i].second) << i;
    }
    // The store's entry ids name the folders Outlook looks for.
    const auto& sp = r->store_properties();
    EXPECT_EQ(EntryIdNid(sp, 0x35E0), store->IpmSubtree());
    EXPECT_EQ(EntryIdNid(sp, 0x35E3), *store->StandardFolder(u"Deleted Items"));
    EXPECT_EQ(EntryIdNid(sp, 0x35E4), *store->StandardFolder(u"Sent Items"));
    EXPECT_EQ(EntryIdNid(sp, 0x35E7), *store->StandardFolder(u"Search Root"));
    EXPECT_EQ(EntryIdNid(r->NodeProperties(store->Inbox()), 0x36D0), *store->StandardFolder(u"Calendar"));
  }
}

TEST(PstStoreTest, FoldersAreCreatedFoundAndKeptInTheHierarchyTables) {
  ScratchDir dir;
  const std::string path = dir / "folders.pst";
  auto store = PstStore::Create(path, u"f");
  const Nid top = store->IpmSubtree();
  const Nid projects = store->CreateFolder(top, u"Projects", u"IPF.Note");
  const Nid deep = store->CreateFolder(store->CreateFolder(projects, u"Ünïcode Ďir", u"IPF.Note"), u"Leaf", u"");
  const Nid cyr = store->CreateFolder(projects, u"Письма", u"IPF.Note");

  struct Case { Nid parent; std::u16string name; std::optional<Nid> want; };
  const Case cases[] = {
      {top, u"inbox", store->Inbox()},  {top, u"INBOX", store->Inbox()},  {top, u"projects", projects},
      {projects, u"üNÏCODE ďIR", store->ChildFolders(projects)[0]}, {projects, u"ПИСЬМА", cyr},
      {top, u"Inbox ", std::nullopt},  {top, u"Leaf", std::nullopt},   {projects, u"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(store->FindChildFolder(c.parent, c.name), c.want) << std::string(c.name.begin(), c.name.end());
  EXPECT_EQ(store->ParentFolder(deep), store->ChildFolders(projects)[0]);
  EXPECT_EQ(store->FolderClass(projects), u"IPF.Note");
  EXPECT_THROW(store->CreateFolder(0x12345, u"x", u""), std::invalid_argument);
  EXPECT_THROW(store->CreateFolder(top, u"", u""), std::invalid_argument);

  store->AddMessage(deep, Note(u"unread", false));
  store->AddMessage(deep, Note(u"read", true));
  store->Close();

  EXPECT_EQ(CheckErrors(path), "");
  auto r = StoreReader::Open(path);
  ASSERT_EQ(Names(*r, projects), (std::vector<std::u16string>{u"Ünïcode Ďir", u"Письма"}));
  const auto leaf = r->Folder(deep);
  EXPECT_EQ(leaf.name, u"Leaf");
  EXPECT_EQ(leaf.content_count, 2u);
  EXPECT_EQ(leaf.unread_count, 1u);
  EXPECT_TRUE(r->Folder(projects).has_subfolders);
  EXPECT_FALSE(leaf.has_subfolders);
  EXPECT_EQ(r->Messages(deep).size(), 2u);
}

TEST(PstStoreTest, EachCheckpointLeavesAValidStore) {
  ScratchDir dir;
  const std::string path = dir / "checkpoints.pst";
  auto store = PstStore::Create(path, u"c");
  const Nid f = store->CreateFolder(store->IpmSubtree(), u"Batch", u"IPF.Note");
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 20; ++i) store->AddMessage(f, Note(u"m" + std::u16string(1, char16_t(u'0' + i % 10)), i % 2));
    store->Commit();
    SCOPED_TRACE(round);
    EXPECT_EQ(CheckErrors(path), "");
    auto r = StoreReader::Open(path);
    EXPECT_EQ(r->Folder(f).content_count, 20u * round);
    EXPECT_EQ(r->Messages(f).size(), 20u * round);
  }
  store->Close();
  EXPECT_THROW(store->AddMessage(f, Note(u"late", true)), std::logic_error);
  EXPECT_EQ(CheckErrors(path), "");

  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto allocated = [&](std::size_t at) {
    const std::size_t slot = (at - 0x4400) / 64;
    return (bytes[0x4400 + slot / 8] & (0x80 >> (slot % 8))) != 0;
  };
  // The B-trees begin near the start of the file, as in Outlook's stores: a page in use by them
  // lies below 0x8600.
  bool tree_page_near_start = false;
  for (std::size_t at = ndb::FirstDataOffset(0); at + 512 <= 0x8600; at += 512)
    tree_page_near_start |= allocated(at) && (bytes[at + 496] == 0x80 || bytes[at + 496] == 0x81) && bytes[at + 497] == bytes[at + 496];
  EXPECT_TRUE(tree_page_near_start);
  // What the commits superseded is zeroed at the end: every slot the maps call free holds zeros,
  // so no reader recovers old versions of nodes from it.
  std::size_t free_slots = 0, dirty = 0;
  for (std::size_t amap = 0x4400; amap + 512 <= bytes.size(); amap += 253952)
    for (std::size_t slot = 0; slot < 496 * 8; ++slot) {
      if (bytes[amap + slot / 8] & (0x80 >> (slot % 8))) continue;
      const std::size_t at = amap + slot * 64;
      if (at + 64 > bytes.size()) break;
      ++free_slots;
      dirty += std::any_of(bytes.begin() + at, bytes.begin() + at + 64, [](std::uint8_t b) { return b != 0; });
    }
  EXPECT_GT(free_slots, 0u) << "the commits superseded nothing: the test proves nothing";
  EXPECT_EQ(dirty, 0u);
}

TEST(PstStoreTest, IndependentReadersOpenAStoreWithFoldersAndMessages) {
  const std::string pffinfo = FindTool("pffinfo"), pffexport = FindTool("pffexport"), readpst = FindTool("readpst");
  if (pffinfo.empty() || pffexport.empty() || readpst.empty()) GTEST_SKIP() << "pff-tools or pst-utils not installed";
  ScratchDir dir;
  const std::string path = dir / "oracles.pst";
  {
    auto store = PstStore::Create(path, u"Oracles");
    const Nid f = store->CreateFolder(store->IpmSubtree(), u"Archive 2026", u"IPF.Note");
    store->AddMessage(f, Note(u"first", true));
    store->AddMessage(store->Inbox(), Note(u"second", false));
    store->Close();
  }
  const auto info = RunTool({pffinfo, path});
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("Subtree, Inbox, Outbox, Wastbox, Sentmail"), std::string::npos) << info.output;

  const auto exp = RunTool({pffexport, "-m", "all", "-t", dir / "export", path});
  EXPECT_EQ(exp.exit_code, 0) << exp.output;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "export.export/Top of Personal Folders/Archive 2026"));

  std::filesystem::create_directories(dir / "readpst");
  const auto rp = RunTool({readpst, "-D", "-r", "-o", dir / "readpst", path});
  EXPECT_EQ(rp.exit_code, 0) << rp.output;
  EXPECT_NE(rp.output.find("Archive 2026"), std::string::npos) << rp.output;

  if (!testing::HasPypff()) GTEST_SKIP() << "python3-pypff not installed";
  const auto walk = RunTool({FindTool("python3"), std::string(VELMORA_PST_TESTS_DIR) + "/pypff_walk.py", path});
  EXPECT_EQ(walk.exit_code, 0) << walk.output;
  EXPECT_NE(walk.output.find("F //Top of Personal Folders/Archive 2026 1"), std::string::npos) << walk.output;
  EXPECT_NE(walk.output.find("M //Top of Personal Folders/Inbox second | attachments="), std::string::npos) << walk.output;
}

} // namespace
} // namespace velmora::pst
