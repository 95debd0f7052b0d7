// What a kill, a power loss or a failed call leaves of a store, judged call by call: every call
// the writer makes on the file system is recorded (FileCallRecorder), and the file is rebuilt as
// each fault would have left it, then opened with our reader and judged by the checker.
//
// - A kill at any fsync keeps every write made so far; the store must check and hold its last
//   commit, or the one being made.
// - A power loss at an fsync keeps the writes synced before it and any part of those made since:
//   none, all, a random choice, the first few, and the last one torn at a sector boundary (its
//   first sectors landed, or only its last ones). The same must hold, and no header's CRC fails.
// - A new store has its name only once it is whole; a creation that fails leaves no file.
// - A store that existed (Outlook's own) and is added to: the same at every fsync, and every
//   message it held before is still there, unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <system_error>

#include "storeservice/pst/compare/store_compare.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/file_call_recorder.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

namespace fs = std::filesystem;
using Kind = ndb::FileCall::Kind;
using testing::CheckErrors;
using testing::FileCallRecorder;
using testing::ScratchDir;

constexpr int kMessages = 60;
constexpr int kCommitEvery = 12;

std::u16string Subject(int i) {
  const std::string digits = std::to_string(i);
  return u"m" + std::u16string(digits.begin(), digits.end());
}

mapi::Message Note(int i) {
  mapi::Message m;
  m.props.Add({0x0037, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, Subject(i))});
  m.props.Add({0x001A, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, std::u16string(u"IPM.Note"))});
  // Every fourth message has a body of several blocks, so that data trees are written too.
  const std::u16string body(i % 4 == 0 ? 9000 : 40, static_cast<char16_t>(u'a' + i % 26));
  m.props.Add({0x1000, std::nullopt, 6, mapi::PropValue(mapi::PT_UNICODE, body)});
  return m;
}

// The subjects of the messages in the Inbox of the store at `path`.
std::multiset<std::u16string> InboxSubjects(const std::string& path) {
  const auto r = StoreReader::Open(path);
  for (Nid f : r->ChildFolders(r->IpmSubtree()))
    if (r->Folder(f).name == u"Inbox") {
      std::multiset<std::u16string> out;
      for (Nid m : r->Messages(f)) out.insert(r->ReadMessage(m).props.Text(0x0037).value_or(u"?"));
      return out;
    }
  throw std::runtime_error("no Inbox");
}

std::multiset<std::u16string> FirstSubjects(long n) {
  std::multiset<std::u16string> out;
  for (int i = 0; i < n; ++i) out.insert(Subject(i));
  return out;
}

// A store of kMessages messages, committed every kCommitEvery and closed, with every call recorded.
std::vector<FileCallRecorder::Call> RecordRun(const std::string& path) {
  FileCallRecorder recorder;
  auto store = PstStore::Create(path, u"Durable");
  recorder.MarkCommitted(0);
  for (int i = 0; i < kMessages; ++i) {
    store->AddMessage(store->Inbox(), Note(i));
    if ((i + 1) % kCommitEvery == 0) {
      store->Commit();
      recorder.MarkCommitted(i + 1);
    }
  }
  store->Close();
  recorder.MarkCommitted(kMessages);
  return recorder.calls();
}

using Image = std::vector<std::uint8_t>;

void Apply(Image& image, const FileCallRecorder::Call& c, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  if (c.kind == Kind::kResize) {
    image.resize(c.offset);
    return;
  }
  to = std::min(to, c.data.size());
  if (from >= to) return;
  if (image.size() < c.offset + to) image.resize(c.offset + to);
  std::copy(c.data.begin() + from, c.data.begin() + to, image.begin() + c.offset + from);
}

// One state the file can be left in, and what it must hold: the messages of `durable` (the last
// commit that ended before the fault) or of `next` (the commit under way).
struct Outcome {
  std::string what;
  Image image;
};

