/*
 * Checks the store wrappers by running them over ScriptedDispatch objects and looking at the calls
 * that arrive. Operations() is a table with one row per operation, and several tests run through
 * all of it, each with its own script: success, one failure, a failure of the source, or endless
 * failure. Every scripted row gets a fresh object, so its calls are counted from zero. The other
 * tests take single cases such as LastFailure, date reads, reference counts and session creation.
 */
#include "conversion/store_wrappers.h"

#include <gtest/gtest.h>

#include <functional>

#include "storeservice/automation/progid_registry.h"
#include "tests/conversion/scripted_dispatch.h"

using namespace velmora::conversion;
using velmora::automation::DispatchError;
using velmora::automation::MakeRef;
using velmora::automation::ProgIdRegistry;
using velmora::automation::VarType;
using velmora::testing::ScriptedDispatch;

namespace {

velmora::automation::RefPtr<ScriptedDispatch> Scripted() { return MakeRef<ScriptedDispatch>(); }

// One row per operation: how to call it on a wrapper over `object`, the dispid and call kind it
// must use, the argument forms on the wire, and what a successful answer and the empty result are.
struct Operation {
  const char* name;
  // Unique only within one kind of object: 0x4 is Connect, AddFolder and AddItem in the rows
  // below. They do not clash because each row runs on an object of its own.
  DispId dispid;
  CallKind kind;
  // Types are compared, values are not. I4 and Int count as different forms, and an omitted
  // argument travels as Error.
  std::vector<VarType> wire;
  // Left empty for operations that return nothing; HasResult goes by this.
  Variant answer;                                         // what the object returns on success
  std::function<bool(const DispatchPtr&)> callAndIsEmpty; // true when the result is the empty one
  bool retried = true;  // a failed call is made once more (the imports read their source: never)
};

std::vector<Operation> Operations() {
  // One object is the answer of all rows that yield one. Only whether the result is null is looked
  // at, so sharing it does not matter.
  const Variant obj = Variant::Object(Scripted());
  const Variant text = Variant::Bstr(u"text");
  const Variant t = Variant::Bool(true);
  const Variant none;
  using V = VarType;
  // Void operations have no result to tell success from failure by; they report "empty" always.
  return {
      {"IsConnected", 0x2, CallKind::PropertyGet, {}, t,
       [](auto& d) { return !CStoreSession(d).IsConnected(); }},
      {"Disconnect", 0x12, CallKind::Method, {}, none,
       [](auto& d) { CStoreSession(d).Disconnect(); return true; }},
      {"OpenNewStore", 0x6002001f, CallKind::Method, {V::Bstr, V::I4, V::Bstr, V::Error, V::Error}, obj,
       [](auto& d) {
         // Omitted arguments keep their places on the wire, hence five forms with Error for the
         // last two.
         return CStoreSession(d).OpenNewStore(u"/x/Resultant.pst", Variant::I4(1),
                                              Variant::Bstr(u"Resultant"), Variant::Omitted(),
                                              Variant::Omitted()).IsNull();
       }},
      {"GetStandardFolder", 0x7, CallKind::Method, {V::I4}, obj,
       [](auto& d) { return CStoreSession(d).GetStandardFolder(6).IsNull(); }},
      {"GetFolderByPath", 0x60020016, CallKind::Method, {V::Bstr}, obj,
       [](auto& d) { return CStoreSession(d).GetFolderByPath(u"\\\\Resultant\\a\\").IsNull(); }},
      {"GetClientText", 0x6002001d, CallKind::PropertyGet, {}, text,
       [](auto& d) { return CStoreSession(d).GetClientText().empty(); }},
      {"GetConnectionInfo", 0x60020018, CallKind::PropertyGet, {}, obj,
       [](auto& d) { return CStoreSession(d).GetConnectionInfo().IsNull(); }},
      {"Connect", 0x4, CallKind::Method, {V::Bstr, V::Error, V::Error, V::Error, V::Error, V::Error}, none,
       [](auto& d) {
         const auto o = Variant::Omitted();
         CStoreSession(d).Connect(Variant::Bstr(u"name"), o, o, o, o, o);
         return true;
       }},
      {"GetStoreList", 0x6, CallKind::PropertyGet, {}, obj,
       [](auto& d) { return CStoreSession(d).GetStoreList().IsNull(); }},
      {"GetConnectionName", 0x60020004, CallKind::PropertyGet, {}, text,
       [](auto& d) { return CStoreConnectionInfo(d).GetConnectionName().empty(); }},
      {"AddStoreFile", 0x5, CallKind::Method, {V::Bstr, V::I4, V::Bstr}, obj,
       [](auto& d) {
         return CStoreList(d).AddStoreFile(u"/x/Resultant.pst", Variant::I4(1),
                                           Variant::Bstr(u"Resultant")).IsNull();
       }},
      {"PrepareStore", 0x60040001, CallKind::Method, {}, none,
       [](auto& d) { CStore(d).PrepareStore(); return true; }},
      {"GetRootFolder", 0x68, CallKind::PropertyGet, {}, obj,
       [](auto& d) { return CStore(d).GetRootFolder().IsNull(); }},
      {"GetFolderPath", 0x60040001, CallKind::PropertyGet, {}, text,
       [](auto& d) { return CStoreFolder(d).GetFolderPath().empty(); }},
      {"GetSubfolders", 0x12, CallKind::PropertyGet, {}, obj,
       [](auto& d) { return CStoreFolder(d).GetSubfolders().IsNull(); }},
      {"GetItems", 0x11, CallKind::PropertyGet, {}, obj,
       [](auto& d) { return CStoreFolder(d).GetItems().IsNull(); }},
      {"FindFolder", 0x0, CallKind::PropertyGet, {V::Bstr}, obj,
       [](auto& d) { return CStoreFolderList(d).FindFolder(Variant::Bstr(u"Inbox")).IsNull(); }},
      {"AddFolder", 0x4, CallKind::Method, {V::Bstr, V::Int}, obj,
       [](auto& d) { return CStoreFolderList(d).AddFolder(u"inbox", Variant::Int(6)).IsNull(); }},
      {"AddItem", 0x4, CallKind::Method, {V::Error}, obj,
       [](auto& d) { return CStoreItemList(d).AddItem(Variant::Omitted()).IsNull(); }},
      {"ImportFile", 0x47, CallKind::Method, {V::Bstr, V::Int}, none,
       [](auto& d) { CStoreMessage(d).ImportFile(u"/m/a.msg", Variant::Int(3)); return true; }, false},
      {"ImportMailboxMessage", 0x47, CallKind::Method, {V::Bstr, V::Int, V::Dispatch}, none,
       [](auto& d) {
         // The caller passes a path and a mailbox, yet three arguments must arrive: the wrapper
         // puts the Int between them itself.
         CStoreMessage(d).ImportMailboxMessage(u"/m/a.mbox", CStoreMailbox(DispatchPtr(Scripted())));
         return true;
       }, false},
      {"SetMessageFlag", 0x38, CallKind::PropertyPut, {V::Bool}, none,
       [](auto& d) { CStoreMessage(d).SetMessageFlag(true); return true; }},
      {"SaveMessage", 0x6, CallKind::Method, {}, none,
       [](auto& d) { CStoreMessage(d).SaveMessage(); return true; }},
  };
}

// A void row's function says "empty" even on success, so only rows with an answer can be checked
// for a non-empty result.
bool HasResult(const Operation& op) { return !op.answer.IsEmpty(); }

// On success the object must see exactly one call, so a wrapper that repeats a call needlessly
// fails here too.
TEST(StoreWrappers, EachOperationUsesItsDispidKindAndArgumentForms) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    auto object = Scripted();
    object->Answer(op.dispid, op.answer);
    const bool empty = op.callAndIsEmpty(DispatchPtr(object));
    if (HasResult(op)) {
      EXPECT_FALSE(empty);
    }
    ASSERT_EQ(object->calls().size(), 1u);
    const auto& call = object->calls()[0];
    EXPECT_EQ(call.dispid, op.dispid);
    EXPECT_EQ(call.kind, op.kind);
    ASSERT_EQ(call.args.size(), op.wire.size());
    for (std::size_t i = 0; i < op.wire.size(); ++i)
      EXPECT_EQ(call.args[i].type(), op.wire[i]) << "argument " << i;
  }
}

