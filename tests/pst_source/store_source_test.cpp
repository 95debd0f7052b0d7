// A .pst read as a source: the folder tree and every message, what belongs to the store left
// behind, damage met item by item, and the run reporting an unreadable message with its store,
// folder path and node id while it saves the others.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/guid.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/ndb/pst_file_reader.h"
#include "storeservice/pst/read/store_source.h"

namespace velmora::pst {
namespace {

namespace fs = std::filesystem;
using read::StoreSource;

mapi::Property Prop(mapi::PropId id, std::uint16_t type, mapi::PropValue::Storage v) {
  mapi::Property p;
  p.id = id;
  p.value = mapi::PropValue(type, std::move(v));
  return p;
}

mapi::Message Note(const std::u16string& subject) {
  mapi::Message m;
  m.props.Add(Prop(0x001A, mapi::PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(Prop(0x0037, mapi::PT_UNICODE, subject));
  m.props.Add(Prop(0x1000, mapi::PT_UNICODE, std::u16string(200, u'x')));
  mapi::Property named = Prop(0x8001, mapi::PT_UNICODE, std::u16string(u"kept by name"));
  named.named = mapi::NamedKey::ByName(*mapi::Guid::Parse("{00020329-0000-0000-C000-000000000046}"), u"Velmora-Test");
  m.props.Add(std::move(named));
  mapi::Recipient r;
  r.props.Add(Prop(0x3001, mapi::PT_UNICODE, std::u16string(u"Ann")));
  r.props.Add(Prop(0x0C15, mapi::PT_LONG, std::int32_t{1}));
  const std::vector<std::uint8_t> one_off{0, 0, 0, 0, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19, 0x9D, 0x6E,
                                          0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02, 0, 0, 0x01, 0x90, 'A', 0, 0, 0};
  r.props.Add(Prop(0x0FFF, mapi::PT_BINARY, mapi::Blob::Owned(one_off)));  // a one-off entry id: the addressee's
  r.props.Add(Prop(0x0FF9, mapi::PT_BINARY, mapi::Blob::Owned(one_off)));
  m.recipients.push_back(std::move(r));
  return m;
}

class StoreSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora_store_source_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "source.pst").string();
    auto store = PstStore::Create(path_, u"Source", {ndb::CryptMethod::kPermute});
    const Nid projects = store->CreateFolder(store->Inbox(), u"Projects", u"IPF.Note");
    const Nid people = store->CreateFolder(store->IpmSubtree(), u"People", u"IPF.Contact");
    store->AddMessage(store->Inbox(), Note(u"one"));
    target_ = store->AddMessage(projects, Note(u"two"));
    store->AddMessage(projects, Note(u"three"));
    mapi::Message contact = Note(u"four");
    contact.props.all()[0].value = mapi::PropValue(mapi::PT_UNICODE, std::u16string(u"IPM.Contact"));
    store->AddMessage(people, contact);
    store->Close();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every item of the store: subject (or the failure) by folder path.
  std::multimap<std::string, std::string> Walk(const std::string& path) {
    auto source = StoreSource::Open(path);
    std::multimap<std::string, std::string> out;
    StoreSource::Item item;
    while (source->Next(item)) {
      const std::string folder = item.folder == StoreSource::kTop ? "" : source->folders()[item.folder].PathText();
      try {
        const mapi::Message m = source->Read(item);
        std::string subject;
        for (char16_t c : m.props.Text(0x0037).value_or(u"")) subject += static_cast<char>(c);
        out.emplace(folder, subject);
      } catch (const std::exception& e) {
        out.emplace(folder, std::string("FAILED ") + e.what());
      }
    }
    return out;
  }

  // Flips bytes in the middle of the first data block of the node.
  void Damage(Nid nid) {
    std::uint64_t ib = 0;
    {
      auto file = ndb::PstFileReader::Open(path_);
      ib = file->bbt().at(file->nbt().at(nid).bidData & ~ndb::kBidReserved).ib;
    }
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(ib + 40));
    f.write("\xde\xad\xbe\xef", 4);
  }

