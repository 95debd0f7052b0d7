// The native store service, driven as the conversion drives it: through the wrapper classes for a
// whole run, and member by member for the call forms each object answers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "conversion/store_wrappers.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native_service.h"
#include "storeservice/automation/progid_registry.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/native_service/test_messages.h"

namespace fs = std::filesystem;
using namespace velmora;
using automation::CallKind;
using automation::DispatchError;
using automation::DispatchPtr;
using automation::Variant;
using automation::VarType;

namespace {

// Owns one fresh directory under the system's temp path. The destructor deletes it with whatever
// was written inside, so an instance must outlive the objects that have files open there.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place with a unique suffix and creates the
    // directory, so the template has to be a writable string of our own.
    std::string tmpl = (fs::temp_directory_path() / "velmora-native-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Runs a program with arguments (no shell); its exit code, or -1 when it could not start.
int RunProgram(const std::vector<std::string>& argv) {
  // The child only prepares the arguments and execs. It leaves by _exit on each failure, so it
  // never runs the parent's exit handlers or flushes the stdio buffers copied by fork.
  const pid_t pid = fork();
  if (pid == 0) {
    // execvp wants an array of char pointers closed by a null. The pointers borrow from argv,
    // which stays alive in the child until the exec replaces it.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args.data());
    // Reached only when execvp fails. The parent then sees 127, which the readpst probe takes to
    // mean that the program is not installed; 126 is kept apart for a failed redirect.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  // A child ended by a signal has no exit code and gives -1, the same as a failed fork or wait, so
  // comparing the result with 0 also catches a crash.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Widens each char to one UTF-16 unit without decoding, so it is right only for ASCII. A two-byte
// UTF-8 letter would come out as two wrong units.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The result is sorted, so a comparison does not depend on the order in which the store lists its
// messages; expected lists must be written sorted too. A message without the property counts as an
// empty string, so it still shows up as an extra entry.
std::vector<std::u16string> Subjects(const pst::StoreReader& reader, pst::Nid folder) {
  std::vector<std::u16string> out;
  for (pst::Nid m : reader.Messages(folder)) out.push_back(reader.ReadMessage(m).props.Text(0x0037).value_or(u""));
  std::sort(out.begin(), out.end());
  return out;
}

// Compares names exactly, case included, which lets the whole-run test tell the created "inbox"
// from the standard "Inbox". Gives nullopt when no child matches, so callers assert the result
// before they dereference it.
std::optional<pst::Nid> Child(const pst::StoreReader& reader, pst::Nid parent, const std::u16string& name) {
  for (pst::Nid c : reader.ChildFolders(parent))
    if (reader.Folder(c).name == name) return c;
  return std::nullopt;
}

// googletest builds a new fixture object for each test, so files of the same name in two tests
// never meet. The directory goes with the fixture, after the test body's local sessions and stores
// have been destroyed.
class NativeServiceTest : public ::testing::Test {
 protected:
  // Runs before each test, so one process registers the service several times and the registration
  // has to tolerate that.
  void SetUp() override { automation::RegisterNativeStoreService(); }

  // The same name gives the same path again. The date test reuses d.msg for its cases, so each
  // case must import the file before the next one writes it.
  std::string Msg(const std::string& name, testmsg::TestMessage m) {
    const std::string path = dir_ / name;
    testmsg::WriteMsg(path, m);
    return path;
  }

  TempDir dir_;
};

// One run as the conversion makes it: a store, the Inbox, a folder chain, imports, a date, the flag,
// saves, an item released unsaved, a file that cannot be imported, disconnect, the second session.
TEST_F(NativeServiceTest, WholeRunMakesAStoreThatReadersAccept) {
  using namespace conversion;
  const std::string storePath = dir_ / "Resultant.pst";
  const Variant omitted = Variant::Omitted();
  const std::int64_t sent = testmsg::FileTimeFromUnix(1700000000);

  CStoreSession session;
  ASSERT_TRUE(session.CreateDispatch());
  // Creating the session does not connect it. Opening the new store does, as the second check
  // shows, so the first session never calls Connect.
  EXPECT_FALSE(session.IsConnected());
  EXPECT_FALSE(session.GetClientText().empty());
  CStore store = session.OpenNewStore(U16(storePath), Variant::I4(1), Variant::Bstr(u"Resultant"), omitted, omitted);
  ASSERT_FALSE(store.IsNull()) << store.LastFailure();
  EXPECT_TRUE(session.IsConnected());
  store.PrepareStore();
  CStoreFolder root = store.GetRootFolder();
  // A folder path is two backslashes, the store's display name, then the folder names. The root
  // has no folder part, and the escaped literal here stands for \\Resultant.
  ASSERT_EQ(root.GetFolderPath(), u"\\\\Resultant");

  // Flat: two messages into the Inbox.
  CStoreItemList inboxItems = session.GetStandardFolder(6).GetItems();
  for (const char* subject : {"first", "second"}) {
    CStoreMessage item = inboxItems.AddItem(omitted);
    ASSERT_FALSE(item.IsNull());
    // Both sources are written with 0x8 as their last value; the read-back near the end requires
    // that bit to be clear in the saved flags. The received time is left out and only the sent
    // time is given.
    item.ImportFile(U16(Msg(std::string(subject) + ".msg", {U16(subject), std::nullopt, sent, std::nullopt, 0x8})),
                    Variant::Int(3));
    // A failed import does not throw through the wrapper. Its text is kept in LastFailure, so a
    // test that skipped this check would go on with an empty item.
    ASSERT_TRUE(item.LastFailure().empty()) << item.LastFailure();
    // Worked: 1700000000 s / 86400 is about 19675.9 days, plus 25569 gives about 45244.9. A time
    // zone shifts that by less than a day, so the bound holds anywhere.
    EXPECT_GT(item.GetSecondDate(), 45000.0);  // a DATE in 2023
    item.SetMessageFlag(true);
    item.SaveMessage();
    ASSERT_TRUE(item.LastFailure().empty()) << item.LastFailure();
  }
  {
    CStoreMessage unsaved = inboxItems.AddItem(omitted);
    unsaved.ImportFile(U16(Msg("unsaved.msg", {u"unsaved", sent, sent, sent, 0})), Variant::Int(3));
    ASSERT_TRUE(unsaved.LastFailure().empty());
  }  // released unsaved
  {
    const std::string broken = dir_ / "broken.msg";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the import opens it.
    std::ofstream(broken) << "not a compound file";
    CStoreMessage item = inboxItems.AddItem(omitted);
    item.ImportFile(U16(broken), Variant::Int(3));
    EXPECT_FALSE(item.LastFailure().empty());
  }

  // Hierarchy: a chain found or created below the root, then reached by path.
  CStoreFolderList level = root.GetSubfolders();
  for (const char16_t* name : {u"home", u"inbox", u"Notes"}) {
    // A name that is not there gives a null folder, not an exception, and that is what selects the
    // create branch.
    CStoreFolder f = level.FindFolder(Variant::Bstr(name));
    // The second argument may be a folder type number or a container class text. Int(6) reads back
    // below as IPF.Note, while the text is stored as given. The name is wrapped in a u16string
    // because comparing two char16_t pointers would compare addresses.
    if (f.IsNull()) f = level.AddFolder(name, std::u16string(name) == u"Notes" ? Variant::Bstr(u"IPF.StickyNote")
                                                                               : Variant::Int(6));
    ASSERT_FALSE(f.IsNull()) << level.LastFailure();
    // Steps one level down, so the next name is looked up inside the folder just found or made:
    // home, then home\inbox, then home\inbox\Notes.
    level = f.GetSubfolders();
  }
  // The trailing backslash is deliberate input: the lookup must accept it, and the path read back
  // from the folder has none.
  CStoreFolder chain = session.GetFolderByPath(root.GetFolderPath() + u"\\home\\inbox\\Notes\\");
  ASSERT_FALSE(chain.IsNull());
  EXPECT_EQ(chain.GetFolderPath(), u"\\\\Resultant\\home\\inbox\\Notes");
  {
    CStoreMessage item = chain.GetItems().AddItem(omitted);
    item.ImportFile(U16(Msg("deep.msg", {u"deep", sent, std::nullopt, std::nullopt, std::nullopt})), Variant::Int(3));
    item.SetMessageFlag(true);
    item.SaveMessage();
    ASSERT_TRUE(item.LastFailure().empty()) << item.LastFailure();
  }

  // These wrappers live until the test ends, so scope alone would keep their objects beyond
  // Disconnect. They are released by hand, from the inner objects out to the store, before the
  // session lets go and the second one opens the same file.
  inboxItems.ReleaseDispatch();
  level.ReleaseDispatch();
  chain.ReleaseDispatch();
  root.ReleaseDispatch();
  store.ReleaseDispatch();
  session.Disconnect();
  EXPECT_FALSE(session.IsConnected());

  // The second session takes the finished file.
  CStoreSession second;
  ASSERT_TRUE(second.CreateDispatch());
  // The name to connect with is asked from the session itself and handed straight back to Connect,
  // so the test does not depend on its wording.
  const std::u16string name = second.GetConnectionInfo().GetConnectionName();
  EXPECT_FALSE(name.empty());
  second.Connect(Variant::Bstr(name), omitted, omitted, omitted, omitted, omitted);
  CStoreList stores = second.GetStoreList();
  CStore added = stores.AddStoreFile(U16(storePath), Variant::I4(1), Variant::Bstr(u"Resultant"));
  EXPECT_FALSE(added.IsNull()) << stores.LastFailure();
  EXPECT_EQ(added.GetRootFolder().GetFolderPath(), u"\\\\Resultant");
  second.Disconnect();

  // What our reader sees.
  const auto reader = pst::StoreReader::Open(storePath);
  EXPECT_EQ(reader->DisplayName(), u"Resultant");
  const pst::Nid top = reader->IpmSubtree();
  const auto inbox = Child(*reader, top, u"Inbox");
  ASSERT_TRUE(inbox);
  // The exact list also proves two absences: the item released without a save and the item whose
  // import failed left nothing in the Inbox.
  EXPECT_EQ(Subjects(*reader, *inbox), (std::vector<std::u16string>{u"first", u"second"}));
  for (pst::Nid m : reader->Messages(*inbox)) {
    const auto flags = reader->ReadMessage(m).props.Int(0x0E070003);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags & 0x8, 0) << "saved items are not unsent drafts";
  }
  const auto home = Child(*reader, top, u"home");
  ASSERT_TRUE(home);
  const auto innerInbox = Child(*reader, *home, u"inbox");
  ASSERT_TRUE(innerInbox) << "a created folder keeps the case it was given";
  EXPECT_EQ(reader->Folder(*innerInbox).container_class, u"IPF.Note");
  const auto notes = Child(*reader, *innerInbox, u"Notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(reader->Folder(*notes).container_class, u"IPF.StickyNote");
  EXPECT_EQ(Subjects(*reader, *notes), std::vector<std::u16string>{u"deep"});

  // What the independent readers make of it.
  EXPECT_EQ(RunProgram({VELMORA_MSG2PST, "check", storePath}), 0);
  // The skip returns from the test at once, so this optional part has to stay last. The checks
  // above have already run and still count.
  if (RunProgram({"readpst", "-V"}) == 127) GTEST_SKIP() << "readpst is not installed";
  const std::string out = dir_ / "readpst";
  fs::create_directory(out);
  EXPECT_EQ(RunProgram({"readpst", "-D", "-r", "-o", out, storePath}), 0);
}

// The date read: received, else sent, else created, as a local DATE; none raises.
TEST_F(NativeServiceTest, MessageDateTakesReceivedThenSentThenCreated) {
  using namespace conversion;
  // Three times with different days, months and times of day, so a date taken from the wrong field
  // cannot pass by chance.
  const std::int64_t t1 = testmsg::FileTimeFromUnix(1600000000), t2 = testmsg::FileTimeFromUnix(1650000000),
                     t3 = testmsg::FileTimeFromUnix(1690000000);
  struct Case {
    testmsg::TestMessage m;
    // Empty means that reading the date must throw.
    std::optional<std::int64_t> want;
  } cases[] = {
      {{u"all", t1, t2, t3, {}}, t1},
      {{u"sent", {}, t2, t3, {}}, t2},
      {{u"created", {}, {}, t3, {}}, t3},
      {{u"none", {}, {}, {}, {}}, {}},
  };
  CStoreSession session;
  ASSERT_TRUE(session.CreateDispatch());
  const Variant omitted = Variant::Omitted();
  CStore store = session.OpenNewStore(U16(dir_ / "dates.pst"), Variant::I4(1), Variant::Bstr(u"Resultant"), omitted, omitted);
  CStoreItemList items = session.GetStandardFolder(6).GetItems();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.m.subject.begin(), c.m.subject.end()));
    CStoreMessage item = items.AddItem(omitted);
    item.ImportFile(U16(Msg("d.msg", c.m)), Variant::Int(3));
    if (!c.want) {
      // The date read throws through the wrapper, unlike ImportFile, whose failure is only kept in
      // LastFailure.
      EXPECT_THROW(item.GetMessageDate(), DispatchError);
      continue;
    }
    // Turns 100 ns ticks since 1601 into Unix seconds. For t1: 132444736000000000 / 10000000 =
    // 13244473600, minus 11644473600 gives 1600000000.
    const std::time_t secs = static_cast<std::time_t>(*c.want / 10000000 - 11644473600LL);
    std::tm local{};
    localtime_r(&secs, &local);
    const double date = item.GetMessageDate();
    const double day = std::floor(date);
    // The whole part of a DATE counts days and the fraction is the time of day. For t1 in UTC the
    // value is about 44087.5185, and the fraction times 86400 is 44800 s, or 12:26:40. Rounding is
    // needed because the fraction is not exact in binary.
    const double seconds = std::round((date - day) * 86400.0);
    EXPECT_EQ(static_cast<int>(seconds), local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    // The day number is already local, so it is read back with gmtime_r; localtime_r would apply
    // the zone a second time. For t1 in UTC, 44087 - 25569 = 18518 days, which is 13 September
    // 2020.
    std::time_t back = static_cast<std::time_t>((day - 25569.0) * 86400.0);  // 25569: 1970-01-01
    std::tm utcDay{};
    gmtime_r(&back, &utcDay);
    EXPECT_EQ(utcDay.tm_mday, local.tm_mday);
    EXPECT_EQ(utcDay.tm_mon, local.tm_mon);
  }
}

// Every member of every object: the right call kind and count work, any other kind is no member,
// another count is a bad count, and an unknown id is no member.
TEST_F(NativeServiceTest, EveryMemberAnswersOnlyItsOwnCallForm) {
  const Variant omitted = Variant::Omitted();
  // This test uses raw ids instead of the wrappers and gets its session through the registry. The
  // other objects are then reached from it: session to store, store to root, root to folders and
  // items, items to item.
  DispatchPtr session = automation::ProgIdRegistry::Instance().Create(automation::native::kSessionProgId);
  ASSERT_TRUE(session);
  const std::string storePath = dir_ / "forms.pst";
  DispatchPtr store = session->Invoke(0x6002001f, CallKind::Method,
                                      std::vector<Variant>{Variant::Bstr(U16(storePath)), Variant::I4(1),
                                                           Variant::Bstr(u"Resultant"), omitted, omitted})
                          .AsObject();
  DispatchPtr root = store->Invoke(0x68, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr folders = root->Invoke(0x12, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr items = root->Invoke(0x11, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr item = items->Invoke(0x4, CallKind::Method, std::vector<Variant>{omitted}).AsObject();
  // The three small times only have to be present: with none of them the later GetMessageDate call
  // would throw.
  const std::string msgPath = Msg("m.msg", {u"m", 1, 2, 3, 0});
  DispatchPtr info = session->Invoke(0x60020018, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr list = session->Invoke(0x6, CallKind::PropertyGet, {}).AsObject();
  // Internet mail: an mbox opened as a mailbox, its first message in hand, imported by a new item.
  const std::string mboxPath = dir_ / "forms.mbox";
  std::ofstream(mboxPath) << "From a@b Mon Dec 14 10:00:00 2026\nSubject: one\n\nx\n";
  DispatchPtr mailbox =
      session->Invoke(0x60030001, CallKind::Method, std::vector<Variant>{Variant::Bstr(U16(mboxPath))}).AsObject();
  // Moves to the only message in the mbox, which the mailbox import below needs in hand. The
  // ReadNext entry in the table then finds no further one.
  ASSERT_TRUE(mailbox->Invoke(0x1, CallKind::Method, {}).AsBool());
  DispatchPtr mailItem = items->Invoke(0x4, CallKind::Method, std::vector<Variant>{omitted}).AsObject();

  // One row is one member with arguments that make a valid call. Ids belong to their object: 0x12
  // is Disconnect on the session, GetSubfolders on the root and GetMessageDate on an item.
  struct Member {
    const char* name;
    DispatchPtr* object;
    automation::DispId id;
    CallKind kind;
    std::vector<Variant> args;
  };
  // The order of rows matters, because each valid call really runs. The item is imported before
  // its dates are read and before it is flagged and saved, the mailbox import comes before
  // ReadNext moves on, and Disconnect is last.
  const std::vector<Member> members = {
      {"IsConnected", &session, 0x2, CallKind::PropertyGet, {}},
      {"GetStandardFolder", &session, 0x7, CallKind::Method, {Variant::I4(6)}},
      {"GetFolderByPath", &session, 0x60020016, CallKind::Method, {Variant::Bstr(u"\\\\Resultant\\Inbox")}},
      {"GetClientText", &session, 0x6002001d, CallKind::PropertyGet, {}},
      {"GetConnectionInfo", &session, 0x60020018, CallKind::PropertyGet, {}},
      {"GetStoreList", &session, 0x6, CallKind::PropertyGet, {}},
      {"GetConnectionName", &info, 0x60020004, CallKind::PropertyGet, {}},
      {"PrepareStore", &store, 0x60040001, CallKind::Method, {}},
      {"GetRootFolder", &store, 0x68, CallKind::PropertyGet, {}},
      {"GetFolderPath", &root, 0x60040001, CallKind::PropertyGet, {}},
      {"GetSubfolders", &root, 0x12, CallKind::PropertyGet, {}},
      {"GetItems", &root, 0x11, CallKind::PropertyGet, {}},
      {"FindFolder", &folders, 0x0, CallKind::PropertyGet, {Variant::Bstr(u"Inbox")}},
      {"AddFolder", &folders, 0x4, CallKind::Method, {Variant::Bstr(u"New"), Variant::Int(10)}},
      {"AddItem", &items, 0x4, CallKind::Method, {omitted}},
      {"ImportFile", &item, 0x47, CallKind::Method, {Variant::Bstr(U16(msgPath)), Variant::Int(3)}},
      {"OpenMailbox", &session, 0x60030001, CallKind::Method, {Variant::Bstr(U16(mboxPath))}},
      {"MessageIndex", &mailbox, 0x2, CallKind::PropertyGet, {}},
      {"Doubts", &mailbox, 0x3, CallKind::PropertyGet, {}},
      {"ImportFile (mailbox)", &mailItem, 0x47, CallKind::Method,
       {Variant::Bstr(U16(mboxPath)), Variant::Int(1024), Variant::Object(mailbox)}},
      {"ImportNotes", &mailItem, 0x60040002, CallKind::PropertyGet, {}},
      {"ReadNext", &mailbox, 0x1, CallKind::Method, {}},  // past the only message: false
      {"GetMessageDate", &item, 0x12, CallKind::PropertyGet, {}},
      {"GetSecondDate", &item, 0x39, CallKind::PropertyGet, {}},
      {"SetMessageFlag", &item, 0x38, CallKind::PropertyPut, {Variant::Bool(true)}},
      {"SaveMessage", &item, 0x6, CallKind::Method, {}},
      {"Connect", &session, 0x4, CallKind::Method, {Variant::Bstr(u"Velmora"), omitted, omitted, omitted, omitted, omitted}},
      {"AddStoreFile", &list, 0x5, CallKind::Method, {Variant::Bstr(U16(storePath)), Variant::I4(1), Variant::Bstr(u"Resultant")}},
      {"Disconnect", &session, 0x12, CallKind::Method, {}},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    automation::Dispatch& object = **m.object;
    // The refused forms are tried first and the valid call last, since only the valid one may
    // change state that later rows build on.
    for (CallKind other : {CallKind::Method, CallKind::PropertyGet, CallKind::PropertyPut}) {
      if (other == m.kind) continue;
      try {
        object.Invoke(m.id, other, m.args);
        ADD_FAILURE() << "answered another call kind";
      } catch (const DispatchError& e) {
        EXPECT_EQ(e.code(), automation::kDispMemberNotFound);
      }
    }
    std::vector<Variant> extra = m.args;
    // An omitted argument still counts as one: AddItem with a single omitted value is valid, with
    // two it is a bad count.
    extra.push_back(omitted);
    try {
      object.Invoke(m.id, m.kind, extra);
      ADD_FAILURE() << "took an extra argument";
    } catch (const DispatchError& e) {
      EXPECT_EQ(e.code(), automation::kDispBadParamCount);
    }
    EXPECT_NO_THROW(object.Invoke(m.id, m.kind, m.args));
  }
  // Runs after the table has disconnected the session, so an unknown id must still be reported as
  // no member and not as a lost connection.
  for (DispatchPtr* object : {&session, &info, &list, &store, &root, &folders, &items, &item, &mailbox}) {
    try {
      (*object)->Invoke(0x7777, CallKind::Method, {});
      ADD_FAILURE() << "an unknown member answered";
    } catch (const DispatchError& e) {
      EXPECT_EQ(e.code(), automation::kDispMemberNotFound);
    }
  }
}

// A failure of the source an import reads is marked as such (kSourceFailure), so that no caller
// repeats the read; a caller's own mistake is not.
TEST_F(NativeServiceTest, FailuresOfTheSourceAreMarkedNotToBeRetried) {
  const Variant omitted = Variant::Omitted();
  DispatchPtr session = automation::native::CreateNativeSession();
  DispatchPtr store = session->Invoke(0x6002001f, CallKind::Method,
                                      std::vector<Variant>{Variant::Bstr(U16(dir_ / "a.pst")), Variant::I4(1),
                                                           Variant::Bstr(u"Resultant"), omitted, omitted})
                          .AsObject();
  // The root folder is only a temporary here, so the item list must keep working after the caller
  // has let go of the folder it came from.
  DispatchPtr items = store->Invoke(0x68, CallKind::PropertyGet, {}).AsObject()->Invoke(0x11, CallKind::PropertyGet, {}).AsObject();
  std::ofstream(dir_ / "not-a-message.msg") << "plain text";
  std::ofstream(dir_ / "empty.eml");
  // A null object means the fresh item made for that case. The last two import cases name the same
  // empty file and differ only in the format, 3 or 2, so the different code shows that an
  // unsupported format is the caller's error even when the source is bad as well.
  struct Case {
    const char* what;
    DispatchPtr* object;
    automation::DispId id;
    std::vector<Variant> args;
    automation::HResult code;
  } cases[] = {
      {"a missing file", nullptr, 0x47, {Variant::Bstr(U16(dir_ / "missing.msg")), Variant::Int(3)},
       automation::kSourceFailure},
      {"no message file", nullptr, 0x47, {Variant::Bstr(U16(dir_ / "not-a-message.msg")), Variant::Int(3)},
       automation::kSourceFailure},
      {"an empty .eml", nullptr, 0x47, {Variant::Bstr(U16(dir_ / "empty.eml")), Variant::Int(3)},
       automation::kSourceFailure},
      {"no mbox", &session, 0x60030001, {Variant::Bstr(U16(dir_ / "not-a-message.msg"))}, automation::kSourceFailure},
      {"a format it does not import", nullptr, 0x47, {Variant::Bstr(U16(dir_ / "empty.eml")), Variant::Int(2)},
       automation::kDispException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new item for each case keeps one failed import from influencing the next.
    DispatchPtr item = items->Invoke(0x4, CallKind::Method, std::vector<Variant>{omitted}).AsObject();
    try {
      (c.object ? *c.object : item)->Invoke(c.id, CallKind::Method, c.args);
      ADD_FAILURE() << "no failure";
    } catch (const DispatchError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
}

// Arguments of the wrong form fail as a dispatch call does; VT_I4 and VT_INT are not the same.
TEST_F(NativeServiceTest, ArgumentFormsAreChecked) {
  const Variant omitted = Variant::Omitted();
  DispatchPtr session = automation::native::CreateNativeSession();
  DispatchPtr store = session->Invoke(0x6002001f, CallKind::Method,
                                      std::vector<Variant>{Variant::Bstr(U16(dir_ / "a.pst")), Variant::I4(1),
                                                           Variant::Bstr(u"Resultant"), omitted, omitted})
                          .AsObject();
  DispatchPtr root = store->Invoke(0x68, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr folders = root->Invoke(0x12, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr items = root->Invoke(0x11, CallKind::PropertyGet, {}).AsObject();
  DispatchPtr item = items->Invoke(0x4, CallKind::Method, std::vector<Variant>{omitted}).AsObject();
  // In each row the id, call kind and argument count are right and only one Variant type is wrong.
  // The file /x.msg need not exist: the type must be refused before the path is opened, or the
  // code would be that of a source failure.
  struct Case {
    const char* what;
    DispatchPtr* object;
    automation::DispId id;
    CallKind kind;
    std::vector<Variant> args;
  } cases[] = {
      {"kind as VT_INT", &session, 0x7, CallKind::Method, {Variant::Int(6)}},
      {"path as I4", &session, 0x60020016, CallKind::Method, {Variant::I4(1)}},
      {"folder type as I4", &folders, 0x4, CallKind::Method, {Variant::Bstr(u"x"), Variant::I4(6)}},
      {"format as I4", &item, 0x47, CallKind::Method, {Variant::Bstr(u"/x.msg"), Variant::I4(3)}},
      {"flag as I4", &item, 0x38, CallKind::PropertyPut, {Variant::I4(1)}},
      {"name as INT", &folders, 0x0, CallKind::PropertyGet, {Variant::Int(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (*c.object)->Invoke(c.id, c.kind, c.args);
      ADD_FAILURE() << "took the wrong form";
    } catch (const DispatchError& e) {
      EXPECT_EQ(e.code(), automation::kDispTypeMismatch);
    }
  }
  // Folder kinds and container classes.
  struct Kind {
    Variant type;
    const char16_t* name;
    bool ok;
  } kinds[] = {
      {Variant::Int(10), u"c", true}, {Variant::Bstr(u"IPF.Task"), u"t", true},
      {omitted, u"o", true},          {Variant::Int(999), u"bad", false},
  };
  for (const Kind& k : kinds) {
    bool threw = false;
    try {
      folders->Invoke(0x4, CallKind::Method, std::vector<Variant>{Variant::Bstr(k.name), k.type});
    } catch (const DispatchError&) {
      threw = true;
    }
    // Only success or failure is compared, not the code: an unknown type number must fail, while
    // an omitted type is accepted.
    EXPECT_EQ(threw, !k.ok);
  }
  // A second folder of the same name is refused.
  EXPECT_THROW(folders->Invoke(0x4, CallKind::Method, std::vector<Variant>{Variant::Bstr(u"C"), omitted}),
               DispatchError);
}

} // namespace