// The script fails the first call and answers the second. For GetItems the object then holds two
// calls with equal arguments and the result is not null; for ImportFile it holds one call, and the
// answer is never reached.
TEST(StoreWrappers, OneFailureThenSuccessIsJustSuccessUnlessTheCallReadsItsSource) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    auto object = Scripted();
    object->Answer(op.dispid, op.answer, /*failuresFirst=*/1);
    const bool empty = op.callAndIsEmpty(DispatchPtr(object));
    if (!op.retried) {
      // An import that failed is the file's failure: a second read could succeed on other bytes.
      EXPECT_EQ(object->calls().size(), 1u);
      continue;
    }
    if (HasResult(op)) {
      EXPECT_FALSE(empty);
    }
    ASSERT_EQ(object->calls().size(), 2u);
    // The retry repeats the very same call.
    EXPECT_EQ(object->calls()[1].args, object->calls()[0].args);
  }
}

// A call that failed because of its source (the file changed while it was read) is never made
// again, whatever the operation: the failure stands and the empty result is yielded.
TEST(StoreWrappers, AFailureOfTheSourceIsNeverRetried) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    auto object = Scripted();
    // The script would answer a second call, so a retry would show as a non-empty result where
    // there is one, and as a count of 2 for void operations.
    object->Answer(op.dispid, op.answer, /*failuresFirst=*/1, velmora::automation::kSourceFailure);
    EXPECT_TRUE(op.callAndIsEmpty(DispatchPtr(object)));
    EXPECT_EQ(object->calls().size(), 1u);
  }
  // Void rows cannot show that the failure stood, so SaveMessage is checked once more through
  // LastFailure, which carries the text of the thrown error.
  auto message = Scripted();
  message->Answer(0x6, Variant(), 1, velmora::automation::kSourceFailure);
  CStoreMessage item{DispatchPtr(message)};
  item.SaveMessage();
  EXPECT_EQ(item.LastFailure(), "scripted failure");
  EXPECT_EQ(message->CallsOf(0x6), 1u);
}