// The states a power loss at the fsync of `calls[sync]` can leave: the durable image plus any of
// the pending writes (kWrite/kResize since the last fsync). With `kill_only`, just what a kill
// leaves: every pending write.
std::vector<Outcome> StatesAt(const Image& durable, const std::vector<const FileCallRecorder::Call*>& pending,
                              bool kill_only, std::mt19937& rng) {
  std::vector<Outcome> out;
  auto with = [&](const std::string& what, const std::function<bool(std::size_t)>& take) {
    Outcome o{what, durable};
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (take(i)) Apply(o.image, *pending[i]);
    out.push_back(std::move(o));
  };
  with("every pending write", [](std::size_t) { return true; });
  if (kill_only) return out;
  with("no pending write", [](std::size_t) { return false; });
  for (std::size_t j = 1; j < pending.size(); ++j) with("the first " + std::to_string(j) + " pending writes", [j](std::size_t i) { return i < j; });
  if (pending.size() >= 2)
    for (int k = 0; k < 6; ++k) {
      std::vector<bool> pick(pending.size());
      for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = rng() & 1;
      with("a random choice of pending writes", [&pick](std::size_t i) { return pick[i]; });
    }
  // The last write torn at each sector boundary it crosses (a few dozen at most for long writes).
  if (!pending.empty() && pending.back()->kind == Kind::kWrite) {
    const auto& last = *pending.back();
    std::vector<std::size_t> cuts;
    for (std::uint64_t b = (last.offset / 512 + 1) * 512; b < last.offset + last.data.size(); b += 512)
      cuts.push_back(static_cast<std::size_t>(b - last.offset));
    const std::size_t step = std::max<std::size_t>(1, cuts.size() / 32);
    for (std::size_t c = 0; c < cuts.size(); c += step)
      for (const bool head : {true, false}) {
        Outcome o{std::string("the last write torn at byte ") + std::to_string(cuts[c]) + (head ? ", its head landed" : ", its tail landed"),
                  durable};
        for (std::size_t i = 0; i + 1 < pending.size(); ++i) Apply(o.image, *pending[i]);
        if (head)
          Apply(o.image, last, 0, cuts[c]);
        else
          Apply(o.image, last, cuts[c]);
        out.push_back(std::move(o));
      }
  }
  return out;
}

class DurabilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    calls_ = new std::vector<FileCallRecorder::Call>(RecordRun(*dir_ / "run.pst"));
  }
  static void TearDownTestSuite() {
    delete calls_;
    delete dir_;
  }

  // Walks the recorded run; at every fsync of the store file after its name is on disk, checks
  // each state a fault there can leave. Returns how many states were checked.
  static std::size_t ReplayEveryFsync(bool kill_only) {
    const std::string probe = *dir_ / "probe.pst";
    std::mt19937 rng(7);
    Image durable;
    std::vector<const FileCallRecorder::Call*> pending;
    bool named = false;  // the store's name is on disk (its folder synced after the rename)
    long committed = -1;
    std::size_t checked = 0, fsyncs = 0;
    const auto& calls = *calls_;
    for (std::size_t at = 0; at < calls.size(); ++at) {
      const auto& c = calls[at];
      if (c.committed >= 0) {
        committed = c.committed;
        continue;
      }
      if (c.kind == Kind::kWrite || c.kind == Kind::kResize) pending.push_back(&c);
      if (c.kind == Kind::kSyncFolder) named = true;
      if (c.kind != Kind::kSync) continue;
      ++fsyncs;
      if (named) {
        long next = committed;
        for (std::size_t k = at; k < calls.size(); ++k)
          if (calls[k].committed >= 0) {
            next = calls[k].committed;
            break;
          }
        for (const Outcome& o : StatesAt(durable, pending, kill_only, rng)) {
          SCOPED_TRACE("fsync " + std::to_string(fsyncs) + " (call " + std::to_string(at) + "), " + o.what +
                       "; last commit " + std::to_string(committed) + ", next " + std::to_string(next));
          std::ofstream(probe, std::ios::binary | std::ios::trunc)
              .write(reinterpret_cast<const char*>(o.image.data()), static_cast<std::streamsize>(o.image.size()));
          EXPECT_EQ(CheckErrors(probe), "");
          std::multiset<std::u16string> held;
          EXPECT_NO_THROW(held = InboxSubjects(probe));
          EXPECT_TRUE(held == FirstSubjects(committed) || held == FirstSubjects(next))
              << "holds " << held.size() << " messages";
          ++checked;
          if (::testing::Test::HasFailure()) return checked;
        }
      }
      for (const auto* p : pending) Apply(durable, *p);
      pending.clear();
    }
    return checked;
  }

  static ScratchDir* dir_;
  static std::vector<FileCallRecorder::Call>* calls_;
};
ScratchDir* DurabilityTest::dir_ = nullptr;
std::vector<FileCallRecorder::Call>* DurabilityTest::calls_ = nullptr;

