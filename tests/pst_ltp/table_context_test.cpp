#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <utility>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/ltp/heap.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

using namespace velmora::mapi;

const std::vector<std::uint32_t> kTags = {MakeTag(0x0037, PT_UNICODE), MakeTag(0x0E06, PT_SYSTIME),
                                          MakeTag(0x0E07, PT_LONG), MakeTag(0x0017, PT_SHORT),
                                          MakeTag(0x0E1B, PT_BOOLEAN), MakeTag(0x0E08, PT_LONG)};

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  ndb::Store32(b.data(), v);
  return b;
}

TEST(TableContextBuilderTest, LayoutSortsDescriptorsAndGroupsCellsBySize) {
  const auto cols = LayoutColumns(kTags);
  ASSERT_EQ(cols.size(), kTags.size() + 2);
  for (std::size_t i = 1; i < cols.size(); ++i) EXPECT_LT(cols[i - 1].tag, cols[i].tag);
  const auto ends = GroupEnds(cols);
  for (const TcColumn& c : cols) {
    if (c.tag == kTagLtpRowId) {
      EXPECT_EQ(c.ibData, 0);
    }
    if (c.tag == kTagLtpRowVer) {
      EXPECT_EQ(c.ibData, 4);
    }
    if (c.cbData >= 4) {
      EXPECT_LE(c.ibData + c.cbData, ends[TCI_4b]);
    }
    if (c.cbData == 2) {
      EXPECT_GE(c.ibData, ends[TCI_4b]);
    }
    if (c.cbData == 1) {
      EXPECT_GE(c.ibData, ends[TCI_2b]);
    }
  }
  // 8 + 8 + 4 * 3 (two longs, one HNID) + 2 + 1 = 31 bytes of data, one bitmap byte.
  EXPECT_EQ(ends[TCI_1b], 31);
  EXPECT_EQ(ends[TCI_bm], 32);
}

TEST(TableContextBuilderTest, RowsRoundTripInHeapAndInSubnode) {
  for (std::size_t n : {std::size_t{0}, std::size_t{3}, std::size_t{2000}}) {
    SCOPED_TRACE(n);
    TableContextBuilder b(LayoutColumns(kTags));
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<TcCell> cells{{MakeTag(0x0E07, PT_LONG), U32(static_cast<std::uint32_t>(i))}};
      if (i % 2) cells.push_back({MakeTag(0x0037, PT_UNICODE), Bytes(i % 5000, 'a')});  // some > 3580 bytes
      b.SetRow(static_cast<std::uint32_t>(0x200000 + 32 * (n - i)), cells);  // ids falling: index sorts
    }
    const NodeContent node = b.Build();
    for (const auto& s : node.subnodes)
      for (std::size_t k = 0; k + 1 < s.content.blocks.size(); ++k) EXPECT_EQ(s.content.blocks[k].size(), kMaxBlockData);
    const TableData t = ReadTableContext(node);
    EXPECT_EQ(t.columns, b.columns());
    ASSERT_EQ(t.rows.size(), n);
    const int subj = t.ColumnOf(MakeTag(0x0037, PT_UNICODE)), flags = t.ColumnOf(MakeTag(0x0E07, PT_LONG));
    const int rowid = t.ColumnOf(kTagLtpRowId), time = t.ColumnOf(MakeTag(0x0E06, PT_SYSTIME));
    for (std::size_t i = 0; i < n; ++i) {
      const auto& r = t.rows[i];
      EXPECT_EQ(r.id, 0x200000 + 32 * (n - i));
      EXPECT_EQ(r.cells[rowid], U32(r.id));
      EXPECT_EQ(r.cells[flags], U32(static_cast<std::uint32_t>(i)));
      EXPECT_FALSE(r.cells[time].has_value());
      if (i % 2) {
        EXPECT_EQ(r.cells[subj], Bytes(i % 5000, 'a'));
      } else {
        EXPECT_FALSE(r.cells[subj].has_value());
      }
    }
    for (std::size_t k = 1; k < t.row_index.size(); ++k) EXPECT_LT(t.row_index[k - 1].first, t.row_index[k].first);
    for (const auto& [id, pos] : t.row_index) EXPECT_EQ(t.rows.at(pos).id, id);
  }
}

TEST(TableContextBuilderTest, TemplateLayoutKeptAndRowsReplacedOrRemoved) {
  // A template with its own offsets and bits (not what LayoutColumns would choose).
  std::vector<TcColumn> tmpl{{kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVer, 4, 4, 1},
                             {MakeTag(0x0E07, PT_LONG), 12, 4, 3}, {MakeTag(0x3001, PT_UNICODE), 8, 4, 2}};
  TableContextBuilder b(tmpl);
  b.SetRow(0x22, {{MakeTag(0x0E07, PT_LONG), U32(1)}});
  b.SetRow(0x42, {{MakeTag(0x0E07, PT_LONG), U32(2)}});
  b.SetRow(0x22, {{MakeTag(0x0E07, PT_LONG), U32(3)}, {MakeTag(0x3001, PT_UNICODE), Bytes{'x', 0}}});
  EXPECT_TRUE(b.RemoveRow(0x42));
  EXPECT_FALSE(b.RemoveRow(0x42));
  const TableData t = ReadTableContext(b.Build());
  std::sort(tmpl.begin(), tmpl.end(), [](auto& a, auto& c) { return a.tag < c.tag; });
  EXPECT_EQ(t.columns, tmpl);
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(t.rows[0].cells[t.ColumnOf(MakeTag(0x0E07, PT_LONG))], U32(3));
  EXPECT_EQ(t.rows[0].cells[t.ColumnOf(MakeTag(0x3001, PT_UNICODE))], (Bytes{'x', 0}));
  EXPECT_EQ(t.rows[0].cells[t.ColumnOf(kTagLtpRowVer)], U32(3)) << "the third row set";

  EXPECT_THROW(TableContextBuilder({{kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVer, 2, 4, 1}}), std::invalid_argument);
  EXPECT_THROW(TableContextBuilder({{kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVer, 4, 4, 0}}), std::invalid_argument);
  EXPECT_THROW(TableContextBuilder({{kTagLtpRowId, 0, 2, 0}}), std::invalid_argument);
}