// The run reads LastFailure after SaveMessage and Disconnect: a retry that succeeded must not read
// as a failure (a saved message counted failed), and two failures must (a store not finished).
TEST(StoreWrappers, LastFailureTellsOnlyAFailureThatStood) {
  auto retried = Scripted();
  retried->Answer(0x12, Variant(), /*failuresFirst=*/1);
  CStoreSession once{DispatchPtr(retried)};
  once.Disconnect();
  EXPECT_EQ(once.LastFailure(), "");
  auto failing = Scripted();
  failing->AlwaysFail(0x12);
  CStoreSession twice{DispatchPtr(failing)};
  twice.Disconnect();
  EXPECT_NE(twice.LastFailure(), "");
}

// Even an endless failure must end in the empty result, with no exception reaching the caller: two
// calls for SaveMessage, one for ImportFile.
TEST(StoreWrappers, FailuresYieldTheEmptyResultAfterExactlyTwoCallsOrOneForAnImport) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    auto object = Scripted();
    object->AlwaysFail(op.dispid);
    EXPECT_TRUE(op.callAndIsEmpty(DispatchPtr(object)));
    EXPECT_EQ(object->calls().size(), op.retried ? 2u : 1u);
  }
}

// The chain at the end passes through a null folder and a null item list to a null item, so a
// caller may go on without checking each step.
TEST(StoreWrappers, NullWrapperCallsNothingAndYieldsEmpty) {
  for (const auto& op : Operations()) {
    SCOPED_TRACE(op.name);
    EXPECT_TRUE(op.callAndIsEmpty(DispatchPtr()));
  }
  // ... and so does every operation on what it yields.
  CStoreSession session;
  EXPECT_TRUE(session.GetFolderByPath(u"\\\\Resultant\\x\\").GetItems().AddItem(Variant::Omitted()).IsNull());
}

