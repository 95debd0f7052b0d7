#include <gtest/gtest.h>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ltp/heap.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

Bytes Filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(HeapBuilderTest, AllocationsReadBackAcrossPagesWithMapsOnEvenOffsets) {
  // Sizes chosen to leave odd data ends and to spill over many pages (past the bitmap page at 8).
  struct Case { std::size_t size; std::size_t count; };
  for (const Case c : {Case{0, 3}, Case{1, 50}, Case{3, 4000}, Case{3580, 40}, Case{777, 200}}) {
    SCOPED_TRACE(c.size);
    HeapBuilder b(bTypePC);
    std::vector<std::pair<Hid, Bytes>> want;
    for (std::size_t i = 0; i < c.count; ++i) {
      Bytes v = Filled(c.size, static_cast<std::uint8_t>(i));
      want.emplace_back(b.Allocate(v), v);
    }
    b.SetUserRoot(want.front().first);
    const auto blocks = b.Build();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      ASSERT_LE(blocks[i].size(), kMaxBlockData);
      EXPECT_EQ(ndb::Load16(blocks[i].data()) % 2, 0u) << "page " << i;
      if (i + 1 < blocks.size()) {
        EXPECT_EQ(blocks[i].size(), kMaxBlockData) << "page " << i;
      }
    }
    const HeapReader r(blocks);
    EXPECT_EQ(r.client_sig(), bTypePC);
    EXPECT_EQ(r.user_root(), want.front().first);
    for (const auto& [hid, v] : want) {
      const auto got = r.Get(hid);
      ASSERT_EQ(Bytes(got.begin(), got.end()), v);
    }
    for (std::size_t p = 0; p < r.page_count(); ++p) EXPECT_EQ(r.RecordedFillLevel(p), FillLevel(r.FreeBytes(p))) << p;
  }
}

TEST(HeapBuilderTest, PagesTakenAsTheyFinishAreThoseTheWholeBuildWrites) {
  // Past the bitmap pages at 8 and 136, taking pages now and then as a growing table does: every
  // taken page is the block a heap built whole writes for it, and Build() leaves it out.
  HeapBuilder grown(bTypeTC), whole(bTypeTC);
  std::vector<std::pair<std::size_t, Bytes>> taken;
  for (std::size_t i = 0; i < 2400; ++i) {
    const Bytes v = Filled(100 + (i * 37) % 900, static_cast<std::uint8_t>(i));
    EXPECT_EQ(grown.Allocate(v), whole.Allocate(v));
    if (i % 7 == 0)
      for (auto& page : grown.TakeFinishedPages()) taken.push_back(std::move(page));
  }
  for (auto& page : grown.TakeFinishedPages()) taken.push_back(std::move(page));
  grown.SetUserRoot(MakeHid(0, 1));
  whole.SetUserRoot(MakeHid(0, 1));
  auto built = grown.Build();
  const auto want = whole.Build();
  ASSERT_GT(want.size(), 137u);
  ASSERT_EQ(built.size(), want.size());
  std::vector<bool> seen(built.size(), false);
  for (auto& [page, bytes] : taken) {
    ASSERT_LT(page, built.size());
    EXPECT_FALSE(seen[page]) << "page " << page << " taken twice";
    seen[page] = true;
    EXPECT_TRUE(built[page].empty()) << "page " << page << " built again";
    EXPECT_NE(page, 0u);
    EXPECT_NE(page, built.size() - 1);
    built[page] = std::move(bytes);
  }
  // Every plain page before the last, and the bitmap page at 8 (its 128 pages are done).
  EXPECT_TRUE(seen[1] && seen[8] && seen[built.size() - 2]);
  EXPECT_FALSE(seen[136]) << "its pages are not all finished";
  for (std::size_t p = 0; p < want.size(); ++p) EXPECT_EQ(built[p], want[p]) << "page " << p;
}

TEST(HeapBuilderTest, FillLevelsFollowTheFreeSpaceSteps) {
  struct Case { std::size_t free; std::uint8_t level; };
  for (const Case c : {Case{8176, 0}, Case{3584, 0}, Case{3583, 1}, Case{2560, 1}, Case{2048, 2}, Case{1023, 7},
                       Case{255, 10}, Case{8, 14}, Case{7, 15}, Case{0, 15}})
    EXPECT_EQ(FillLevel(c.free), c.level) << c.free;
}

TEST(HeapBuilderTest, RefusesOversizedAllocationAndBrokenPages) {
  HeapBuilder b(bTypeTC);
  EXPECT_THROW(b.Allocate(Bytes(kMaxHeapAlloc + 1)), std::length_error);
  b.Allocate(Bytes{1, 2, 3});
  const auto good = b.Build();

  auto odd = good;
  ndb::Store16(odd[0].data(), static_cast<std::uint16_t>(ndb::Load16(odd[0].data()) - 1));
  EXPECT_THROW(HeapReader{odd}, FormatError);
  auto sig = good;
  sig[0][2] = 0xED;
  EXPECT_THROW(HeapReader{sig}, FormatError);
  auto past = good;
  ndb::Store16(past[0].data() + ndb::Load16(past[0].data()), 40);  // cAlloc far past the page
  EXPECT_THROW(HeapReader{past}, FormatError);

  const HeapReader r(good);
  EXPECT_THROW(r.Get(MakeHid(0, 2)), FormatError);
  EXPECT_THROW(r.Get(MakeHid(1, 1)), FormatError);
}

} // namespace
} // namespace velmora::pst::ltp
