// Stores split by size: a series of stores, each whole on its own, each at most its limit on disk
// (allocation pages included) unless it holds one message larger than the limit alone, and every
// message in exactly one of them, in a folder of the same name as in the first.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/corpus/corpus_generator.h"
#include "storeservice/automation/native/store_access.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace fs = std::filesystem;
using namespace velmora;
using automation::native::CheckpointPolicy;
using automation::native::CreateWritableStore;
using automation::native::StoreAccess;
using automation::native::StoreSeries;
using pst::Nid;

namespace {

// The allocation intervals of a store ([MS-PST] 2.2.2.7.2): an AMap page every 253,952 bytes from
// 0x4400. The bound is always an interval's end, so a limit there can be met exactly.
constexpr std::uint64_t kInterval = 253952;
constexpr std::uint64_t kLimit = 0x4400 + 67 * kInterval;  // 17,032,192 bytes, above the 16 MiB floor
// No checkpoint but the ones a test asks for: a twin store must stay in step with the store tested.
const CheckpointPolicy kNoCheckpoints{1u << 30, std::chrono::hours(24)};

std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A note with one attachment of `bytes` bytes (none for 0), whose subject names it.
mapi::Message Sized(const std::u16string& subject, std::uint64_t bytes) {
  mapi::Message m = corpus::SyntheticMessage(5, 0, 0);
  for (mapi::Property& p : m.props.all())
    if (!p.named && (p.id == 0x0037 || p.id == 0x0E1D)) p.value = mapi::PropValue(mapi::PT_UNICODE, subject);
  m.attachments.clear();
  if (bytes == 0) return m;
  mapi::Attachment a;
  auto set = [&](mapi::PropId id, mapi::PropValue v) {
    mapi::Property p;
    p.id = id;
    p.value = std::move(v);
    a.props.Add(std::move(p));
  };
  std::vector<std::uint8_t> data(bytes);
  std::uint64_t x = bytes;
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>((x = x * 6364136223846793005ull + 1) >> 56);
  set(0x3705, mapi::PropValue(mapi::PT_LONG, std::int32_t{1}));  // PidTagAttachMethod: by value
  set(0x3707, mapi::PropValue(mapi::PT_UNICODE, std::u16string(u"data.bin")));
  set(0x3701, mapi::PropValue(mapi::PT_BINARY, mapi::Blob::Owned(std::move(data))));
  m.attachments.push_back(std::move(a));
  return m;
}

// The attachment size whose message has exactly `bound` as its file-size bound in `twin`'s Inbox:
// the largest such size when `largest`, else the smallest.
std::uint64_t AttachmentFor(const pst::PstStore& twin, std::uint64_t bound, bool largest) {
  auto at = [&](std::uint64_t n) { return twin.FileSizeBound(twin.Inbox(), Sized(u"probe", n)); };
  // The first size whose bound is above `bound` (or reaches it, for the smallest).
  std::uint64_t lo = 0, hi = 64u << 20;
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi) / 2;
    if (largest ? at(mid) > bound : at(mid) >= bound)
      hi = mid;
    else
      lo = mid + 1;
  }
  const std::uint64_t n = largest ? lo - 1 : lo;
  EXPECT_EQ(at(n), bound) << "no attachment size gives that bound";
  return n;
}

// What one store of the series holds: folder path below its top -> the subjects there.
using Contents = std::map<std::u16string, std::multiset<std::u16string>>;

Contents ReadStore(const std::string& path) {
  Contents out;
  const auto reader = pst::StoreReader::Open(path);
  std::vector<std::pair<Nid, std::u16string>> pending{{reader->IpmSubtree(), u""}};
  while (!pending.empty()) {
    const auto [folder, at] = pending.back();
    pending.pop_back();
    auto& here = out[at];
    for (Nid m : reader->Messages(folder)) here.insert(reader->ReadMessage(m).props.Text(0x0037).value_or(u""));
    for (Nid child : reader->ChildFolders(folder)) pending.emplace_back(child, at + u"/" + reader->Folder(child).name);
  }
  return out;
}

