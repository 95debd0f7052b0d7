// Nothing reported saved is ever lost: the store service and the run against a full file system,
// a read-only one, a source file that shrinks while it is read, a message without a class, names
// that are not UTF-8, and checkpoints that come by time as well as by count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <iterator>
#include <thread>

#include "bench/corpus/corpus_generator.h"
#include "bench/corpus/msg_writer.h"
#include "conversion/conversion_run.h"
#include "conversion/store_wrappers.h"
#include "storeservice/automation/native/store_access.h"
#include "storeservice/automation/native_service.h"
#include "storeservice/automation/path_text.h"
#include "storeservice/mime/internet_message.h"
#include "storeservice/msg/msg_reader.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/native_service/store_test_support.h"
#include "tests/pst_messaging/file_call_recorder.h"
#include "tests/mime/mime_test_util.h"

namespace fs = std::filesystem;
using namespace velmora;
using automation::PathBytes;
using automation::PathText;
using automation::Variant;
using velmora::testing::MountSmallFileSystem;
using velmora::testing::StoreSubjects;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-safety-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    ::umount2((path_ / "mnt").c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a program (no shell) with stdout to `out` and stderr to `err`; its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
               const std::string& err = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

mapi::Message Note(const std::u16string& subject) {
  mapi::Message m = corpus::SyntheticMessage(1, 0, 0);
  for (mapi::Property& p : m.props.all())
    if (!p.named && p.id == 0x0037) p.value = mapi::PropValue(mapi::PT_UNICODE, subject);
  m.attachments.clear();
  return m;
}

// The conversion run over a list of files, answering as the command line does.
struct ListRun : conversion::RunOptions, conversion::RunReports {
  std::vector<std::u16string> files;
  std::vector<std::u16string> saved, failed, shown;
  std::size_t SourceCount() override { return files.size(); }
  std::u16string SourcePath(std::size_t row) override { return files.at(row); }
  bool SaveInFolderHierarchy() override { return false; }
  bool DateRangeSelected() override { return false; }
  conversion::DateRangeMode Mode() override { return conversion::DateRangeMode::None; }
  const conversion::DateRangeList& Ranges() override { return ranges; }
  void EnterRunningState(std::size_t) override {}
  void SetProgress(std::size_t) override {}
  void LeaveRunningState(std::size_t) override {}
  void SetStatusText(const std::u16string&) override {}
  void ShowMessage(const std::u16string& t) override { shown.push_back(t); }
  void FileSaved(const std::u16string& p) override { saved.push_back(p); }
  void FileFailed(const std::u16string& p, const std::u16string&) override { failed.push_back(p); }
  conversion::DateRangeList ranges;
  conversion::RunLog log;
  std::atomic<int> busy{0};

  // Prepare + Work; the run's result code.
  int Run(const std::string& destination, conversion::ConversionRun** out = nullptr) {
    conversion::ConversionRun::Environment env;
    env.log = &log;
    env.busy = &busy;
    run = std::make_unique<conversion::ConversionRun>(env, *this, *this);
    if (run->Prepare(PathText(destination))) return -1;
    if (out) *out = run.get();
    return run->Work();
  }
  std::unique_ptr<conversion::ConversionRun> run;
};

class StoreSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { automation::RegisterNativeStoreService(); }
  TempDir dir_;
};

