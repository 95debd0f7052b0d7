// Each structure of the node database alone: built, read back, and checked, then changed one
// field at a time to see the check name the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/block.h"
#include "storeservice/pst/ndb/btree.h"
#include "storeservice/pst/ndb/crc.h"
#include "storeservice/pst/ndb/dlist.h"
#include "storeservice/pst/ndb/header.h"
#include "storeservice/pst/ndb/page.h"
#include "storeservice/pst/ndb/permute.h"

namespace velmora::pst::ndb {
namespace {

// Matches on the offset alone, so a test using it still passes when other findings are reported
// beside the expected one.
bool HasFindingAt(const Findings& f, std::uint64_t offset) {
  return std::any_of(f.begin(), f.end(), [&](const Finding& x) { return x.offset == offset; });
}

// Gives one line per finding. Mostly it is the failure message, but the density list test also
// searches this text, so rewording a rule there changes a test result.
std::string Describe(const Findings& f) {
  std::string s;
  for (const auto& x : f) s += "  @" + std::to_string(x.offset) + " " + x.structure + ": " + x.rule + "\n";
  return s;
}

TEST(CrcAndPermute, FastCrcMatchesBitwiseAtEveryLengthAndAlignment) {
  // The longest read starts at 7 and takes 8192 bytes, ending at 8199, so 9000 bytes leave room
  // for every offset and length below.
  std::vector<std::uint8_t> data(9000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t from : {0u, 1u, 3u, 7u}) {
    // Steps of 13 run from 0 to 299. As 13 shares no factor with 16, the 24 lengths leave every
    // possible remainder modulo 16, so leftover bytes of each count are covered, as is the empty
    // input.
    for (std::size_t len = 0; len <= 300; len += 13)
      EXPECT_EQ(Crc32(data.data() + from, len), Crc32Bitwise(data.data() + from, len)) << from << "+" << len;
    // Page, block and data-block sizes, where the wide folding paths run.
    for (std::size_t len : {496u, 511u, 512u, 4096u, 8176u, 8192u})
      EXPECT_EQ(Crc32(data.data() + from, len), Crc32Bitwise(data.data() + from, len)) << from << "+" << len;
  }
  // A non-zero starting value is carried as it is, not inverted.
  EXPECT_EQ(Crc32(data.data(), 1000, 0x12345678u), Crc32Bitwise(data.data(), 1000, 0x12345678u));
  // Continuing from a previous CRC equals one pass over both parts.
  EXPECT_EQ(Crc32(data.data() + 100, 200, Crc32(data.data(), 100)), Crc32(data.data(), 300));
  // With a starting value of 0 and no inversion, zero bytes leave the CRC at 0. An all-zero page
  // content therefore has a CRC of 0, not some other constant.
  const std::vector<std::uint8_t> zeros(496, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0u);
}

TEST(CrcAndPermute, PermuteTablesAreInversePermutations) {
  const std::uint8_t* enc = PermuteEncodeTable();
  const std::uint8_t* dec = PermuteDecodeTable();
  // 256 distinct values among 256 entries prove that no two bytes encode alike. Without that, no
  // decode table could undo the encoding.
  std::set<std::uint8_t> seen(enc, enc + 256);
  EXPECT_EQ(seen.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(dec[enc[i]], i);
  std::vector<std::uint8_t> b(256);
  // The buffer holds each byte value once, so one encode and decode pass goes through all 256
  // values.
  std::iota(b.begin(), b.end(), 0);
  const auto original = b;
  PermuteEncode(b.data(), b.size());
  EXPECT_NE(b, original);
  PermuteDecode(b.data(), b.size());
  EXPECT_EQ(b, original);
}

// The cyclic encoding undoes itself, depends on the key and on each byte's place, and takes its key
// from the BID with the reserved bit clear. (That its tables are the format's is shown on a store
// an independent reader opens: tests/pst_check/outlook_stores_test.cpp.)
TEST(CrcAndPermute, CyclicEncodingIsItsOwnInverseKeyedByTheBidWithoutItsLowBit) {
  std::vector<std::uint8_t> zeros(kMaxBlockData, 0);
  // The keys include one with bits only in the low half (0x1234) and one with bits only in the
  // high half (0x10000), so a key cut to 16 bits would not go unused by the cases.
  for (const std::uint32_t key : {0u, 4u, 0x1234u, 0xFFFFFFFCu, 0x10000u}) {
    for (const std::size_t len : {std::size_t{1}, std::size_t{255}, std::size_t{256}, kMaxBlockData}) {
      std::vector<std::uint8_t> b(len);
      for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + key);
      const auto original = b;
      CryptCyclic(b.data(), b.size(), key);
      // A very short buffer may encode to itself by chance, one byte having only 256 outcomes, so
      // the one-byte case skips this check and is tested only for the round trip.
      if (len >= 16) {
        EXPECT_NE(b, original) << key << " " << len;
      }
      // The second call uses the same function and the same key: there is no separate decode step,
      // and calling it twice by mistake gives back the plain data.
      CryptCyclic(b.data(), b.size(), key);
      EXPECT_EQ(b, original) << key << " " << len;
    }
  }
  // Both buffers start as zeros, so a difference after encoding can come only from the key or from
  // a byte's position.
  std::vector<std::uint8_t> a(zeros), b(zeros);
  CryptCyclic(a.data(), 512, 0x44);
  CryptCyclic(b.data(), 512, 0x48);
  EXPECT_NE(a, b) << "the key changes the encoding";
  EXPECT_NE(std::vector<std::uint8_t>(a.begin(), a.begin() + 256), std::vector<std::uint8_t>(a.begin() + 256, a.begin() + 512))
      << "w counts up by byte, so equal bytes encode differently along a block";
  // 0x45 and 0x44 differ only in bit 0, the bit the key leaves out, so both BIDs must give the
  // same key.
  EXPECT_EQ(CyclicKey(0x45), CyclicKey(0x44));
  EXPECT_EQ(CyclicKey(0x123400000044ull), 0x44u) << "the low 32 bits of the BID";
}

// The baseline for the header tests. Its fields hold differing values, so an encoder or decoder
// that swaps two of them shows up as a mismatch.
Header SampleHeader() {
  Header h;
  h.bidNextP = 0x1234;
  h.bidNextB = 0x5678;
  h.dwUnique = 0xCAFE;
  for (int i = 0; i < 32; ++i) h.rgnid[i] = 0x400 + i;
  h.root.ibFileEof = 0x42000;
  h.root.ibAMapLast = 0x4400;
  h.root.cbAMapFree = 12345;
  h.root.BREFNBT = {0x10, 0x8000};
  h.root.BREFBBT = {0x14, 0x8200};
  h.bCryptMethod = CryptMethod::kPermute;
  // A non-zero reserved byte makes the round trip meaningful: if the encoder dropped the tail,
  // zeros would still compare equal.
  h.rgbReservedTail[5] = 0x77;
  return h;
}

TEST(Header, EncodesAndDecodesEveryField) {
  const Header h = SampleHeader();
  const auto raw = EncodeHeader(h);
  Findings f;
  ValidateHeader(raw.data(), f);
  EXPECT_TRUE(f.empty()) << Describe(f);
  const Header d = DecodeHeader(raw.data());
  EXPECT_EQ(d.bidNextP, h.bidNextP);
  EXPECT_EQ(d.bidNextB, h.bidNextB);
  EXPECT_EQ(d.dwUnique, h.dwUnique);
  EXPECT_EQ(d.rgnid, h.rgnid);
  EXPECT_EQ(d.root.ibFileEof, h.root.ibFileEof);
  EXPECT_EQ(d.root.cbAMapFree, h.root.cbAMapFree);
  EXPECT_EQ(d.root.BREFNBT.ib, h.root.BREFNBT.ib);
  EXPECT_EQ(d.root.BREFBBT.bid, h.root.BREFBBT.bid);
  EXPECT_EQ(d.bCryptMethod, CryptMethod::kPermute);
  EXPECT_EQ(d.rgbReservedTail, h.rgbReservedTail);
  // These three read raw bytes at fixed offsets, because a round trip alone would not notice an
  // encoder and decoder that agree on a wrong place. SampleHeader sets none of them.
  EXPECT_EQ(raw[0x200], 0x80);
  EXPECT_EQ(Load16(raw.data() + 0x0A), 23);
  EXPECT_EQ(Load16(raw.data() + 0x0C), 19);
}

TEST(Header, EachBrokenFieldIsNamedByItsOffset) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    bool recrc;               // recompute both CRCs so that only the field itself is wrong
    std::uint64_t expect_at;  // where the finding must point
  };
  // The ROOT starts at 0x0B4, so its map state byte at 0x44 lies at 0x0F8 in the header. The two
  // cases at 0x030 make the same change but look for different findings: the partial CRC at 0x004
  // and the full one at 0x20C. Byte 0x205 lies past the partial range, so only the full CRC is
  // expected to report it.
  const Case cases[] = {
      {"magic", 0x000, 'X', true, 0x000},
      {"client magic", 0x008, 'X', true, 0x008},
      {"ANSI version", 0x00A, 14, true, 0x00A},
      {"4 KiB-page version", 0x00A, 36, true, 0x00A},
      {"sentinel", 0x200, 0x00, true, 0x200},
      {"encoding", 0x201, 0x07, true, 0x201},
      {"AMap state", 0x0B4 + 0x44, 0x09, true, 0x0B4 + 0x44},
      {"byte under both CRCs", 0x030, 0xFF, false, 0x004},
      {"byte under both CRCs (full)", 0x030, 0xFF, false, 0x20C},
      {"byte under the full CRC only", 0x205, 0xFF, false, 0x20C},
  };
  for (const Case& c : cases) {
    // A fresh header for each case keeps one change from carrying over into the next.
    auto raw = EncodeHeader(SampleHeader());
    // The value is written, not flipped, so a new case needs a value that differs from what
    // SampleHeader encodes at that offset.
    raw[c.at] = c.value;
    // With CRCs computed over the changed bytes, the field's own check has to report the fault.
    // The cases without this step are about the CRCs themselves.
    if (c.recrc) {
      Store32(raw.data() + 0x004, Crc32(raw.data() + kCrcPartialFrom, kCrcPartialLen));
      Store32(raw.data() + 0x20C, Crc32(raw.data() + kCrcFullFrom, kCrcFullLen));
    }
    Findings f;
    ValidateHeader(raw.data(), f);
    EXPECT_TRUE(HasFindingAt(f, c.expect_at)) << c.what << "\n" << Describe(f);
  }
}

