// The project's .eml corpus converted into a store, once file by file into the Inbox and once through
// an mbox made of the same files into a folder of its own, then read back by our reader and checker
// and by the independent readers (pypff, readpst, pffexport) against what Python's own MIME parser
// finds in the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "storeservice/mime/internet_message.h"
#include "storeservice/mime/mbox_reader.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "tests/pst_messaging/oracle.h"

namespace velmora::mime {
namespace {

using pst::testing::CheckErrors;
using pst::testing::FindTool;
using pst::testing::RunTool;
using pst::testing::ScratchDir;

// Runs one set of mail files through two import paths into a single store and checks that both
// give the same result. Converted does the work once: it parses each file directly and again from
// an mbox built by MakeMbox, adds the messages to two folders and keeps the parsed copies. The
// tests share that object through Store() and compare the copies with each other, with what
// StoreReader returns, and with what outside tools report. Position links everything: index i
// means the same source in sources, from_eml, from_mbox and each folder.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(VELMORA_MIME_TESTS_DIR) + "/corpus"))
    if (e.path().extension() == ".eml") files.push_back(e.path().string());
  // A directory iterator promises no order. Sorting makes the order repeatable, and with it the
  // message numbers that show up in failures.
  std::sort(files.begin(), files.end());
  return files;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The files as one mbox, body lines that start with ">*From " quoted with one more '>' (mboxrd).
std::string MakeMbox(const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& f : files) {
    out += "From velmora@example.com Mon Dec 14 10:00:00 2026\n";
    std::string text = Slurp(f);
    std::size_t pos = 0;
    bool in_body = false;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      // From here end lies one past the line break, so line carries its own "\n" or "\r\n" and the
      // output keeps the source's line endings. A last line without a break ends at the end of the
      // text.
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(pos, end - pos);
      std::size_t q = 0;
      while (q < line.size() && line[q] == '>') ++q;
      // Tested before in_body is updated, so header lines are left alone. The line gets one more
      // '>' whatever it has already: ">From x" is stored as ">>From x", and the reader takes one
      // off again. q never exceeds the line's length, so compare does not throw.
      if (in_body && line.compare(q, 5, "From ") == 0) line.insert(0, ">");
      if (line == "\r\n" || line == "\n") in_body = true;
      out += line;
      pos = end;
    }
    // A file without a final line break gets one here. Otherwise the "\n" added next would merely
    // end its last line, and no empty line would stand before the next separator.
    if (!out.empty() && out.back() != '\n') out += "\n";
    out += "\n";
  }
  return out;
}

struct Converted {
  // Members are initialised in the order they are declared: dir has to come before the two paths
  // made from it, and sources is filled before the constructor body reads it.
  ScratchDir dir;
  std::string path = dir / "mail.pst";
  std::string mbox = dir / "corpus.mbox";
  std::vector<std::string> sources = CorpusFiles();
  std::vector<mapi::Message> from_eml, from_mbox;
  Converted() {
    std::ofstream(mbox, std::ios::binary) << MakeMbox(sources);
    auto store = pst::PstStore::Create(path, u"internet mail");
    for (const std::string& f : sources) {
      InternetMessage m = ReadEmlFile(f);
      // The message is stored first and moved into from_eml afterwards; the other way round an
      // emptied message would go into the store.
      store->AddMessage(store->Inbox(), m.message);
      from_eml.push_back(std::move(m.message));
    }
    const pst::Nid folder = store->CreateFolder(store->IpmSubtree(), u"corpus", u"IPF.Note");
    MboxReader reader(mbox);
    MboxMessage entry;
    while (reader.Next(entry)) {
      // The entry's bytes are parsed before the next call to Next, which refills the same entry.
      InternetMessage m = ReadInternetMessage(entry.bytes(), mbox + " message " + std::to_string(entry.index));
      store->AddMessage(folder, m.message);
      from_mbox.push_back(std::move(m.message));
    }
    // The tests open the store by its path, so it is closed before any of them can run.
    store->Close();
  }
};

const Converted& Store() {
  // Built at the first call and shared from then on, so the conversion runs once whichever test
  // comes first. If the constructor throws, the next call tries again.
  static const Converted c;
  return c;
}

