// The LTP and messaging rules of the checker: a small valid store passes, and each fault from a
// table, made in the store's description before it is written, is reported by its rule. (The
// stores Outlook wrote: outlook_stores_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/read/bth.h"
#include "storeservice/pst/read/heap.h"
#include "tests/pst_check/store_spec.h"

namespace velmora::pst {
namespace {

using namespace velmora::pst::testing;

std::string Report(const ndb::Findings& f) {
  std::string s;
  for (const auto& x : f) s += "  " + check::FormatFinding(x) + "\n";
  return s;
}

std::string TempStore(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_pst_check_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

ndb::Findings CheckSpec(const StoreSpec& s, const std::string& name) {
  const std::string path = TempStore(name);
  WriteStore(s, path);
  auto f = check::CheckStore(path);
  std::filesystem::remove(path);
  return f;
}

TEST(StoreChecker, TheSmallValidStorePasses) {
  const ndb::Findings f = CheckSpec(ValidStore(), "valid.pst");
  EXPECT_FALSE(check::HasErrors(f)) << Report(f);
}

// Offset of the first PC record's key (its property id) in the node's first block.
std::size_t PcRecord(const NodeContent& c, std::size_t index) {
  const read::NodePlace at = read::NodePlace::Of("x", 0, 0);
  const read::Heap h(c, at);
  const read::Bth t = read::ReadBth(h, h.user_root());
  return static_cast<std::size_t>(t.records[index].key.data() - c.blocks[0].data());
}

std::size_t TcInfo(const NodeContent& c) {
  const read::Heap h(c, read::NodePlace::Of("x", 0, 0));
  return static_cast<std::size_t>(h.Item(h.user_root()).data() - c.blocks[0].data());
}

struct Fault {
  const char* what;
  std::function<void(StoreSpec&)> make;
  const char* rule;  // part of the rule the checker must report
};

std::vector<Fault> Faults() {
  using namespace mapi;
  return {
      {"a required node is missing", [](StoreSpec& s) { s.erase(0x61); }, "required node 0x61"},
      {"the root folder's contents table is missing", [](StoreSpec& s) { s.erase(0x12E); }, "required node 0x12e"},
      {"the store has no IPM subtree EntryID",
       [](StoreSpec& s) {
         s[0x21].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"P")}, {MakeTag(0x0FF9, PT_BINARY), kRecordKey},
                                    {MakeTag(0x35E3, PT_BINARY), EntryId(0x8062)}, {MakeTag(0x35E7, PT_BINARY), EntryId(0x8042)}});
       },
       "PidTagIpmSubtreeEntryId (0x35e0) is missing"},
      {"an EntryID with another provider uid",
       [](StoreSpec& s) {
         Bytes other = EntryId(0x8062);
         other[4] ^= 1;
         s[0x21].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"P")}, {MakeTag(0x0FF9, PT_BINARY), kRecordKey},
                                    {MakeTag(0x35E0, PT_BINARY), EntryId(0x8022)}, {MakeTag(0x35E3, PT_BINARY), other},
                                    {MakeTag(0x35E7, PT_BINARY), EntryId(0x8042)}});
       },
       "provider uid differs"},
      {"an EntryID naming a message",
       [](StoreSpec& s) {
         s[0x21].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"P")}, {MakeTag(0x0FF9, PT_BINARY), kRecordKey},
                                    {MakeTag(0x35E0, PT_BINARY), EntryId(0x200024)}, {MakeTag(0x35E3, PT_BINARY), EntryId(0x8062)},
                                    {MakeTag(0x35E7, PT_BINARY), EntryId(0x8042)}});
       },
       "which is not a folder"},
      {"a folder without a display name",
       [](StoreSpec& s) {
         s[0x8062].content = BuildPc({{MakeTag(0x3602, PT_LONG), Le32(0)}, {MakeTag(0x3603, PT_LONG), Le32(0)},
                                      {MakeTag(0x360A, PT_BOOLEAN), Bytes{0}}});
       },
       "PidTagDisplayName (0x3001) is missing"},
      {"a hierarchy table without a row for a child folder",
       [](StoreSpec& s) { AddFolder(s, {0x8022, 0x122, u"Top of Personal Folders", {{0x8062, u"Deleted Items"}}, {}}); },
       "has no row for 0x8082"},
      {"a hierarchy table row for a folder elsewhere",
       [](StoreSpec& s) {
         AddFolder(s, {0x8022, 0x122, u"Top of Personal Folders",
                       {{0x8062, u"Deleted Items"}, {0x8082, u"Inbox", 1}, {0x8042, u"Search Root"}}, {}});
       },
       "row 0x8042 names no node whose parent is the folder"},
      {"a hierarchy row whose name is not the folder's",
       [](StoreSpec& s) { AddFolder(s, {0x8022, 0x122, u"Top of Personal Folders", {{0x8062, u"Deleted Items"}, {0x8082, u"Outbox", 1}}, {}}); },
       "display name differs"},
      {"a hierarchy row whose content count is not the folder's",
       [](StoreSpec& s) { AddFolder(s, {0x8022, 0x122, u"Top of Personal Folders", {{0x8062, u"Deleted Items"}, {0x8082, u"Inbox", 7}}, {}}); },
       "content count differs"},
      {"an unread count that is not the number of unread messages",
       [](StoreSpec& s) {
         s[0x8082].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"Inbox")}, {MakeTag(0x3602, PT_LONG), Le32(1)},
                                      {MakeTag(0x3603, PT_LONG), Le32(1)}, {MakeTag(0x360A, PT_BOOLEAN), Bytes{0}}});
       },
       "PidTagContentUnreadCount 1 but 0"},
      {"a name-to-id record with a GUID index past the GUID stream",
       [](StoreSpec& s) {
         s[0x61].content = BuildPc({{MakeTag(0x0001, PT_LONG), Le32(251)}, {MakeTag(0x0002, PT_BINARY), Bytes{}},
                                    {MakeTag(0x0003, PT_BINARY), Join({Le32(0x8233), Le16(5 << 1), Le16(0)})},
                                    {MakeTag(0x0004, PT_BINARY), Bytes{}}});
       },
       "past the GUID stream"},
      {"a named-property record missing from its hash bucket",
       [](StoreSpec& s) {
         s[0x61].content = BuildPc({{MakeTag(0x0001, PT_LONG), Le32(251)}, {MakeTag(0x0002, PT_BINARY), Bytes{}},
                                    {MakeTag(0x0003, PT_BINARY), Join({Le32(0x8233), Le16(1 << 1), Le16(0)})},
                                    {MakeTag(0x0004, PT_BINARY), Bytes{}}});
       },
       "bucket 0x10c5 is missing"},
      {"a named-property record in the wrong hash bucket",
       [](StoreSpec& s) {
         const Bytes nameid = Join({Le32(0x8233), Le16(1 << 1), Le16(0)});
         s[0x61].content = BuildPc({{MakeTag(0x0001, PT_LONG), Le32(251)}, {MakeTag(0x0002, PT_BINARY), Bytes{}},
                                    {MakeTag(0x0003, PT_BINARY), nameid}, {MakeTag(0x0004, PT_BINARY), Bytes{}},
                                    {MakeTag(0x10C5, PT_BINARY), Bytes{}}, {MakeTag(0x10C6, PT_BINARY), nameid}});
       },
       "bucket 0x10c6 holds 1 records where the entry stream puts 0"},
      {"an attachment subnode the attachment table does not list",
       [](StoreSpec& s) {
         NodeContent& m = s[0x200024].content;
         for (auto& sub : m.subnodes)
           if (sub.nid == 0x671) sub.content = BuildTc(AttachmentColumns(), {});
       },
       "has no row for attachment subnode 0x8025"},
      {"an attachment row naming no subnode",
       [](StoreSpec& s) {
         NodeContent& m = s[0x200024].content;
         m.subnodes.erase(std::remove_if(m.subnodes.begin(), m.subnodes.end(), [](const auto& x) { return x.nid == 0x8025; }),
                          m.subnodes.end());
       },
       "row 0x8025 names no attachment subnode"},
      {"an embedded message without PidTagMessageClass",
       [](StoreSpec& s) {
         NodeContent& m = s[0x200024].content;
         for (auto& sub : m.subnodes)
           if (sub.nid == 0x8025)
             for (auto& inner : sub.content.subnodes)
               if (inner.nid == 0x200064) {
                 auto keep = inner.content.subnodes;
                 inner.content = BuildPc({{MakeTag(0x0E07, PT_LONG), Le32(1)}, {MakeTag(0x0E08, PT_LONG), Le32(9)}});
                 inner.content.subnodes = keep;
               }
       },
       "PidTagMessageClass (0x1a) is missing"},
      {"a contents table without the message",
       [](StoreSpec& s) {
         AddFolder(s, {0x8082, 0x8022, u"Inbox", {}, {}});
       },
       "has no row for 0x200024"},
      {"a content count that is not the contents table's",
       [](StoreSpec& s) {
         s[0x8082].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"Inbox")}, {MakeTag(0x3602, PT_LONG), Le32(3)},
                                      {MakeTag(0x3603, PT_LONG), Le32(0)}, {MakeTag(0x360A, PT_BOOLEAN), Bytes{0}}});
       },
       "PidTagContentCount 3"},
      {"PidTagSubfolders false on a folder with subfolders",
       [](StoreSpec& s) {
         s[0x8022].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"Top of Personal Folders")},
                                      {MakeTag(0x3602, PT_LONG), Le32(0)}, {MakeTag(0x3603, PT_LONG), Le32(0)},
                                      {MakeTag(0x360A, PT_BOOLEAN), Bytes{0}}});
       },
       "PidTagSubfolders is false"},
      {"a folder without its associated contents table", [](StoreSpec& s) { s.erase(0x806F); }, "its table 0x806f is missing"},
      {"a message whose parent is no folder", [](StoreSpec& s) { s[0x200024].parent = 0x61; }, "of a message is not a folder"},
      {"a contents table whose column differs in size from the template",
       [](StoreSpec& s) {
         NodeContent& c = s[0x808E].content;
         const std::size_t info = TcInfo(c);
         for (std::size_t i = 0; i < c.blocks[0][info + 1]; ++i) {
           std::uint8_t* d = c.blocks[0].data() + info + 22 + 8 * i;
           if (ndb::Load32(d) == MakeTag(0x0E07, PT_LONG)) d[6] = 2;  // cbData 2 where the template has 4
         }
       },
       "another size"},
      {"PC records out of order",
       [](StoreSpec& s) {
         // Give the first record the id of the last: the BTH keys are no longer ascending.
         NodeContent& c = s[0x8062].content;
         const std::size_t first = PcRecord(c, 0);
         c.blocks[0][first] = 0xFF;
         c.blocks[0][first + 1] = 0x7F;
       },
       "not ascending"},
      {"a heap page map at an odd offset",
       [](StoreSpec& s) {
         NodeContent& c = s[0x8062].content;
         Bytes& b = c.blocks[0];
         const std::size_t map = ndb::Load16(b.data());
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(map), 0);
         ndb::Store16(b.data(), static_cast<std::uint16_t>(map + 1));
       },
       "2-byte aligned"},
      {"a table's column descriptors out of tag order",
       [](StoreSpec& s) {
         NodeContent& c = s[0x806E].content;
         const std::size_t info = TcInfo(c);
         // swap the first two TCOLDESCs
         std::swap_ranges(c.blocks[0].begin() + static_cast<std::ptrdiff_t>(info + 22),
                          c.blocks[0].begin() + static_cast<std::ptrdiff_t>(info + 30),
                          c.blocks[0].begin() + static_cast<std::ptrdiff_t>(info + 30));
       },
       "not sorted by tag"},
      {"an attachment's embedded message subnode is missing",
       [](StoreSpec& s) {
         NodeContent& m = s[0x200024].content;
         for (auto& sub : m.subnodes)
           if (sub.nid == 0x8025) sub.content.subnodes.clear();
       },
       "subnode 0x200064 is missing"},
      {"a property of an unknown type",
       [](StoreSpec& s) {
         s[0x8062].content = BuildPc({{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"Deleted Items")}, {MakeTag(0x3602, PT_LONG), Le32(0)},
                                      {MakeTag(0x3603, PT_LONG), Le32(0)}, {MakeTag(0x360A, PT_BOOLEAN), Bytes{0}},
                                      {MakeTag(0x6700, 0x0099), Bytes{1, 2, 3}}});
       },
       "not a MAPI property type"},
      {"a row index pointing two ids at one row",
       [](StoreSpec& s) {
         // The Inbox's hierarchy table gets two rows, then both index records name row 0.
         AddFolder(s, {0x8022, 0x122, u"Top of Personal Folders", {{0x8062, u"Deleted Items"}, {0x8082, u"Inbox", 1}}, {}});
         NodeContent& c = s[0x802D].content;
         const read::NodePlace at = read::NodePlace::Of("x", 0, 0);
         const read::Heap h(c, at);
         const auto info = h.Item(h.user_root());
         const read::Bth index = read::ReadBth(h, ndb::Load32(info.data() + 10));
         const std::size_t off = static_cast<std::size_t>(index.records[1].data.data() - c.blocks[0].data());
         ndb::Store32(c.blocks[0].data() + off, 0);
       },
       "two row ids point at row 0"},
  };
}

