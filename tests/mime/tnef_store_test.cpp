// End to end: .eml files carrying winmail.dat parts converted into a store, then read back by our
// reader and checker and by the independent readers (pypff, readpst) through tnef_read_back.py:
// the TNEF's attachments are the message's, its RTF body is there (decompressed by each reader to
// the text it was made from), an embedded message is one, named properties are mapped through the
// store's map, and a winmail.dat that could not be decoded is still the attachment it was. The
// fixtures themselves are also read by the `tnef` program, a TNEF reader of its own, when present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mime/internet_message.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/mime/tnef_fixtures.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::mime {
namespace {

using namespace tnef::testing;
using pst::testing::CheckErrors;
using pst::testing::FindTool;
using pst::testing::RunTool;
using pst::testing::ScratchDir;

// Converts four winmail.dat fixtures into .eml files, parses them, saves the results in one
// scratch store and checks that store through several readers. Sources sets the order and the
// subjects, and Store does the conversion once, so two of the tests share one closed file. Parsed
// messages are picked by their index in Sources, while messages read back are looked up by
// subject. The nesting test and the fixture test work in scratch directories of their own. Tests
// that need outside programs skip when these are absent.
std::string Utf8(const std::optional<std::u16string>& s) { return s ? mapi::Utf16ToUtf8(*s) : "<absent>"; }

// Flips one bit of the last byte and keeps the length. In a stream made by Stream the last two
// bytes are the final record's checksum, low byte first, so the flip moves that checksum by 0x4000
// and leaves the record's data as it was.
Bytes Damaged() {
  Bytes b = TwoFilesWithRtf();
  b[b.size() - 1] ^= 0x40;
  return b;
}

struct Source {
  std::string subject;
  Bytes tnef;
};

// The order matters: the tests take index 0 as the intact two-file stream and index 3 as the
// damaged one. Each subject is also an .eml file name and the key for finding the message later,
// so subjects must differ.
const std::vector<Source>& Sources() {
  static const std::vector<Source> all = {
      {"TNEF two files", TwoFilesWithRtf()},
      {"TNEF embedded", EmbeddedMessage()},
      {"TNEF meeting", NamedAndMultiValued()},
      {"TNEF damaged", Damaged()},
  };
  return all;
}

// Members are initialised in declaration order, and path is built from dir, so dir has to stay
// first.
struct Converted {
  ScratchDir dir;
  std::string path = dir / "tnef.pst";
  std::vector<InternetMessage> messages;
  Converted() {
    auto store = pst::PstStore::Create(path, u"tnef");
    for (const Source& s : Sources()) {
      EmlOptions o;
      o.subject = s.subject;
      const std::string file = dir / (s.subject + ".eml");
      // The stream is a temporary that closes at the end of this statement, so the file is
      // complete before ReadEmlFile opens it.
      std::ofstream(file, std::ios::binary) << EmlWith(s.tnef, o);
      InternetMessage m = ReadEmlFile(file);
      // The message is stored before m is moved into the vector; after the move its contents could
      // no longer be relied on.
      store->AddMessage(store->Inbox(), m.message);
      messages.push_back(std::move(m));
    }
    store->Close();
  }
};

// Built on the first call and kept until the process ends, so whichever test runs first pays for
// the conversion.
const Converted& Store() {
  static const Converted c;
  return c;
}

TEST(TnefStoreRoundTrip, TheStorePassesTheCheckerAndReadsBack) {
  const Converted& c = Store();
  EXPECT_EQ(CheckErrors(c.path), "");
  EXPECT_TRUE(c.messages[0].problems.empty());
  // The damaged stream must give exactly one problem, and its message is still among the four
  // stored.
  ASSERT_EQ(c.messages[3].problems.size(), 1u);

  const auto reader = pst::StoreReader::Open(c.path);
  pst::Nid inbox = 0;
  for (pst::Nid f : reader->ChildFolders(reader->IpmSubtree()))
    if (reader->Folder(f).name == u"Inbox") inbox = f;
  const std::vector<pst::Nid> nids = reader->Messages(inbox);
  ASSERT_EQ(nids.size(), 4u);
  std::map<std::string, mapi::Message> back;
  for (pst::Nid n : nids) {
    mapi::Message m = reader->ReadMessage(n);
    // std::move(m) is only a cast here; the move itself happens inside emplace, after the subject
    // has been read for the key. A second message with the same subject would be dropped, and at()
    // below throws for a subject that is missing.
    back.emplace(Utf8(m.props.Text(0x0037)), std::move(m));
  }

  const mapi::Message& two = back.at("TNEF two files");
  ASSERT_EQ(two.attachments.size(), 2u);
  EXPECT_EQ(Utf8(two.attachments[0].props.Text(0x3707)), "report 2026.pdf");
  EXPECT_EQ(Utf8(two.attachments[1].props.Text(0x3707)), "notes.txt");
  const auto* rtf = two.props.FindTag(mapi::tag::RtfCompressed);
  ASSERT_TRUE(rtf);
  // Compares the compressed bytes, not the text, so the stream must come through the conversion
  // and the store unchanged.
  EXPECT_EQ(rtf->value.get<mapi::Blob>()->ToVector(), CompressRtf(kRtf));

  const mapi::Message& embedded = back.at("TNEF embedded");
  ASSERT_EQ(embedded.attachments.size(), 1u);
  ASSERT_TRUE(embedded.attachments[0].embedded);
  EXPECT_EQ(Utf8(embedded.attachments[0].embedded->props.Text(0x0037)), "Inner note");
  // The inner message has an attachment of its own, which shows that conversion goes on below the
  // first level.
  ASSERT_EQ(embedded.attachments[0].embedded->attachments.size(), 1u);

  const mapi::Message& meeting = back.at("TNEF meeting");
  EXPECT_EQ(Utf8(meeting.props.Text(0x001A)), "IPM.Schedule.Meeting.Request");
  // Looked up by property set and name instead of by id, because the id depends on the store's
  // map.
  const mapi::Property* keywords =
      meeting.props.FindNamed(mapi::NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"Keywords"));
  ASSERT_TRUE(keywords);
  ASSERT_TRUE(keywords->value.get<std::vector<mapi::PropValue>>());
  EXPECT_EQ(keywords->value.get<std::vector<mapi::PropValue>>()->size(), 2u);
  const mapi::Property* reminder = meeting.props.FindNamed(mapi::NamedKey::ById(mapi::psetid::Common, 0x8503));
  ASSERT_TRUE(reminder);
  EXPECT_EQ(reminder->value.AsInt64(), 1);