// Fault 1: a full disk. Every message the run counts saved is in the store, every other file is
// reported failed, and the store is left under its unfinished name holding its last commit.
TEST_F(StoreSafetyTest, AFullDiskNeverCountsAMessageSavedThatTheStoreDoesNotHold) {
  const fs::path mnt = dir_ / "mnt";
  if (!MountSmallFileSystem(mnt, "size=1m")) GTEST_SKIP() << "this process may not mount a file system";
  corpus::CorpusOptions options;
  options.count = 150;
  options.attach_bytes = 16384;  // about 2.5 MB of messages for a 1 MB file system
  const auto corpus = corpus::GenerateCorpus(dir_ / "src", options);
  ListRun run;
  for (const auto& g : corpus) run.files.push_back(PathText(g.path.native()));
  ASSERT_EQ(run.Run(mnt.string()), 1);

  const conversion::ConversionRun& r = *run.run;
  EXPECT_FALSE(r.StoreFinished());
  EXPECT_EQ(fs::path(PathBytes(r.StorePath())).filename(), "Resultant (unfinished).pst");
  EXPECT_EQ(r.SavedCount() + r.FailedCount(), corpus.size());
  EXPECT_GT(r.FailedCount(), 0u);
  const auto subjects = StoreSubjects(PathBytes(r.StorePath()));  // the last commit reads
  EXPECT_EQ(subjects.size(), r.SavedCount());
  // The files counted saved are exactly those not reported failed afterwards, and the store holds them.
  std::multiset<std::u16string> kept;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::u16string path = PathText(corpus[i].path.native());
    if (std::count(run.failed.begin(), run.failed.end(), path) == 0) kept.insert(corpus[i].subject);
  }
  EXPECT_EQ(subjects, kept);
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_NE(run.shown[0].find(u"The store was not finished: "), std::u16string::npos);
  EXPECT_NE(run.shown[0].find(u"No space left on device"), std::u16string::npos);
}

// An mbox of `count` messages "m<i>", each with an attachment of `attachBytes` base64 characters.
std::string GeneratedMbox(int count, std::size_t attachBytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t seed = 7;
  for (int i = 0; i < count; ++i) {
    out += "From gen@example.com Mon Dec 14 10:00:00 2026\nFrom: gen@example.com\nSubject: m" + std::to_string(i) +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
           "body\n--b\nContent-Type: application/octet-stream; name=a.bin\nContent-Transfer-Encoding: base64\n\n";
    for (std::size_t n = 0; n < attachBytes; ++n) {
      seed = seed * 1103515245u + 12345u;
      out += kAlphabet[(seed >> 16) % 64];
      if (n % 76 == 75) out += '\n';
    }
    out += "\n--b--\n\n";
  }
  return out;
}

// Fault 1 for an mbox: messages saved after the last commit are reported lost by their place in
// the mbox, and what the run and msg2pst's report count saved is what the store holds.
TEST_F(StoreSafetyTest, AFullDiskInsideAnMboxNeverCountsAMessageSavedThatTheStoreDoesNotHold) {
  const fs::path mnt = dir_ / "mnt";
  if (!MountSmallFileSystem(mnt, "size=1m")) GTEST_SKIP() << "this process may not mount a file system";
  constexpr int kMessages = 150;
  const std::string mbox = (dir_ / "big.mbox").string();
  std::ofstream(mbox, std::ios::binary) << GeneratedMbox(kMessages, 16384);  // about 2.5 MB for 1 MB

  struct MboxRun : ListRun {
    std::set<std::uint64_t> savedMessages, failedMessages;
    std::size_t lost = 0;  // saved, then lost by the final write
    void MessageSaved(const std::u16string&, std::uint64_t index) override { savedMessages.insert(index); }
    void MessagesFailed(const std::u16string&, std::uint64_t first, std::uint64_t last,
                        const std::u16string& reason) override {
      for (std::uint64_t i = first; i <= last; ++i) failedMessages.insert(i);
      if (reason.find(u"the store lost them") != std::u16string::npos) lost += last - first + 1;
    }
  } run;
  run.files = {PathText(mbox)};
  ASSERT_EQ(run.Run(mnt.string()), 1);
  const conversion::ConversionRun& r = *run.run;
  EXPECT_FALSE(r.StoreFinished());
  EXPECT_EQ(r.SavedCount() + r.FailedCount(), static_cast<std::size_t>(kMessages));
  EXPECT_GT(r.FailedCount(), 0u);
  std::multiset<std::u16string> kept;  // saved and not reported lost afterwards
  for (std::uint64_t i : run.savedMessages)
    if (!run.failedMessages.count(i)) kept.insert(u"m" + PathText(std::to_string(i - 1)));
  EXPECT_EQ(StoreSubjects(PathBytes(r.StorePath())), kept);
  EXPECT_EQ(kept.size(), r.SavedCount());
  EXPECT_GT(run.lost, 0u);  // the stretch after the last commit was reported by its places

  // msg2pst's report counts the same: its messages_saved is what the store holds.
  for (const auto& e : fs::directory_iterator(mnt)) fs::remove_all(e.path());  // room for a new store
  fs::create_directories(mnt / "out");
  const std::string printed = (dir_ / "printed.txt").string();
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "convert", "--output", (mnt / "out").string(), "--report",
                        (dir_ / "r.json").string(), mbox}, printed, (dir_ / "err.txt").string()), 1);
  std::string store;
  for (const auto& e : fs::recursive_directory_iterator(mnt / "out"))
    if (e.path().extension() == ".pst") store = e.path().string();
  ASSERT_FALSE(store.empty());
  const std::size_t held = StoreSubjects(store).size();
  std::ifstream in(dir_ / "r.json");
  const std::string report{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(report.find("\"outcome\": \"failed\""), std::string::npos) << report.substr(0, 2000);
  EXPECT_NE(report.find("\"messages_saved\": " + std::to_string(held) + ", \"messages_failed\": " +
                        std::to_string(kMessages - held) + ", \"messages_skipped\": 0, \"messages_duplicate\": 0, \"mboxes_in_doubt\": 0}"),
            std::string::npos)
      << report.substr(report.size() > 600 ? report.size() - 600 : 0);
}