TEST(StoreChecker, EachFaultIsReportedByItsRule) {
  for (const Fault& fault : Faults()) {
    StoreSpec s = ValidStore();
    fault.make(s);
    const ndb::Findings f = CheckSpec(s, "fault.pst");
    const bool found = std::any_of(f.begin(), f.end(), [&](const ndb::Finding& x) {
      return x.severity == ndb::Severity::kError && x.rule.find(fault.rule) != std::string::npos;
    });
    EXPECT_TRUE(found) << fault.what << ": expected a rule with \"" << fault.rule << "\", got:\n" << Report(f);
  }
}

// A damaged .msg can give a recipient with nothing readable; a row without a type or a name is
// one MAPI does not accept, so the checker reports each missing column of each such row.
TEST(StoreChecker, RecipientRowsWithoutTypeOrNameAreReported) {
  using namespace mapi;
  StoreSpec s = ValidStore();
  for (auto& sub : s[0x200024].content.subnodes)
    if (sub.nid == 0x692)
      sub.content = BuildTc(RecipientColumns(), {{0, {{MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"Ann")}}},
                                                 {1, {{MakeTag(0x0C15, PT_LONG), Le32(1)}}},
                                                 {2, {{MakeTag(0x3003, PT_UNICODE), Utf16Bytes(u"x@example.com")}}}});
  const ndb::Findings f = CheckSpec(s, "recipients.pst");
  auto count = [&](const std::string& rule) {
    return std::count_if(f.begin(), f.end(), [&](const ndb::Finding& x) {
      return x.severity == ndb::Severity::kError && x.rule.find(rule) != std::string::npos;
    });
  };
  EXPECT_EQ(count("has no PidTagRecipientType"), 2) << Report(f);
  EXPECT_EQ(count("has no PidTagDisplayName"), 2) << Report(f);
  EXPECT_EQ(count("row 0x0 has no"), 1) << Report(f);
}

TEST(StoreChecker, NodeDatabaseFaultsComeFirstAndStopTheUpperRules) {
  const std::string path = TempStore("ndb_fault.pst");
  WriteStore(ValidStore(), path);
  {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(0x0B4 + 0x44);  // ROOT.fAMapValid
    io.put(0);
  }
  const ndb::Findings f = check::CheckStore(path);
  EXPECT_TRUE(check::HasErrors(f));
  for (const auto& x : f) EXPECT_EQ(x.structure.find(" of node "), std::string::npos) << check::FormatFinding(x);
  EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](const ndb::Finding& x) {
    return x.severity == ndb::Severity::kNote && x.rule.find("were not run") != std::string::npos;
  })) << "the report says the upper rules were skipped";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::pst
