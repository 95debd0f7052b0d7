// The generated corpus must be what it claims: files our reader reads whole, with the subjects,
// recipients, attachments and named properties the generator put in, and the same bytes for the
// same seed.
#include "bench/corpus/corpus_generator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <set>
#include <tuple>

#include "bench/corpus/msg_writer.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/msg/compound_file.h"
#include "storeservice/msg/msg_reader.h"

namespace velmora::corpus {
namespace {

namespace fs = std::filesystem;
using namespace mapi;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-corpus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// csectDif of a compound file header.
std::uint32_t CsectDif(const std::vector<std::uint8_t>& b) {
  return b[72] | b[73] << 8 | b[74] << 16 | static_cast<std::uint32_t>(b[75]) << 24;
}

TEST(CorpusGenerator, EveryFileReadsBackWithItsSubjectRecipientsAndAttachments) {
  TempDir dir;
  CorpusOptions options;
  options.count = 20;
  options.seed = 7;
  options.attach_bytes = 5000;  // above the mini stream cutoff: attachments take regular sectors
  const std::vector<GeneratedFile> files = GenerateCorpus(dir.path(), options);
  ASSERT_EQ(files.size(), 20u);
  std::size_t attachments = 0;
  for (const GeneratedFile& g : files) {
    SCOPED_TRACE(g.path.string());
    std::unique_ptr<msg::MsgFile> f;
    ASSERT_NO_THROW(f = msg::MsgFile::Open(g.path.string()));
    EXPECT_TRUE(f->problems().empty());
    const Message& m = f->message();
    EXPECT_EQ(m.props.Text(0x0037), g.subject);
    EXPECT_EQ(m.props.Text(0x001A), u"IPM.Note");
    EXPECT_TRUE(m.props.Text(0x0C1A).has_value());
    EXPECT_GT(m.props.Text(0x1000).value_or(u"").size(), 100u);
    ASSERT_EQ(m.recipients.size(), 2u);
    EXPECT_EQ(m.recipients[0].props.Int(MakeTag(0x0C15, PT_LONG)), 1);
    EXPECT_EQ(m.recipients[1].props.Int(MakeTag(0x0C15, PT_LONG)), 2);
    ASSERT_EQ(m.attachments.size(), g.attachment_names.size());
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      const Attachment& a = m.attachments[i];
      EXPECT_EQ(a.props.Text(0x3707), g.attachment_names[i]);
      EXPECT_EQ(a.props.Int(tag::AttachMethod), afByValue);
      const Property* data = a.props.FindTag(tag::AttachDataBinary);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->value.get<Blob>()->size(), 5000u);
      ++attachments;
    }
    const Property* account = m.props.FindNamed(NamedKey::ById(psetid::Common, 0x8580));
    ASSERT_NE(account, nullptr);
    const Property* marker =
        m.props.FindNamed(NamedKey::ByName(psetid::PS_INTERNET_HEADERS, u"x-velmora-corpus"));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->value.AsUtf16().substr(0, 7), u"seed 7 ");
  }
  EXPECT_GT(attachments, 0u) << "twenty messages with none of their 0-2 attachments";
}

TEST(CorpusGenerator, SameSeedSameBytesOtherSeedOtherMessages) {
  EXPECT_EQ(WriteMsg(SyntheticMessage(3, 11, 100)), WriteMsg(SyntheticMessage(3, 11, 100)));
  EXPECT_NE(SyntheticMessage(3, 11, 100).props.Text(0x0037), SyntheticMessage(4, 11, 100).props.Text(0x0037));
  // The submit time varies from message to message.
  std::set<std::int64_t> times;
  for (std::uint64_t i = 0; i < 10; ++i) times.insert(*SyntheticMessage(1, i, 0).props.Int(tag::ClientSubmitTime));
  EXPECT_GT(times.size(), 5u);
}

TEST(CorpusGenerator, TreeSpreadsFilesIntoFoldersNoDeeperThanAsked) {
  TempDir dir;
  CorpusOptions options;
  options.count = 30;
  options.tree_depth = 2;
  options.attach_bytes = 10;
  std::set<fs::path> folders;
  for (const GeneratedFile& g : GenerateCorpus(dir.path(), options)) {
    const fs::path rel = fs::relative(g.path.parent_path(), dir.path());
    const auto depth = rel == "." ? 0 : std::distance(rel.begin(), rel.end());
    EXPECT_LE(depth, 2) << rel;
    folders.insert(rel);
    EXPECT_TRUE(fs::is_regular_file(g.path));
  }
  EXPECT_GT(folders.size(), 3u);
}