// Corpus of `count` small messages "n0", "n1", ... in `dir`; their paths in order.
std::vector<std::u16string> Notes(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<std::u16string> paths;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.msg", i);
    WriteFile((dir / name).string(), corpus::WriteMsg(Note(u"n" + PathText(std::to_string(i)))));
    paths.push_back(PathText((dir / name).native()));
  }
  return paths;
}

// Checkpoints every `n` messages for the runs of one test.
class CheckpointEvery {
 public:
  explicit CheckpointEvery(int n) { ::setenv("VELMORA_CHECKPOINT_MESSAGES", std::to_string(n).c_str(), 1); }
  ~CheckpointEvery() { ::unsetenv("VELMORA_CHECKPOINT_MESSAGES"); }
};

// Fault 6: an fsync that fails after a checkpoint's final header was written leaves it unknown
// which commit the file holds. The run says so, reads the file back and reports exactly what it
// holds: here the checkpoint at 40 messages, which did land, not the one at 20 before it.
TEST_F(StoreSafetyTest, AnFsyncErrorAfterACommitsHeaderCountsWhatTheFileHolds) {
  const CheckpointEvery every(20);
  ListRun run;
  run.files = Notes(dir_ / "src", 70);
  int validHeaders = 0;
  bool failNextSync = false;
  pst::testing::FileCallRecorder watch([&](const pst::ndb::FileCall& c, std::size_t) {
    if (c.kind == pst::ndb::FileCall::Kind::kWrite && c.offset == 0 && c.data.size() >= 512 && c.data[0x0B4 + 0x44] != 0)
      failNextSync = ++validHeaders == 3;  // the store's creation, the checkpoints at 20 and 40
    if (c.kind == pst::ndb::FileCall::Kind::kSync && failNextSync) {
      failNextSync = false;
      return EIO;
    }
    return 0;
  });
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(run.Run((dir_ / "out").string()), 1);
  const conversion::ConversionRun& r = *run.run;
  EXPECT_FALSE(r.StoreFinished());
  const auto held = StoreSubjects(PathBytes(r.StorePath()));
  EXPECT_EQ(held.size(), 40u);
  EXPECT_EQ(r.SavedCount(), 40u);
  EXPECT_EQ(r.FailedCount(), 30u);
  EXPECT_EQ(run.failed.size(), 30u);
  for (std::size_t i = 0; i < run.failed.size(); ++i) EXPECT_EQ(run.failed[i], run.files[40 + i]);
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_NE(run.shown[0].find(u"whether its last commit reached the disk is unknown: read back, the file holds 40 message(s)"),
            std::u16string::npos)
      << PathBytes(run.shown[0]);
  EXPECT_NE(run.shown[0].find(u"Input/output error"), std::u16string::npos);
}

