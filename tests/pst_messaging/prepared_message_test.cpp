// Messages built ahead on several threads (PrepareMessage) and added in order (AddPrepared) make
// the same store as messages built as they are added: every property of every message,
// recipient and attachment reads back the same, named properties first met on different threads
// included, and both stores pass the checker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <tuple>
#include <thread>

#include "bench/corpus/corpus_generator.h"
#include "storeservice/msg/msg_reader.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

namespace fs = std::filesystem;
using namespace velmora::mapi;
using testing::CheckErrors;
using testing::ScratchDir;

Property Named(const std::u16string& name, std::u16string value) {
  Property p;
  p.id = 0x8100;
  p.named = NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, name);
  p.value = PropValue(PT_UNICODE, std::move(value));
  return p;
}

Blob Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 13));
  return Blob::Owned(std::move(b));
}

// Varied messages: small and streamed attachments, an OLE object, and a named property of each
// message's own, so that threads building at once assign new named ids side by side.
std::vector<Message> Messages(std::size_t n) {
  std::vector<Message> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t attach = i % 3 == 0 ? 100 : i % 3 == 1 ? 9000 : 70000;
    Message m = corpus::SyntheticMessage(7, i, attach);
    m.props.Add(Named(u"X-Velmora-Prepared-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 40)),
                      u"value " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))));
    if (i % 7 == 0) {
      Attachment ole;
      ole.number = 9;
      ole.props.Add({0x3705, std::nullopt, 6, PropValue(PT_LONG, std::int32_t{6})});  // afStorage
      ole.storage_file = Pattern(20000 + i, static_cast<std::uint8_t>(i));
      m.attachments.push_back(std::move(ole));
    }
    out.push_back(std::move(m));
  }
  return out;
}

// A property set as comparable values: named properties by their key, others by tag; the values
// a store makes up when the source has none (a random search key, the time of the save) left out.
using PropKey = std::tuple<NamedKey, std::uint32_t>;  // the name (or none) and the tag (or the type)

std::map<PropKey, PropValue> Comparable(const PropertySet& props) {
  std::map<PropKey, PropValue> out;
  for (const Property& p : props.all()) {
    if (!p.named && (p.id == 0x300B || p.id == 0x3007 || p.id == 0x3008)) continue;
    out.emplace(p.named ? PropKey{*p.named, p.type()} : PropKey{NamedKey{}, p.tag()}, p.value);
  }
  return out;
}

void ExpectSameMessage(const Message& a, const Message& b) {
  EXPECT_EQ(Comparable(a.props), Comparable(b.props));
  ASSERT_EQ(a.recipients.size(), b.recipients.size());
  for (std::size_t i = 0; i < a.recipients.size(); ++i)
    EXPECT_EQ(Comparable(a.recipients[i].props), Comparable(b.recipients[i].props)) << "recipient " << i;
  ASSERT_EQ(a.attachments.size(), b.attachments.size());
  for (std::size_t i = 0; i < a.attachments.size(); ++i) {
    EXPECT_EQ(Comparable(a.attachments[i].props), Comparable(b.attachments[i].props)) << "attachment " << i;
    EXPECT_EQ(a.attachments[i].storage_file.has_value(), b.attachments[i].storage_file.has_value());
    if (a.attachments[i].storage_file && b.attachments[i].storage_file) {
      EXPECT_TRUE(*a.attachments[i].storage_file == *b.attachments[i].storage_file) << "attachment " << i;
    }
  }
}