// A header write torn at the sector boundary leaves one sector of the new header beside one of
// the old. Encoded after the old one, every such pair keeps both CRCs sound, whichever fields
// changed (the ROOT, counters in either sector), and a header that changes only the first sector
// keeps the second byte for byte.
TEST(Header, EitherSectorOfAHeaderGoesWithEitherSectorOfThePreviousOne) {
  const Header old_h = SampleHeader();
  const auto old_raw = EncodeHeader(old_h);
  struct Change {
    const char* what;
    void (*apply)(Header&);
    // Whether the change touches a field stored in the second sector. It decides if the new second
    // sector must equal the old one byte for byte.
    bool second_sector_changes;
  };
  const Change changes[] = {
      {"maps marked invalid", [](Header& h) { h.root.fAMapValid = kAMapInvalid; }, false},
      {"new roots and counters", [](Header& h) {
         h.root.BREFNBT = {0x99, 0x12000};
         // 253952 bytes is the distance from one AMap to the next, so this models a file that grew
         // by one interval.
         h.root.ibFileEof += 253952;
         h.bidNextP += 7;
         h.dwUnique += 2;
         h.rgnid[4] += 300;
       }, false},
      {"new block counter", [](Header& h) {
         // bidNextB is stored in the second sector, so here both sectors differ from the old
         // header and the mixed pairs combine two real changes.
         h.bidNextB += 0x400;
         h.root.fAMapValid = kAMapInvalid;
       }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Header new_h = old_h;
    c.apply(new_h);
    // The old bytes are passed in because the new sectors must also fit beside them. The result is
    // tied to that one previous header, so it has to be the one now on disk.
    const auto new_raw = EncodeHeaderAfter(new_h, old_raw);
    // Confirms that fitting the CRCs to the old header has not disturbed the new root reference.
    EXPECT_EQ(DecodeHeader(new_raw.data()).root.BREFNBT.ib, new_h.root.BREFNBT.ib);
    EXPECT_EQ(std::equal(new_raw.begin() + kSectorSize, new_raw.end(), old_raw.begin() + kSectorSize),
              !c.second_sector_changes);
    // The four pairs are the untouched old header, the finished new one, and the two torn states,
    // one for each sector that may reach the disk first.
    for (const bool first_new : {false, true})
      for (const bool second_new : {false, true}) {
        // Starts as a full copy of one header, then has its second sector replaced, so the first
        // sector keeps its source.
        auto mixed = first_new ? new_raw : old_raw;
        std::copy((second_new ? new_raw : old_raw).begin() + kSectorSize, (second_new ? new_raw : old_raw).end(),
                  mixed.begin() + kSectorSize);
        Findings f;
        ValidateHeader(mixed.data(), f);
        EXPECT_TRUE(f.empty()) << "first sector " << (first_new ? "new" : "old") << ", second "
                               << (second_new ? "new" : "old") << "\n" << Describe(f);
      }
  }
  // Plain encoding would not survive the tear: the old second sector's dwCRCFull refuses it.
  Header moved = old_h;
  // This is the control for the loop above: it shows that the validator does report a mismatched
  // pair, so the empty findings there carry weight.
  moved.root.BREFBBT.ib += 512;
  auto torn = EncodeHeader(moved);
  std::copy(old_raw.begin() + kSectorSize, old_raw.end(), torn.begin() + kSectorSize);
  Findings f;
  ValidateHeader(torn.data(), f);
  EXPECT_TRUE(HasFindingAt(f, 0x20C)) << Describe(f);
}

TEST(PageTrailer, SealedPagesValidateAndEveryTrailerFieldIsChecked) {
  struct Kind {
    PType type;
    Ib ib;
    Bid bid;
  };
  for (const Kind k : {Kind{PType::kNBT, 0x8000, 0x24}, Kind{PType::kBBT, 0x8200, 0x28}, Kind{PType::kAMap, 0x4400, 0},
                       Kind{PType::kDL, kDListOffset, 0x30}}) {
    Page p{};
    // Fills only the content area. The trailer is left to SealPage, which must run after this,
    // since the CRC it writes covers these bytes.
    for (std::size_t i = 0; i < kPageContent; ++i) p[i] = static_cast<std::uint8_t>(i);
    SealPage(p, k.type, k.ib, k.bid);
    Findings clean;
    ValidatePage(p.data(), k.type, k.ib, k.bid, clean);
    EXPECT_TRUE(clean.empty()) << PTypeName(k.type) << "\n" << Describe(clean);
    // Any byte of the trailer or the content changed is a finding.
    for (std::size_t at : {std::size_t{0}, std::size_t{495}, std::size_t{496}, std::size_t{497}, std::size_t{498},
                           std::size_t{499}, std::size_t{500}, std::size_t{503}, std::size_t{504}, std::size_t{511}}) {
      Page bad = p;
      // XOR with a non-zero value changes the byte whatever it held. The offsets take the first
      // and last content bytes (0 and 495), both type bytes (496 and 497), the signature (498 and
      // 499), and the ends of the CRC (500 and 503) and of the BID (504 and 511).
      bad[at] ^= 0x5A;
      Findings f;
      ValidatePage(bad.data(), k.type, k.ib, k.bid, f);
      EXPECT_FALSE(f.empty()) << PTypeName(k.type) << " byte " << at;
    }
  }
}

TEST(Block, EncodedBlocksValidateAndEachTrailerFieldIsNamed) {
  std::vector<std::uint8_t> data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  const Ib ib = 0x6000;
  const Bid bid = 0x104;
  const auto blk = EncodeBlock(data.data(), data.size(), bid, ib);
  // 100 data bytes plus the 16-byte trailer make 116, rounded up to 128. The trailer then starts
  // at 112, with 12 bytes of padding between 100 and 112.
  ASSERT_EQ(blk.size(), BlockDiskSize(100));
  ASSERT_EQ(blk.size() % 64, 0u);
  Findings clean;
  ValidateBlock(blk.data(), blk.size(), bid, ib, 100, clean);
  EXPECT_TRUE(clean.empty()) << Describe(clean);
  // Findings carry file offsets, not block offsets: 0x6000 + 128 - 16 gives 0x6070 for the
  // trailer.
  const std::uint64_t t = ib + blk.size() - kTrailerSize;
  struct Case {
    const char* field;
    std::size_t at;   // byte changed, from the block's start
    std::uint64_t expect_at;
  };
  // A changed field is reported at its first byte, so damage to the last byte of the BID still
  // points to t + 8. Changed data is reported at the CRC, while padding has a check of its own and
  // is reported where it lies.
  const Case cases[] = {
      {"cb", blk.size() - 16, t},        {"wSig", blk.size() - 14, t + 2}, {"dwCRC", blk.size() - 12, t + 4},
      {"bid", blk.size() - 8, t + 8},    {"bid high byte", blk.size() - 1, t + 8},
      {"data (CRC)", 10, t + 4},         {"padding", 100, ib + 100},
  };
  for (const Case& c : cases) {
    auto bad = blk;
    bad[c.at] ^= 0x21;
    Findings f;
    ValidateBlock(bad.data(), bad.size(), bid, ib, 100, f);
    EXPECT_TRUE(HasFindingAt(f, c.expect_at)) << c.field << "\n" << Describe(f);
  }
  // The same block placed elsewhere has another signature.
  Findings moved;
  ValidateBlock(blk.data(), blk.size(), bid, ib + 64, 100, moved);
  EXPECT_FALSE(moved.empty());
}

TEST(InternalBlocks, XAndSBlocksRoundTripAndMalformedOnesAreRejected) {
  XBlock x;
  x.cLevel = 1;
  // Three full blocks of 8176 bytes and a last one of 9 give 24537, which matches the four BIDs
  // listed next.
  x.lcbTotal = 3 * 8176 + 9;
  x.rgbid = {0x10, 0x14, 0x18, 0x1C};
  const auto xb = EncodeXBlock(x);
  XBlock xr;
  // The decoders return an empty string on success and a reason on failure, so the malformed cases
  // below expect any non-empty text.
  ASSERT_EQ(DecodeXBlock(xb.data(), xb.size(), xr), "");
  EXPECT_EQ(xr.cLevel, 1);
  EXPECT_EQ(xr.lcbTotal, x.lcbTotal);
  EXPECT_EQ(xr.rgbid, x.rgbid);

  SBlock s;
  s.cLevel = 0;
  s.entries = {{0x671, 0x20, 0}, {0x692, 0x24, 0x2A}};
  const auto sb = EncodeSBlock(s);
  SBlock sr;
  ASSERT_EQ(DecodeSBlock(sb.data(), sb.size(), sr), "");
  ASSERT_EQ(sr.entries.size(), 2u);
  EXPECT_EQ(sr.entries[1].nid, 0x692u);
  EXPECT_EQ(sr.entries[1].bidSub, 0x2Au);
  SBlock si;
  si.cLevel = 1;
  si.entries = {{0x671, 0x36, 0}};
  const auto ib = EncodeSBlock(si);
  // Decodes into the same sr as before. The entry checked next must be the new 0x36, so the
  // decoder has to replace old entries and not append to them.
  ASSERT_EQ(DecodeSBlock(ib.data(), ib.size(), sr), "");
  EXPECT_EQ(sr.cLevel, 1);
  EXPECT_EQ(sr.entries[0].bidData, 0x36u);

  struct Bad {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool x;
  };
  // Takes the bytes by value, so each case changes its own copy and xb and sb stay intact for the
  // others.
  auto with = [](std::vector<std::uint8_t> b, std::size_t at, std::uint8_t v) {
    b[at] = v;
    return b;
  };
  // Byte 0 is the type, byte 1 the level and byte 2 the low byte of the entry count. Nine BIDs
  // need 8 + 9 * 8 = 80 bytes where the encoded XBLOCK has only 8 + 4 * 8 = 40, so a decoder
  // trusting the count would read past the end.
  const Bad bad[] = {
      {"XBLOCK with btype 2", with(xb, 0, 2), true},
      {"XBLOCK of level 3", with(xb, 1, 3), true},
      {"XBLOCK with more entries than bytes", with(xb, 2, 9), true},
      {"XBLOCK cut short", std::vector<std::uint8_t>(xb.begin(), xb.begin() + 4), true},
      {"SLBLOCK with btype 1", with(sb, 0, 1), false},
      {"SLBLOCK of level 2", with(sb, 1, 2), false},
      {"SLBLOCK with more entries than bytes", with(sb, 2, 5), false},
  };
  for (const Bad& b : bad) {
    XBlock xo;
    SBlock so;
    const std::string why = b.x ? DecodeXBlock(b.bytes.data(), b.bytes.size(), xo) : DecodeSBlock(b.bytes.data(), b.bytes.size(), so);
    EXPECT_NE(why, "") << b.what;
  }
}

// Builds a tree of `n` keys in memory and walks it back from the root.
void BuildAndWalk(PType type, std::size_t n) {
  const std::size_t cb = LeafEntrySize(type);
  std::vector<std::uint8_t> leaves(n * cb, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // Keys run 4, 8, 12 and so on, already unique and ascending as the tree needs them. The second
    // field gets a varying value and the rest of the entry stays zero.
    Store64(leaves.data() + i * cb, (i + 1) * 4);
    Store64(leaves.data() + i * cb + 8, 0x1000 + i);
  }
  // Stands in for the file: the builder's finished pages land here by offset, and the walk finds
  // them again by the references stored in their parents.
  std::map<Ib, Page> pages;
  Ib next_ib = 0x10000;
  Bid next_bid = 0x100;
  // The first callback hands out a new place and BID for a page, and the second receives the
  // finished page. Both counters advance before use, so the first page gets offset 0x10200 and BID
  // 0x104.
  PagePlacement io{[&] {
                     next_ib += kPageSize;
                     next_bid += 4;
                     return Bref{next_bid, next_ib};
                   },
                   [&](const Bref& r, const Page& p) { pages[r.ib] = p; }};
  const Bref root = BuildBTree(type, leaves, io);
  std::vector<std::uint64_t> keys;
  // A std::function because the lambda calls itself by name. A failed ASSERT inside leaves only
  // the current call, so the walk may go on elsewhere; the key count afterwards catches what was
  // missed.
  std::function<void(const Bref&, int)> walk = [&](const Bref& r, int level) {
    ASSERT_TRUE(pages.count(r.ib));
    const Page& p = pages[r.ib];
    Findings f;
    ValidatePage(p.data(), type, r.ib, r.bid, f);
    BtPage bt;
    ASSERT_TRUE(DecodeBtPage(p.data(), type, r.ib, bt, f)) << Describe(f);
    EXPECT_TRUE(f.empty()) << Describe(f);
    // The root is walked with -1, as its height is not known beforehand. Below it each child must
    // be exactly one level lower, which puts all leaves at the same depth.
    if (level >= 0) {
      EXPECT_EQ(bt.cLevel, level);
    }
    for (std::size_t i = 0; i < bt.cEnt; ++i) {
      if (bt.cLevel == 0) {
        keys.push_back(bt.Key(i));
        continue;
      }
      const BtEntry e = bt.Branch(i);
      const Page& child = pages[e.bref.ib];
      // Branch and leaf entries both begin with their key, so the first 8 bytes of the child can
      // be compared whatever its level.
      EXPECT_EQ(Load64(child.data()), e.btkey) << "a BTENTRY key is the first key of its child";
      walk(e.bref, bt.cLevel - 1);
    }
  };
  walk(root, -1);
  // Must stop here on a mismatch, since the loop below indexes keys up to n. With n = 0 the root
  // must still be a valid page, holding no keys.
  ASSERT_EQ(keys.size(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(keys[i], (i + 1) * 4);
}

TEST(BTree, BuildsTreesOfEverySizeThatReadBackInOrder) {
  for (PType t : {PType::kNBT, PType::kBBT}) {
    // The entry area is 488 bytes, which holds 15 NBT entries of 32 bytes or 20 BBT entries of 24.
    // One entry more than that forces a second leaf and a branch page above it.
    const std::size_t per_page = MaxEntries(LeafEntrySize(t));
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, per_page, per_page + 1, std::size_t{500}, std::size_t{6000}}) {
      // The checks sit in a shared helper, so without this trace a failure would not tell which
      // type and size it came from.
      SCOPED_TRACE(std::string(PTypeName(t)) + " of " + std::to_string(n) + " entries");
      BuildAndWalk(t, n);
    }
  }
}

TEST(BTree, EntriesRoundTrip) {
  std::uint8_t buf[32] = {};
  EncodeNbtEntry({0x200024, 0x1234, 0x5678, 0x122}, buf);
  const NbtEntry n = DecodeNbtEntry(buf);
  EXPECT_EQ(n.nid, 0x200024u);
  EXPECT_EQ(n.bidData, 0x1234u);
  EXPECT_EQ(n.bidSub, 0x5678u);
  EXPECT_EQ(n.nidParent, 0x122u);
  EncodeBbtEntry({0x88, 0x4E00, 77, 2}, buf);
  const BbtEntry b = DecodeBbtEntry(buf);
  EXPECT_EQ(b.bid, 0x88u);
  EXPECT_EQ(b.ib, 0x4E00u);
  EXPECT_EQ(b.cb, 77);
  EXPECT_EQ(b.cRef, 2);
}

TEST(BTree, PagesThatBreakFrameRulesAreRefused) {
  std::vector<std::uint8_t> leaves(3 * kNBTEntrySize, 0);
  for (int i = 0; i < 3; ++i) Store64(leaves.data() + i * kNBTEntrySize, 0x21 + i * 0x20);
  Page page{};
  // One fixed place is enough because three entries fit a single leaf. With more pages, each would
  // overwrite the last one captured.
  Bref where{0x40, 0x8000};
  BuildBTree(PType::kNBT, leaves, {[&] { return where; }, [&](const Bref&, const Page& p) { page = p; }});
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {{"cbEnt of a BBT page", 490, 24}, {"cEnt beyond cEntMax", 488, 200}, {"cLevel 9", 491, 9}};
  for (const Case& c : cases) {
    Page bad = page;
    bad[c.at] = c.value;
    BtPage bt;
    Findings f;
    // The altered page is not sealed again, so ValidatePage is left out: its CRC finding would
    // hide whether the frame rule itself was noticed.
    DecodeBtPage(bad.data(), PType::kNBT, where.ib, bt, f);
    EXPECT_FALSE(f.empty()) << c.what;
  }
  Page swapped = page;  // keys out of order
  // Exchanges the first two entries, so the keys read 0x41, 0x21, 0x61 while the counts and sizes
  // stay right.
  std::swap_ranges(swapped.begin(), swapped.begin() + kNBTEntrySize, swapped.begin() + kNBTEntrySize);
  BtPage bt;
  Findings f;
  DecodeBtPage(swapped.data(), PType::kNBT, where.ib, bt, f);
  EXPECT_FALSE(f.empty());
}

TEST(AllocationMaps, BitmapMarksRoundTripThroughAMapPages) {
  AllocationBitmap bm(3);  // marks its own map pages: AMaps 0..2 and the PMap of interval 0
  EXPECT_TRUE(bm.IsMarked(AMapOffset(2)));
  EXPECT_TRUE(bm.IsMarked(0x4600));
  EXPECT_FALSE(bm.IsMarked(FirstDataOffset(0)));
  EXPECT_EQ(FirstDataOffset(0), 0x4800u);
  bm.Mark(0x8000, 64 * 5);
  bm.Mark(AMapOffset(1) + 0x1000, 8192);
  EXPECT_TRUE(bm.IsMarked(0x8000 + 64 * 4));
  EXPECT_FALSE(bm.IsMarked(0x8000 + 64 * 5));
  // The range covers 0x7FC0 to 0x8040, so its second slot is the first marked one. The range
  // checked next ends exactly at 0x7FC0 and must not count as touching it.
  EXPECT_TRUE(bm.AnyMarked(0x7FC0, 128));
  EXPECT_FALSE(bm.AnyMarked(0x7F00, 192));
  // The four pages are three AMaps and one PMap. By interval, a 512-byte page takes 8 slots of 64
  // bytes and the 8192-byte mark takes 128; interval 0 loses 16 slots to its two map pages and 5
  // to the first mark.
  EXPECT_EQ(bm.FreeBytes(), 3 * kAMapInterval - 4 * kPageSize - 64 * 5 - 8192);
  EXPECT_EQ(bm.FreeSlots(1), kSlotsPerAMap - 8 - 128);
  EXPECT_EQ(bm.FreeSlots(0), kSlotsPerAMap - 16 - 5);

  AllocationBitmap back(3);
  for (std::uint64_t k = 0; k < 3; ++k) {
    const Page p = bm.BuildAMap(k);
    Findings f;
    ValidatePage(p.data(), PType::kAMap, AMapOffset(k), 0, f);
    EXPECT_TRUE(f.empty()) << Describe(f);
    back.LoadAMap(k, p.data());
  }
  // Compares slot by slot over all three intervals. ASSERT stops at the first difference instead
  // of printing one for each of thousands of slots.
  for (Ib ib = kFirstAMapOffset; ib < AMapOffset(3); ib += 64) ASSERT_EQ(back.IsMarked(ib), bm.IsMarked(ib)) << ib;

  const auto runs = FreeRuns(bm);
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front().first, FirstDataOffset(0));
  EXPECT_EQ(runs.front().second, 0x8000 - FirstDataOffset(0));
  // Each run must be wholly free and the sizes must add up to the free total, so leaving out a run
  // would show as a shortfall.
  std::uint64_t total = 0;
  for (const auto& [ib, size] : runs) {
    EXPECT_FALSE(bm.AnyMarked(ib, size));
    total += size;
  }
  EXPECT_EQ(total, bm.FreeBytes());
}

