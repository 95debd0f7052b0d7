// Whole stores on disk: written, read back node by node, checked; every page and block trailer
// of a written store changed byte by byte and each change reported; stores checked at two
// commits; the reference stores Outlook wrote checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/check/ndb_checker.h"
#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/pst_file_reader.h"
#include "tests/pst_ndb/ndb_fixture.h"

namespace velmora::pst {
namespace {

using namespace velmora::pst::testing;
using ndb::Findings;

std::string ErrorsOf(const Findings& f) {
  std::string s;
  for (const auto& x : f)
    if (x.severity == ndb::Severity::kError) s += "  " + check::FormatFinding(x) + "\n";
  return s;
}

void ExpectSameContent(const NodeContent& want, const NodeContent& got, const std::string& where) {
  std::vector<std::uint8_t> a, b;
  for (const auto& x : want.blocks) a.insert(a.end(), x.begin(), x.end());
  for (const auto& x : got.blocks) b.insert(b.end(), x.begin(), x.end());
  EXPECT_EQ(a, b) << where;
  for (std::size_t i = 0; i + 1 < got.blocks.size(); ++i) EXPECT_EQ(got.blocks[i].size(), kMaxBlockData) << where;
  ASSERT_EQ(want.subnodes.size(), got.subnodes.size()) << where;
  for (std::size_t i = 0; i < want.subnodes.size(); ++i) {
    EXPECT_EQ(want.subnodes[i].nid, got.subnodes[i].nid) << where;
    ExpectSameContent(want.subnodes[i].content, got.subnodes[i].content, where + "/" + std::to_string(want.subnodes[i].nid));
  }
}

class StoreRoundTrip : public ::testing::TestWithParam<ndb::CryptMethod> {};

TEST_P(StoreRoundTrip, EveryNodeReadsBackAsWrittenAndTheStoreChecks) {
  const std::string path = ScratchPath("store.pst");
  MemoryNodeStore expected;
  {
    auto w = ndb::PstFileWriter::Create(path, {GetParam()});
    WriteVariedStore(*w, /*with_xxblock=*/true);
    WriteVariedStore(expected, true);
    w->Commit();
  }
  const Findings f = check::CheckNdb(path);
  EXPECT_FALSE(check::HasErrors(f)) << ErrorsOf(f);
  auto r = ndb::PstFileReader::Open(path);
  EXPECT_EQ(r->header().bCryptMethod, GetParam());
  EXPECT_EQ(r->ListNodes(), expected.ListNodes());
  for (Nid nid : expected.ListNodes()) {
    EXPECT_EQ(r->ParentOf(nid), expected.ParentOf(nid));
    ExpectSameContent(expected.GetNode(nid), r->GetNode(nid), "node " + std::to_string(nid));
  }
  // The encoding changes what is on disk, not what is read.
  if (GetParam() == ndb::CryptMethod::kPermute) {
    const auto& e = r->nbt().at(0x21);
    const auto& b = r->bbt().at(e.bidData);
    std::vector<std::uint8_t> raw(b.cb);
    r->ReadAt(b.ib, raw.size(), raw.data());
    EXPECT_NE(raw, expected.GetNode(0x21).blocks[0]);
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StoreRoundTrip, ::testing::Values(ndb::CryptMethod::kNone, ndb::CryptMethod::kPermute),
                         [](const auto& info) { return info.param == ndb::CryptMethod::kNone ? "None" : "Permute"; });

// Where a trailer sits and how long it is.
struct Trailer {
  std::string what;
  std::uint64_t start;  // of the whole structure
  std::uint64_t trailer;
};

std::vector<Trailer> TrailersOf(const ndb::PstFileReader& r) {
  std::vector<Trailer> out;
  const std::uint64_t intervals = ndb::IntervalCount(r.file_size());
  for (std::uint64_t k = 0; k < intervals; ++k)
    for (const auto& m : ndb::MapPagesOf(k)) out.push_back({ndb::PTypeName(m.type), m.ib, m.ib + ndb::kPageContent});
  out.push_back({"DList page", ndb::kDListOffset, ndb::kDListOffset + ndb::kPageContent});
  for (const auto& p : r.pages()) out.push_back({ndb::PTypeName(p.type), p.ib, p.ib + ndb::kPageContent});
  for (const auto& [bid, e] : r.bbt()) {
    const std::uint64_t disk = ndb::BlockDiskSize(e.cb);
    out.push_back({ndb::IsInternal(bid) ? "internal block" : "data block", e.ib, e.ib + disk - ndb::kTrailerSize});
  }
  return out;
}

TEST(TrailerDamage, EveryByteOfEveryPageAndBlockTrailerIsReported) {
  const std::string path = ScratchPath("store.pst");
  {
    auto w = ndb::PstFileWriter::Create(path, {ndb::CryptMethod::kPermute});
    w->PutNode(0x21, 0, Stream(100, 1));
    w->PutNode(0x122, 0x122, Stream(2 * kMaxBlockData + 5, 3));  // an XBLOCK and its blocks
    NodeContent msg = Stream(300, 4);
    msg.subnodes.push_back({0x692, Stream(40, 7)});                // an SLBLOCK
    w->PutNode(0x200024, 0x122, msg);
    w->Commit();
  }
  ASSERT_FALSE(check::HasErrors(check::CheckNdb(path))) << ErrorsOf(check::CheckNdb(path));
  const std::vector<std::uint8_t> original = ReadAll(path);
  const auto r = ndb::PstFileReader::Open(path);
  const std::vector<Trailer> trailers = TrailersOf(*r);
  // Every kind of structure is in the sweep.
  for (const char* kind : {"AMap page", "PMap page", "DList page", "NBT page", "BBT page", "data block", "internal block"})
    EXPECT_TRUE(std::any_of(trailers.begin(), trailers.end(), [&](const Trailer& t) { return t.what == kind; })) << kind;

  // Fields of PAGETRAILER and BLOCKTRAILER, by their offset inside the 16 trailer bytes.
  struct Field {
    const char* page_name;
    const char* block_name;
    std::size_t from, size;
  };
  const Field fields[] = {{"ptype", "cb", 0, 1},       {"ptypeRepeat", "cb (high byte)", 1, 1},
                          {"wSig", "wSig", 2, 2},      {"dwCRC", "dwCRC", 4, 4},
                          {"bid", "bid", 8, 8}};
  const std::string damaged = ScratchPath("damaged.pst");
  for (const Trailer& t : trailers)
    for (const Field& field : fields)
      for (std::size_t i = field.from; i < field.from + field.size; ++i) {
        std::vector<std::uint8_t> bytes = original;
        bytes[t.trailer + i] ^= 0x5A;
        WriteAll(damaged, bytes);
        const Findings f = check::CheckNdb(damaged);
        const bool named = std::any_of(f.begin(), f.end(), [&](const ndb::Finding& x) {
          return x.severity == ndb::Severity::kError && x.offset >= t.start && x.offset < t.trailer + ndb::kTrailerSize;
        });
        const bool is_page = t.what.find("page") != std::string::npos;
        EXPECT_TRUE(named) << t.what << " at 0x" << std::hex << t.start << ": byte " << std::dec << i << " ("
                           << (is_page ? field.page_name : field.block_name) << ") changed, findings:\n"
                           << ErrorsOf(f);
      }
  std::filesystem::remove(path);
  std::filesystem::remove(damaged);
}

// Every byte the store uses, structure by structure: the header up to its reserved tail (0x210;
// the bytes after it are reserved and covered by no CRC), the density list page, every map page,
// every B-tree page and every block with its padding and trailer.
std::vector<Trailer> AllocatedOf(const ndb::PstFileReader& r) {
  std::vector<Trailer> out = TrailersOf(r);
  out.push_back({"HEADER", 0, 0x210 - ndb::kTrailerSize});  // `trailer` + 16 is where it ends
  return out;
}

std::uint64_t EndOf(const Trailer& t) { return t.trailer + ndb::kTrailerSize; }

// Flips byte `at` of the file in place, runs the checker and puts the byte back; returns whether an
// error was reported inside [from, to).
bool FlipIsReported(const std::string& path, std::uint64_t at, std::uint64_t from, std::uint64_t to, std::string* report) {
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  io.seekg(static_cast<std::streamoff>(at));
  const int was = io.get();
  io.seekp(static_cast<std::streamoff>(at));
  io.put(static_cast<char>(was ^ 0xFF));
  io.flush();
  const Findings f = check::CheckNdb(path);
  io.seekp(static_cast<std::streamoff>(at));
  io.put(static_cast<char>(was));
  io.flush();
  const bool named = std::any_of(f.begin(), f.end(), [&](const ndb::Finding& x) {
    return x.severity == ndb::Severity::kError && x.offset >= from && x.offset < to;
  });
  if (!named && report) *report = ErrorsOf(f);
  return named;
}

// A written store: every byte of every structure in use, one at a time.
TEST(ByteDamage, EveryByteOfEveryStructureOfAWrittenStoreIsReported) {
  const std::string path = ScratchPath("store.pst");
  {
    auto w = ndb::PstFileWriter::Create(path, {ndb::CryptMethod::kPermute});
    w->PutNode(0x21, 0, Stream(100, 1));
    w->PutNode(0x122, 0x122, Stream(2 * kMaxBlockData + 5, 3));  // an XBLOCK and its blocks
    NodeContent msg = Stream(300, 4);
    msg.subnodes.push_back({0x692, Stream(40, 7)});                // an SLBLOCK
    w->PutNode(0x200024, 0x122, msg);
    w->Commit();
  }
  ASSERT_FALSE(check::HasErrors(check::CheckNdb(path))) << ErrorsOf(check::CheckNdb(path));
  std::vector<Trailer> structures;
  {
    const auto r = ndb::PstFileReader::Open(path);
    structures = AllocatedOf(*r);
  }
  std::size_t flips = 0, missed = 0;
  for (const Trailer& t : structures)
    for (std::uint64_t at = t.start; at < EndOf(t); ++at, ++flips) {
      std::string report;
      if (!FlipIsReported(path, at, t.start, EndOf(t), &report) && ++missed <= 10)
        ADD_FAILURE() << t.what << " at 0x" << std::hex << t.start << ": byte 0x" << at << " flipped, findings:\n" << report;
    }
  EXPECT_EQ(missed, 0u) << "of " << flips << " flipped bytes";
  std::printf("%zu bytes flipped in %zu structures of a written store\n", flips, structures.size());
  std::filesystem::remove(path);
}

// Outlook's stores, on a copy of each reference store: the header's bytes up to its reserved tail,
// and in every page and block four bytes: the first, the last, one inside at a stride of 61 from
// the structure's index, and one of the 16 trailer bytes in turn. Every byte of the 14 stores
// would be 1.4 million checker runs, far too long for every build; the sample reaches every kind
// of structure and every trailer field, and it is fixed, so each run checks the same bytes.
TEST(ByteDamage, SampledBytesOfEveryStructureOfOutlooksStoresAreReported) {
  const std::string dir = SharedFile("reference");
  if (dir.empty()) GTEST_SKIP() << "no reference stores under " << VELMORA_SHARED_DIR;
  std::size_t stores = 0, flips = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pst") continue;
    ++stores;
    const std::string path = ScratchPath(entry.path().filename().string());
    std::filesystem::copy_file(entry.path(), path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::vector<Trailer> structures;
    {
      const auto r = ndb::PstFileReader::Open(path);
      structures = AllocatedOf(*r);
    }
    std::size_t missed = 0;
    for (std::size_t n = 0; n < structures.size(); ++n) {
      const Trailer& t = structures[n];
      const std::uint64_t size = EndOf(t) - t.start;
      std::set<std::uint64_t> at = {t.start, EndOf(t) - 1, t.start + (n * 61) % size, t.trailer + n % ndb::kTrailerSize};
      if (t.what == "HEADER")
        for (std::uint64_t i = t.start; i < EndOf(t); i += 7) at.insert(i);
      for (std::uint64_t i : at) {
        ++flips;
        std::string report;
        if (!FlipIsReported(path, i, t.start, EndOf(t), &report) && ++missed <= 5)
          ADD_FAILURE() << entry.path().filename() << ": " << t.what << " at 0x" << std::hex << t.start << ": byte 0x" << i
                        << " flipped, findings:\n" << report;
      }
    }
    EXPECT_EQ(missed, 0u) << entry.path().filename();
    std::filesystem::remove(path);
  }
  EXPECT_GT(stores, 0u);
  std::printf("%zu bytes flipped in %zu reference stores\n", flips, stores);
}

TEST(Checkpoints, AStoreChecksAtEachCommitAndAnUncommittedTailLeavesTheLastCommitReadable) {
  const std::string path = ScratchPath("store.pst");
  const std::string first = ScratchPath("first.pst"), second = ScratchPath("second.pst"), torn = ScratchPath("torn.pst");
  auto w = ndb::PstFileWriter::Create(path, {ndb::CryptMethod::kPermute});
  w->PutNode(0x21, 0, Stream(100, 1));
  w->PutNode(0x122, 0x122, Stream(5000, 2));
  w->PutNode(0x200024, 0x122, Stream(3 * kMaxBlockData, 3));
  w->Commit();
  std::filesystem::copy_file(path, first, std::filesystem::copy_options::overwrite_existing);

  // Extend: replace a node, delete one, add a large one with subnodes. Before the commit the
  // file must still read as the first commit.
  w->PutNode(0x122, 0x122, Stream(7000, 9));
  w->DeleteNode(0x200024);
  NodeContent big = Stream(300 * 1024, 4);
  big.subnodes.push_back({0x671, Stream(10, 5)});
  w->PutNode(0x200044, 0x122, big);
  std::filesystem::copy_file(path, torn, std::filesystem::copy_options::overwrite_existing);
  w->Commit();
  std::filesystem::copy_file(path, second, std::filesystem::copy_options::overwrite_existing);
  w.reset();

  for (const std::string& p : {first, second}) {
    const Findings f = check::CheckNdb(p);
    EXPECT_FALSE(check::HasErrors(f)) << p << "\n" << ErrorsOf(f);
  }
  {
    // The blocks appended after the first commit lie past its ibFileEof: the checker judges the
    // first commit and says, in one note, that the store was not closed.
    const Findings f = check::CheckNdb(torn);
    EXPECT_FALSE(check::HasErrors(f)) << ErrorsOf(f);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(f[0].rule.find("not closed after its last commit"), std::string::npos) << check::FormatFinding(f[0]);
  }
  {
    auto r = ndb::PstFileReader::Open(first);
    EXPECT_EQ(r->ListNodes(), (std::vector<Nid>{0x21, 0x122, 0x200024}));
    ExpectSameContent(Stream(5000, 2), r->GetNode(0x122), "first commit, 0x122");
  }
  {
    auto r = ndb::PstFileReader::Open(torn);
    EXPECT_EQ(r->ListNodes(), (std::vector<Nid>{0x21, 0x122, 0x200024}));
    ExpectSameContent(Stream(5000, 2), r->GetNode(0x122), "uncommitted tail, 0x122");
    ExpectSameContent(Stream(3 * kMaxBlockData, 3), r->GetNode(0x200024), "uncommitted tail, 0x200024");
  }
  {
    auto r = ndb::PstFileReader::Open(second);
    EXPECT_EQ(r->ListNodes(), (std::vector<Nid>{0x21, 0x122, 0x200044}));
    ExpectSameContent(Stream(7000, 9), r->GetNode(0x122), "second commit, 0x122");
    ExpectSameContent(big, r->GetNode(0x200044), "second commit, 0x200044");
  }
  for (const std::string& p : {path, first, second, torn}) std::filesystem::remove(p);
}

TEST(Checkpoints, ANodeThatGrowsKeepsItsWrittenBlocksFromCommitToCommit) {
  // A node written at each commit with its finished blocks written once ahead (as a growing table
  // is): every commit reads back whole and checks (each block counted by the one node holding it),
  // and a version that fails half-way leaves the blocks as they were.
  const std::string path = ScratchPath("store.pst");
  auto w = ndb::PstFileWriter::Create(path);
  const NodeContent all = Stream(6 * kMaxBlockData + 300, 7);
  std::vector<Bid> written;  // the full blocks so far, written as they are finished
  const Bid big = w->WriteDataTree(std::span<const std::uint8_t>(Stream(20000, 3).blocks[0]));
  auto version = [&](std::size_t blocks) {
    NodeContent c;
    c.written = written;
    c.written.push_back(0);
    c.blocks.push_back(all.blocks[blocks]);
    c.subnodes.push_back({0x3F, NodeContent{{}, {}, big, {}}});
    return c;
  };
  for (std::size_t blocks = 0; blocks < all.blocks.size(); ++blocks) {
    SCOPED_TRACE(blocks);
    if (blocks > 0) written.push_back(w->WriteDataTree(std::span<const std::uint8_t>(all.blocks[blocks - 1])));
    if (blocks == 3) {
      NodeContent broken = version(blocks);
      NodeContent empty_block;
      empty_block.blocks.emplace_back();  // refused once the node's own data is taken
      broken.subnodes.push_back({0x5F, empty_block});
      EXPECT_THROW(w->PutNode(0x200024, 0x122, broken), std::invalid_argument);
    }
    w->PutNode(0x200024, 0x122, version(blocks));
    w->Commit();
    const Findings f = check::CheckNdb(path);
    EXPECT_FALSE(check::HasErrors(f)) << ErrorsOf(f);
    NodeContent want;
    want.blocks.assign(all.blocks.begin(), all.blocks.begin() + static_cast<std::ptrdiff_t>(blocks + 1));
    NodeContent sub;
    sub.blocks.push_back(Stream(20000, 3).blocks[0]);
    want.subnodes.push_back({0x3F, sub});
    ExpectSameContent(want, ndb::PstFileReader::Open(path)->GetNode(0x200024), "after a commit");
  }
  // A block must be one this writer holds, and full unless it is the last.
  NodeContent stray;
  stray.written = {0x7FFF0, 0};
  stray.blocks.push_back(Bytes(10, 1));
  EXPECT_THROW(w->PutNode(0x200044, 0x122, stray), std::invalid_argument);
  NodeContent short_first;
  short_first.written = {w->WriteDataTree(std::span<const std::uint8_t>(Bytes(10, 1))), 0};
  short_first.blocks.push_back(Bytes(10, 2));
  EXPECT_THROW(w->PutNode(0x200044, 0x122, short_first), std::invalid_argument);
  w.reset();
  std::filesystem::remove(path);
}

// Read on demand (the B-trees page by page, only their upper levels kept), a store gives every
// node and block the reader that loads the trees whole gives: a store of many nodes whose trees
// have levels above the leaves, and Outlook's reference stores. A damaged leaf fails the lookup
// that reaches it, with the page named, and nothing else.
TEST(OnDemand, ReadsEveryNodeAndBlockAsTheLoadedReaderDoes) {
  const std::string written = ScratchPath("many.pst");
  {
    auto w = ndb::PstFileWriter::Create(written);
    for (Nid i = 0; i < 3000; ++i) w->PutNode(0x200004 + (i << 5), 0x122, Stream(40 + i % 300, static_cast<std::uint8_t>(i)));
    w->Commit();
  }
  std::vector<std::string> paths{written};
  for (const char* name : {"reference/hughbe_archive.pst", "reference/ruby-msg_200_recipients.pst"})
    if (const std::string p = SharedFile(name); !p.empty()) paths.push_back(p);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto loaded = ndb::PstFileReader::Open(path);
    const auto lazy = ndb::PstFileReader::OpenOnDemand(path);
    EXPECT_TRUE(lazy->nbt().empty());
    ASSERT_EQ(lazy->ListNodes(), loaded->ListNodes());
    for (Nid nid : loaded->ListNodes()) {
      ASSERT_EQ(lazy->ParentOf(nid), loaded->ParentOf(nid));
      ExpectSameContent(loaded->GetNode(nid), lazy->GetNode(nid), "node " + std::to_string(nid));
    }
    for (const auto& [bid, e] : loaded->bbt()) {
      const auto got = lazy->FindBlock(bid);
      ASSERT_TRUE(got.has_value()) << bid;
      EXPECT_EQ(got->ib, e.ib);
      EXPECT_EQ(got->cb, e.cb);
    }
    EXPECT_FALSE(lazy->FindNode(0x7FFFFFE4).has_value());
    EXPECT_FALSE(lazy->FindBlock(0x7FFFFFFFFFFCull).has_value());
  }
  // One byte of a leaf page of the block B-tree changed: the lookups that reach it fail, naming it.
  const auto loaded = ndb::PstFileReader::Open(written);
  ndb::Ib leaf = 0;
  for (const auto& p : loaded->pages())
    if (p.type == ndb::PType::kBBT && p.cLevel == 0) leaf = p.ib;
  ASSERT_NE(leaf, 0u);
  {
    std::fstream f(written, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(leaf + 10));
    f.put('\x5A');
  }
  const auto lazy = ndb::PstFileReader::OpenOnDemand(written);
  std::size_t failed = 0;
  for (Nid nid : lazy->ListNodes()) {
    try {
      lazy->GetNode(nid);
    } catch (const FormatError& e) {
      ++failed;
      EXPECT_TRUE(e.offset() >= leaf && e.offset() < leaf + 512) << e.what();
    }
  }
  EXPECT_GT(failed, 0u);
  EXPECT_LT(failed, 3000u);
  std::filesystem::remove(written);
}

TEST(ReferenceStores, OutlookStoresPassTheNodeDatabaseChecker) {
  for (const char* name : {"reference/dist-list.pst", "reference/passworded.pst"}) {
    const std::string path = SharedFile(name);
    if (path.empty()) GTEST_SKIP() << "no " << name << " under " << VELMORA_SHARED_DIR;
    const Findings f = check::CheckNdb(path);
    EXPECT_FALSE(check::HasErrors(f)) << name << "\n" << ErrorsOf(f);
    auto r = ndb::PstFileReader::Open(path);
    EXPECT_EQ(r->header().bCryptMethod, ndb::CryptMethod::kPermute);
    for (Nid nid : r->ListNodes()) EXPECT_NO_THROW(r->GetNode(nid)) << name << " node " << nid;
  }
}

TEST(DamagedHeader, TheReaderThrowsAndTheCollectingReaderRecords) {
  const std::string path = ScratchPath("store.pst");
  {
    auto w = ndb::PstFileWriter::Create(path);
    w->PutNode(0x21, 0, Stream(10, 1));
    w->Commit();
  }
  auto bytes = ReadAll(path);
  bytes[0x0A] = 14;  // an ANSI store's version on a Unicode header: read as ANSI, its CRC fails
  WriteAll(path, bytes);
  try {
    ndb::PstFileReader::Open(path);
    ADD_FAILURE() << "a broken ANSI header was accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.offset(), 0u);
    EXPECT_EQ(e.structure(), "HEADER (ANSI)");
    EXPECT_EQ(e.file(), path);
  }
  Findings f;
  EXPECT_NO_THROW(ndb::PstFileReader::OpenCollecting(path, f));
  EXPECT_TRUE(check::HasErrors(f));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::pst