// Writes `messages` into a new store at `path`: built as added, or built ahead on `threads`
// threads (each message by whichever thread is free) and added in order. How many were built ahead.
std::size_t WriteStore(const std::string& path, const std::vector<const Message*>& messages, int threads) {
  std::size_t ahead = 0;
  auto store = PstStore::Create(path, u"Resultant");
  const Nid inbox = store->Inbox();
  if (threads == 0) {
    for (const Message* m : messages) store->AddMessage(inbox, *m);
  } else {
    std::vector<std::promise<std::optional<messaging::BuiltMessage>>> built(messages.size());
    std::atomic<std::size_t> next{0}, added{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < messages.size(); i = next++) {
          // A few messages ahead of the one being added, as a conversion builds them.
          while (i >= added.load() + 8) std::this_thread::yield();
          try {
            built[i].set_value(store->PrepareMessage(*messages[i]));
          } catch (...) {
            built[i].set_exception(std::current_exception());
          }
        }
      });
    // Adding, and a commit now and then, while the others build.
    for (std::size_t i = 0; i < messages.size(); ++i) {
      std::optional<messaging::BuiltMessage> b = built[i].get_future().get();
      if (b) {
        store->AddPrepared(inbox, std::move(*b));
        ++ahead;
      } else {
        store->AddMessage(inbox, *messages[i]);  // one that cannot be built ahead
      }
      if (i % 16 == 15) store->Commit();
      ++added;
    }
    for (std::thread& t : pool) t.join();
  }
  store->Close();
  return ahead;
}

void ExpectSameStores(const std::string& a, const std::string& b, std::size_t count) {
  EXPECT_EQ(CheckErrors(a), "");
  EXPECT_EQ(CheckErrors(b), "");
  const auto ra = StoreReader::Open(a);
  const auto rb = StoreReader::Open(b);
  const std::vector<Nid> top = ra->ChildFolders(ra->IpmSubtree());
  const auto inbox = std::find_if(top.begin(), top.end(), [&](Nid n) { return ra->Folder(n).name == u"Inbox"; });
  ASSERT_NE(inbox, top.end());
  const Nid inbox_a = *inbox;
  const auto ids_a = ra->Messages(inbox_a);
  const auto ids_b = rb->Messages(inbox_a);  // the same nids: folders and messages are numbered alike
  ASSERT_EQ(ids_a.size(), count);
  ASSERT_EQ(ids_b, ids_a);
  for (std::size_t i = 0; i < ids_a.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    ExpectSameMessage(ra->ReadMessage(ids_a[i]), rb->ReadMessage(ids_b[i]));
  }
}

TEST(PreparedMessageTest, BuiltAheadOnFourThreadsTheStoreHoldsWhatBuildingOnAddWrites) {
  ScratchDir dir;
  const std::vector<Message> messages = Messages(120);
  std::vector<const Message*> list;
  for (const Message& m : messages) list.push_back(&m);
  WriteStore(dir / "as-added.pst", list, 0);
  // Those with a name the store has not met yet are built as they are added; most are not.
  EXPECT_GT(WriteStore(dir / "ahead.pst", list, 4), list.size() / 2);
  ExpectSameStores(dir / "as-added.pst", dir / "ahead.pst", list.size());
}

TEST(PreparedMessageTest, TheSamplesBuiltAheadReadBackAsBuiltOnAdd) {
  const fs::path samples = fs::path(VELMORA_SHARED_DIR) / "samples";
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no shared samples at " << samples;
  std::vector<std::unique_ptr<msg::MsgFile>> files;
  std::vector<const Message*> list;
  std::size_t withEmbedded = 0;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(samples))
    if (e.is_regular_file() && e.path().extension() == ".msg") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    try {
      files.push_back(msg::MsgFile::Open(p.string()));
    } catch (const std::exception&) {
      continue;  // the fuzzer's broken files
    }
    list.push_back(&files.back()->message());
    if (!messaging::MessageBuilder::CanBuildAhead(files.back()->message())) ++withEmbedded;
  }
  ASSERT_GT(list.size(), withEmbedded);
  ScratchDir dir;
  WriteStore(dir / "as-added.pst", list, 0);
  EXPECT_GT(WriteStore(dir / "ahead.pst", list, 3), 0u);
  ExpectSameStores(dir / "as-added.pst", dir / "ahead.pst", list.size());
}

} // namespace
} // namespace velmora::pst
