// The checker against the stores Outlook wrote (../shared/reference): every one is sound by
// definition, so each must check with no error and no note; and the layouts they showed the checker
// had wrong, each on the store that has it: the density list, heap pages with free bytes after the
// page map, VALID_AMAP1, the cyclic encoding, ANSI stores, and bytes past the committed end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/ndb/amap.h"
#include "storeservice/pst/ndb/crc.h"
#include "storeservice/pst/ndb/dlist.h"
#include "storeservice/pst/ndb/header.h"
#include "storeservice/pst/ndb/permute.h"
#include "storeservice/pst/ndb/pst_file_reader.h"
#include "storeservice/pst/read/heap.h"
#include "tests/pst_check/store_spec.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

using namespace velmora::pst::testing;

std::string Report(const ndb::Findings& f) {
  std::string s;
  for (const auto& x : f) s += "  " + check::FormatFinding(x) + "\n";
  return s;
}

std::size_t Count(const ndb::Findings& f, ndb::Severity severity) {
  return static_cast<std::size_t>(std::count_if(f.begin(), f.end(), [&](const ndb::Finding& x) { return x.severity == severity; }));
}

bool HasRule(const ndb::Findings& f, ndb::Severity severity, const std::string& part) {
  return std::any_of(f.begin(), f.end(), [&](const ndb::Finding& x) { return x.severity == severity && x.rule.find(part) != std::string::npos; });
}

std::string Reference(const std::string& name) {
  const std::string path = std::string(VELMORA_SHARED_DIR) + "/reference/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Changes the header through its fields and seals it again (both CRCs).
void EditHeader(std::vector<std::uint8_t>& file, const std::function<void(ndb::Header&)>& edit) {
  ndb::Header h = ndb::DecodeHeader(file.data());
  edit(h);
  const auto raw = ndb::EncodeHeader(h);
  std::copy(raw.begin(), raw.end(), file.begin());
}

TEST(OutlookStores, EveryReferenceStoreChecksWithNoErrorAndNoNote) {
  const std::string dir = std::string(VELMORA_SHARED_DIR) + "/reference";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no reference stores under " << VELMORA_SHARED_DIR;
  std::size_t stores = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pst") continue;
    ++stores;
    const ndb::Findings f = check::CheckStore(entry.path().string());
    EXPECT_TRUE(f.empty()) << entry.path().filename() << "\n" << Report(f);
  }
  EXPECT_GT(stores, 0u);
}

// [MS-PST] 1.3.2.3, 2.2.2.7.4: most free space first, the current page left out. The one
// reference store whose list has entries (9 AMaps) shows it; the writer's list made from the same
// maps is Outlook's, entry for entry.
TEST(OutlookStores, TheDensityListIsMostFreeSpaceFirstWithoutTheCurrentPageAsTheWriterMakesIt) {
  const std::string path = Reference("hughbe_backup_with_rules.pst");
  if (path.empty()) GTEST_SKIP() << "no hughbe_backup_with_rules.pst";
  const auto file = ReadAll(path);
  const auto r = ndb::PstFileReader::Open(path);
  const std::uint64_t intervals = ndb::IntervalCount(r->header().root.ibFileEof);
  ndb::AllocationBitmap maps(intervals);
  for (std::uint64_t k = 0; k < intervals; ++k) maps.LoadAMap(k, file.data() + ndb::AMapOffset(k));
  const ndb::DList outlook = ndb::DecodeDList(file.data() + ndb::kDListOffset);
  ASSERT_GE(outlook.entries.size(), 2u) << "the store no longer shows a density list with entries";
  for (std::size_t i = 1; i < outlook.entries.size(); ++i)
    EXPECT_GE(outlook.entries[i - 1].dwFreeSlots, outlook.entries[i].dwFreeSlots) << "entry " << i;
  for (const auto& e : outlook.entries) EXPECT_NE(e.dwPageNum, outlook.ulCurrentPage);
  ndb::Findings f;
  ndb::ValidateDList(file.data() + ndb::kDListOffset, &maps, f);
  EXPECT_TRUE(f.empty()) << Report(f);

  // Our writer's current page is the last AMap; give it Outlook's and the lists must agree.
  ndb::DList ours = ndb::MakeDList(maps);
  ours.entries.push_back({ours.ulCurrentPage, static_cast<std::uint32_t>(maps.FreeSlots(ours.ulCurrentPage))});
  std::erase_if(ours.entries, [&](const ndb::DListEntry& e) { return e.dwPageNum == outlook.ulCurrentPage; });
  std::stable_sort(ours.entries.begin(), ours.entries.end(), [](const auto& a, const auto& b) { return a.dwFreeSlots > b.dwFreeSlots; });
  ASSERT_EQ(ours.entries.size(), outlook.entries.size());
  for (std::size_t i = 0; i < ours.entries.size(); ++i) {
    EXPECT_EQ(ours.entries[i].dwPageNum, outlook.entries[i].dwPageNum) << "entry " << i;
    EXPECT_EQ(ours.entries[i].dwFreeSlots, outlook.entries[i].dwFreeSlots) << "entry " << i;
  }
}

