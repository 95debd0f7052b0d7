// The LTP readers over hand-built structures: heaps of many pages, BTHs of one and two levels,
// property contexts of every value type and place, table contexts with the row matrix in the
// heap and in a subnode, and the name-to-id map; then the same structures damaged.
#include <gtest/gtest.h>

#include <random>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/read/bth.h"
#include "storeservice/pst/read/heap.h"
#include "storeservice/pst/read/name_map.h"
#include "storeservice/pst/read/property_context.h"
#include "storeservice/pst/read/table_context.h"
#include "tests/pst_read/ltp_builder.h"

namespace velmora::pst {
namespace {

using namespace velmora::pst::testing;
using read::NodePlace;

const NodePlace kAt = NodePlace::Of("test.pst", 0x1000, 0x21);

std::string Describe(const ndb::Findings& f) {
  std::string s;
  for (const auto& x : f) s += "  " + x.structure + ": " + x.rule + "\n";
  return s;
}

bool HasRule(const ndb::Findings& f, const std::string& part) {
  return std::any_of(f.begin(), f.end(), [&](const ndb::Finding& x) { return x.rule.find(part) != std::string::npos; });
}

TEST(Heap, ItemsOfAHeapOfManyPagesReadBackWithCleanFrames) {
  HeapBuilder b;
  std::vector<std::pair<std::uint32_t, Bytes>> items;
  for (int i = 0; i < 140; ++i) {  // pages 0..~11: the plain header, page headers and a bitmap page at 8
    Bytes item(static_cast<std::size_t>(500 + i * 13 % 700), static_cast<std::uint8_t>(i));
    items.emplace_back(b.Add(item), item);
  }
  const NodeContent c = b.Build(0xBC, items[0].first);
  ASSERT_GT(c.blocks.size(), 9u);
  ndb::Findings strict;
  const read::Heap heap(c, kAt, &strict);
  EXPECT_TRUE(strict.empty()) << Describe(strict);
  EXPECT_EQ(heap.client_sig(), 0xBC);
  EXPECT_EQ(heap.page_count(), c.blocks.size());
  for (const auto& [hid, want] : items) {
    const auto got = heap.Item(hid);
    ASSERT_EQ(Bytes(got.begin(), got.end()), want) << std::hex << hid;
  }
  EXPECT_EQ(heap.AllItems().size(), items.size());
  EXPECT_TRUE(heap.Item(0).empty());
  EXPECT_THROW(heap.Item(0x7FE0), FormatError);         // an index past the page's items
  EXPECT_THROW(heap.Item(0x00FF0020), FormatError);     // a page past the heap
  EXPECT_THROW(heap.Item(items[0].first | 1), FormatError);  // not a HID at all
}

TEST(Heap, BrokenFramesAreRefusedAndLooseRulesReported) {
  HeapBuilder b;
  const std::uint32_t a = b.Add(Bytes(30, 1));
  b.Add(Bytes(31, 2));
  const NodeContent good = b.Build(0x7C, a);
  const std::size_t map = ndb::Load16(good.blocks[0].data());
  struct Case {
    const char* what;
    std::size_t at;
    int value;          // byte written at `at`
    bool fatal;         // FormatError (else a strict finding)
    const char* rule;   // part of the finding's rule
  };
  const Case cases[] = {
      {"bSig", 2, 0xED, true, "bSig"},
      {"ibHnpm past the page", 1, 0x7F, true, "ibHnpm"},
      {"ibHnpm inside the header", 0, 4, true, "ibHnpm"},
      {"cAlloc beyond the map", map, 90, true, "cAlloc"},
      {"offsets descending", map + 6, 0xF0, true, "ascending"},
      {"items into the map", map + 8, 0xFF, true, "page map"},
      {"cFree miscounted", map + 2, 1, false, "cFree"},
      {"fill level", 8, 0x0F, false, "fill level"},
      {"hidUserRoot names nothing", 4, 0xE0, true, "hidUserRoot"},
  };
  for (const Case& c : cases) {
    NodeContent bad = good;
    bad.blocks[0][c.at] = static_cast<std::uint8_t>(c.value);
    ndb::Findings strict;
    if (c.fatal) {
      EXPECT_THROW(read::Heap(bad, kAt, &strict), FormatError) << c.what;
      try {
        read::Heap h(bad, kAt);
      } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.rule), std::string::npos) << c.what << ": " << e.what();
        EXPECT_EQ(e.offset(), 0x1000u);
        EXPECT_EQ(e.file(), "test.pst");
      }
    } else {
      EXPECT_NO_THROW(read::Heap(bad, kAt, &strict)) << c.what;
      EXPECT_TRUE(HasRule(strict, c.rule)) << c.what << "\n" << Describe(strict);
      EXPECT_NO_THROW(read::Heap(bad, kAt)) << "a reader lives with " << c.what;
    }
  }
  // A map at an odd offset is a finding (Outlook refuses such heaps), not a reading fault.
  NodeContent odd = good;
  Bytes& blk = odd.blocks[0];
  blk.insert(blk.begin() + static_cast<std::ptrdiff_t>(map), 0);
  ndb::Store16(blk.data(), static_cast<std::uint16_t>(map + 1));
  ndb::Findings strict;
  EXPECT_NO_THROW(read::Heap(odd, kAt, &strict));
  EXPECT_TRUE(HasRule(strict, "2-byte")) << Describe(strict);
}