// What a store does with the trees a growing table writes: keeps them by id, and can fail a write.
struct FakeStore {
  std::map<Bid, Bytes> trees;
  Bid next = 4;
  int fail_in = -1;  // the write that many writes from now throws
  TreeSink Sink() {
    return [this](std::span<const std::uint8_t> data) -> Bid {
      if (fail_in >= 0 && fail_in-- == 0) throw std::runtime_error("disk full");
      trees[next] = Bytes(data.begin(), data.end());
      return std::exchange(next, next + 4);
    };
  }
  // The node as a reader sees it: every block by id replaced by its bytes.
  NodeContent Resolve(NodeContent node) const {
    if (node.streamedTree != 0) {
      node.blocks = CutIntoBlocks(trees.at(node.streamedTree).data(), trees.at(node.streamedTree).size());
      node.streamedTree = 0;
    }
    if (!node.written.empty()) {
      std::vector<Bytes> blocks;
      std::size_t next_block = 0;
      for (Bid bid : node.written) {
        if (bid != 0) {
          EXPECT_EQ(trees.at(bid).size(), kMaxBlockData) << "a block written ahead is a full block";
          blocks.push_back(trees.at(bid));
        } else {
          blocks.push_back(node.blocks.at(next_block++));
        }
      }
      EXPECT_EQ(next_block, node.blocks.size());
      node.blocks = std::move(blocks);
      node.written.clear();
    }
    for (auto& sub : node.subnodes) sub.content = Resolve(std::move(sub.content));
    return node;
  }
};

TEST(TableContextBuilderTest, AGrowingTableWrittenOutAsItComesReadsBackAsOneHeldWhole) {
  // Values empty, small, over one heap allocation and over one block; ids out of order in pairs
  // (a store's rise, which its own tests cover), so that the row index is sorted at each build.
  const std::uint32_t subject = MakeTag(0x0037, PT_UNICODE), flags = MakeTag(0x0E07, PT_LONG);
  TableContextBuilder held(LayoutColumns(kTags)), grown(LayoutColumns(kTags));
  FakeStore store;
  grown.set_tree_sink(store.Sink());
  std::size_t builds = 0;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    const std::size_t len = i % 97 == 0 ? 9000 : i % 41 == 0 ? 3700 : i % 5 == 0 ? 0 : 40 + i % 700;
    const std::vector<TcCell> cells{{flags, U32(i)}, {subject, Bytes(len, static_cast<std::uint8_t>('a' + i % 26))}};
    held.SetRow(0x200024 + 32 * (i ^ 1), cells);
    grown.SetRow(0x200024 + 32 * (i ^ 1), cells);
    if (i == 5) {
      EXPECT_FALSE(grown.streaming()) << "a small table stays as it is";
    }
    // A commit now and then, one of them with a write that fails and is tried again.
    if (i % 700 == 699 || i == 2999) {
      if (i == 1399) {
        store.fail_in = 3;
        EXPECT_THROW(grown.WriteFinished(), std::runtime_error);
        EXPECT_THROW(grown.Build(), std::logic_error) << "blocks left to write";
      }
      grown.WriteFinished();
      ++builds;
      const NodeContent node = store.Resolve(grown.Build());
      const TableData got = ReadTableContext(node), want = ReadTableContext(held.Build());
      ASSERT_EQ(got.rows.size(), i + 1u);
      EXPECT_EQ(got.row_index, want.row_index);
      for (std::size_t r = 0; r <= i; ++r) ASSERT_EQ(got.rows[r].cells, want.rows[r].cells) << "row " << r;
      const HeapReader heap(node.blocks);
      for (std::size_t p = 0; p < heap.page_count(); ++p)
        EXPECT_EQ(heap.RecordedFillLevel(p), FillLevel(heap.FreeBytes(p))) << "page " << p;
    }
  }
  EXPECT_TRUE(grown.streaming());
  EXPECT_EQ(builds, 5u);
  EXPECT_EQ(grown.row_count(), 3000u);
  EXPECT_TRUE(grown.HasRow(0x200024) && !grown.HasRow(0x200004));
  // Rows once written out are not held: they can be neither replaced, removed nor read.
  EXPECT_THROW(grown.SetRow(0x200024, {{flags, U32(1)}}), std::logic_error);
  EXPECT_THROW(grown.RemoveRow(0x200024), std::logic_error);
  EXPECT_THROW(grown.RowCells(0x200024), std::logic_error);
}

} // namespace
} // namespace velmora::pst::ltp