TEST(CorpusGenerator, LargeAttachmentsNeedDifatSectorsAndStillRead) {
  // 8 MB of attachment needs over 109 FAT sectors of 512 bytes: the FAT list continues in DIFAT sectors.
  Message m = SyntheticMessage(1, 0, 0);
  m.attachments.clear();
  std::vector<std::uint8_t> data(8u << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
  Attachment a;
  Property method;
  method.id = 0x3705;
  method.value = PropValue(PT_LONG, std::int32_t{afByValue});
  a.props.Add(method);
  Property bin;
  bin.id = 0x3701;
  bin.value = PropValue(PT_BINARY, Blob::Owned(data));
  a.props.Add(bin);
  m.attachments.push_back(std::move(a));
  const std::vector<std::uint8_t> bytes = WriteMsg(m);
  ASSERT_GT(CsectDif(bytes), 0u);
  const auto f = msg::MsgFile::FromBytes(bytes, "large.msg");
  ASSERT_EQ(f->message().attachments.size(), 1u);
  EXPECT_EQ(f->message().attachments[0].props.FindTag(tag::AttachDataBinary)->value.get<Blob>()->ToVector(), data);
}

TEST(MsgWriter, NameBucketsListEachNamedPropertyWhereOutlookLooksForIt) {
  // The CRC of "MY_NAMED_PROPERTY" and its bucket 0x101C as a file written by Outlook holds them.
  Message m;
  Property by_name;
  by_name.named = NamedKey::ByName(psetid::PS_PUBLIC_STRINGS, u"MY_NAMED_PROPERTY");
  by_name.value = PropValue(PT_LONG, std::int32_t{1});
  m.props.Add(by_name);
  Property by_number;
  by_number.named = NamedKey::ById(psetid::Common, 0x8580);
  by_number.value = PropValue(PT_LONG, std::int32_t{2});
  m.props.Add(by_number);
  const std::vector<std::uint8_t> bytes = WriteMsg(m);
  const msg::CompoundFile f(bytes, "buckets.msg");
  struct Expect {
    const char* stream;
    std::vector<std::uint8_t> entry;  // name id or CRC, then index (16 bits), GUID index and kind
  };
  const Expect expected[] = {
      {"__nameid_version1.0/__substg1.0_101C0102", {0x2B, 0x5D, 0x93, 0x78, 2 << 1 | 1, 0, 0, 0}},
      // PSETID_Common is the first GUID of the GUID stream: index 3; (0x8580 ^ 6) % 31 = 0x14.
      {"__nameid_version1.0/__substg1.0_10140102", {0x80, 0x85, 0, 0, 3 << 1, 0, 1, 0}},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.stream);
    const auto sid = f.FindPath(e.stream);
    ASSERT_TRUE(sid.has_value());
    EXPECT_EQ(f.ReadStream(*sid), e.entry);
  }
  std::size_t buckets = 0;
  for (std::uint32_t sid : f.children(*f.FindPath("__nameid_version1.0")))
    buckets += f.entry(sid).name.view().rfind(u"__substg1.0_10", 0) == 0 ? 1 : 0;
  EXPECT_EQ(buckets, 2u) << "only buckets that hold entries are written";
}

// Each storage's children must form a red-black tree: no red node with a red child, and the same
// number of black nodes on every path from the storage down to a missing link.
TEST(CompoundFileBuilder, SiblingTreesAreRedBlackForEveryCount) {
  for (std::size_t n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    std::vector<Node> kids;
    for (std::size_t i = 0; i < n; ++i) kids.push_back(Node::Stream("s" + std::to_string(i), "x"));
    const Layout l = CfbBuilder::Build(kids);
    const std::uint32_t none = 0xFFFFFFFF;
    std::set<int> black_heights;
    std::size_t seen = 0;
    // (entry, black nodes above it, whether its parent is red)
    std::vector<std::tuple<std::uint32_t, int, bool>> stack = {{l.Get32(l.DirEntryOffset(0) + 76), 0, false}};
    while (!stack.empty()) {
      const auto [id, blacks, parent_red] = stack.back();
      stack.pop_back();
      if (id == none) {
        black_heights.insert(blacks);
        continue;
      }
      ++seen;
      const bool red = l.bytes[l.DirEntryOffset(id) + 67] == 0;
      EXPECT_FALSE(red && parent_red) << "entry " << id;
      EXPECT_FALSE(red && id == l.Get32(l.DirEntryOffset(0) + 76)) << "the root of the tree is black";
      stack.emplace_back(l.Get32(l.DirEntryOffset(id) + 68), blacks + (red ? 0 : 1), red);
      stack.emplace_back(l.Get32(l.DirEntryOffset(id) + 72), blacks + (red ? 0 : 1), red);
    }
    EXPECT_EQ(seen, n);
    EXPECT_EQ(black_heights.size(), 1u);
  }
}

}  // namespace
}  // namespace velmora::corpus
