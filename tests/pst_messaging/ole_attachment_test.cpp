// An OLE object attachment (afStorage) carried from a .msg file into a store: the .msg reader lifts
// the object's storage into a compound file of its own, the store keeps that file in a subnode of
// the attachment, and our reader, the checker and the independent readers all find it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bench/corpus/msg_writer.h"
#include "storeservice/msg/compound_file.h"
#include "storeservice/msg/compound_file_writer.h"
#include "storeservice/msg/msg_reader.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::pst {
namespace {

using namespace velmora::mapi;
using msg::CfbBuilder;
using msg::CfbNode;
using testing::CheckErrors;
using testing::FindTool;
using testing::RunTool;
using testing::ScratchDir;

// Carries one crafted OLE object through the whole chain and checks it at each stop. The object is
// built as a compound file, placed in a .msg file, lifted out again by MsgFile, written to a store
// and read back. A single table of streams drives both the building and the checking, so the two
// cannot drift apart. Tests that need a store make a Converted, which has closed its store by the
// time it is constructed. Steps that rely on outside tools are skipped where those are not
// installed.
Property P(PropId id, std::uint16_t type, PropValue::Storage v) { return {id, std::nullopt, 6, PropValue(type, std::move(v))}; }

// The i >> 9 term changes the sequence every 512 bytes, the sector size of a version 3 compound
// file, so sectors put in the wrong order show up. With seed 1, byte 0 is 1 and byte 512 is 2.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

// Bytes as they lie in the file, where the first three fields are little-endian: 0C 00 03 00 reads
// as 0003000C in the text form that the probe prints.
constexpr msg::Clsid kObjectClsid = {0x0C, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Differs from the root's class id and has no two equal bytes, so a mix-up of the two or a swap of
// bytes is noticed.
constexpr msg::Clsid kPoolClsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Every stream of the object: its path, and the bytes it holds. CONTENTS is past the mini stream
// cut-off, so the object holds both kinds of stream, and the whole file is more than one block.
struct StreamCase {
  // Path from the object's root, with slashes between storages. The leading 0x01 byte of the first
  // one is part of the stream's name.
  const char* path;
  std::vector<std::uint8_t> bytes;
};
// ObjectFile picks these by index, so their order must match the tree it builds. The last has no
// bytes: an empty stream must survive the copying too.
const std::vector<StreamCase>& ObjectStreams() {
  static const std::vector<StreamCase> streams = {
      {"\x01Ole", Pattern(20, 1)},
      {"CONTENTS", Pattern(12000, 2)},
      {"ObjectPool/Native", Pattern(700, 3)},
      {"ObjectPool/Deeper/Empty", {}},
  };
  return streams;
}

// The tree repeats by hand the paths in ObjectStreams; a stream added there must be added here as
// well. The 3 is the major version, which ExpectTheObject checks along with both class ids.
std::vector<std::uint8_t> ObjectFile() {
  const auto& s = ObjectStreams();
  return CfbBuilder::Build({CfbNode::Stream("\x01Ole", s[0].bytes), CfbNode::Stream("CONTENTS", s[1].bytes),
                            CfbNode::Storage("ObjectPool",
                                             {CfbNode::Stream("Native", s[2].bytes),
                                              CfbNode::Storage("Deeper", {CfbNode::Stream("Empty", s[3].bytes)})},
                                             kPoolClsid)},
                           3, kObjectClsid)
      .bytes;
}

// A .msg file with a by-value attachment and the OLE object.
std::vector<std::uint8_t> CraftedMsgBytes() {
  Message m;
  m.props.Add(P(0x0037, PT_UNICODE, std::u16string(u"ole object")));
  m.props.Add(P(0x001A, PT_UNICODE, std::u16string(u"IPM.Note")));
  Attachment plain;
  plain.props.Add(P(0x3705, PT_LONG, std::int32_t{afByValue}));
  plain.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"plain.txt")));
  plain.props.Add(P(0x3701, PT_BINARY, Blob::Owned(Pattern(300, 9))));
  m.attachments.push_back(std::move(plain));
  Attachment ole;
  ole.number = 1;
  ole.props.Add(P(0x3705, PT_LONG, std::int32_t{afStorage}));
  ole.props.Add(P(0x3707, PT_UNICODE, std::u16string(u"chart.xls")));
  // The object is handed over as a whole compound file in `storage_file`, not as a 0x3701 property
  // like the plain attachment's data.
  ole.storage_file = Blob::Owned(ObjectFile());
  m.attachments.push_back(std::move(ole));
  return corpus::WriteMsg(m);
}