// A series of stores in a scratch folder of its own, named as the conversion names them.
class Series {
 public:
  explicit Series(std::uint64_t limit, CheckpointPolicy policy = kNoCheckpoints) : limit_(limit) {
    const StoreSeries series{limit, dir_ / "Resultant{n} (unfinished).pst", dir_ / "Resultant{n}.pst"};
    store_ = CreateWritableStore(Unfinished(1), u"Personal Folders", policy, series);
  }
  StoreAccess* operator->() const { return store_.get(); }
  std::string Finished(int n) const { return dir_ / ("Resultant" + Suffix(n) + ".pst"); }
  std::string Unfinished(int n) const { return dir_ / ("Resultant" + Suffix(n) + " (unfinished).pst"); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Once closed: each store checks and is at most the limit on disk (but those listed as holding
  // one message larger than the limit); together they hold `subjects`, each once. Their contents,
  // in order; every store but the last is under its finished name.
  std::vector<Contents> Verify(const std::multiset<std::u16string>& subjects, const std::set<int>& oversized = {}) const {
    std::vector<Contents> all;
    std::multiset<std::u16string> found;
    for (int n = 1; n <= store_->StoreCount(); ++n) {
      const std::string path = n < store_->StoreCount() ? Finished(n) : Unfinished(n);
      EXPECT_EQ(pst::testing::CheckErrors(path), "") << path;
      if (!oversized.count(n)) {
        EXPECT_LE(fs::file_size(path), limit_) << path;
      }
      all.push_back(ReadStore(path));
      for (const auto& [folder, here] : all.back()) found.insert(here.begin(), here.end());
    }
    EXPECT_EQ(found, subjects);
    return all;
  }

 private:
  static std::string Suffix(int n) { return n == 1 ? "" : "_" + std::to_string(n); }
  pst::testing::ScratchDir dir_;
  std::uint64_t limit_;
  std::shared_ptr<StoreAccess> store_;
};

constexpr std::uint64_t kSixteenMiB = 16u << 20;

// At the limit's edge: a message whose store would end at most at the limit stays, one past it
// goes into the next store, and one that a store of its own could not hold under the limit gets
// that store alone, the next message going on into a new one. The bound of what the store can grow
// to is the end of an allocation interval: the limit is one, so that a message meets it exactly.
TEST(StoreSeries, AMessageGoesWhereItsStoreStaysWithinTheLimit) {
  enum class Edge { kUnder, kAt, kOver };
  struct Case {
    const char* name;
    bool second;          // the message comes after one of 1 MB, which a store of its own would hold
    Edge edge;
    int storeOfIt;        // the store it goes into
    bool alone;           // larger than the limit, with a store of its own
    int storeOfTheNext;   // of a small message after it
  };
  constexpr std::uint64_t kFirst = 1'000'000;
  const Case cases[] = {
      {"first, just under", false, Edge::kUnder, 1, false, 1},
      {"first, at the limit", false, Edge::kAt, 1, false, 1},
      {"first, over the limit", false, Edge::kOver, 1, true, 2},
      {"second, just under", true, Edge::kUnder, 1, false, 1},
      {"second, at the limit", true, Edge::kAt, 1, false, 1},
      {"second, over the limit", true, Edge::kOver, 2, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series store(kLimit);
    // A twin in the same state tells the attachment size that puts the bound where the case wants it.
    std::uint64_t bytes = 0;
    {
      auto twin = pst::PstStore::Create(store / "twin.pst", u"Personal Folders");
      if (c.second) twin->AddMessage(twin->Inbox(), Sized(u"first", kFirst));
      const std::uint64_t bound =
          c.edge == Edge::kUnder ? kLimit - kInterval : c.edge == Edge::kAt ? kLimit : kLimit + kInterval;
      bytes = AttachmentFor(*twin, bound, c.edge != Edge::kOver);
    }
    std::multiset<std::u16string> subjects{u"edge", u"next"};
    if (c.second) {
      store->AddMessage(store->Inbox(), Sized(u"first", kFirst));
      subjects.insert(u"first");
    }
    store->AddMessage(store->Inbox(), Sized(u"edge", bytes));
    EXPECT_EQ(store->LastSaved().storeNumber, c.storeOfIt);
    EXPECT_EQ(store->LastSaved().alone, c.alone);
    store->AddMessage(store->Inbox(), Sized(u"next", 0));
    EXPECT_EQ(store->LastSaved().storeNumber, c.storeOfTheNext);
    EXPECT_FALSE(store->LastSaved().alone);
    store->Close();
    EXPECT_EQ(store->KeptMessages(), subjects.size());
    EXPECT_EQ(store->StoreCount(), c.storeOfTheNext);
    store.Verify(subjects, c.alone ? std::set<int>{c.storeOfIt} : std::set<int>{});
  }
}

// Stores filled to the limit in the ways that make a store grow besides its messages' bytes: many
// small messages (the contents table and the B-trees), a checkpoint after every few of them (each
// commit writes its B-tree pages anew), many folders, and large messages (their data trees).
TEST(StoreSeries, EveryStoreOfASeriesStaysWithinItsLimit) {
  struct Case {
    const char* name;
    int messages;
    std::uint64_t attachment;
    int folders;                   // messages go round these folders below the top
    std::size_t checkpointEvery;
  };
  const Case cases[] = {
      {"small messages", 9000, 0, 1, 1u << 30},
      {"small messages, a checkpoint every 25", 6000, 0, 1, 25},
      {"small messages in 300 folders", 6000, 0, 300, 1u << 30},
      {"messages of 1.5 MB", 40, 1'500'000, 3, 1u << 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Series store(kSixteenMiB, CheckpointPolicy{c.checkpointEvery, std::chrono::hours(24)});
    std::vector<Nid> folders;
    for (int f = 0; f < c.folders; ++f)
      folders.push_back(store->CreateFolder(store->IpmSubtree(), Text("folder " + std::to_string(f)), u"IPF.Note"));
    std::multiset<std::u16string> subjects;
    for (int i = 0; i < c.messages; ++i) {
      const std::u16string subject = Text("message " + std::to_string(i));
      store->AddMessage(folders[static_cast<std::size_t>(i) % folders.size()], Sized(subject, c.attachment));
      subjects.insert(subject);
    }
    store->Close();
    EXPECT_GT(store->StoreCount(), 1) << "the case fills more than one store";
    EXPECT_EQ(store->KeptMessages(), subjects.size());
    store.Verify(subjects);
  }
}

// Folders across stores: the first store has every folder made while it was written; a later one
// only the folders its messages need, with the folders above them, all named as in the first; a
// folder handle stays good across the series and finds its folder by name in every store.
TEST(StoreSeries, EachLaterStoreHoldsTheFoldersItsMessagesNeed) {
  constexpr std::uint64_t kBig = 6'000'000;  // two to a store
  Series store(kSixteenMiB);
  const Nid a = store->CreateFolder(store->IpmSubtree(), u"A", u"IPF.Note");
  const Nid ab = store->CreateFolder(a, u"B", u"IPF.Note");
  const Nid c = store->CreateFolder(store->IpmSubtree(), u"C", u"IPF.Note");
  store->AddMessage(ab, Sized(u"1 in A/B", kBig));
  store->AddMessage(ab, Sized(u"2 in A/B", kBig));
  store->AddMessage(c, Sized(u"3 in C", kBig));  // the second store begins
  ASSERT_EQ(store->LastSaved().storeNumber, 2);
  // Made while the second store is written: it gets them only with a message.
  const Nid d = store->CreateFolder(c, u"D", u"IPF.Note");
  store->CreateFolder(store->IpmSubtree(), u"Empty", u"IPF.Note");
  EXPECT_EQ(store->FindChildFolder(c, u"d"), d);
  EXPECT_EQ(store->FolderName(d), u"D");
  EXPECT_EQ(store->ParentFolder(d), c);
  store->AddMessage(d, Sized(u"4 in C/D", kBig));
  store->AddMessage(ab, Sized(u"5 in A/B", kBig));  // the third store
  store->Close();
  ASSERT_EQ(store->StoreCount(), 3);
  const auto stores = store.Verify({u"1 in A/B", u"2 in A/B", u"3 in C", u"4 in C/D", u"5 in A/B"});
  auto folders = [](const Contents& contents) {
    std::map<std::u16string, std::size_t> out;
    for (const auto& [path, here] : contents)
      for (const std::u16string top : {u"/A", u"/C", u"/Empty"})
        if (path == top || path.find(top + u"/") == 0) out[path] = here.size();
    return out;
  };
  using Folders = std::map<std::u16string, std::size_t>;
  EXPECT_EQ(folders(stores[0]), (Folders{{u"/A", 0}, {u"/A/B", 2}, {u"/C", 0}}));
  EXPECT_EQ(folders(stores[1]), (Folders{{u"/C", 1}, {u"/C/D", 1}}));
  EXPECT_EQ(folders(stores[2]), (Folders{{u"/A", 0}, {u"/A/B", 1}}));
}

// The next store of the series cannot be made: the stores finished before stay finished and keep
// every message they took; the message that needed the new store fails, and so does every later
// call, with the reason.
TEST(StoreSeries, ANextStoreThatCannotBeMadeLosesNothingFinished) {
  Series store(kSixteenMiB);
  fs::create_directories(fs::path(store.Unfinished(2)) / "in the way");
  store->AddMessage(store->Inbox(), Sized(u"first", 9'000'000));
  EXPECT_THROW(store->AddMessage(store->Inbox(), Sized(u"second", 9'000'000)), std::runtime_error);
  EXPECT_THROW(store->AddMessage(store->Inbox(), Sized(u"third", 0)), std::runtime_error);
  try {
    store->Close();
    ADD_FAILURE() << "the series closed as if it were whole";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("could not be created"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store->KeptMessages(), 1u);
  EXPECT_EQ(pst::testing::CheckErrors(store.Finished(1)), "");
  EXPECT_EQ(ReadStore(store.Finished(1))[u"/Inbox"], std::multiset<std::u16string>{u"first"});
  EXPECT_FALSE(fs::exists(store.Unfinished(1)));
}

}  // namespace