// A folder that is not there looks like any other failed call: the wrapper tries twice, then
// yields null. Looking up a missing folder therefore costs two calls.
TEST(StoreWrappers, MissingFolderIsTwoCallsAndNull) {
  auto list = Scripted();
  list->AlwaysFail(0x0);
  EXPECT_TRUE(CStoreFolderList(DispatchPtr(list)).FindFolder(Variant::Bstr(u"mail")).IsNull());
  EXPECT_EQ(list->CallsOf(0x0), 2u);
}

// Unlike the operations of the table, the date reads are not retried and let DispatchError
// through, even from a null wrapper, so their callers have to be ready for it.
TEST(StoreWrappers, DateReadsMakeOneCallAndRaise) {
  struct Case {
    DispId dispid;
    // Lets both reads share the same checks. The calls below need parentheses around the member
    // access because a function call binds tighter.
    double (CStoreMessage::*read)() const;
  } cases[] = {{0x12, &CStoreMessage::GetMessageDate}, {0x39, &CStoreMessage::GetSecondDate}};
  for (const auto& c : cases) {
    auto message = Scripted();
    message->Answer(c.dispid, Variant::Date(45000.5));
    EXPECT_EQ((CStoreMessage(DispatchPtr(message)).*c.read)(), 45000.5);
    EXPECT_EQ(message->calls().back().kind, CallKind::PropertyGet);

    // Drops the successful read, so that the count of 1 below covers the failing one alone.
    message->ClearCalls();
    message->AlwaysFail(c.dispid);
    EXPECT_THROW((CStoreMessage(DispatchPtr(message)).*c.read)(), DispatchError);
    EXPECT_EQ(message->calls().size(), 1u);
    EXPECT_THROW((CStoreMessage().*c.read)(), DispatchError);
  }
}

TEST(StoreWrappers, WrapperHoldsOneReferenceUntilReleased) {
  auto object = Scripted();
  // Counts are compared with this base, so the reference held by the test itself does not matter:
  // base + 1 with a, + 2 after the assignment, + 1 once a is released, and base again when b goes
  // out of scope.
  const auto base = object->RefCount();
  {
    CStoreFolder a{DispatchPtr(object)};
    EXPECT_EQ(object->RefCount(), base + 1);
    CStoreFolder b;
    b = a; // assignment adds a reference
    EXPECT_EQ(object->RefCount(), base + 2);
    a.ReleaseDispatch();
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(object->RefCount(), base + 1);
  }
  EXPECT_EQ(object->RefCount(), base);
}

// An unknown id and a factory that throws both come back as false from CreateDispatch; the
// runtime_error must not reach the caller.
TEST(StoreWrappers, SessionCreationAnswersSuccessOrFailure) {
  CStoreSession missing;
  EXPECT_FALSE(missing.CreateDispatch("Velmora.Test.NoSuchProgId"));
  EXPECT_TRUE(missing.IsNull());

  ProgIdRegistry::Instance().Register("Velmora.Test.Throws", []() -> DispatchPtr {
    throw std::runtime_error("cannot start");
  });
  CStoreSession throwing;
  EXPECT_FALSE(throwing.CreateDispatch("Velmora.Test.Throws"));

  ProgIdRegistry::Instance().Register("Velmora.Test.Session",
                                      [] { return DispatchPtr(Scripted()); });
  CStoreSession session;
  EXPECT_TRUE(session.CreateDispatch("Velmora.Test.Session"));
  EXPECT_FALSE(session.IsNull());
  // The registry outlives this test, and entries left in it would still be there for later tests
  // in the same process.
  ProgIdRegistry::Instance().Unregister("Velmora.Test.Session");
  ProgIdRegistry::Instance().Unregister("Velmora.Test.Throws");
}

} // namespace