// Fault 7: a store deleted (unlinked) while the run writes it keeps nothing. The run counts no
// message saved, reports every file it had saved as lost, and says the store is gone.
TEST_F(StoreSafetyTest, AStoreDeletedDuringTheRunCountsNothingSaved) {
  struct DeletingRun : ListRun {
    void FileSaved(const std::u16string& p) override {
      ListRun::FileSaved(p);
      if (saved.size() == 10) ::unlink(PathBytes(run->StorePath()).c_str());
    }
  } run;
  run.files = Notes(dir_ / "src", 30);
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(run.Run((dir_ / "out").string()), 1);
  const conversion::ConversionRun& r = *run.run;
  EXPECT_FALSE(r.StoreFinished());
  EXPECT_EQ(r.SavedCount(), 0u);
  EXPECT_EQ(r.FailedCount(), 30u);
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_NE(run.shown[0].find(u"was deleted while it was written"), std::u16string::npos) << PathBytes(run.shown[0]);
  EXPECT_NE(run.shown[0].find(u"no longer exists: no message is kept"), std::u16string::npos);
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "out")) EXPECT_NE(e.path().extension(), ".pst") << e.path();
}

// Fault 10: an output folder on a read-only file system gets the fixed text and the reason.
TEST_F(StoreSafetyTest, AReadOnlyOutputFolderEndsTheRunWithItsReason) {
  const fs::path mnt = dir_ / "mnt";
  if (!MountSmallFileSystem(mnt, "size=1m")) GTEST_SKIP() << "this process may not mount a file system";
  ASSERT_EQ(::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ListRun run;
  WriteFile((dir_ / "a.msg").string(), corpus::WriteMsg(Note(u"a")));
  run.files = {PathText((dir_ / "a.msg").native())};
  EXPECT_EQ(run.Run(mnt.string()), 0);
  ASSERT_EQ(run.shown.size(), 1u);
  EXPECT_EQ(run.shown[0].rfind(u"Conversion to Msg to PST process aborted.\nThe output folder ", 0), 0u);
  EXPECT_NE(run.shown[0].find(u"Read-only file system"), std::u16string::npos);
}

// Fault 9: a checkpoint comes after a few seconds of work, not only after a thousand messages.
TEST_F(StoreSafetyTest, TheStoreCommitsByTimeAsWellAsByCount) {
  const std::string path = (dir_ / "s.pst").string();
  automation::native::CheckpointPolicy policy;
  policy.interval = std::chrono::milliseconds(200);
  const auto store = automation::native::CreateWritableStore(path, u"Resultant", policy);
  store->AddMessage(store->Inbox(), Note(u"first"));
  EXPECT_TRUE(StoreSubjects(path).empty());  // not yet: too soon, too few
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  store->AddMessage(store->Inbox(), Note(u"second"));
  EXPECT_EQ(StoreSubjects(path), (std::multiset<std::u16string>{u"first", u"second"}));
  EXPECT_EQ(store->KeptMessages(), 2u);
  EXPECT_EQ(automation::native::CheckpointPolicy().interval, std::chrono::seconds(5));
}

// Fault 7: a message without PidTagMessageClass is stored as a note, and the store checks.
// Fault 4: a mapped source that shrinks before its values are copied fails alone.
TEST_F(StoreSafetyTest, DamagedSourcesFailAloneOrAreMadeWholeAndTheStoreChecks) {
  using namespace conversion;
  const Variant omitted = Variant::Omitted();
  mapi::Message classless = Note(u"no class");
  auto& props = classless.props.all();
  props.erase(std::remove_if(props.begin(), props.end(), [](const mapi::Property& p) { return !p.named && p.id == 0x001A; }),
              props.end());
  WriteFile((dir_ / "classless.msg").string(), corpus::WriteMsg(classless));
  mapi::Message big = Note(u"big");
  {
    mapi::Message withAttachment = corpus::SyntheticMessage(1, 0, 5u << 20);
    for (std::uint64_t i = 1; withAttachment.attachments.empty(); ++i) withAttachment = corpus::SyntheticMessage(1, i, 5u << 20);
    big.attachments.push_back(std::move(withAttachment.attachments.front()));
  }
  const std::string bigPath = (dir_ / "big.msg").string();
  WriteFile(bigPath, corpus::WriteMsg(big));
  ASSERT_GE(fs::file_size(bigPath), std::uintmax_t{4} << 20);  // large enough to be mapped
  WriteFile((dir_ / "after.msg").string(), corpus::WriteMsg(Note(u"after")));

  const std::string storePath = (dir_ / "Resultant.pst").string();
  CStoreSession session;
  ASSERT_TRUE(session.CreateDispatch());
  CStore store = session.OpenNewStore(PathText(storePath), Variant::I4(1), Variant::Bstr(u"Resultant"), omitted, omitted);
  ASSERT_FALSE(store.IsNull());
  CStoreItemList items = session.GetStandardFolder(6).GetItems();
  CStoreMessage item;  // the last one saved
  auto save = [&](const std::string& file, const std::function<void()>& betweenImportAndSave) {
    item = items.AddItem(omitted);
    item.ImportFile(PathText(file), Variant::Int(3));
    if (!item.LastFailure().empty()) return item.LastFailure();
    if (betweenImportAndSave) betweenImportAndSave();
    item.SetMessageFlag(true);
    item.SaveMessage();
    return item.LastFailure();
  };
  EXPECT_EQ(save((dir_ / "classless.msg").string(), nullptr), "");
  EXPECT_EQ(save(bigPath, [&] { ASSERT_EQ(::truncate(bigPath.c_str(), 8192), 0); }),
            "the message could not be saved: the file changed while it was read");
  try {  // the failure is the source's: saving again would store other bytes, and is refused as such
    item.GetDispatch()->Invoke(dispid::kMessageSaveMessage, automation::CallKind::Method, {});
    ADD_FAILURE() << "saved a changed source";
  } catch (const automation::DispatchError& e) {
    EXPECT_EQ(e.code(), automation::kSourceFailure) << e.what();
  }
  EXPECT_EQ(save((dir_ / "after.msg").string(), nullptr), "");  // the run goes on
  item.ReleaseDispatch();
  items.ReleaseDispatch();
  store.ReleaseDispatch();
  session.Disconnect();
  ASSERT_EQ(session.LastFailure(), "");

  const auto reader = pst::StoreReader::Open(storePath);
  const auto inbox = reader->Messages(*[&]() -> std::optional<pst::Nid> {
    for (pst::Nid c : reader->ChildFolders(reader->IpmSubtree()))
      if (reader->Folder(c).name == u"Inbox") return c;
    return std::nullopt;
  }());
  ASSERT_EQ(inbox.size(), 2u);
  std::set<std::u16string> classes;
  for (pst::Nid m : inbox) classes.insert(reader->ReadMessage(m).props.Text(0x001A).value_or(u"(none)"));
  EXPECT_EQ(classes, std::set<std::u16string>{u"IPM.Note"});
  EXPECT_EQ(StoreSubjects(storePath), (std::multiset<std::u16string>{u"after", u"no class"}));
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "check", storePath}), 0);
}