// Outlook leaves free bytes after a page's map and counts them in the fill level ([MS-PST]
// 2.3.1.2): a full-size page whose map is followed by 18 free bytes is level 13 (16 to 31 free).
TEST(Heap, FreeBytesAfterThePageMapAreFreeSpaceInTheFillLevel) {
  HeapBuilder b;
  const std::uint32_t a = b.Add(Bytes(3580, 1));
  b.Add(Bytes(3580, 2));
  b.Add(Bytes(974, 3));  // 12 + 7160 + 974 + a 12-byte map: 18 bytes short of a full page
  const NodeContent packed = b.Build(0x7C, a);
  ASSERT_EQ(packed.blocks[0].size(), kMaxBlockData - 18);
  NodeContent slack = packed;
  slack.blocks[0].resize(kMaxBlockData, 0);  // the 18 bytes after the map
  struct Case {
    const NodeContent* heap;
    std::uint8_t level;
    bool right;
  };
  const Case cases[] = {
      {&slack, 13, true},     // Outlook's layout and level
      {&slack, 14, true},     // within 8 bytes of the band (8 to 15): taken as right
      {&slack, 15, false},    // "full" while 18 bytes are free
      {&slack, 12, false},    // 32 free bytes and more: 14 bytes off
      {&packed, 13, true},    // the same free bytes as the unused end of the block
  };
  for (const Case& c : cases) {
    NodeContent h = *c.heap;
    h.blocks[0][8] = static_cast<std::uint8_t>((h.blocks[0][8] & 0xF0) | c.level);
    ndb::Findings strict;
    EXPECT_NO_THROW(read::Heap(h, kAt, &strict));
    EXPECT_EQ(strict.empty(), c.right) << "level " << int(c.level) << (c.heap == &slack ? " after slack" : "") << "\n"
                                       << Describe(strict);
    if (!c.right) {
      EXPECT_TRUE(HasRule(strict, "18 free bytes call for 13")) << Describe(strict);
    }
  }
  const read::Heap h(slack, kAt);
  EXPECT_EQ(h.Item(a).size(), 3580u);
}

std::vector<Bytes> KeyedRecords(std::size_t n, std::uint8_t cbKey, std::uint8_t cbEnt) {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes r(cbKey + cbEnt, 0);
    const std::uint64_t key = 10 + i * 3;
    for (std::size_t k = 0; k < cbKey && k < 8; ++k) r[k] = static_cast<std::uint8_t>(key >> (8 * k));
    for (std::size_t k = cbKey; k < r.size(); ++k) r[k] = static_cast<std::uint8_t>(i + k);
    out.push_back(std::move(r));
  }
  return out;
}

TEST(Bth, OneAndTwoLevelTreesOfEveryKeySizeReadInKeyOrder) {
  for (std::uint8_t cbKey : {2, 4, 8})
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{900}}) {
      SCOPED_TRACE("cbKey " + std::to_string(cbKey) + ", " + std::to_string(n) + " records");
      HeapBuilder b;
      const auto records = KeyedRecords(n, cbKey, 6);
      const std::uint32_t h = AddBth(b, cbKey, 6, records, 50);
      const NodeContent c = b.Build(0xB5, h);
      const read::Heap heap(c, kAt);
      ndb::Findings strict;
      const read::Bth t = read::ReadBth(heap, h, &strict);
      EXPECT_TRUE(strict.empty()) << Describe(strict);
      EXPECT_EQ(t.levels, n > 50 ? 1 : 0);
      ASSERT_EQ(t.records.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(t.records[i].KeyValue(), 10 + i * 3);
        EXPECT_EQ(Bytes(t.records[i].data.begin(), t.records[i].data.end()), Bytes(records[i].begin() + cbKey, records[i].end()));
      }
    }
}