// That file, read by our .msg reader.
std::unique_ptr<msg::MsgFile> ReadCraftedMsg() {
  static const std::vector<std::uint8_t> bytes = CraftedMsgBytes();  // MsgFile reads from bytes kept alive
  return msg::MsgFile::FromBytes(bytes, "ole.msg");
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // tool is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The object file as our compound file reader sees it: each case's stream has the case's bytes.
void ExpectTheObject(const std::vector<std::uint8_t>& file) {
  const msg::CompoundFile cf(file, "object");
  EXPECT_EQ(cf.major_version(), 3);
  EXPECT_EQ(cf.entry(msg::CompoundFile::kRoot).clsid.bytes, kObjectClsid);
  const auto pool = cf.FindPath("ObjectPool");
  ASSERT_TRUE(pool.has_value());
  EXPECT_EQ(cf.entry(*pool).clsid.bytes, kPoolClsid);
  EXPECT_TRUE(cf.entry(*cf.FindPath("ObjectPool/Deeper")).is_storage());
  for (const StreamCase& c : ObjectStreams()) {
    SCOPED_TRACE(c.path);
    const auto sid = cf.FindPath(c.path);
    ASSERT_TRUE(sid.has_value());
    ASSERT_TRUE(cf.entry(*sid).is_stream());
    EXPECT_EQ(cf.ReadStream(*sid), c.bytes);
  }
  // The three are \x01Ole, CONTENTS and ObjectPool; a property stream of the attachment or the
  // message would make more.
  EXPECT_EQ(cf.children(msg::CompoundFile::kRoot).size(), 3u) << "nothing of the message came along";
}

TEST(OleAttachment, TheMsgReaderLiftsTheStorageIntoAFileOfItsOwn) {
  const auto f = ReadCraftedMsg();
  const Message& m = f->message();
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_FALSE(m.attachments[0].storage_file.has_value());
  const Attachment& ole = m.attachments[1];
  ASSERT_TRUE(ole.storage.has_value());
  ASSERT_TRUE(ole.storage_file.has_value());
  EXPECT_EQ(ole.embedded, nullptr);
  ExpectTheObject(ole.storage_file->ToVector());

  // An independent compound file reader takes the file and finds the same streams.
  const std::string py = FindTool("python3");
  // The checks with our own reader have run by now, so a skip here leaves out just the second
  // opinion.
  if (py.empty()) GTEST_SKIP() << "python3 not installed";
  ScratchDir dir;
  const std::string path = dir / "object.bin";
  WriteFile(path, ole.storage_file->ToVector());
  const auto probe = RunTool({py, std::string(VELMORA_PST_TESTS_DIR) + "/ole_probe.py", "cfb", path});
  // Has to come before the exit code is checked, or a machine without the module would report a
  // failure instead of a skip.
  if (probe.output.find("No module named 'olefile'") != std::string::npos) GTEST_SKIP() << "python3-olefile not installed";
  ASSERT_EQ(probe.exit_code, 0) << probe.output;
  // The space after the size closes the number, so a size of 20 is not found in a line that says
  // 200.
  for (const StreamCase& c : ObjectStreams())
    EXPECT_NE(probe.output.find(std::string(c.path) + " " + std::to_string(c.bytes.size()) + " "), std::string::npos)
        << c.path << "\n" << probe.output;
  EXPECT_NE(probe.output.find("root-clsid 0003000C-0000-0000-C000-000000000046"), std::string::npos) << probe.output;
}

// Storages nested `levels` deep below the object, a stream at the bottom.
CfbNode NestedObject(int levels) {
  CfbNode node = CfbNode::Stream("bottom", Pattern(10, 5));
  // Built from the bottom up: with 2 levels the stream ends at level/level/bottom. The object's
  // own storage, added below, is not counted.
  for (int i = 0; i < levels; ++i) node = CfbNode::Storage("level", {std::move(node)});
  // The name is the one a .msg file gives an attachment's object: property 3701 with type 000D.
  return CfbNode::Storage("__substg1.0_3701000D", {std::move(node)});
}

// Tries the deepest nesting that is still copied and one level more. Past the limit the message,
// its attachment and the record of its storage are still read; the copied file is missing and one
// problem is reported.
TEST(OleAttachment, AnObjectTheReaderCannotCopyCostsTheObjectOnly) {
  struct Case {
    int levels;
    bool copied;
  };
  for (const Case c : {Case{msg::kMaxStorageDepth, true}, Case{msg::kMaxStorageDepth + 1, false}}) {
    SCOPED_TRACE(c.levels);
    Message m;
    m.props.Add(P(0x0037, PT_UNICODE, std::u16string(u"deep object")));
    Attachment ole;
    ole.props.Add(P(0x3705, PT_LONG, std::int32_t{afStorage}));
    m.attachments.push_back(std::move(ole));
    // Takes the tree before it is turned into bytes, because the attachment has no object yet and
    // the nested one must be hung in by hand.
    std::vector<CfbNode> tree = corpus::MsgTree(m);
    for (CfbNode& n : tree)
      if (n.name == u"__attach_version1.0_#00000000") n.children.push_back(NestedObject(c.levels));
    // Declared before the reader that uses it, so the bytes outlive that reader.
    const std::vector<std::uint8_t> bytes = CfbBuilder::Build(tree).bytes;
    const auto f = msg::MsgFile::FromBytes(bytes, "deep.msg");
    EXPECT_EQ(f->message().props.Text(0x0037), u"deep object");
    ASSERT_EQ(f->message().attachments.size(), 1u);
    const Attachment& a = f->message().attachments[0];
    EXPECT_TRUE(a.storage.has_value());
    ASSERT_EQ(a.storage_file.has_value(), c.copied);
    if (c.copied) {
      const std::vector<std::uint8_t> copied = a.storage_file->ToVector();
      const msg::CompoundFile copy(copied, "copy");
      std::string path = "level";
      // The path already has one level, so the loop starts at 1: three levels would give
      // level/level/level.
      for (int i = 1; i < c.levels; ++i) path += "/level";  // `levels` storages, then the stream
      const auto bottom = copy.FindPath(path + "/bottom");
      ASSERT_TRUE(bottom.has_value());
      EXPECT_EQ(copy.ReadStream(*bottom), Pattern(10, 5));
      EXPECT_TRUE(f->problems().empty());
    } else {
      ASSERT_EQ(f->problems().size(), 1u);
      EXPECT_NE(f->problems()[0].find("nest deeper than"), std::string::npos) << f->problems()[0];
    }
  }
}

// The crafted message, converted into a new store; the store's path and the message's nid.
struct Converted {
  // Must stay ahead of `path`, which is built from it: members are initialised in the order they
  // are declared.
  ScratchDir dir;
  std::string path = dir / "ole.pst";
  Nid nid = 0;
  // The .msg reader is kept until AddMessage has returned, and the store is closed here, so a test
  // can open the file at once.
  Converted() {
    const auto f = ReadCraftedMsg();
    auto store = PstStore::Create(path, u"ole");
    nid = store->AddMessage(store->Inbox(), f->message());
    store->Close();
  }
};

TEST(OleAttachment, TheStoreKeepsTheObjectFileByteForByte) {
  Converted c;
  EXPECT_EQ(CheckErrors(c.path), "");
  const Message back = StoreReader::Open(c.path)->ReadMessage(c.nid);
  ASSERT_EQ(back.attachments.size(), 2u);
  EXPECT_FALSE(back.attachments[0].storage_file.has_value());
  const Attachment& ole = back.attachments[1];
  EXPECT_EQ(ole.props.Int(MakeTag(0x3705, PT_LONG)), afStorage);
  ASSERT_TRUE(ole.storage_file.has_value());
  // Reads the .msg again for the expected bytes; ToVector copies them before the temporary reader
  // is destroyed. This also needs the lifting to give the same file each time.
  const std::vector<std::uint8_t> expected = ReadCraftedMsg()->message().attachments[1].storage_file->ToVector();
  EXPECT_EQ(ole.storage_file->ToVector(), expected);
  ExpectTheObject(ole.storage_file->ToVector());
  // A lower bound, as the attachment's other properties may count too. A missing size becomes 0
  // and fails.
  EXPECT_GE(ole.props.Int(MakeTag(0x0E20, PT_LONG)).value_or(0), static_cast<std::int64_t>(expected.size()))
      << "the attachment's size counts the object";
  EXPECT_GE(back.props.Int(MakeTag(0x0E08, PT_LONG)).value_or(0), static_cast<std::int64_t>(expected.size()))
      << "so does the message's";
}

TEST(OleAttachment, IndependentReadersTakeTheStore) {
  const std::string readpst = FindTool("readpst"), py = FindTool("python3");
  if (readpst.empty() || !testing::HasPypff()) GTEST_SKIP() << "oracle tools not installed";
  Converted c;
  const std::string probe_py = std::string(VELMORA_PST_TESTS_DIR) + "/ole_probe.py";
  // pypff hands out the object's data: the very file the .msg reader made.
  const std::string object = c.dir / "object.bin";
  WriteFile(object, ReadCraftedMsg()->message().attachments[1].storage_file->ToVector());
  const auto expected = RunTool({py, probe_py, "sha1", object});
  ASSERT_EQ(expected.exit_code, 0) << expected.output;
  const auto probe = RunTool({py, probe_py, "pst", c.path});
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
  // Both hashes come from the same script, and the first run's output is used as it is, line
  // ending included. The words before it contain the message's subject.
  EXPECT_NE(probe.output.find("A ole object " + expected.output), std::string::npos)
      << "expected " << expected.output << "in\n" << probe.output;

  std::filesystem::create_directories(c.dir / "rp");
  const auto rp = RunTool({readpst, "-D", "-r", "-o", c.dir / "rp", c.path});
  EXPECT_EQ(rp.exit_code, 0) << rp.output;
}

// Runs the built program from end to end on the crafted file: convert, then check, then dump.
TEST(OleAttachment, Msg2pstConvertsChecksAndShowsTheObject) {
  const std::string msg2pst = std::string(VELMORA_BINARY_DIR) + "/bin/msg2pst";
  if (!std::filesystem::exists(msg2pst)) GTEST_SKIP() << "msg2pst not built";
  ScratchDir dir;
  const std::string source = dir / "ole.msg";
  WriteFile(source, CraftedMsgBytes());
  std::filesystem::create_directories(dir / "out");
  const auto convert = RunTool({msg2pst, "convert", "--output", dir / "out", source});
  ASSERT_EQ(convert.exit_code, 0) << convert.output;
  std::string store;
  // Searches the whole output directory, so the test does not depend on the name or folder the
  // program picks for the store.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "out"))
    if (e.path().extension() == ".pst") store = e.path().string();
  ASSERT_FALSE(store.empty()) << convert.output;
  const auto check = RunTool({msg2pst, "check", store});
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const auto dump = RunTool({msg2pst, "dump", store});
  EXPECT_EQ(dump.exit_code, 0) << dump.output;
  // The expected size comes from reading the same crafted bytes in this process, so the dump must
  // report the file exactly as our reader lifts it.
  const std::size_t size = ReadCraftedMsg()->message().attachments[1].storage_file->size();
  EXPECT_NE(dump.output.find("OLE object, a compound file of " + std::to_string(size) + " bytes"), std::string::npos)
      << dump.output;
}

}  // namespace
}  // namespace velmora::pst