// A message of `levels` attached messages one inside the other, "level k" at level k (0 the top).
mapi::Message NestedNote(int levels, int level = 0) {
  mapi::Message m = Note(u"level " + PathText(std::to_string(level)));
  if (level == levels) return m;
  mapi::Attachment a;
  mapi::Property method;
  method.id = 0x3705;
  method.value = mapi::PropValue(mapi::PT_LONG, static_cast<std::int32_t>(mapi::afEmbeddedMessage));
  a.props.Add(std::move(method));
  a.embedded = std::make_unique<mapi::Message>(NestedNote(levels, level + 1));
  m.attachments.push_back(std::move(a));
  return m;
}

// A message nested deeper than the store takes is saved with the levels the store takes; the next
// attached message is a file of its source's kind (.msg, .eml) at the deepest level, and it holds
// the rest down to the bottom. Both kinds, through the run and the store service.
TEST_F(StoreSafetyTest, MessagesNestedDeeperThanTheStoreTakesKeepEveryLevel) {
  constexpr int kStore = pst::messaging::kMaxEmbeddedMessageDepth;
  struct Case {
    std::string file;
    int levels;
  } cases[] = {{"at-limit.msg", kStore}, {"one-deeper.msg", kStore + 1}, {"far-deeper.msg", kStore + 10},
               {"at-limit.eml", kStore}, {"one-deeper.eml", kStore + 1}, {"far-deeper.eml", kStore + 10}};
  ListRun run;
  for (const Case& c : cases) {
    const std::string path = (dir_ / c.file).string();
    if (c.file.ends_with(".msg")) {
      WriteFile(path, corpus::WriteMsg(NestedNote(c.levels)));
    } else {
      const std::string text = mime::testing::NestedEml(c.levels);
      WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    run.files.push_back(PathText(path));
  }
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(run.Run((dir_ / "out").string()), 1);
  EXPECT_EQ(run.failed, std::vector<std::u16string>{});
  EXPECT_EQ(run.saved.size(), std::size(cases));
  const std::string store = PathBytes(run.run->StorePath());
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "check", store}), 0);

  const auto reader = pst::StoreReader::Open(store);
  std::vector<mapi::Message> saved;
  for (pst::Nid f : reader->ChildFolders(reader->IpmSubtree()))
    for (pst::Nid m : reader->Messages(f)) saved.push_back(reader->ReadMessage(m));
  ASSERT_EQ(saved.size(), std::size(cases));
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    const mapi::Message* at = &saved[i];
    for (int level = 0; level < kStore; ++level) {
      ASSERT_EQ(at->attachments.size(), 1u) << level;
      at = at->attachments[0].embedded.get();
      ASSERT_NE(at, nullptr) << level;
    }
    EXPECT_EQ(at->props.Text(0x0037), u"level " + PathText(std::to_string(kStore)));
    if (c.levels == kStore) {
      EXPECT_TRUE(at->attachments.empty());
      continue;
    }
    ASSERT_EQ(at->attachments.size(), 1u);
    const mapi::Attachment& a = at->attachments[0];
    EXPECT_EQ(a.embedded, nullptr);
    ASSERT_NE(a.props.FindTag(mapi::tag::AttachDataBinary), nullptr);
    const std::vector<std::uint8_t> bytes = a.props.FindTag(mapi::tag::AttachDataBinary)->value.get<mapi::Blob>()->ToVector();
    const std::string extension = c.file.substr(c.file.size() - 4);
    EXPECT_EQ(a.props.Text(0x3703), PathText(extension));
    // The file is the deeper message with all it holds: its own top, then the rest to the bottom.
    std::unique_ptr<msg::MsgFile> msgFile;
    mapi::Message emlMessage;
    const mapi::Message* d = nullptr;
    if (extension == ".msg") {
      msgFile = msg::MsgFile::FromBytes(bytes, "attached.msg");
      d = &msgFile->message();
    } else {
      emlMessage = mime::ReadInternetMessage(bytes, "attached.eml").message;
      d = &emlMessage;
    }
    EXPECT_EQ(d->props.Text(0x0037), u"level " + PathText(std::to_string(kStore + 1)));
    for (int level = kStore + 1; level < c.levels; ++level) d = d->attachments.at(0).embedded.get();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->props.Text(0x0037), u"level " + PathText(std::to_string(c.levels)));
  }
}