  const mapi::Message& damaged = back.at("TNEF damaged");
  ASSERT_EQ(damaged.attachments.size(), 1u);
  EXPECT_EQ(Utf8(damaged.attachments[0].props.Text(0x3707)), "winmail.dat");
  // A stream that fails to decode must leave no partly decoded body on the message.
  EXPECT_FALSE(damaged.props.FindTag(mapi::tag::RtfCompressed));
}

TEST(TnefStoreRoundTrip, AWinmailDatNestedAsDeepAsAStoreTakesIsSaved) {
  ScratchDir dir;
  const std::string path = dir / "deep.pst";
  auto store = pst::PstStore::Create(path, u"deep");
  // Uses the store's own limit, so the test follows it if it changes. The deepest permitted
  // nesting must parse without problems and save without throwing.
  const std::string eml = EmlWith(Nested(pst::messaging::kMaxEmbeddedMessageDepth));
  // The span only views eml, which is declared before m and so outlives it.
  const InternetMessage m = ReadInternetMessage(std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size()), "deep.eml");
  EXPECT_TRUE(m.problems.empty());
  EXPECT_NO_THROW(store->AddMessage(store->Inbox(), m.message));
  store->Close();
  EXPECT_EQ(CheckErrors(path), "");
}

// Quotes a string for JSON. RTF is full of backslashes, so \b "x" becomes \\b \"x\", and a line
// break becomes a backslash and an n.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') { out += "\\n"; continue; }
    out += c;
  }
  return out + "\"";
}