// Heap pages whose map is followed by free bytes, with the fill level Outlook gave them: 18 bytes
// level 13, 728 bytes level 8, 8 bytes level 14 (and 6 bytes level 14, a band Outlook reaches
// by counting its map a little differently).
TEST(OutlookStores, HeapPagesWithFreeBytesAfterThePageMapReadAndCheck) {
  struct Case {
    const char* store;
    Nid nid;
    Nid subnode;  // 0: the node itself
    std::size_t page;
    std::size_t slack;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"hughbe_archive.pst", 0x61, 0, 0, 18, 13},
      {"hughbe_backup.pst", 0x200024, 0, 0, 728, 8},
      {"ruby-msg_200_recipients.pst", 0x200024, 0x692, 1, 8, 14},
      {"ruby-msg_200_recipients.pst", 0x200024, 0x692, 3, 6, 14},
  };
  for (const Case& c : cases) {
    const std::string path = Reference(c.store);
    if (path.empty()) GTEST_SKIP() << "no " << c.store;
    const auto r = ndb::PstFileReader::Open(path);
    NodeContent content = r->GetNode(c.nid);
    if (c.subnode) {
      const auto it = std::find_if(content.subnodes.begin(), content.subnodes.end(), [&](const auto& s) { return s.nid == c.subnode; });
      ASSERT_NE(it, content.subnodes.end()) << c.store;
      content = it->content;
    }
    ASSERT_GT(content.blocks.size(), c.page) << c.store;
    const Bytes& b = content.blocks[c.page];
    const std::size_t map = ndb::Load16(b.data()), cAlloc = ndb::Load16(b.data() + map);
    EXPECT_EQ(b.size() - (map + 4 + 2 * (cAlloc + 1)), c.slack) << c.store << ": the store no longer shows the case";
    ASSERT_LT(c.page, 8u);  // its level sits in the HNHDR
    EXPECT_EQ((content.blocks[0][8 + c.page / 2] >> (4 * (c.page % 2))) & 0xF, c.level) << c.store;
    ndb::Findings strict;
    const read::Heap heap(content, read::NodePlace::Of(path, 0, c.nid), &strict);
    EXPECT_TRUE(strict.empty()) << c.store << "\n" << Report(strict);
  }
}

