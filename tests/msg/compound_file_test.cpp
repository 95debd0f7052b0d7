// The compound file reader on small files made by CfbBuilder, each broken in one place.
#include "storeservice/msg/compound_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "storeservice/mapi/format_error.h"
#include "bench/corpus/compound_file_builder.h"

namespace velmora::msg {
namespace {

using corpus::CfbBuilder;
using corpus::Layout;
using corpus::Node;

// Builds small compound files in memory, opens them with CompoundFile and checks both what is read
// and how broken files are reported. CfbBuilder returns a Layout: the file's bytes together with
// the entry ids, start sectors and offset helpers that tests use to patch one field and to work
// out the offset an error should carry. CompoundFile hands out views into those bytes, so patches
// are made before opening and the Layout has to outlive the reader. Faults pairs patches with
// expected errors for one loop to run; DIFAT faults have their own table, since they need a much
// larger file.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // Multiples of 7 repeat every 256 bytes, so i >> 8 is added to tell the blocks apart. With seed
  // 1, byte 0 is 1 and byte 512 is 1 + 0 + 2 = 3, so a sector read from the wrong place shows up.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

// A root with a small stream (mini stream), a large one (regular sectors) and a storage.
std::vector<Node> SampleTree() {
  // The fault table depends on these sizes. With 512-byte sectors Big takes 20 of them. The 100
  // and 70 byte streams take two 64-byte mini sectors each, which fit in a single sector of mini
  // stream, and the empty stream takes none.
  return {Node::Stream("small", Bytes(100, 1)), Node::Stream("Big", Bytes(10000, 2)),
          Node::Storage("sub", {Node::Stream("inner", Bytes(70, 3)), Node::Stream("a", Bytes(0, 0))})};
}

// The parameter is the major version, so these tests run once for version 3 and once for version
// 4.
class CompoundFileVersions : public ::testing::TestWithParam<int> {};

TEST_P(CompoundFileVersions, ReadsStreamsStoragesAndTreeOrder) {
  const Layout l = CfbBuilder::Build(SampleTree(), GetParam());
  const CompoundFile f(l.bytes, "t.msg");
  EXPECT_EQ(f.major_version(), GetParam());
  EXPECT_EQ(f.sector_size(), GetParam() == 4 ? 4096u : 512u);

  // Children come in the format's order: shorter names first, then by upper-cased name.
  std::vector<std::u16string> names;
  for (std::uint32_t sid : f.children(CompoundFile::kRoot)) names.push_back(f.entry(sid).name.str());
  // Big and sub have three letters and precede the five of small; between them BIG sorts before
  // SUB. The tree was given as small, Big, sub, so this is not the order of insertion.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Big", u"sub", u"small"}));

  EXPECT_EQ(f.ReadStream(*f.FindPath("small")), Bytes(100, 1));
  EXPECT_EQ(f.ReadStream(*f.FindPath("big")), Bytes(10000, 2)) << "names compare without case";
  EXPECT_EQ(f.ReadStream(*f.FindPath("sub/inner")), Bytes(70, 3));
  EXPECT_TRUE(f.Stream(*f.FindPath("sub/a")).empty());
  EXPECT_FALSE(f.FindPath("sub/missing"));
  EXPECT_TRUE(f.entry(*f.FindPath("sub")).is_storage());
}

TEST_P(CompoundFileVersions, LargeStreamIsAViewIntoTheBuffer) {
  const Layout l = CfbBuilder::Build(SampleTree(), GetParam());
  const CompoundFile f(l.bytes, "t.msg");
  const mapi::Blob big = f.Stream(*f.FindPath("Big"));
  ASSERT_TRUE(big.contiguous()) << "consecutive sectors must merge into one piece";
  // Equal addresses prove that the data was not copied.
  EXPECT_EQ(big.span().data(), l.bytes.data() + l.SectorOffset(l.start.at("Big")));
  // The size is the stream's own, not rounded up to whole sectors, which would give 10240 in
  // version 3 and 12288 in version 4.
  EXPECT_EQ(big.size(), 10000u);
}

INSTANTIATE_TEST_SUITE_P(V3AndV4, CompoundFileVersions, ::testing::Values(3, 4));

TEST(CompoundFile, Version3IgnoresTheHighHalfOfAStreamSize) {
  Layout l = CfbBuilder::Build(SampleTree());
  // The size field starts at byte 120 of a directory entry, so byte 124 is its high half. The low
  // half still says 100, and only that may count.
  l.Put32(l.DirEntryOffset(l.sid.at("small")) + 124, 0xDEADBEEF);
  const CompoundFile f(l.bytes, "t.msg");
  EXPECT_EQ(f.ReadStream(*f.FindPath("small")), Bytes(100, 1));
}

TEST(CompoundFile, ALinkToAnUnusedEntryNamesNothing) {
  Layout l = CfbBuilder::Build(SampleTree());
  const std::uint32_t sub = l.sid.at("sub");
  // Byte 66 holds the entry's type, and 0 marks it unused. The link that leads to it is left in
  // place, so the reader has to drop the entry itself and still list inner.
  l.bytes[l.DirEntryOffset(l.sid.at("sub/a")) + 66] = 0;  // "a" becomes unused
  const CompoundFile f(l.bytes, "t.msg");
  EXPECT_FALSE(f.FindPath("sub/a"));
  EXPECT_EQ(f.children(sub).size(), 1u);
}

TEST(CompoundFile, ACutLastSectorIsFineWhileTheDataIsThere) {
  // 5000 bytes is over the format's 4096-byte cutoff, so the stream lies in regular sectors, ten
  // of them. They must be the last in the file, or the cut would take other structures with it.
  Layout l = CfbBuilder::Build({Node::Stream("big", Bytes(5000, 9))});
  // The stream's last sector holds 5000 - 9 * 512 = 392 bytes; cut the rest of it away.
  l.bytes.resize(l.SectorOffset(l.start.at("big") + 9) + 392);
  EXPECT_EQ(CompoundFile(l.bytes, "t.msg").ReadStream(*CompoundFile(l.bytes, "t.msg").FindPath("big")),
            Bytes(5000, 9));
  // One byte of real data is now missing. Opening and finding the stream must still work; only
  // reading it throws.
  l.bytes.resize(l.bytes.size() - 1);
  const CompoundFile f(l.bytes, "t.msg");
  EXPECT_THROW(f.Stream(*f.FindPath("big")), FormatError);
}

// One way to break the sample file and the error it must cause. The expected offset is computed
// after the damage, so a lambda that reads the bytes sees the patched values, while start sectors
// and entry ids stay those of the intact file.
struct Fault {
  const char* what;
  std::function<void(Layout&)> damage;
  const char* structure;  // part of FormatError::structure()
  const char* rule;       // part of FormatError::rule()
  bool on_read;           // found when the stream "big" or "small" is read, not when opening
  std::function<std::uint64_t(const Layout&)> offset;  // expected offset; null to skip
};

// The expected offsets follow a pattern. Header and directory faults point at the field itself,
// faults along a regular chain at the start of the sector whose link is to blame, and those along
// a mini chain at the mini FAT entry. When a chain's very first sector is at fault, the offset is
// that of the field naming it.
std::vector<Fault> Faults() {
  return {
      {"file shorter than a header", [](Layout& l) { l.bytes.resize(100); }, "header",
       "fewer than the 512-byte header", false, [](const Layout&) { return 0; }},
      {"bad signature", [](Layout& l) { l.bytes[0] = 0; }, "header", "signature", false,
       [](const Layout&) { return 0; }},
      {"unknown major version", [](Layout& l) { l.Put16(26, 5); }, "header", "neither 3 nor 4", false,
       [](const Layout&) { return 26; }},
      {"sector shift of the other version", [](Layout& l) { l.Put16(30, 12); }, "header",
       "does not match major version", false, [](const Layout&) { return 30; }},
      {"FAT sector past the end", [](Layout& l) { l.Put32(76, 5000); }, "DIFAT", "past the end of the file",
       false, [](const Layout&) { return 76; }},
      {"more FAT sectors than the file has", [](Layout& l) { l.Put32(44, 100000); }, "header",
       "FAT sectors but the file holds", false, [](const Layout&) { return 44; }},
      {"directory chain loops", [](Layout& l) { l.Put32(l.FatEntryOffset(l.dir_start), l.dir_start); },
       "directory chain", "cycle", false, [](const Layout& l) { return l.SectorOffset(l.dir_start); }},
      {"directory chain leaves the file", [](Layout& l) { l.Put32(48, 4000); }, "directory chain",
       "not a sector of the file", false, [](const Layout&) { return 48; }},
      {"mini FAT chain leaves the file", [](Layout& l) { l.Put32(60, 4000); }, "mini FAT chain",
       "not a sector of the file", false, [](const Layout&) { return 60; }},
      {"mini FAT chain loops", [](Layout& l) { l.Put32(l.FatEntryOffset(l.minifat_start), l.minifat_start); },
       "mini FAT chain", "cycle", false, [](const Layout& l) { return l.SectorOffset(l.minifat_start); }},
      {"sibling link loops back", [](Layout& l) {
         const std::uint32_t a = l.sid.at("sub/a");
         // Byte 72 is the right sibling link. The walk is already inside sub when it meets this
         // link, so it would reach sub a second time.
         l.Put32(l.DirEntryOffset(a) + 72, l.sid.at("sub"));  // right sibling -> its own storage
       }, "directory entry", "reached twice", false,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("sub/a")) + 72; }},
      {"child link past the last entry", [](Layout& l) { l.Put32(l.DirEntryOffset(l.sid.at("sub")) + 76, 999); },
       "directory entry", "past the last entry", false,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("sub")) + 76; }},
      {"name longer than 64 bytes", [](Layout& l) { l.Put16(l.DirEntryOffset(l.sid.at("small")) + 64, 80); },
       "directory entry", "over 64 bytes", false,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("small")) + 64; }},
      {"stream size larger than its chain", [](Layout& l) {
         // 0xFFFFFFFE ends a chain. Sectors 0 to 9 of the stream remain, 5120 bytes for a size of
         // 10000.
         l.Put32(l.FatEntryOffset(l.start.at("Big") + 9), 0xFFFFFFFE);  // 20 sectors cut to 10
       }, "stream Big", "larger than its chain of 10 sectors", true,
       [](const Layout& l) { return l.SectorOffset(l.start.at("Big") + 9); }},
      {"stream chain loops back after its data", [](Layout& l) {
         // Sector 19 is the last one the data needs, so all 10000 bytes can be reached before the
         // loop. The fault is found only if the link after the last sector is checked too.
         l.Put32(l.FatEntryOffset(l.start.at("Big") + 19), l.start.at("Big"));
       }, "stream Big", "cycle", true, [](const Layout& l) { return l.SectorOffset(l.start.at("Big") + 19); }},
      {"stream chain loops within its data", [](Layout& l) {
         // The chain runs 0, 1, 2, 3, 4 and then 2 again, so it cannot supply 20 different
         // sectors.
         l.Put32(l.FatEntryOffset(l.start.at("Big") + 4), l.start.at("Big") + 2);
       }, "stream Big", "cycle back to sector", true,
       [](const Layout& l) { return l.SectorOffset(l.start.at("Big") + 4); }},
      {"stream chain starts past the end", [](Layout& l) { l.Put32(l.DirEntryOffset(l.sid.at("Big")) + 116, 90000); },
       "stream Big", "not a sector of the file", true,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("Big")) + 116; }},
      {"stream chain runs into the mini stream", [](Layout& l) {
         // Big's chain jumps into the mini stream, which the root entry's chain holds.
         l.Put32(l.FatEntryOffset(l.start.at("Big") + 1), l.Get32(l.DirEntryOffset(0) + 116));
       }, "stream Big", "holds another stream", true,
       [](const Layout& l) { return l.SectorOffset(l.start.at("Big") + 1); }},
      {"stream chain leaves the file", [](Layout& l) { l.Put32(l.FatEntryOffset(l.start.at("Big")), 70000); },
       "stream Big", "not a sector of the file", true,
       [](const Layout& l) { return l.SectorOffset(l.start.at("Big")); }},
      {"stream size larger than the file", [](Layout& l) {
         // 50000000 bytes would need 97657 sectors. The error points at the size field, not at a
         // place in the chain.
         l.Put32(l.DirEntryOffset(l.sid.at("Big")) + 120, 50000000);
       }, "stream Big", "sectors but the file holds", true,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("Big")) + 120; }},
      {"mini chain has a cycle", [](Layout& l) {
         // The two mini sectors hold 128 bytes, enough for the 100 of small, so this loop too lies
         // behind the data.
         l.Put32(l.MiniFatEntryOffset(l.start.at("small") + 1), l.start.at("small"));
       }, "stream small: mini FAT", "mini chain has a cycle", true,
       [](const Layout& l) { return l.MiniFatEntryOffset(l.start.at("small") + 1); }},
      {"mini stream size larger than its chain", [](Layout& l) {
         // One mini sector is left, 64 bytes for a stream of 100.
         l.Put32(l.MiniFatEntryOffset(l.start.at("small")), 0xFFFFFFFE);
       }, "stream small: mini FAT", "larger than its chain of 1 mini sectors", true,
       [](const Layout& l) { return l.MiniFatEntryOffset(l.start.at("small")); }},
      {"mini sector past the mini stream", [](Layout& l) {
         // The mini stream has one sector, room for 8 mini sectors at most, so number 3000 is far
         // outside it.
         l.Put32(l.MiniFatEntryOffset(l.start.at("small")), 3000);
       }, "stream small: mini FAT", "past the end of the mini stream", true,
       [](const Layout& l) { return l.MiniFatEntryOffset(l.start.at("small")); }},
      {"mini stream size larger than the mini stream", [](Layout& l) {
         // 4000 stays below the 4096-byte cutoff, so the stream is still sought in the mini
         // stream. It would need 63 mini sectors, more than the 8 that one sector can hold.
         l.Put32(l.DirEntryOffset(l.sid.at("small")) + 120, 4000);
       }, "stream small: mini stream", "mini sectors but the mini stream has", true,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("small")) + 120; }},
      {"two streams share a mini sector", [](Layout& l) {
         // small's second mini sector becomes inner's first: read after small, inner finds it taken.
         l.Put32(l.MiniFatEntryOffset(l.start.at("small")), l.start.at("sub/inner"));
       }, "stream inner: mini FAT", "holds another stream", true,
       [](const Layout& l) { return l.DirEntryOffset(l.sid.at("sub/inner")) + 116; }},
      {"root claims a mini stream larger than the file", [](Layout& l) {
         // Entry 0 is the root, whose size is that of the mini stream. Its chain is checked on
         // opening, so no stream has to be read to find this.
         l.Put32(l.DirEntryOffset(0) + 120, 90000000);
       }, "mini stream chain", "sectors but the file holds", false,
       [](const Layout& l) { return l.DirEntryOffset(0) + 120; }},
      {"root claims a mini stream longer than its chain", [](Layout& l) {
         l.Put32(l.DirEntryOffset(0) + 120, 1000);  // two sectors' worth; the chain has one
       }, "mini stream chain", "larger than its chain of 1 sectors", false,
       [](const Layout& l) { return l.SectorOffset(l.Get32(l.DirEntryOffset(0) + 116)); }},
  };
}