TEST(Bth, DisorderIsReportedAndCyclesAndBadHeadersAreRefused) {
  HeapBuilder b;
  auto records = KeyedRecords(120, 4, 4);
  const std::uint32_t h = AddBth(b, 4, 4, records, 50);  // index item at the last HID
  NodeContent c = b.Build(0xB5, h);
  const read::Heap heap(c, kAt);
  const auto header = heap.Item(h);
  const std::uint32_t root = ndb::Load32(header.data() + 4);

  {  // two leaf records swapped
    HeapBuilder b2;
    auto swapped = records;
    std::swap(swapped[3], swapped[4]);
    const std::uint32_t h2 = AddBth(b2, 4, 4, swapped, 50);
    const NodeContent c2 = b2.Build(0xB5, h2);
    ndb::Findings strict;
    read::ReadBth(read::Heap(c2, kAt), h2, &strict);
    EXPECT_TRUE(HasRule(strict, "ascending")) << Describe(strict);
  }
  {  // an index key that is not its child's first key
    NodeContent c3 = c;
    const read::Heap h3(c3, kAt);
    const auto idx = h3.Item(root);
    const std::size_t off = static_cast<std::size_t>(idx.data() - c3.blocks[0].data());
    c3.blocks[0][off + 8] ^= 0x01;  // key of the second index record
    ndb::Findings strict;
    read::ReadBth(read::Heap(c3, kAt), h, &strict);
    EXPECT_TRUE(HasRule(strict, "first key")) << Describe(strict);
  }
  {  // every index record pointing back at the index, under a header claiming 8 levels: the
     // walk must end in a FormatError, not run on through thousands of visits
    NodeContent c4 = c;
    const read::Heap h4(c4, kAt);
    const auto idx = h4.Item(root);
    const std::size_t off = static_cast<std::size_t>(idx.data() - c4.blocks[0].data());
    for (std::size_t r = 0; r < idx.size() / 8; ++r) ndb::Store32(c4.blocks[0].data() + off + 8 * r + 4, root);
    const std::size_t hoff = static_cast<std::size_t>(h4.Item(h).data() - c4.blocks[0].data());
    c4.blocks[0][hoff + 3] = 8;
    EXPECT_THROW(read::ReadBth(read::Heap(c4, kAt), h), FormatError);
  }
  struct HeaderCase {
    const char* what;
    Bytes header;
  };
  const HeaderCase bad[] = {
      {"bType", Join({Bytes{0xB6, 4, 4, 1}, Le32(root)})},
      {"cbKey 3", Join({Bytes{0xB5, 3, 4, 1}, Le32(root)})},
      {"cbEnt 0", Join({Bytes{0xB5, 4, 0, 1}, Le32(root)})},
      {"cbEnt 40", Join({Bytes{0xB5, 4, 40, 1}, Le32(root)})},
      {"levels past the data", Join({Bytes{0xB5, 4, 4, 9}, Le32(root)})},
      {"records of another size", Join({Bytes{0xB5, 4, 5, 0}, Le32(root)})},
  };
  for (const HeaderCase& hc : bad) {
    HeapBuilder b5;
    auto recs = KeyedRecords(120, 4, 4);
    const std::uint32_t h5 = AddBth(b5, 4, 4, recs, 50);
    b5.Set(h5, hc.header);
    const NodeContent c5 = b5.Build(0xB5, h5);
    EXPECT_THROW(read::ReadBth(read::Heap(c5, kAt), h5), FormatError) << hc.what;
  }
}

// One value of each type and place, and what it must read as.
struct TypedCase {
  const char* what;
  mapi::PropTag tag;
  Bytes stored;
  mapi::PropValue expected;
};