std::string Scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("velmora_pst_outlook_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// [MS-PST] 2.2.2.5: VALID_AMAP1 is deprecated but says the maps are valid. An Outlook store
// carrying it checks clean, and the heap, table and folder rules still run on such a store.
TEST(OutlookStores, VALID_AMAP1IsValidAndTheUpperRulesStillRun) {
  const std::string ref = Reference("dist-list.pst");
  if (ref.empty()) GTEST_SKIP() << "no dist-list.pst";
  const std::string path = Scratch("amap1.pst");
  auto bytes = ReadAll(ref);
  EditHeader(bytes, [](ndb::Header& h) { h.root.fAMapValid = 0x01; });
  WriteAll(path, bytes);
  const ndb::Findings f = check::CheckStore(path);
  EXPECT_TRUE(f.empty()) << Report(f);

  StoreSpec spec = ValidStore();
  spec.erase(0x61);  // a fault only the upper rules see
  WriteStore(spec, path);
  bytes = ReadAll(path);
  EditHeader(bytes, [](ndb::Header& h) { h.root.fAMapValid = 0x01; });
  WriteAll(path, bytes);
  const ndb::Findings g = check::CheckStore(path);
  EXPECT_TRUE(HasRule(g, ndb::Severity::kError, "required node 0x61")) << Report(g);
  std::filesystem::remove(path);
}

// [MS-PST] 2.2.2.6: wVerClient is what a writer SHOULD set (19), so any value reads; wVer 37 is the
// same Unicode layout written with Windows Information Protection; 36 (4 KiB pages) is another one.
TEST(OutlookStores, HeaderVersionsOtherOutlooksWrite) {
  const std::string ref = Reference("dist-list.pst");
  if (ref.empty()) GTEST_SKIP() << "no dist-list.pst";
  const std::string path = Scratch("versions.pst");
  const struct {
    std::uint16_t wVer, wVerClient;
    bool sound;
  } cases[] = {{23, 19, true}, {23, 20, true}, {23, 0, true}, {37, 19, true}, {36, 19, false}, {24, 19, false}};
  for (const auto& c : cases) {
    auto bytes = ReadAll(ref);
    EditHeader(bytes, [&](ndb::Header& h) {
      h.wVer = c.wVer;
      h.wVerClient = c.wVerClient;
    });
    WriteAll(path, bytes);
    const ndb::Findings f = check::CheckStore(path);
    if (c.sound)
      EXPECT_TRUE(f.empty()) << "wVer " << c.wVer << " wVerClient " << c.wVerClient << "\n" << Report(f);
    else
      EXPECT_TRUE(HasRule(f, ndb::Severity::kError, "wVer " + std::to_string(c.wVer))) << Report(f);
  }
  std::filesystem::remove(path);
}

bool SameContent(const NodeContent& a, const NodeContent& b) {
  if (a.blocks != b.blocks || a.subnodes.size() != b.subnodes.size()) return false;
  for (std::size_t i = 0; i < a.subnodes.size(); ++i)
    if (a.subnodes[i].nid != b.subnodes[i].nid || !SameContent(a.subnodes[i].content, b.subnodes[i].content)) return false;
  return true;
}

// Re-encodes every data block of a permute-encoded store with the cyclic encoding, keyed by its BID
// ([MS-PST] 5.2), block CRCs and header sealed again: the store Outlook's "high" encryption writes.
std::vector<std::uint8_t> ToCyclic(const std::string& path) {
  auto bytes = ReadAll(path);
  const auto r = ndb::PstFileReader::Open(path);
  for (const auto& [bid, e] : r->bbt()) {
    if (ndb::IsInternal(bid)) continue;
    std::uint8_t* data = bytes.data() + e.ib;
    ndb::PermuteDecode(data, e.cb);
    ndb::CryptCyclic(data, e.cb, ndb::CyclicKey(bid));
    ndb::Store32(data + ndb::BlockDiskSize(e.cb) - ndb::kTrailerSize + 4, ndb::Crc32(data, e.cb));
  }
  EditHeader(bytes, [](ndb::Header& h) { h.bCryptMethod = ndb::CryptMethod::kCyclic; });
  return bytes;
}

TEST(OutlookStores, CyclicEncodedStoresReadAndCheckWhicheverWayABlockIsNamed) {
  const std::string ref = Reference("pstsdk_sample1.pst");
  if (ref.empty()) GTEST_SKIP() << "no pstsdk_sample1.pst";
  const std::string path = Scratch("cyclic.pst");
  auto bytes = ToCyclic(ref);
  WriteAll(path, bytes);
  const ndb::Findings f = check::CheckStore(path);
  EXPECT_TRUE(f.empty()) << Report(f);
  const auto original = ndb::PstFileReader::Open(ref);
  auto expect_same_nodes = [&](const std::string& what) {
    const auto cyclic = ndb::PstFileReader::Open(path);
    EXPECT_EQ(cyclic->header().bCryptMethod, ndb::CryptMethod::kCyclic);
    for (Nid nid : original->ListNodes()) EXPECT_TRUE(SameContent(cyclic->GetNode(nid), original->GetNode(nid))) << what << ": node " << nid;
  };
  expect_same_nodes("cyclic");

  // An independent reader (Microsoft's PST SDK, every CRC checked, every property read) sees the
  // same store in the cyclic copy as in the original: the tables and the key are the format's.
  const std::string walk = std::string(VELMORA_SHARED_DIR) + "/tools/pstsdk/pstsdk_walk";
  if (::access(walk.c_str(), X_OK) == 0) {
    const ToolRun a = RunTool({walk, "--deep", ref}), b = RunTool({walk, "--deep", path});
    EXPECT_EQ(a.exit_code, 0) << a.output;
    EXPECT_EQ(b.exit_code, 0) << b.output;
    EXPECT_EQ(a.output.substr(a.output.rfind("pstsdk:")), b.output.substr(b.output.rfind("pstsdk:")));
  }

  // Name the message store's data block with the BID's reserved low bit set ([MS-PST] 2.2.2.2:
  // readers ignore it): the key is still the BID with the bit clear.
  const auto r = ndb::PstFileReader::Open(path);
  bool named = false;
  for (const auto& page : r->pages()) {
    if (page.type != ndb::PType::kNBT || page.cLevel != 0) continue;
    std::uint8_t* p = bytes.data() + page.ib;
    for (std::size_t i = 0; i < p[488] && !named; ++i) {
      std::uint8_t* entry = p + i * p[490];
      if (ndb::Load64(entry) != 0x21) continue;  // the message store
      ndb::Store64(entry + 8, ndb::Load64(entry + 8) | 1);
      ndb::Store32(p + ndb::kPageContent + 4, ndb::Crc32(p, ndb::kPageContent));
      named = true;
    }
  }
  ASSERT_TRUE(named);
  WriteAll(path, bytes);
  const ndb::Findings g = check::CheckStore(path);
  EXPECT_TRUE(g.empty()) << Report(g);
  expect_same_nodes("a BID with its low bit set");
  std::filesystem::remove(path);
}

// An ANSI store (wVer 14, Outlook 97-2002): one finding that names it, not a list of the Unicode
// rules its header breaks. (The reader reads ANSI stores; this one's header is broken.)
TEST(AnsiStores, AreNamedInOneFinding) {
  const std::string path = Scratch("ansi.pst");
  for (std::uint16_t ver : {std::uint16_t{14}, std::uint16_t{15}}) {
    std::vector<std::uint8_t> bytes(512, 0);  // an ANSI header is 512 bytes
    ndb::Store32(bytes.data(), ndb::kHeaderMagic);
    ndb::Store32(bytes.data() + 4, 0x12345678);
    ndb::Store16(bytes.data() + 8, ndb::kMagicClient);
    ndb::Store16(bytes.data() + 0x0A, ver);
    ndb::Store16(bytes.data() + 0x0C, 19);
    bytes.resize(0x4400 + ndb::kAMapInterval, 0);
    WriteAll(path, bytes);
    EXPECT_TRUE(check::IsAnsiStore(path));
    const ndb::Findings f = check::CheckStore(path);
    ASSERT_EQ(f.size(), 1u) << Report(f);
    EXPECT_EQ(f[0].offset, 0x0Au);
    EXPECT_NE(f[0].rule.find("an ANSI (Outlook 97-2002) store"), std::string::npos) << Report(f);
    // The reader reads ANSI stores (as sources); this header's CRC is wrong, and it says so.
    try {
      ndb::PstFileReader::Open(path);
      ADD_FAILURE() << "a broken ANSI header was accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.structure(), "HEADER (ANSI)") << e.what();
    }
    bytes.resize(12);  // even a header cut short says what it is
    WriteAll(path, bytes);
    EXPECT_TRUE(check::IsAnsiStore(path));
    EXPECT_EQ(check::CheckStore(path).size(), 1u);
  }
  std::filesystem::remove(path);
  const std::string ref = Reference("dist-list.pst");
  if (!ref.empty()) {
    EXPECT_FALSE(check::IsAnsiStore(ref));
  }
}

// The checker judges the store its last commit left: bytes past ROOT.ibFileEof (a run killed
// after a commit) are one note; a file that ends before ibFileEof is cut short, an error.
TEST(CommittedState, BytesPastTheCommittedEndAreOneNoteAndAShortFileAnError) {
  const std::string path = Scratch("tail.pst");
  WriteStore(ValidStore(), path);
  const auto committed = ReadAll(path);
  auto longer = committed;
  for (std::size_t i = 0; i < 3 * 8192 + 100; ++i) longer.push_back(static_cast<std::uint8_t>(i * 31));
  WriteAll(path, longer);
  const ndb::Findings f = check::CheckStore(path);
  EXPECT_EQ(Count(f, ndb::Severity::kError), 0u) << Report(f);
  ASSERT_EQ(Count(f, ndb::Severity::kNote), 1u) << Report(f);
  EXPECT_TRUE(HasRule(f, ndb::Severity::kNote, "not closed after its last commit")) << Report(f);

  ASSERT_GT(committed.size(), 4096u);
  auto shorter = committed;
  shorter.erase(shorter.end() - 4096, shorter.end());
  WriteAll(path, shorter);
  EXPECT_TRUE(HasRule(check::CheckStore(path), ndb::Severity::kError, "cut short"));
  std::filesystem::remove(path);
}

// A write stopped between marking the maps invalid and its commit leaves INVALID_AMAP ([MS-PST]
// 2.2.2.5): a reader rebuilds the maps from the B-trees, so they are no part of the committed
// store. Maps that disagree with the space in use are then one note; with the maps marked valid,
// the same maps are an error.
TEST(CommittedState, MapsMarkedInvalidAreNotJudged) {
  const std::string path = Scratch("invalid_amap.pst");
  WriteStore(ValidStore(), path);
  auto bytes = ReadAll(path);
  const auto r = ndb::PstFileReader::Open(path);
  const ndb::Ib used = r->bbt().begin()->second.ib;  // a block in use: mark its first slot free
  const std::uint64_t slot = (used - ndb::kFirstAMapOffset) / ndb::kBlockAlign;
  std::uint8_t* amap = bytes.data() + ndb::kFirstAMapOffset;
  amap[slot / 8] = static_cast<std::uint8_t>(amap[slot / 8] & ~(0x80u >> (slot % 8)));
  ndb::Store32(amap + ndb::kPageContent + 4, ndb::Crc32(amap, ndb::kPageContent));
  WriteAll(path, bytes);
  EXPECT_TRUE(HasRule(check::CheckStore(path), ndb::Severity::kError, "in use but marked free"));

  EditHeader(bytes, [](ndb::Header& h) { h.root.fAMapValid = ndb::kAMapInvalid; });
  WriteAll(path, bytes);
  const ndb::Findings f = check::CheckStore(path);
  EXPECT_EQ(Count(f, ndb::Severity::kError), 0u) << Report(f);
  EXPECT_EQ(Count(f, ndb::Severity::kNote), 1u) << Report(f);
  EXPECT_TRUE(HasRule(f, ndb::Severity::kNote, "INVALID_AMAP")) << Report(f);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velmora::pst