TEST(CompoundFile, EachBrokenRuleIsNamedWithItsStructureAndOffset) {
  for (const Fault& fault : Faults()) {
    SCOPED_TRACE(fault.what);
    // A fresh file for each fault, so damage does not pile up.
    Layout l = CfbBuilder::Build(SampleTree());
    fault.damage(l);
    std::string first_error;
    try {
      const CompoundFile f(l.bytes, "broken.msg");
      // A fault meant to be found on opening ends the test here if the file opens after all.
      ASSERT_TRUE(fault.on_read) << "opening should have failed";
      // The order counts: small is read before inner, so inner is the one that finds their shared
      // mini sector taken. On the second round, streams that were read in full the first time must
      // not clash with their own earlier reading.
      auto read_all = [&] {
        f.Stream(*f.FindPath("Big"));
        f.Stream(*f.FindPath("small"));
        f.Stream(*f.FindPath("sub/inner"));
      };
      try {
        read_all();
      } catch (const FormatError& e) {
        first_error = e.what();
      }
      // Reading again meets the same fault, not the traces the first attempt left.
      read_all();
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.file(), "broken.msg");
      if (fault.on_read) {
        // Also catches a read fault that was raised on opening, because first_error is then still
        // empty.
        EXPECT_EQ(first_error, e.what());
      }
      EXPECT_NE(e.structure().find(fault.structure), std::string::npos) << e.what();
      EXPECT_NE(e.rule().find(fault.rule), std::string::npos) << e.what();
      if (fault.offset) {
        EXPECT_EQ(e.offset(), fault.offset(l)) << e.what();
      }
    }
  }
}