// A kill on entering any fsync keeps every write made so far: each store checks and holds its last
// commit (or the one under way, when only its header's sync was left).
TEST_F(DurabilityTest, AKillAtEveryFsyncLeavesAStoreTheCheckerAcceptsWithItsLastCommit) {
  std::size_t commits = 0, syncs = 0;
  for (const auto& c : *calls_) {
    commits += c.committed > 0;
    syncs += c.committed < 0 && c.kind == Kind::kSync;
  }
  EXPECT_EQ(commits, kMessages / kCommitEvery + 1u);
  EXPECT_GE(syncs, 4 * commits);  // the four fsyncs of every commit are among the kill points
  EXPECT_GE(ReplayEveryFsync(/*kill_only=*/true), 4 * commits);
}

// A power loss at any fsync: whatever part of the unsynced writes landed, a torn last write
// included, the file opens with its last durable commit or a later one, every message of it
// there, both header CRCs sound and nothing the checker rejects.
TEST_F(DurabilityTest, APowerLossAtEveryFsyncLeavesTheLastDurableCommitReadable) {
  EXPECT_GT(ReplayEveryFsync(/*kill_only=*/false), 200u);
}

// The rewritten header of a commit changes one sector only: a tear between its sectors cannot
// mix two headers.
TEST_F(DurabilityTest, TheFinalHeaderOfACommitIsOneSectorWrite) {
  std::size_t headers = 0;
  bool created = false;  // the first commit, of a file nobody reads yet, writes its header whole
  for (std::size_t i = 0; i < calls_->size(); ++i) {
    const auto& c = (*calls_)[i];
    if (c.committed < 0 && c.kind == Kind::kRename) created = true;
    if (created && c.committed < 0 && c.kind == Kind::kWrite && c.offset == 0 && c.data.size() >= 512 &&
        c.data[0x0B4 + 0x44] != 0) {
      ++headers;
      EXPECT_EQ(c.data.size(), 512u) << "call " << i;
    }
  }
  EXPECT_EQ(headers, kMessages / kCommitEvery + 1u);  // every checkpoint and the close
}

// Messages added to a copy of each store Outlook wrote, with commits between: a kill or a power
// loss at any fsync leaves the store checking, with everything it held before unchanged, and the
// added messages of its last durable commit or of the one under way.
class OpenedStoreDurabilityTest : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> ReferenceStoreNames() {
  std::vector<std::string> out;
  const fs::path dir = fs::path(VELMORA_SHARED_DIR) / "reference";
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pst") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_P(OpenedStoreDurabilityTest, AFaultAtAnyFsyncKeepsWhatTheStoreHeldAndALaterCommit) {
  const fs::path original = fs::path(VELMORA_SHARED_DIR) / "reference" / GetParam();
  ScratchDir dir;
  const std::string path = dir / "store.pst";
  fs::copy_file(original, path);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  const Image before = [&] {
    std::ifstream in(path, std::ios::binary);
    return Image(std::istreambuf_iterator<char>(in), {});
  }();
  constexpr int kAdded = 24, kEvery = 8;
  std::vector<FileCallRecorder::Call> calls;
  {
    FileCallRecorder recorder;
    auto store = PstStore::Open(path);
    recorder.MarkCommitted(0);
    for (int i = 0; i < kAdded; ++i) {
      store->AddMessage(store->Inbox(), Note(i));
      if ((i + 1) % kEvery == 0) {
        store->Commit();
        recorder.MarkCommitted(i + 1);
      }
    }
    store->Close();
    recorder.MarkCommitted(kAdded);
    calls = recorder.calls();
  }
  auto added = [](const std::multiset<std::u16string>& subjects) {
    std::multiset<std::u16string> out;
    for (const auto& s : subjects)
      if (FirstSubjects(kAdded).count(s)) out.insert(s);
    return out;
  };
  const std::string probe = dir / "probe.pst";
  std::mt19937 rng(11);
  Image durable = before;
  std::vector<const FileCallRecorder::Call*> pending;
  long committed = 0;
  std::size_t checked = 0;
  // A fault costs what a full replay costs: power losses for the larger stores, kills for all.
  const bool kill_only = fs::file_size(original) < 1000000 && GetParam() != "passworded.pst";
  for (std::size_t at = 0; at < calls.size(); ++at) {
    const auto& c = calls[at];
    if (c.committed >= 0) {
      committed = c.committed;
      continue;
    }
    if (c.kind == Kind::kWrite || c.kind == Kind::kResize) pending.push_back(&c);
    if (c.kind != Kind::kSync) continue;
    long next = committed;
    for (std::size_t k = at; k < calls.size(); ++k)
      if (calls[k].committed >= 0) {
        next = calls[k].committed;
        break;
      }
    for (const Outcome& o : StatesAt(durable, pending, kill_only, rng)) {
      SCOPED_TRACE("call " + std::to_string(at) + ", " + o.what + "; last commit " + std::to_string(committed) +
                   ", next " + std::to_string(next));
      std::ofstream(probe, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(o.image.data()), static_cast<std::streamsize>(o.image.size()));
      ASSERT_EQ(CheckErrors(probe), "");
      const auto a = StoreReader::Open(original.string());
      const auto b = StoreReader::Open(probe);
      compare::CompareOptions options;
      options.subset = options.whole_store = true;
      const auto summary = compare::CompareStores(*a, *b, options, [](const compare::Difference&) {});
      ASSERT_EQ(summary.missing + summary.differing + summary.moved + summary.unreadable, 0u);
      std::multiset<std::u16string> held;
      if (summary.extra > 0) {
        ASSERT_NO_THROW(held = added(InboxSubjects(probe)));
      }
      EXPECT_TRUE(held == FirstSubjects(committed) || held == FirstSubjects(next)) << "holds " << held.size();
      ++checked;
    }
    for (const auto* p : pending) Apply(durable, *p);
    pending.clear();
  }
  EXPECT_GE(checked, 4u * (kAdded / kEvery));
  // The last state is the closed store itself.
  EXPECT_EQ(durable.size(), fs::file_size(path));
}

