// Folders and messages added to stores that exist: Outlook's own (../shared/reference) and ours.
// What the store held must stay as it was (compared message by message and, for a store opened
// and closed with nothing added, byte by byte); what is added must be there once; the result must
// pass the checker. A store that cannot be written safely is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "storeservice/pst/compare/store_compare.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/ndb/pst_file_writer.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/file_call_recorder.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

namespace fs = std::filesystem;
using testing::CheckErrors;
using testing::FileCallRecorder;
using testing::ScratchDir;

const fs::path kReference = fs::path(VELMORA_SHARED_DIR) / "reference";

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

mapi::Property Prop(mapi::PropId id, std::uint16_t type, mapi::PropValue::Storage v) {
  return {id, std::nullopt, 6, mapi::PropValue(type, std::move(v))};
}

// A message with a body that takes several blocks now and then, an attachment now and then and a
// named property of its own (so the named-property map grows).
mapi::Message Added(const std::string& subject, int i) {
  mapi::Message m;
  m.props.Add(Prop(0x0037, mapi::PT_UNICODE, U16(subject)));
  m.props.Add(Prop(0x001A, mapi::PT_UNICODE, std::u16string(u"IPM.Note")));
  m.props.Add(Prop(0x1000, mapi::PT_UNICODE, std::u16string(i % 3 == 0 ? 9000 : 50, static_cast<char16_t>(u'a' + i % 26))));
  m.props.Add(Prop(0x0E07, mapi::PT_LONG, std::int32_t{i % 2}));  // every other one read
  m.props.Add({0x8001, mapi::NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"x-velmora-added-" + U16(std::to_string(i % 4))),
               6, mapi::PropValue(mapi::PT_LONG, std::int32_t{i})});
  if (i % 5 == 0) {
    mapi::Attachment a;
    a.number = 0;
    a.props.Add(Prop(0x3707, mapi::PT_UNICODE, std::u16string(u"a.bin")));
    a.props.Add(Prop(0x3705, mapi::PT_LONG, std::int32_t{mapi::afByValue}));
    std::vector<std::uint8_t> data(12000 + i);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + i);
    a.props.Add(Prop(0x3701, mapi::PT_BINARY, mapi::Blob::Owned(std::move(data))));
    m.attachments.push_back(std::move(a));
  }
  return m;
}