std::vector<TypedCase> TypedCases() {
  using namespace mapi;
  Guid g;
  for (int i = 0; i < 16; ++i) g.bytes[i] = static_cast<std::uint8_t>(i * 17);
  Bytes big(9000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  const Bytes mv_unicode = Join({Le32(2), Le32(12), Le32(16), Utf16Bytes(u"ab"), Utf16Bytes(u"xyz")});
  const Bytes mv_binary = Join({Le32(3), Le32(16), Le32(17), Le32(17), Bytes{0xAA}, Bytes{0xBB, 0xCC}});
  return {
      {"PtypInteger16", MakeTag(0x0001, PT_SHORT), Le16(0xFFFE), PropValue(PT_SHORT, std::int16_t{-2})},
      {"PtypInteger32", MakeTag(0x0E07, PT_LONG), Le32(0x12345678), PropValue(PT_LONG, std::int32_t{0x12345678})},
      {"PtypBoolean", MakeTag(0x0E1B, PT_BOOLEAN), Bytes{1}, PropValue(PT_BOOLEAN, true)},
      {"PtypErrorCode", MakeTag(0x0E1C, PT_ERROR), Le32(0x8004010F), PropValue(PT_ERROR, static_cast<std::int32_t>(0x8004010F))},
      {"PtypInteger64", MakeTag(0x0E08, PT_I8), Le64(0x0102030405060708), PropValue(PT_I8, std::int64_t{0x0102030405060708})},
      {"PtypTime", MakeTag(0x0039, PT_SYSTIME), Le64(132000000000000000), PropValue(PT_SYSTIME, std::int64_t{132000000000000000})},
      {"PtypCurrency", MakeTag(0x6001, PT_CURRENCY), Le64(12345), PropValue(PT_CURRENCY, std::int64_t{12345})},
      {"PtypGuid", MakeTag(0x6002, PT_CLSID), Bytes(g.bytes.begin(), g.bytes.end()), PropValue(PT_CLSID, g)},
      {"PtypString", MakeTag(0x0037, PT_UNICODE), Utf16Bytes(u"Grüße \u4e16"), PropValue(PT_UNICODE, std::u16string(u"Grüße \u4e16"))},
      {"empty PtypString", MakeTag(0x0070, PT_UNICODE), Bytes{}, PropValue(PT_UNICODE, std::u16string())},
      {"PtypString8", MakeTag(0x0E1D, PT_STRING8), Bytes{'h', 'i', 0}, PropValue(PT_STRING8, String8{Blob::Owned({'h', 'i'}), 1252})},
      {"PtypBinary", MakeTag(0x0FF9, PT_BINARY), Bytes{1, 2, 3}, PropValue(PT_BINARY, Blob::Owned({1, 2, 3}))},
      {"PtypBinary in a subnode", MakeTag(0x1009, PT_BINARY), big, PropValue(PT_BINARY, Blob::Owned(big))},
      {"PtypMultipleInteger32", MakeTag(0x6003, PT_LONG | MV_FLAG), Join({Le32(7), Le32(9)}),
       PropValue(PT_LONG | MV_FLAG, std::vector<PropValue>{PropValue(PT_LONG, std::int32_t{7}), PropValue(PT_LONG, std::int32_t{9})})},
      {"PtypMultipleString", MakeTag(0x6004, PT_UNICODE | MV_FLAG), mv_unicode,
       PropValue(PT_UNICODE | MV_FLAG, std::vector<PropValue>{PropValue(PT_UNICODE, std::u16string(u"ab")),
                                                              PropValue(PT_UNICODE, std::u16string(u"xyz"))})},
      {"PtypMultipleBinary", MakeTag(0x6005, PT_BINARY | MV_FLAG), mv_binary,
       PropValue(PT_BINARY | MV_FLAG, std::vector<PropValue>{PropValue(PT_BINARY, Blob::Owned({0xAA})), PropValue(PT_BINARY, Blob()),
                                                             PropValue(PT_BINARY, Blob::Owned({0xBB, 0xCC}))})},
  };
}

TEST(PropertyContext, EveryValueTypeReadsBackFromItsPlace) {
  std::vector<PcValue> values;
  for (const auto& c : TypedCases()) values.push_back({c.tag, c.stored});
  const NodeContent pc = BuildPc(values);
  ASSERT_EQ(pc.subnodes.size(), 1u);  // the 9000-byte value
  ndb::Findings strict;
  const auto props = read::ReadPropertyContext(pc, kAt, &strict);
  EXPECT_TRUE(strict.empty()) << Describe(strict);
  ASSERT_EQ(props.size(), values.size());
  for (std::size_t i = 1; i < props.size(); ++i) EXPECT_LT(mapi::TagId(props[i - 1].tag), mapi::TagId(props[i].tag));
  for (const auto& c : TypedCases()) {
    const auto it = std::find_if(props.begin(), props.end(), [&](const read::RawProperty& p) { return p.tag == c.tag; });
    ASSERT_NE(it, props.end()) << c.what;
    EXPECT_EQ(read::DecodeValue(mapi::TagType(c.tag), it->value, 1252, kAt), c.expected) << c.what;
  }
}

TEST(PropertyContext, DanglingReferencesAndMalformedValuesAreFormatErrors) {
  // A HID that names no item, and a subnode NID that is not there.
  for (std::uint32_t hnid : {0x000001E0u, 0x0000007Fu}) {
    NodeContent pc = BuildPc({{mapi::MakeTag(0x0037, mapi::PT_UNICODE), Utf16Bytes(u"x")}});
    const read::Heap heap(pc, kAt);
    const read::Bth t = read::ReadBth(heap, heap.user_root());
    const std::size_t off = static_cast<std::size_t>(t.records[0].data.data() - pc.blocks[0].data());
    ndb::Store32(pc.blocks[0].data() + off + 2, hnid);
    EXPECT_THROW(read::ReadPropertyContext(pc, kAt), FormatError) << std::hex << hnid;
  }
  struct Bad {
    const char* what;
    std::uint16_t type;
    Bytes raw;
  };
  const Bad bad[] = {
      {"PtypInteger64 of 5 bytes", mapi::PT_I8, Bytes(5, 0)},
      {"PtypGuid of 8 bytes", mapi::PT_CLSID, Bytes(8, 0)},
      {"multi-valued int32 of 7 bytes", mapi::PT_LONG | mapi::MV_FLAG, Bytes(7, 0)},
      {"multi-valued string, count past the end", mapi::PT_UNICODE | mapi::MV_FLAG, Join({Le32(1000), Le32(8)})},
      {"multi-valued string, offset past the end", mapi::PT_UNICODE | mapi::MV_FLAG, Join({Le32(1), Le32(90)})},
      {"multi-valued binary, offsets descending", mapi::PT_BINARY | mapi::MV_FLAG, Join({Le32(2), Le32(14), Le32(12), Bytes(6, 0)})},
  };
  for (const Bad& b : bad) EXPECT_THROW(read::DecodeValue(b.type, b.raw, 1252, kAt), FormatError) << b.what;
  // Not a PC at all.
  HeapBuilder hb;
  const NodeContent tc_like = hb.Build(0x7C, hb.Add(Bytes(8, 0)));
  EXPECT_THROW(read::ReadPropertyContext(tc_like, kAt), FormatError);
}

std::vector<mapi::PropTag> TableColumns() {
  using namespace mapi;
  return {MakeTag(0x3001, PT_UNICODE), MakeTag(0x0E07, PT_LONG), MakeTag(0x0E06, PT_SYSTIME), MakeTag(0x360A, PT_BOOLEAN),
          MakeTag(0x0FF9, PT_BINARY),  MakeTag(0x3000, PT_LONG), MakeTag(0x0017, PT_SHORT)};
}

std::vector<TcRowSpec> TableRows(std::size_t n) {
  using namespace mapi;
  std::vector<TcRowSpec> rows;
  for (std::size_t i = 0; i < n; ++i) {
    TcRowSpec r{static_cast<std::uint32_t>(0x200024 + 32 * i), {}};
    r.cells.push_back({MakeTag(0x3000, PT_LONG), Le32(static_cast<std::uint32_t>(i))});
    if (i % 2 == 0) r.cells.push_back({MakeTag(0x3001, PT_UNICODE), Utf16Bytes(u"row " + std::u16string(1, u'a' + i % 26))});
    if (i % 3 == 0) r.cells.push_back({MakeTag(0x360A, PT_BOOLEAN), Bytes{1}});
    r.cells.push_back({MakeTag(0x0E06, PT_SYSTIME), Le64(1000 + i)});
    r.cells.push_back({MakeTag(0x0017, PT_SHORT), Le16(static_cast<std::uint16_t>(i))});
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(TableContext, RowsReadBackWithCellsPresentOrAbsentFromHeapOrSubnode) {
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{600}}) {
    SCOPED_TRACE(std::to_string(n) + " rows");
    const NodeContent tc = BuildTc(TableColumns(), TableRows(n));
    EXPECT_EQ(tc.subnodes.size(), n == 600 ? 1u : 0u) << "600 rows put the row matrix in a subnode";
    ndb::Findings strict;
    const read::Table t = read::ReadTableContext(tc, kAt, &strict);
    EXPECT_TRUE(strict.empty()) << Describe(strict);
    ASSERT_EQ(t.columns.size(), TableColumns().size() + 2);
    for (std::size_t i = 1; i < t.columns.size(); ++i) EXPECT_LT(t.columns[i - 1].tag, t.columns[i].tag);
    ASSERT_EQ(t.rows.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(t.rows[i].row_id, 0x200024 + 32 * i);
      const mapi::PropertySet p = read::RowProperties(t, t.rows[i], 1252, kAt);
      EXPECT_EQ(p.Int(mapi::MakeTag(0x3000, mapi::PT_LONG)), static_cast<std::int64_t>(i));
      EXPECT_EQ(p.Int(mapi::MakeTag(0x0E06, mapi::PT_SYSTIME)), static_cast<std::int64_t>(1000 + i));
      EXPECT_EQ(p.Int(mapi::MakeTag(0x0017, mapi::PT_SHORT)), static_cast<std::int64_t>(i));
      EXPECT_EQ(p.Text(0x3001).has_value(), i % 2 == 0);
      EXPECT_EQ(p.FindTag(mapi::MakeTag(0x360A, mapi::PT_BOOLEAN)) != nullptr, i % 3 == 0);
      EXPECT_EQ(p.FindTag(mapi::MakeTag(0x0FF9, mapi::PT_BINARY)), nullptr) << "a column no row fills";
      EXPECT_EQ(p.FindTag(read::kLtpRowId), nullptr) << "the row id is the row's, not a property";
    }
  }
}

// Writes `value` over the TCINFO byte `at` of a built table.
NodeContent WithTcInfoByte(NodeContent c, std::size_t at, std::uint8_t value) {
  const read::Heap h(c, kAt);
  const auto info = h.Item(h.user_root());
  c.blocks[0][static_cast<std::size_t>(info.data() - c.blocks[0].data()) + at] = value;
  return c;
}

TEST(TableContext, BrokenDescriptorsAndIndexesAreReportedOrRefused) {
  const NodeContent good = BuildTc(TableColumns(), TableRows(5));
  const read::Table t = read::ReadTableContext(good, kAt);
  // TCINFO: 0 bType, 1 cCols, 2..9 rgib, 10 hidRowIndex, 14 hnidRows, 22 + 8 i the column i:
  // tag(4) ibData(2) cbData(1) iBit(1).
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    bool fatal;
    const char* rule;
  };
  const std::size_t col3 = 22 + 8 * 3;
  const Case cases[] = {
      {"bType", 0, 0x7D, true, "bType"},
      {"cCols beyond the item", 1, 30, true, "columns need"},
      {"row size zero", 8, 0, true, "rgib"},
      {"row matrix names a missing subnode", 14, 0x3F, true, "hnidRows"},
      {"cell past the data part", col3 + 4, 0xF0, true, "past the data part"},
      {"iBit past the bitmap", col3 + 7, 0x40, true, "iBit"},
      {"iBit shared", col3 + 7, 2, false, "shared"},
      {"columns out of tag order", col3 + 3, 0x7F, false, "sorted by tag"},
      {"cbData unfit for the type", col3 + 6, 2, false, "cbData"},
  };
  (void)t;
  for (const Case& c : cases) {
    const NodeContent bad = WithTcInfoByte(good, c.at, c.value);
    ndb::Findings strict;
    if (c.fatal) {
      EXPECT_THROW(read::ReadTableContext(bad, kAt, &strict), FormatError) << c.what;
    } else {
      try {
        read::ReadTableContext(bad, kAt, &strict);
      } catch (const FormatError&) {
      }
      EXPECT_TRUE(HasRule(strict, c.rule)) << c.what << "\n" << Describe(strict);
    }
  }
  // A row index that points two ids at one row, and one that counts a row too few.
  {
    NodeContent bad = good;
    const read::Heap h(bad, kAt);
    const auto info = h.Item(h.user_root());
    const read::Bth index = read::ReadBth(h, ndb::Load32(info.data() + 10));
    const std::size_t off = static_cast<std::size_t>(index.records[1].data.data() - bad.blocks[0].data());
    ndb::Store32(bad.blocks[0].data() + off, 0);
    ndb::Findings strict;
    read::ReadTableContext(bad, kAt, &strict);
    EXPECT_TRUE(HasRule(strict, "two row ids")) << Describe(strict);
    EXPECT_TRUE(HasRule(strict, "points at a row with id")) << Describe(strict);
  }
}