TEST(MimeStoreRoundTrip, TheMboxGivesTheSameMessagesAsTheFiles) {
  const Converted& c = Store();
  // With an empty corpus the loops below would compare nothing and the test would pass.
  ASSERT_FALSE(c.sources.empty());
  ASSERT_EQ(c.from_mbox.size(), c.from_eml.size());
  for (std::size_t i = 0; i < c.from_eml.size(); ++i) {
    SCOPED_TRACE(c.sources[i]);
    const mapi::Message& a = c.from_eml[i];
    const mapi::Message& b = c.from_mbox[i];
    for (const mapi::PropId id : {0x0037, 0x0042, 0x0E04, 0x1000, 0x1035})
      EXPECT_EQ(a.props.Text(id), b.props.Text(id)) << std::hex << id;
    EXPECT_EQ(a.props.FindTag(mapi::MakeTag(0x1013, mapi::PT_BINARY)) != nullptr,
              b.props.FindTag(mapi::MakeTag(0x1013, mapi::PT_BINARY)) != nullptr);
    EXPECT_EQ(a.recipients.size(), b.recipients.size());
    ASSERT_EQ(a.attachments.size(), b.attachments.size());
    for (std::size_t k = 0; k < a.attachments.size(); ++k) {
      const auto* da = a.attachments[k].props.FindTag(mapi::MakeTag(0x3701, mapi::PT_BINARY));
      const auto* db = b.attachments[k].props.FindTag(mapi::MakeTag(0x3701, mapi::PT_BINARY));
      // Both sides have the data or neither has, so once da is known to be set, db can be
      // dereferenced as well.
      ASSERT_EQ(da != nullptr, db != nullptr);
      if (da) {
        EXPECT_EQ(da->value, db->value) << "attachment " << k;
      }
    }
  }
}

TEST(MimeStoreRoundTrip, OurCheckerAndReaderFindEveryMessage) {
  const Converted& c = Store();
  EXPECT_EQ(CheckErrors(c.path), "");
  const auto reader = pst::StoreReader::Open(c.path);
  // Slot 0 is held for the Inbox and the mbox folder is appended, so the indexes match from_eml
  // and from_mbox in whatever order the store lists its folders.
  std::vector<pst::Nid> folders = {0};
  for (pst::Nid f : reader->ChildFolders(reader->IpmSubtree())) {
    if (reader->Folder(f).name == u"Inbox") folders[0] = f;
    else if (reader->Folder(f).name == u"corpus") folders.push_back(f);
  }
  ASSERT_EQ(folders.size(), 2u);
  for (std::size_t which = 0; which < 2; ++which) {
    const auto& source = which == 0 ? c.from_eml : c.from_mbox;
    const std::vector<pst::Nid> nids = reader->Messages(folders[which]);
    ASSERT_EQ(nids.size(), source.size());
    for (std::size_t i = 0; i < nids.size(); ++i) {
      SCOPED_TRACE(c.sources[i]);
      const mapi::Message back = reader->ReadMessage(nids[i]);
      for (const mapi::PropId id : {0x001A, 0x0037, 0x0042, 0x0C1F, 0x0E04, 0x1000, 0x1035, 0x007D})
        EXPECT_EQ(back.props.Text(id), source[i].props.Text(id)) << std::hex << id;
      EXPECT_EQ(back.props.Int(mapi::MakeTag(0x0039, mapi::PT_SYSTIME)),
                source[i].props.Int(mapi::MakeTag(0x0039, mapi::PT_SYSTIME)));
      EXPECT_EQ(back.recipients.size(), source[i].recipients.size());
      ASSERT_EQ(back.attachments.size(), source[i].attachments.size());
      for (std::size_t k = 0; k < back.attachments.size(); ++k) {
        EXPECT_EQ(back.attachments[k].props.Text(0x3707), source[i].attachments[k].props.Text(0x3707));
        EXPECT_EQ(back.attachments[k].embedded != nullptr, source[i].attachments[k].embedded != nullptr);
      }
    }
  }
}

TEST(MimeStoreRoundTrip, IndependentReadersSeeWhatTheSourcesSay) {
  const Converted& c = Store();
  const std::string py = "/usr/bin/python3";
  if (::access(py.c_str(), X_OK) != 0 || !pst::testing::HasPypff() || FindTool("readpst").empty() ||
      FindTool("pffexport").empty())
    GTEST_SKIP() << "python3-pypff, readpst or pffexport not installed";
  std::vector<std::string> argv = {py, std::string(VELMORA_MIME_TESTS_DIR) + "/read_back.py", c.path,
                                   c.dir / "oracles"};
  argv.insert(argv.end(), c.sources.begin(), c.sources.end());
  const auto run = RunTool(argv);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Each source is in the store twice, so five files would need "checked 10 messages". An exit
  // code of 0 alone would also fit a script that had compared fewer.
  EXPECT_NE(run.output.find("checked " + std::to_string(2 * c.sources.size()) + " messages"), std::string::npos)
      << run.output;
  if (std::getenv("VELMORA_MIME_VERBOSE")) std::cout << run.output;
}

}  // namespace
}  // namespace velmora::mime