INSTANTIATE_TEST_SUITE_P(Outlook, OpenedStoreDurabilityTest, ::testing::ValuesIn(ReferenceStoreNames()),
                         [](const auto& info) {
                           std::string n = info.param.substr(0, info.param.size() - 4);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OpenedStoreDurabilityTest);

// A new store is nowhere under its name until it is whole; then it opens with its folders and
// checks. A creation that fails at any call leaves no file behind.
TEST(StoreCreationTest, TheStoreHasItsNameOnlyWhenWholeAndAFailedCreationLeavesNothing) {
  ScratchDir dir;
  const std::string path = dir / "new.pst";
  std::size_t calls = 0;
  bool renamed = false;
  {
    FileCallRecorder watch([&](const ndb::FileCall& c, std::size_t) {
      ++calls;
      if (!renamed) {
        EXPECT_FALSE(fs::exists(path)) << "before the rename, call " << calls;
      }
      if (c.kind == Kind::kRename) {
        EXPECT_EQ(c.to, path);
        EXPECT_EQ(fs::path(c.path).parent_path(), fs::path(path).parent_path());
        renamed = true;
      }
      return 0;
    });
    PstStore::Create(path, u"New")->Close();
  }
  ASSERT_TRUE(renamed);
  EXPECT_EQ(CheckErrors(path), "");
  EXPECT_TRUE(InboxSubjects(path).empty());
  fs::remove(path);

  // Every call of the creation (up to its rename and folder sync) fails in turn.
  std::size_t creation_calls = 0;
  for (std::size_t i = 0; i < calls; ++i) {
    ndb::FileCall::Kind failed = Kind::kCreate;
    std::unique_ptr<PstStore> store;
    {
      FileCallRecorder watch([&](const ndb::FileCall& c, std::size_t index) {
        if (index != i) return 0;
        failed = c.kind;
        return EIO;
      });
      try {
        store = PstStore::Create(path, u"New");
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
      }
      if (store) store->Abandon();  // the call belongs to Close, not to the creation
    }
    if (store) {
      fs::remove(path);
      continue;
    }
    ++creation_calls;
    SCOPED_TRACE("call " + std::to_string(i) + " of kind " + std::to_string(static_cast<int>(failed)));
    EXPECT_TRUE(fs::is_empty(dir.path())) << fs::directory_iterator(dir.path())->path();
  }
  EXPECT_GT(creation_calls, 8u);
}

} // namespace
} // namespace velmora::pst