TEST(AllocationMaps, MapPagesSitAtTheirFixedPlaces) {
  EXPECT_EQ(AMapOffset(0), 0x4400u);
  // One AMap has 496 content bytes of 8 bits, each bit standing for 64 bytes: 496 * 8 * 64 =
  // 253952.
  EXPECT_EQ(AMapOffset(1), 0x4400u + 253952);
  const auto first = MapPagesOf(0);
  ASSERT_EQ(first.size(), 2u);  // AMap and PMap
  EXPECT_EQ(first[1].type, PType::kPMap);
  EXPECT_EQ(first[1].ib, 0x4600u);
  EXPECT_EQ(MapPagesOf(1).size(), 1u);
  EXPECT_EQ(MapPagesOf(8).size(), 2u);
  EXPECT_TRUE(HasFMap(128));
  EXPECT_FALSE(HasFMap(129));
  EXPECT_TRUE(HasFPMap(1024));
}

TEST(DensityList, ListsMostFreeSpaceFirstWithoutTheCurrentPageAndValidatesAgainstTheMaps) {
  // Of 3968 slots per interval, the marks below leave 3942 free in interval 0, 3960 in interval 1
  // and 3860 in interval 2, which gives the expected order 1, 0, 2.
  AllocationBitmap bm(4);
  bm.Mark(AMapOffset(2) + kPageSize, 64 * 100);  // interval 2 fullest
  bm.Mark(FirstDataOffset(0), 64 * 10);
  bm.Mark(FirstDataOffset(3), 64 * 3000);        // the current page: left out however full
  const DList d = MakeDList(bm);
  EXPECT_EQ(d.ulCurrentPage, 3u);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].dwPageNum, 1u);  // most free slots first
  EXPECT_EQ(d.entries[1].dwPageNum, 0u);
  EXPECT_EQ(d.entries[2].dwPageNum, 2u);
  const Page p = EncodeDList(d, 0x44);
  const DList r = DecodeDList(p.data());
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].dwFreeSlots, bm.FreeSlots(1));
  EXPECT_EQ(r.ulCurrentPage, 3u);
  Findings clean;
  // Passing the bitmap lets the validator compare the listed free counts with the maps, which the
  // stale case below depends on.
  ValidateDList(p.data(), &bm, clean);
  EXPECT_TRUE(clean.empty()) << Describe(clean);

  // One AMap: it is the current page, and the list is empty (as in Outlook's small stores).
  EXPECT_TRUE(MakeDList(AllocationBitmap(1)).entries.empty());

  AllocationBitmap other = bm;  // the maps changed after the list was written
  // One more used slot is enough: interval 1 now has 3959 free, while the page still lists 3960.
  other.Mark(AMapOffset(1) + kPageSize, 64);
  Findings stale;
  ValidateDList(p.data(), &other, stale);
  EXPECT_FALSE(stale.empty());

  DList reversed = d;  // least free space first: the order this list must not have
  // The counts still match the maps, so the order is the one thing wrong, and the check looks for
  // that rule's own text.
  std::reverse(reversed.entries.begin(), reversed.entries.end());
  const Page rp = EncodeDList(reversed, 0x44);
  Findings disorder;
  ValidateDList(rp.data(), &bm, disorder);
  EXPECT_NE(Describe(disorder).find("descending order"), std::string::npos) << Describe(disorder);

  DList beyond = d;
  // Four AMaps are numbered 0 to 3, so 4 is the first number out of range and tests the edge of
  // the check.
  beyond.ulCurrentPage = 4;
  const Page bp = EncodeDList(beyond, 0x44);
  Findings nowhere;
  ValidateDList(bp.data(), &bm, nowhere);
  EXPECT_NE(Describe(nowhere).find("ulCurrentPage 4 names no AMap"), std::string::npos) << Describe(nowhere);
}

}  // namespace
}  // namespace velmora::pst::ndb