TEST(NameMap, KeysResolveByNumberAndByNameThroughTheGuidStream) {
  mapi::Guid custom;
  for (int i = 0; i < 16; ++i) custom.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const Bytes guids(custom.bytes.begin(), custom.bytes.end());
  const Bytes strings = Join({Le32(8), Utf16Bytes(u"Keys")});
  // NAMEID: dwPropertyID, (wGuid << 1 | N), wPropIdx
  const Bytes entries = Join({Le32(0x8233), Le16(1 << 1), Le16(0),                 // PS_MAPI lid 0x8233 -> 0x8000
                              Le32(0), Le16(static_cast<std::uint16_t>(2 << 1 | 1)), Le16(1),   // PS_PUBLIC_STRINGS "Keys" -> 0x8001
                              Le32(0x10), Le16(3 << 1), Le16(2),                  // custom GUID, lid 0x10 -> 0x8002
                              Le32(0x11), Le16(4 << 1), Le16(3)});                // GUID index past the stream
  const NodeContent pc = BuildPc({{mapi::MakeTag(0x0001, mapi::PT_LONG), Le32(251)},
                                  {mapi::MakeTag(0x0002, mapi::PT_BINARY), guids},
                                  {mapi::MakeTag(0x0003, mapi::PT_BINARY), entries},
                                  {mapi::MakeTag(0x0004, mapi::PT_BINARY), strings}});
  ndb::Findings strict;
  const read::NameMap m = read::NameMap::Read(pc, kAt, &strict);
  EXPECT_EQ(m.Key(0x8000), mapi::NamedKey::ById(mapi::psetid::PS_MAPI, 0x8233));
  EXPECT_EQ(m.Key(0x8001), mapi::NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"Keys"));
  EXPECT_EQ(m.Key(0x8002), mapi::NamedKey::ById(custom, 0x10));
  EXPECT_FALSE(m.Key(0x8003).has_value());
  EXPECT_FALSE(m.Key(0x8004).has_value());
  EXPECT_TRUE(HasRule(strict, "past the GUID stream")) << Describe(strict);
}