std::vector<std::string> ReferenceStores() {
  std::vector<std::string> out;
  if (!fs::is_directory(kReference)) return out;
  for (const auto& e : fs::directory_iterator(kReference))
    if (e.path().extension() == ".pst") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Copy(const ScratchDir& dir, const fs::path& from, const std::string& name) {
  const std::string to = dir / name;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  return to;
}

// Every message of `before` is in `after`, unchanged and in its folder; returns how many more
// `after` holds, with each difference in the failure text.
std::uint64_t ExtraMessages(const std::string& before, const std::string& after) {
  const auto a = StoreReader::Open(before);
  const auto b = StoreReader::Open(after);
  compare::CompareOptions options;
  options.subset = true;
  options.whole_store = true;
  std::string differences;
  const auto summary = compare::CompareStores(*a, *b, options, [&](const compare::Difference& d) {
    differences += d.folder + " " + d.where + " " + d.property + ": " + d.value_a + " / " + d.value_b + " " + d.detail + "\n";
  });
  EXPECT_EQ(summary.missing + summary.differing + summary.moved + summary.unreadable, 0u) << differences;
  return summary.extra;
}

std::uint32_t InboxCount(const std::string& path, std::size_t* listed = nullptr) {
  auto store = PstStore::Open(path);
  const Nid inbox = store->Inbox();
  const std::uint32_t n = store->MessageCount(inbox);
  store->Close();
  if (listed) *listed = StoreReader::Open(path)->Messages(inbox).size();
  return n;
}

class IntoReferenceStore : public ::testing::TestWithParam<std::string> {};

TEST_P(IntoReferenceStore, KeepsEverythingItHeldAndTakesTheNewOnesFlatAndInFolders) {
  const fs::path original = kReference / GetParam();
  ScratchDir dir;
  const std::string path = Copy(dir, original, "store.pst");

  // Opened and closed with nothing added: not a byte changes.
  PstStore::Open(path)->Close();
  ASSERT_EQ(Bytes(path), Bytes(original.string()));

  std::size_t listed_before = 0;
  const std::uint32_t inbox_before = InboxCount(path, &listed_before);
  constexpr int kFlat = 30, kFiled = 12;
  {
    auto store = PstStore::Open(path);
    for (int i = 0; i < kFlat; ++i) {
      store->AddMessage(store->Inbox(), Added("flat " + std::to_string(i), i));
      if (i == kFlat / 2) store->Commit();
    }
    // A folder chain under the top of the store, and one more message in an existing folder
    // found by name (the Inbox, whatever case it is asked in).
    const Nid top = store->IpmSubtree();
    const Nid imported = store->CreateFolder(top, u"Imported", u"IPF.Note");
    const Nid deeper = store->CreateFolder(imported, u"Deeper", u"IPF.Note");
    for (int i = 0; i < kFiled; ++i) store->AddMessage(i % 2 ? imported : deeper, Added("filed " + std::to_string(i), i));
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  EXPECT_EQ(ExtraMessages(original.string(), path), std::uint64_t{kFlat + kFiled});
  std::size_t listed_after = 0;
  EXPECT_EQ(InboxCount(path, &listed_after), inbox_before + kFlat);
  EXPECT_EQ(listed_after, listed_before + kFlat);

  // A second run into the same store: the folder is found again, not made twice.
  {
    auto store = PstStore::Open(path);
    const auto imported = store->FindChildFolder(store->IpmSubtree(), u"IMPORTED");
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(store->MessageCount(*imported), kFiled / 2u);
    for (int i = 0; i < 5; ++i) store->AddMessage(*imported, Added("again " + std::to_string(i), i + 100));
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  EXPECT_EQ(ExtraMessages(original.string(), path), std::uint64_t{kFlat + kFiled + 5});
  const auto reader = StoreReader::Open(path);
  std::size_t imported_rows = 0;
  for (Nid f : reader->ChildFolders(reader->IpmSubtree()))
    if (reader->Folder(f).name == u"Imported") {
      imported_rows = reader->Messages(f).size();
      EXPECT_EQ(reader->Folder(f).content_count, imported_rows);
      EXPECT_TRUE(reader->Folder(f).has_subfolders);
    }
  EXPECT_EQ(imported_rows, kFiled / 2u + 5u);
}

INSTANTIATE_TEST_SUITE_P(Outlook, IntoReferenceStore, ::testing::ValuesIn(ReferenceStores()),
                         [](const auto& info) {
                           std::string n = info.param.substr(0, info.param.size() - 4);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(IntoReferenceStore);

TEST(IntoOwnStore, AStoreThisWriterMadeTakesMoreAndChecks) {
  ScratchDir dir;
  const std::string path = dir / "own.pst";
  {
    auto store = PstStore::Create(path, u"Own");
    for (int i = 0; i < 20; ++i) store->AddMessage(store->Inbox(), Added("first " + std::to_string(i), i));
    store->Close();
  }
  const std::string before = dir / "before.pst";
  fs::copy_file(path, before);
  {
    auto store = PstStore::Open(path);
    EXPECT_EQ(store->DisplayName(), u"Own");
    EXPECT_EQ(store->FolderName(store->Inbox()), u"Inbox");
    for (int i = 0; i < 20; ++i) store->AddMessage(store->Inbox(), Added("second " + std::to_string(i), i));
    store->Close();
  }
  EXPECT_EQ(CheckErrors(path), "");
  EXPECT_EQ(ExtraMessages(before, path), 20u);
  EXPECT_EQ(InboxCount(path), 40u);
}

// A run into `original` is stopped on entering each of its fsyncs in turn (the sync fails: the
// file is as a kill there leaves it, every write before it done). Each store left checks and holds
// all `original` held. The next run into it, small and into a folder of its own, must leave a store
// that checks with the killed run's messages all still there: a kill between a commit's maps and
// its header leaves maps that no tree accounts for, in intervals the next run may not touch.
void KillAtEverySyncThenAddAgain(const std::string& original) {
  ScratchDir dir;
  constexpr int kFirst = 35;
  const auto first_run = [&](PstStore& store) {
    for (int i = 0; i < kFirst; ++i) {
      store.AddMessage(store.Inbox(), Added("added " + std::to_string(i), i));
      if ((i + 1) % 10 == 0) store.Commit();
    }
    store.Close();
  };
  std::size_t syncs = 0;
  {
    const std::string path = Copy(dir, original, "whole.pst");
    FileCallRecorder recorder;
    first_run(*PstStore::Open(path));
    for (const auto& c : recorder.calls()) syncs += c.kind == ndb::FileCall::Kind::kSync;
  }
  ASSERT_GT(syncs, 12u);
  for (std::size_t k = 0; k < syncs; ++k) {
    SCOPED_TRACE("stopped on entering fsync " + std::to_string(k + 1) + " of " + std::to_string(syncs));
    const std::string path = Copy(dir, original, "store.pst");
    {
      std::size_t seen = 0;
      FileCallRecorder stop([&](const ndb::FileCall& c, std::size_t) {
        return c.kind == ndb::FileCall::Kind::kSync && seen++ == k ? EIO : 0;
      });
      const auto store = PstStore::Open(path);
      try {
        first_run(*store);
        ADD_FAILURE() << "the run went on past its failed fsync";
      } catch (const std::system_error&) {
        store->Abandon();  // as a kill leaves it: nothing more is written
      }
    }
    ASSERT_EQ(CheckErrors(path), "");
    const std::string killed = dir / "killed.pst";
    fs::copy_file(path, killed, fs::copy_options::overwrite_existing);
    EXPECT_LE(ExtraMessages(original, killed), std::uint64_t{kFirst});

    {
      const auto store = PstStore::Open(path);
      store->AddMessage(store->CreateFolder(store->IpmSubtree(), u"Again", u"IPF.Note"), Added("again", 1));
      store->Close();
    }
    EXPECT_EQ(CheckErrors(path), "");
    EXPECT_EQ(ExtraMessages(killed, path), 1u);
  }
}

TEST(IntoKilledStore, ANextRunCompletesAStoreKilledAtAnyFsync) {
  // A store of several allocation map intervals, with free space in each (each commit gives back
  // the trees and tables the one before wrote), so that a commit changes some maps and not others.
  ScratchDir dir;
  const std::string own = dir / "own.pst";
  {
    auto store = PstStore::Create(own, u"Own");
    for (int i = 0; i < 150; ++i) {
      store->AddMessage(store->Inbox(), Added("first " + std::to_string(i), i));
      store->Commit();
    }
    store->Close();
  }
  ASSERT_GT(fs::file_size(own), 3 * ndb::kAMapInterval);
  KillAtEverySyncThenAddAgain(own);
  const fs::path outlook = kReference / "hughbe_backup_with_rules.pst";  // mostly free space
  if (fs::exists(outlook)) KillAtEverySyncThenAddAgain(outlook.string());
}

TEST(IntoStoreRefusal, WhatCannotBeWrittenSafelyIsRefusedAndLeftAsItWas) {
  ScratchDir dir;
  const std::string path = dir / "own.pst";
  PstStore::Create(path, u"Own")->Close();
  const auto bytes = Bytes(path);

  {  // Locked by another program.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
    try {
      PstStore::Open(path);
      ADD_FAILURE() << "a locked store was opened";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EWOULDBLOCK);
      EXPECT_NE(std::string(e.what()).find("open in another program"), std::string::npos) << e.what();
    }
    ::close(fd);
  }
  {  // Two writers at once: the second is refused while the first holds it.
    auto first = PstStore::Open(path);
    EXPECT_THROW(PstStore::Open(path), std::system_error);
    first->Close();
  }
  if (::geteuid() != 0) {  // root writes read-only files
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_THROW(PstStore::Open(path), std::system_error);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  }
  EXPECT_EQ(Bytes(path), bytes);

  // Damaged: its node B-tree's root page overwritten.
  const std::string damaged = dir / "damaged.pst";
  fs::copy_file(path, damaged);
  {
    auto image = Bytes(damaged);
    const std::uint64_t nbt_ib = *reinterpret_cast<const std::uint64_t*>(image.data() + 0xB4 + 0x24 + 8);
    std::fill(image.begin() + static_cast<long>(nbt_ib), image.begin() + static_cast<long>(nbt_ib) + 512, 0xA5);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  const auto damaged_bytes = Bytes(damaged);
  EXPECT_ANY_THROW(PstStore::Open(damaged));
  EXPECT_EQ(Bytes(damaged), damaged_bytes);

  const fs::path ansi = kReference / "ansi" / "pstsdk_test_ansi.pst";
  if (fs::exists(ansi)) {
    const std::string copy = Copy(dir, ansi, "ansi.pst");
    try {
      PstStore::Open(copy);
      ADD_FAILURE() << "an ANSI store was opened for writing";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("ANSI"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Bytes(copy), Bytes(ansi.string()));
  }
}

} // namespace
} // namespace velmora::pst