TEST(TnefStoreRoundTrip, PypffAndReadpstSeeTheAttachmentsAndTheRtfBody) {
  const Converted& c = Store();
  const std::string py = "/usr/bin/python3";
  if (::access(py.c_str(), X_OK) != 0 || !pst::testing::HasPypff() || FindTool("readpst").empty())
    GTEST_SKIP() << "python3-pypff or readpst not installed";
  // What each message must show: its attachments (name and size, or the embedded message's
  // subject) and its RTF body's text.
  const std::string expect = c.dir / "expect.json";
  // Sizes come from the fixture functions, so they follow a changed fixture. The damaged entry
  // expects the whole stream's size, because the file is kept undecoded. A null rtf stands for a
  // message without an RTF body.
  std::ofstream(expect) << "[\n"
      << "{\"subject\": \"TNEF two files\", \"rtf\": " << Json(kRtf) << ", \"attachments\": ["
      << "{\"name\": \"report 2026.pdf\", \"size\": " << PdfBytes().size() << "},"
      << "{\"name\": \"notes.txt\", \"size\": " << NotesBytes().size() << "}]},\n"
      << "{\"subject\": \"TNEF embedded\", \"rtf\": null, \"attachments\": [{\"embedded\": \"Inner note\"}]},\n"
      << "{\"subject\": \"TNEF meeting\", \"rtf\": null, \"attachments\": []},\n"
      << "{\"subject\": \"TNEF damaged\", \"rtf\": null, \"attachments\": [{\"name\": \"winmail.dat\", \"size\": "
      << Damaged().size() << "}]}\n]\n";
  const auto run = RunTool({py, std::string(VELMORA_MIME_TESTS_DIR) + "/tnef_read_back.py", c.path, c.dir / "oracles", expect});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The summary line is checked as well as the exit code, so a run that compared fewer than four
  // messages fails too.
  EXPECT_NE(run.output.find("checked 4 messages, 0 mismatches"), std::string::npos) << run.output;
  if (std::getenv("VELMORA_MIME_VERBOSE")) std::cout << run.output;
}

TEST(TnefFixturesOracle, TheTnefProgramReadsTheFixturesAsWeDo) {
  const std::string tnef = FindTool("tnef");
  if (tnef.empty()) GTEST_SKIP() << "the tnef program is not installed";
  ScratchDir dir;
  const std::string file = dir / "two_files.tnef";
  const Bytes b = TwoFilesWithRtf();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  const auto run = RunTool({tnef, "--save-body=rtf", "-C", dir.path().string(), file});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // A file the program did not write reads as an empty string, so the comparison fails with a
  // readable difference.
  auto slurp = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const Bytes pdf = PdfBytes(), notes = NotesBytes();
  EXPECT_EQ(slurp("report 2026.pdf"), std::string(pdf.begin(), pdf.end()));
  EXPECT_EQ(slurp("notes.txt"), std::string(notes.begin(), notes.end()));
  EXPECT_EQ(slurp("rtf.rtf"), kRtf);  // our LZFu stream, decompressed by another reader

  // Its debug listing names the named properties and the values we wrote.
  const auto listing = RunTool({tnef, "--debug", "-t", std::string(VELMORA_MIME_TESTS_DIR) + "/tnef/named_multivalued_meeting.tnef"});
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  // The last string holds UTF-8 bytes, so the listing must give the accented letters in that
  // encoding.
  for (const char* want : {"name #0: 'Keywords'", "= 'Q1'", "= 300000", "= -4", "= 'Room 4 \xc3\xa9t\xc3\xa9'"})
    EXPECT_NE(listing.output.find(want), std::string::npos) << want << "\n" << listing.output;
}

}  // namespace
}  // namespace velmora::mime