  fs::path dir_;
  std::string path_;
  Nid target_ = 0;
};

TEST_F(StoreSourceTest, EveryFolderAndMessageIsReadWithItsClassAndNames) {
  auto source = StoreSource::Open(path_);
  std::map<std::string, std::string> classes;
  for (const read::SourceFolder& f : source->folders()) classes[f.PathText()] = std::string(f.classes.back().begin(), f.classes.back().end());
  EXPECT_EQ(classes["Inbox\\Projects"], "IPF.Note");
  EXPECT_EQ(classes["People"], "IPF.Contact");
  EXPECT_EQ(classes.count("Calendar"), 1u);  // empty folders are part of the tree too

  const auto items = Walk(path_);
  const std::multimap<std::string, std::string> want{
      {"Inbox", "one"}, {"Inbox\\Projects", "two"}, {"Inbox\\Projects", "three"}, {"People", "four"}};
  EXPECT_EQ(items, want);

  StoreSource::Item item;
  ASSERT_TRUE(source->Next(item));
  const mapi::Message m = source->Read(item);
  const auto* named = m.props.FindNamed(
      mapi::NamedKey::ByName(*mapi::Guid::Parse("{00020329-0000-0000-C000-000000000046}"), u"Velmora-Test"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->value.AsUtf16(), u"kept by name");
  EXPECT_EQ(m.recipients.size(), 1u);
  // What names the message inside the source store is not carried to another one; its search
  // key is, as a copy keeps it.
  for (mapi::PropId id : {0x0FFF, 0x0FF9, 0x67F2, 0x67F3}) EXPECT_EQ(m.props.Find(id), nullptr) << std::hex << id;
  EXPECT_NE(m.props.Find(0x300B), nullptr);
  for (const mapi::Recipient& r : m.recipients) {
    for (mapi::PropId id : {0x3000, 0x0FF6}) EXPECT_EQ(r.props.Find(id), nullptr) << std::hex << id;
    // A recipient's entry id and record key name the addressee, not a place in the store.
    for (mapi::PropId id : {0x0FFF, 0x0FF9}) EXPECT_NE(r.props.Find(id), nullptr) << std::hex << id;
  }
}

TEST_F(StoreSourceTest, ADamagedMessageIsOneFailedItemNamingFolderAndNodeAndTheRestIsRead) {
  Damage(target_);
  const auto items = Walk(path_);
  ASSERT_EQ(items.size(), 4u);
  int failed = 0;
  for (const auto& [folder, what] : items) {
    if (what.rfind("FAILED", 0) != 0) continue;
    ++failed;
    EXPECT_EQ(folder, "Inbox\\Projects");
    char node[32];
    std::snprintf(node, sizeof node, "node 0x%x", static_cast<unsigned>(target_));
    EXPECT_NE(what.find(path_ + ": folder Inbox\\Projects, " + node), std::string::npos) << what;
  }
  EXPECT_EQ(failed, 1);
}

TEST_F(StoreSourceTest, AStoreWhoseHeaderOrTreesCannotBeReadFailsAsOne) {
  const std::string cut = (dir_ / "cut.pst").string();
  fs::copy_file(path_, cut);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  EXPECT_THROW(StoreSource::Open(cut), FormatError);
  const std::string zero = (dir_ / "header.pst").string();
  fs::copy_file(path_, zero);
  {
    std::fstream f(zero, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0xD8);  // inside ROOT.BREFNBT, under both header CRCs
    f.write("\xff\xff\xff\xff", 4);
  }
  EXPECT_THROW(StoreSource::Open(zero), FormatError);
}

// msg2pst convert over the damaged store: the unreadable message is printed and reported with its
// store, folder path and node id, the other three are saved, and the run exits 1.
TEST_F(StoreSourceTest, TheRunReportsTheUnreadableMessageAndSavesTheOthers) {
  Damage(target_);
  const fs::path out = dir_ / "out", report = dir_ / "report.json", err = dir_ / "stderr.txt";
  const std::string cmd = std::string(VELMORA_MSG2PST) + " convert --quiet --hierarchy --output '" + out.string() +
                          "' --report '" + report.string() + "' '" + path_ + "' >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream r(report);
  const std::string json((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  EXPECT_NE(json.find("\"source_store\": true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"messages_saved\": 3"), std::string::npos) << json;
  EXPECT_NE(json.find("\"messages_failed\": 1"), std::string::npos) << json;
  char node[32];
  std::snprintf(node, sizeof node, "node 0x%x", static_cast<unsigned>(target_));
  EXPECT_NE(json.find(std::string("folder Inbox\\\\Projects, ") + node), std::string::npos) << json;
  std::ifstream e(err);
  const std::string printed((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_NE(printed.find(std::string("folder Inbox\\Projects, ") + node), std::string::npos) << printed;
}

// An ANSI store of Outlook 97-2002: 32-bit ids, its own page and block layout, 8-bit strings.
TEST(AnsiStoreSource, TheReferenceAnsiStoreReadsWithItsFoldersAndMessage) {
  const fs::path ansi = fs::path(VELMORA_SHARED_DIR) / "reference" / "ansi" / "pstsdk_test_ansi.pst";
  if (!fs::exists(ansi)) GTEST_SKIP() << "no " << ansi;
  auto file = ndb::PstFileReader::Open(ansi.string());
  EXPECT_TRUE(file->ansi());
  auto source = StoreSource::Open(ansi.string());
  std::vector<std::string> names;
  for (const read::SourceFolder& f : source->folders()) names.push_back(f.PathText());
  EXPECT_NE(std::find(names.begin(), names.end(), "Folder"), names.end());
  StoreSource::Item item;
  int messages = 0;
  while (source->Next(item)) {
    const mapi::Message m = source->Read(item);
    EXPECT_TRUE(m.props.Text(0x0037).has_value());
    ++messages;
  }
  EXPECT_EQ(messages, 1);
}

}  // namespace
}  // namespace velmora::pst