// Random byte changes in good structures: every outcome is a value or a FormatError.
TEST(Damage, RandomChangesToHeapsAndTablesNeverEscapeAsAnythingButFormatError) {
  std::vector<std::pair<bool, NodeContent>> samples;  // (is table, content)
  std::vector<PcValue> values;
  for (const auto& c : TypedCases()) values.push_back({c.tag, c.stored});
  samples.emplace_back(false, BuildPc(values));
  samples.emplace_back(true, BuildTc(TableColumns(), TableRows(7)));
  samples.emplace_back(true, BuildTc(TableColumns(), TableRows(300)));
  std::mt19937 rng(12345);
  int outcomes[2] = {0, 0};
  for (int round = 0; round < 600; ++round) {
    const auto& [is_table, good] = samples[static_cast<std::size_t>(round) % samples.size()];
    NodeContent bad = good;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < changes; ++k) {
      Bytes& blk = bad.blocks[rng() % bad.blocks.size()];
      blk[rng() % blk.size()] = static_cast<std::uint8_t>(rng());
    }
    try {
      ndb::Findings strict;
      if (is_table) {
        const read::Table t = read::ReadTableContext(bad, kAt, &strict);
        for (const auto& row : t.rows) read::RowProperties(t, row, 1252, kAt);
      } else {
        for (const auto& p : read::ReadPropertyContext(bad, kAt, &strict)) read::DecodeValue(mapi::TagType(p.tag), p.value, 1252, kAt);
      }
      ++outcomes[0];
    } catch (const FormatError&) {
      ++outcomes[1];
    }
  }
  EXPECT_GT(outcomes[1], 0);
}

}  // namespace
}  // namespace velmora::pst