// Fault 5: names that are not UTF-8, for the sources, their folders and the output folder, reach
// the file system byte for byte: each file is read as itself, never another one whose name has
// the replacement character where the odd byte was.
TEST_F(StoreSafetyTest, PathsThatAreNotUtf8ReachTheFileSystemByteForByte) {
  const std::string src = (dir_ / "src\xE9").string();
  fs::create_directories(src + "/d\xFF");
  WriteFile(src + "/d\xFF/caf\xE9.msg", corpus::WriteMsg(Note(u"latin-1 byte")));
  WriteFile(src + "/d\xFF/caf\xEF\xBF\xBD.msg", corpus::WriteMsg(Note(u"replacement character")));
  const std::string out = (dir_ / "out\xE9").string();
  fs::create_directories(out);
  const std::string printed = (dir_ / "printed.txt").string();
  ASSERT_EQ(RunProgram({VELMORA_MSG2PST, "convert", "--hierarchy", "--output", out, src}, printed), 0);

  std::vector<fs::path> stores;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().filename() == "Resultant.pst") stores.push_back(e.path());
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].parent_path().parent_path().native(), out);
  EXPECT_EQ(StoreSubjects(stores[0].string()),
            (std::multiset<std::u16string>{u"latin-1 byte", u"replacement character"}));
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "check", stores[0].string()}), 0);
}