// A file big enough that the FAT outgrows the header's 109 slots and continues in a DIFAT sector.
const Layout& DifatFile() {
  // 8 MiB is 16384 sectors, and a FAT sector covers 128 of them, so the stream alone needs 128 FAT
  // sectors against the header's 109 slots. Built once because of its size; tests that damage it
  // work on a copy.
  static const Layout l = CfbBuilder::Build({Node::Stream("big", Bytes(8u << 20, 5))});
  return l;
}

TEST(CompoundFile, ReadsAFatListedInDifatSectors) {
  const Layout& l = DifatFile();
  ASSERT_EQ(l.difat_sectors.size(), 1u);
  ASSERT_GT(l.fat_sectors.size(), 109u);
  const CompoundFile f(l.bytes, "difat.msg");
  EXPECT_EQ(f.ReadStream(*f.FindPath("big")), Bytes(8u << 20, 5));
}

TEST(CompoundFile, EachBrokenDifatRuleIsNamedWithItsOffset) {
  struct DifatFault {
    const char* what;
    std::function<void(Layout&)> damage;
    const char* rule;
    std::function<std::uint64_t(const Layout&)> offset;
  };
  // Header field 44 is the number of FAT sectors and field 68 the first DIFAT sector. A DIFAT
  // sector lists 127 FAT sectors in slots 0 to 126, and slot 127 links to the next one. The count
  // 109 + 127 + 1 = 237 is one more than the header and a single DIFAT sector can list, so the
  // reader has to follow that link.
  const std::vector<DifatFault> faults = {
      {"FAT sector listed in a DIFAT sector is past the end",
       [](Layout& l) { l.Put32(l.SectorOffset(l.difat_sectors[0]) + 4 * 3, 0x00FFFFFF); }, "past the end of the file",
       [](const Layout& l) { return l.SectorOffset(l.difat_sectors[0]) + 4 * 3; }},
      {"first DIFAT sector past the end", [](Layout& l) { l.Put32(68, 0x00FFFFFF); }, "DIFAT chain ends",
       [](const Layout&) { return 68; }},
      {"DIFAT chain ends before the FAT is listed",
       [](Layout& l) { l.Put32(44, 109 + 127 + 1); }, "DIFAT chain ends at 0xFFFFFFFE",
       [](const Layout& l) { return l.SectorOffset(l.difat_sectors[0]) + 4 * 127; }},
      {"DIFAT sector links back to itself",
       [](Layout& l) {
         l.Put32(44, 109 + 127 + 1);
         // The sector now names itself as its successor, and the error must point at this link.
         l.Put32(l.SectorOffset(l.difat_sectors[0]) + 4 * 127, l.difat_sectors[0]);
       },
       "cycle", [](const Layout& l) { return l.SectorOffset(l.difat_sectors[0]) + 4 * 127; }},
  };
  for (const DifatFault& fault : faults) {
    SCOPED_TRACE(fault.what);
    // Copies the shared file, so the damage stays within this round.
    Layout l = DifatFile();
    fault.damage(l);
    try {
      CompoundFile f(l.bytes, "difat.msg");
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.file(), "difat.msg");
      EXPECT_EQ(e.structure(), "DIFAT") << e.what();
      EXPECT_NE(e.rule().find(fault.rule), std::string::npos) << e.what();
      EXPECT_EQ(e.offset(), fault.offset(l)) << e.what();
    }
  }
}

