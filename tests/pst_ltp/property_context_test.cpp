#include <gtest/gtest.h>

#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/ltp/bth.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

using namespace velmora::mapi;

TEST(PropertyContextBuilderTest, ValuesLandInlineInHeapOrSubnodeBySize) {
  struct Case { std::uint32_t tag; std::size_t size; enum { kInline, kHeap, kSubnode, kEmpty } where; };
  const Case cases[] = {
      {MakeTag(0x0E07, PT_LONG), 4, Case::kInline},      {MakeTag(0x0E1F, PT_BOOLEAN), 1, Case::kInline},
      {MakeTag(0x0017, PT_SHORT), 2, Case::kInline},     {MakeTag(0x0E06, PT_SYSTIME), 8, Case::kHeap},
      {MakeTag(0x0037, PT_UNICODE), 0, Case::kEmpty},     {MakeTag(0x1000, PT_UNICODE), 1024, Case::kHeap},
      {MakeTag(0x1013, PT_BINARY), 1025, Case::kSubnode}, {MakeTag(0x3701, PT_BINARY), 20000, Case::kSubnode},
  };
  PropertyContextBuilder b;
  for (const Case& c : cases) {
    Bytes v(c.size);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(c.tag + i);
    b.Set(c.tag, v);
  }
  const NodeContent node = b.Build();
  const auto props = ReadPropertyContext(node);
  ASSERT_EQ(props.size(), std::size(cases));
  const HeapReader heap(node.blocks);
  const BthRecords bth = ReadBth(heap, heap.user_root());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.tag);
    Bytes want(c.size);
    for (std::size_t k = 0; k < want.size(); ++k) want[k] = static_cast<std::uint8_t>(c.tag + k);
    EXPECT_EQ(props.at(c.tag), want);
    const Bytes* rec = nullptr;
    for (const Bytes& r : bth.records)
      if (ndb::Load16(r.data()) == (c.tag >> 16)) rec = &r;
    ASSERT_NE(rec, nullptr);
    const Hnid hnid = ndb::Load32(rec->data() + 4);
    if (c.where == Case::kHeap) {
      EXPECT_TRUE(IsHid(hnid) && hnid != 0);
    }
    if (c.where == Case::kEmpty) {
      EXPECT_EQ(hnid, 0u);
    }
    if (c.where == Case::kSubnode) {
      EXPECT_FALSE(IsHid(hnid));
      const NodeContent* s = FindSubnode(node, hnid);
      ASSERT_NE(s, nullptr);
      for (std::size_t k = 0; k + 1 < s->blocks.size(); ++k) EXPECT_EQ(s->blocks[k].size(), kMaxBlockData);
    }
  }
}

TEST(PropertyContextBuilderTest, OneValuePerIdAndSubnodesKeptSorted) {
  PropertyContextBuilder b;
  b.Set(MakeTag(0x0037, PT_UNICODE), Bytes{'a', 0});
  b.Set(MakeTag(0x0037, PT_UNICODE), Bytes{'b', 0, 'c', 0});
  EXPECT_THROW(b.Set(MakeTag(0x0E07, PT_LONG), Bytes(8)), std::invalid_argument);
  b.AddSubnode({0x692, NodeContent{{Bytes{1}}, {}, 0}});
  b.AddSubnode({0x671, NodeContent{{Bytes{2}}, {}, 0}});
  b.Set(MakeTag(0x1000, PT_UNICODE), Bytes(5000, 'x'));
  const NodeContent node = b.Build();
  const auto props = ReadPropertyContext(node);
  EXPECT_EQ(props.at(MakeTag(0x0037, PT_UNICODE)), (Bytes{'b', 0, 'c', 0}));
  ASSERT_EQ(node.subnodes.size(), 3u);
  for (std::size_t i = 1; i < node.subnodes.size(); ++i) EXPECT_LT(node.subnodes[i - 1].nid, node.subnodes[i].nid);
}

} // namespace
} // namespace velmora::pst::ltp