// Fault 2, for real: two command-line runs started together into one output folder (mostly in the
// same second) each get a folder and a store of their own, and both stores are whole.
TEST_F(StoreSafetyTest, TwoRunsStartedTogetherKeepTheirStoresApart) {
  corpus::CorpusOptions options;
  options.count = 60;
  corpus::GenerateCorpus(dir_ / "src", options);
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  int codes[2] = {-1, -1};
  std::thread first([&] { codes[0] = RunProgram({VELMORA_MSG2PST, "convert", "--output", out.string(), (dir_ / "src").string()}); });
  std::thread second([&] { codes[1] = RunProgram({VELMORA_MSG2PST, "convert", "--output", out.string(), (dir_ / "src").string()}); });
  first.join();
  second.join();
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  std::vector<fs::path> stores;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().extension() == ".pst") stores.push_back(e.path());
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_NE(stores[0].parent_path(), stores[1].parent_path());
  for (const fs::path& store : stores) {
    SCOPED_TRACE(store.string());
    EXPECT_EQ(store.filename(), "Resultant.pst");
    EXPECT_EQ(StoreSubjects(store.string()).size(), options.count);
    EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "check", store.string()}), 0);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fault 6 on the command line: a folder the search cannot enter is named with its reason, the
// files found are converted, and the exit code says files may be missing.
TEST_F(StoreSafetyTest, TheCommandLineNamesFoldersItCouldNotSearch) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src);
  WriteFile((src / "a.msg").string(), corpus::WriteMsg(Note(u"a")));
  int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string component(200, 'd');
  for (std::size_t length = src.string().size(); length <= 4096 + 400; length += 1 + component.size()) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  fs::create_directories(dir_ / "out");
  const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "convert", "--output", (dir_ / "out").string(), src.string()}, out, err), 1);
  const std::string said = ReadText(err);
  EXPECT_NE(said.find(": could not be searched: File name too long\n"), std::string::npos) << said;
  EXPECT_NE(said.find("1 folder(s) could not be searched; message files in them may be missing\n"), std::string::npos)
      << said;
  EXPECT_NE(ReadText(out).find(": 1 message(s) saved, 0 failed\n"), std::string::npos) << ReadText(out);
  std::system(("rm -rf '" + (src / component).string() + "'").c_str());  // deeper than std::filesystem removes
}

} // namespace
