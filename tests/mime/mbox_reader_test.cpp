// The mbox reader: where messages begin, what it takes off quoted lines, the offsets it reports,
// and how it tells an mbox from other files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mime/input_kind.h"
#include "storeservice/mime/mbox_import.h"
#include "storeservice/mime/mbox_reader.h"

namespace velmora::mime {
namespace {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("velmora_mbox_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

std::vector<MboxMessage> ReadAll(const std::string& path) {
  MboxReader reader(path);
  std::vector<MboxMessage> out;
  MboxMessage m;
  while (reader.Next(m)) out.push_back(m);
  return out;
}

std::string Text(const MboxMessage& m) { return std::string(m.bytes.begin(), m.bytes.end()); }

TEST(MboxReader, SplitsAtFromLinesAfterAnEmptyLineAndUnquotes) {
  TempDir dir;
  const std::string first = "From alice@example.com Mon Dec  1 10:00:00 2026\n";
  const std::string m1 = "Subject: one\n\nbody\n>From the start, mboxrd quoted\n>>From twice quoted\nFrom not after a blank line\n";
  const std::string second = "From bob@example.com Tue Dec  2 11:00:00 2026\n";
  const std::string m2 = "Subject: two\n\nFromage is no From_ line\n\n";
  const std::string third = "From - Wed Dec  3 12:00:00 2026\n";
  const std::string m3 = "Subject: three\n\nlast, no line break at the end";
  const std::string path = dir.Write("box.mbox", first + m1 + "\n" + second + m2 + "\n" + third + m3);
  const auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Text(all[0]),
            "Subject: one\n\nbody\nFrom the start, mboxrd quoted\n>From twice quoted\nFrom not after a blank line\n");
  EXPECT_EQ(Text(all[1]), "Subject: two\n\nFromage is no From_ line\n\n") << "only the separator line is dropped";
  EXPECT_EQ(Text(all[2]), m3);
  EXPECT_EQ(all[0].offset, 0u);
  EXPECT_EQ(all[1].offset, first.size() + m1.size() + 1);
  EXPECT_EQ(all[2].offset, first.size() + m1.size() + 1 + second.size() + m2.size() + 1);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].index, i + 1);
  EXPECT_EQ(all[1].from_line, "From bob@example.com Tue Dec  2 11:00:00 2026");
}

TEST(MboxReader, CrlfFilesAndLongLinesAcrossTheBuffer) {
  TempDir dir;
  const std::string long_line(200000, 'x');
  const std::string path = dir.Write("crlf.mbox",
                                     "From a@b Mon Dec  1 10:00:00 2026\r\nSubject: a\r\n\r\n" + long_line + "\r\n\r\n"
                                     "From c@d Mon Dec  1 10:00:00 2026\r\nSubject: b\r\n\r\nend\r\n");
  const auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Text(all[0]), "Subject: a\r\n\r\n" + long_line + "\r\n");
  EXPECT_EQ(Text(all[1]), "Subject: b\r\n\r\nend\r\n");
}

TEST(MboxReader, EmptyFilesHaveNoMessagesAndOtherFilesAreRefused) {
  TempDir dir;
  EXPECT_TRUE(ReadAll(dir.Write("empty.mbox", "")).empty());
  EXPECT_THROW(MboxReader(dir.Write("text.mbox", "Subject: not an mbox\n\nx\n")), FormatError);
  EXPECT_THROW(MboxReader((std::filesystem::temp_directory_path() / "velmora-no-such.mbox").string()), FormatError);
  // A FIFO is refused at once, never opened: opening it for reading would wait for a writer.
  for (const char* name : {"pipe.mbox", "pipe"}) {
    const std::string fifo = dir.Write(name, "");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(MboxReader{fifo}, FormatError) << name;
    EXPECT_EQ(velmora::mime::DetectInternetMail(fifo), name == std::string("pipe") ? InternetMailKind::kNone : InternetMailKind::kMbox);
  }
}

TEST(InputKind, ChoosesTheReaderByNameAndFirstLine) {
  TempDir dir;
  const std::string mbox = "From x@y Mon Dec  1 10:00:00 2026\nSubject: a\n\nb\n";
  struct Case {
    std::string name, content;
    InternetMailKind kind;
  };
  const std::vector<Case> cases = {
      {"a.eml", "Subject: a\r\n\r\nb", InternetMailKind::kEml},
      {"A.EML", "Subject: a\r\n\r\nb", InternetMailKind::kEml},
      {"b.mbox", mbox, InternetMailKind::kMbox},
      {"Inbox", mbox, InternetMailKind::kMbox},          // Thunderbird folder file
      {"Archive.sbd.txt", mbox, InternetMailKind::kMbox},  // any name, From_ first
      {"c.msg", mbox, InternetMailKind::kNone},
      {"Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->", InternetMailKind::kNone},
      {"notes.txt", "From my point of view\n", InternetMailKind::kNone},
      {"Trash", "", InternetMailKind::kMbox},  // empty folder file beside its index
      {"lonely", "", InternetMailKind::kNone},
  };
  dir.Write("Trash.msf", "index");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectInternetMail(dir.Write(c.name, c.content)), c.kind);
  }
}

}  // namespace
}  // namespace velmora::mime

namespace velmora::mime {
namespace {

TEST(MboxImport, ABadMessageIsReportedWithItsPlaceAndTheRestGoesOn) {
  TempDir dir;
  const std::string good1 = "From a@b Mon Dec 14 10:00:00 2026\nSubject: first\n\nx\n\n";
  const std::string bad = "From a@b Mon Dec 14 10:01:00 2026\n\x01\x02 not a header at all\n\n";
  const std::string good2 = "From a@b Mon Dec 14 10:02:00 2026\nSubject: third\n\ny\n";
  const std::string path = dir.Write("Work.mbox", good1 + bad + good2);
  std::vector<MboxItem> items;
  const std::uint64_t n = ReadMbox(path, [&](MboxItem& item) {
    items.push_back(std::move(item));
    return true;
  });
  ASSERT_EQ(n, 3u);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0].message.has_value());
  EXPECT_EQ(items[0].message->message.props.Text(0x0037), u"first");
  EXPECT_FALSE(items[1].message.has_value());
  EXPECT_NE(items[1].error.find(path + ": message 2 at byte " + std::to_string(good1.size())), std::string::npos)
      << items[1].error;
  ASSERT_TRUE(items[2].message.has_value());
  EXPECT_EQ(items[2].message->message.props.Text(0x0037), u"third");
  EXPECT_EQ(items[2].index, 3u);

  // The caller may stop early.
  std::uint64_t seen = 0;
  EXPECT_EQ(ReadMbox(path, [&](MboxItem&) { return ++seen < 1; }), 1u);
}

TEST(MboxImport, AnMboxIsAFolderOfItsName) {
  EXPECT_EQ(MboxFolderName("/mail/Inbox.mbox"), "Inbox");
  EXPECT_EQ(MboxFolderName("/mail/Sent.MBX"), "Sent");
  EXPECT_EQ(MboxFolderName("/home/u/.thunderbird/x/Mail/Local Folders/Archives"), "Archives");
  EXPECT_EQ(MboxFolderName("takeout/All mail Including Spam and Trash.mbox"), "All mail Including Spam and Trash");
}

}  // namespace
}  // namespace velmora::mime