TEST(CompoundFile, DifatChainThatLoopsIsAnError) {
  // 300 FAT sectors need the header's 109 slots and two DIFAT sectors; make the first point to itself.
  Layout l = CfbBuilder::Build({Node::Stream("big", Bytes(160000, 4))});
  // The stream's first sector is overwritten to serve as a DIFAT sector. The test expects opening
  // to fail, so the stream's content does not matter.
  const std::uint32_t difat = l.start.at("big");  // any sector inside the file will do
  // The 160000 bytes fill 313 sectors, so a count of 300 does not exceed what the file holds and
  // the reader gets as far as the DIFAT chain.
  l.Put32(44, 300);
  l.Put32(68, difat);
  l.Put32(72, 2);
  // Sector 0 exists in the file, so these slots do not name a sector past its end, and the loop
  // remains the fault to report.
  for (std::uint32_t i = 0; i < 127; ++i) l.Put32(l.SectorOffset(difat) + 4 * i, 0);
  l.Put32(l.SectorOffset(difat) + 4 * 127, difat);
  try {
    CompoundFile f(l.bytes, "difat.msg");
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.structure(), "DIFAT");
    EXPECT_NE(e.rule().find("cycle"), std::string::npos) << e.what();
    // Slot 127 starts at byte 508, the last four bytes of the 512-byte sector.
    EXPECT_EQ(e.offset(), l.SectorOffset(difat) + 4 * 127);
  }
}

}  // namespace
}  // namespace velmora::msg
