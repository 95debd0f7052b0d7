// The mbox reader: where messages begin, what it takes off quoted lines, the offsets it reports,
// and how it tells an mbox from other files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mime/input_kind.h"
#include "storeservice/mime/mbox_import.h"
#include "storeservice/mime/mbox_reader.h"
#include "tests/mime/mime_test_util.h"

namespace velmora::mime {
namespace {

// Checks how a mailbox file is recognised, split into messages and imported, using small mailboxes
// spelled out as string literals. A test hands its bytes to TempDir, which writes them to disk and
// returns the path; ReadAll then drains an MboxReader into records that own their text. Assertions
// compare those records with the literals, and expected offsets are sums of literal lengths, so a
// changed literal moves them too. The dialect table reduces the records further, to subjects and
// doubt counts. The TempDir has to outlive the reading, because its destructor deletes the files.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random draws go into the name so that test processes running side by side do not share a
    // directory; create_directories would accept an existing one without complaint.
    path_ = std::filesystem::temp_directory_path() / ("velmora_mbox_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing. An exception leaving
    // a destructor would end the whole test program, while a leftover directory does no harm to
    // the results.
    std::filesystem::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = (path_ / name).string();
    // Binary mode keeps "\n" and "\r\n" as written on every platform, which the offset checks rely
    // on. The temporary stream is closed at the end of this statement, so the file is complete
    // before its path is returned. An existing file of the same name is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A message as read, with a copy of its bytes (the reader's view ends with the reader).
struct Read {
  // The index counts from 1. The offset is the place in the file where the message's separator
  // line begins, not where its headers begin.
  std::uint64_t index = 0, offset = 0;
  std::string from_line, text;
  std::vector<MboxDoubt> doubts;
};

std::vector<Read> ReadAll(const std::string& path) {
  // Errors from opening or reading pass through to the calling test. One MboxMessage is refilled
  // by each Next, so what a test needs later has to be copied out before the following call.
  MboxReader reader(path);
  std::vector<Read> out;
  MboxMessage m;
  while (reader.Next(m))
    out.push_back({m.index, m.offset, m.from_line, std::string(m.bytes().begin(), m.bytes().end()), m.doubts});
  return out;
}

std::string Text(const Read& m) { return m.text; }

TEST(MboxReader, SplitsAtFromLinesAfterAnEmptyLineAndUnquotes) {
  TempDir dir;
  const std::string first = "From alice@example.com Mon Dec  1 10:00:00 2026\n";
  // Three body lines, three outcomes: ">From" loses its '>', ">>From" keeps one of two, and the
  // last line stays text because no empty line precedes it and it carries no time.
  const std::string m1 = "Subject: one\n\nbody\n>From the start, mboxrd quoted\n>>From twice quoted\nFrom not after a blank line\n";
  const std::string second = "From bob@example.com Tue Dec  2 11:00:00 2026\n";
  // This message ends in an empty line of its own. With the separating one added below, two stand
  // before the next separator, and just one of them may be dropped.
  const std::string m2 = "Subject: two\n\nFromage is no From_ line\n\n";
  const std::string third = "From - Wed Dec  3 12:00:00 2026\n";
  const std::string m3 = "Subject: three\n\nlast, no line break at the end";
  // The added "\n" after m1 and m2 is the empty line before the next separator and belongs to
  // neither message. The third message ends at the end of the file, with nothing to drop.
  const std::string path = dir.Write("box.mbox", first + m1 + "\n" + second + m2 + "\n" + third + m3);
  const auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Text(all[0]),
            "Subject: one\n\nbody\nFrom the start, mboxrd quoted\n>From twice quoted\nFrom not after a blank line\n");
  EXPECT_EQ(Text(all[1]), "Subject: two\n\nFromage is no From_ line\n\n") << "only the separator line is dropped";
  EXPECT_EQ(Text(all[2]), m3);
  EXPECT_EQ(all[0].offset, 0u);
  // Offsets count the bytes of the file, with the quoting still in place: 48 for the separator, 98
  // for m1 and 1 for the empty line give 147. The text returned for m1 is two bytes shorter, which
  // must not shift the offset.
  EXPECT_EQ(all[1].offset, first.size() + m1.size() + 1);
  EXPECT_EQ(all[2].offset, first.size() + m1.size() + 1 + second.size() + m2.size() + 1);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].index, i + 1);
  EXPECT_EQ(all[1].from_line, "From bob@example.com Tue Dec  2 11:00:00 2026");
}

TEST(MboxReader, CrlfFilesAndLongLinesAcrossTheBuffer) {
  TempDir dir;
  // One line of 200000 bytes has to come back whole, however the reader takes the file in.
  const std::string long_line(200000, 'x');
  const std::string path = dir.Write("crlf.mbox",
                                     "From a@b Mon Dec  1 10:00:00 2026\r\nSubject: a\r\n\r\n" + long_line + "\r\n\r\n"
                                     "From c@d Mon Dec  1 10:00:00 2026\r\nSubject: b\r\n\r\nend\r\n");
  const auto all = ReadAll(path);
  ASSERT_EQ(all.size(), 2u);
  // The empty line dropped before a separator is two bytes here, "\r\n". Taking off just the "\n"
  // would leave a stray "\r" at the end of the text.
  EXPECT_EQ(Text(all[0]), "Subject: a\r\n\r\n" + long_line + "\r\n");
  EXPECT_EQ(Text(all[1]), "Subject: b\r\n\r\nend\r\n");
}

TEST(MboxReader, EmptyFilesHaveNoMessagesAndOtherFilesAreRefused) {
  TempDir dir;
  // An empty file is a mailbox with no messages, not an error. A file whose first line is no
  // separator, or a path that does not exist, already fails in the constructor with FormatError.
  EXPECT_TRUE(ReadAll(dir.Write("empty.mbox", "")).empty());
  EXPECT_THROW(MboxReader(dir.Write("text.mbox", "Subject: not an mbox\n\nx\n")), FormatError);
  EXPECT_THROW(MboxReader((std::filesystem::temp_directory_path() / "velmora-no-such.mbox").string()), FormatError);
  // A FIFO is refused at once, never opened: opening it for reading would wait for a writer.
  for (const char* name : {"pipe.mbox", "pipe"}) {
    const std::string fifo = dir.Write(name, "");
    // Write is used here for the path it returns, but it also creates a regular file there, and
    // mkfifo fails if the name is taken.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The braces matter: MboxReader(fifo) as a statement would declare a new variable called fifo
    // instead of constructing a reader from the path.
    EXPECT_THROW(MboxReader{fifo}, FormatError) << name;
    // For a FIFO the name alone decides, since its first line cannot be looked at without opening
    // it: "pipe.mbox" counts as an mbox, "pipe" as nothing. The std::string makes this a
    // comparison of text rather than of pointers.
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
  // The extension decides first: .eml in either case is a single message, and .msg is refused even
  // with mbox content. Under other names the first line must be a dated separator, so prose such
  // as "From my point of view" does not turn notes.txt into a mailbox.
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
  // This has to exist before the loop runs. Trash and lonely are both empty, and the index file
  // beside Trash is what makes it a mailbox.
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
  // The separator is sound but what follows is no header block, so splitting succeeds and parsing
  // fails. The space after \x02 also ends the escape, which would otherwise take in any hex digits
  // that follow.
  const std::string bad = "From a@b Mon Dec 14 10:01:00 2026\n\x01\x02 not a header at all\n\n";
  const std::string good2 = "From a@b Mon Dec 14 10:02:00 2026\nSubject: third\n\ny\n";
  const std::string path = dir.Write("Work.mbox", good1 + bad + good2);
  std::vector<MboxItem> items;
  // Returning true asks for the next message. The callback gets a mutable item and may move it
  // away; a message that failed arrives as an item too and is counted, hence 3.
  const std::uint64_t n = ReadMbox(path, [&](MboxItem& item) {
    items.push_back(std::move(item));
    return true;
  });
  ASSERT_EQ(n, 3u);
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0].message.has_value());
  EXPECT_EQ(items[0].message->message.props.Text(0x0037), u"first");
  EXPECT_FALSE(items[1].message.has_value());
  // The place reported is that of the separator line: good1 is 53 bytes long, so the error must
  // contain "message 2 at byte 53" after the path.
  EXPECT_NE(items[1].error.find(path + ": message 2 at byte " + std::to_string(good1.size())), std::string::npos)
      << items[1].error;
  ASSERT_TRUE(items[2].message.has_value());
  EXPECT_EQ(items[2].message->message.props.Text(0x0037), u"third");
  EXPECT_EQ(items[2].index, 3u);

  // The caller may stop early.
  std::uint64_t seen = 0;
  // The first call raises seen to 1, and 1 < 1 is false, so reading stops there. The item at which
  // the callback stopped is still part of the count.
  EXPECT_EQ(ReadMbox(path, [&](MboxItem&) { return ++seen < 1; }), 1u);
}

TEST(MboxImport, AnMboxIsAFolderOfItsName) {
  // The name is the last part of the path without .mbox or .mbx, in upper or lower case. It is
  // worked out from the string alone, as none of these files exist; spaces stay, and a name
  // without an extension is taken whole.
  EXPECT_EQ(MboxFolderName("/mail/Inbox.mbox"), "Inbox");
  EXPECT_EQ(MboxFolderName("/mail/Sent.MBX"), "Sent");
  EXPECT_EQ(MboxFolderName("/home/u/.thunderbird/x/Mail/Local Folders/Archives"), "Archives");
  EXPECT_EQ(MboxFolderName("takeout/All mail Including Spam and Trash.mbox"), "All mail Including Spam and Trash");
}

}  // namespace
}  // namespace velmora::mime

namespace velmora::mime {
namespace {

// The subjects of the messages read, and how many doubts each message carries: the split the
// reader made, in a form a table can state.
struct Split {
  // The two lists run in parallel: entry i of each belongs to the i-th message read.
  std::vector<std::string> subjects;
  std::vector<std::size_t> doubts;
};

// Takes the first "Subject: " in the text, so a message attached further down does not interfere.
// A text without one gives "?", which the table uses as an expected value. If no line break
// follows, the length passed to substr is larger than what remains and is cut to the end.
std::string SubjectOf(const std::string& text) {
  const std::size_t at = text.find("Subject: ");
  if (at == std::string::npos) return "?";
  const std::size_t end = text.find_first_of("\r\n", at);
  return text.substr(at + 9, end - at - 9);
}

Split SplitOf(const std::vector<Read>& all) {
  Split s;
  for (const Read& m : all) {
    s.subjects.push_back(SubjectOf(m.text));
    s.doubts.push_back(m.doubts.size());
  }
  return s;
}

struct DialectCase {
  const char* dialect;
  std::string mbox;
  // One entry for each message expected, so the length of the list also states how many messages
  // the split must yield.
  std::vector<std::string> subjects;
  std::vector<std::size_t> doubts;
};

// Begins with header lines, so it must follow a header block that is still open. It ends after the
// empty line below the part's headers, which leaves the reader inside part b1 until "--b1--"
// arrives.
const std::string kMultipartHead =
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b1\"\n\npreamble\n--b1\nContent-Type: text/plain\n\n";

// The cases weigh several signs: a time on the line, an empty line or closing boundary before it,
// headers after it, a matching Content-Length. Outside an open MIME part a bare line with headers
// after it begins a message; inside one the same line stays text and raises a doubt. A dated line
// after an empty line, with headers following, splits even there. Bare prose stays text and raises
// no doubt.
TEST(MboxReader, EveryDialectSplitsWhereItsMessagesBegin) {
  // The Content-Length cases count bytes as stored. In mboxcl, ">From inside\n" is 13 bytes with
  // its '>' and the empty line makes 14; in mboxcl2, "body\n" is 5. Both counts end exactly at the
  // next "From ", so changing a body means changing its number.
  const std::vector<DialectCase> cases = {
      {"mboxo: dated separators after empty lines, a quoted body line",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: one\n\n>From the start\n\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: two\n\nbody\n",
       {"one", "two"}, {0, 0}},
      {"mboxrd: unquoting takes one '>'",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: one\n\n>>From twice\n",
       {"one"}, {0}},
      {"mboxcl: quoted body lines and a Content-Length that agrees",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: one\nContent-Length: 14\n\n>From inside\n\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: two\n\nbody\n",
       {"one", "two"}, {0, 0}},
      {"mboxcl2: Content-Length confirms a separator with no empty line before it",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: one\nContent-Length: 5\n\nbody\n"
       "From -\nnot a header block, but Content-Length ends here\n",
       {"one", "?"}, {0, 0}},
      {"Thunderbird: From - and a date",
       "From - Mon Jun  3 12:50:27 1996\nX-Mozilla-Status: 0001\nSubject: tb1\n\nx\n\n"
       "From - Tue Jun  4 08:00:00 1996\nX-Mozilla-Status: 0000\nSubject: tb2\n\ny\n",
       {"tb1", "tb2"}, {0, 0}},
      {"a mail service's export: bare id lines, no empty line between messages",
       "From 1844347839636459560@xxx\nX-GM-THRID: 1\nSubject: g1\n\nfirst\n"
       "From 1844347839636459561@xxx\nX-GM-THRID: 2\nSubject: g2\n\nsecond\n",
       {"g1", "g2"}, {0, 0}},
      {"From - alone with a header block after it",
       "From -\nSubject: d1\nDate: Mon, 1 Dec 2026 10:00:00 +0000\n\nx\n\nFrom -\nSubject: d2\n\ny\n",
       {"d1", "d2"}, {0, 0}},
      {"glued by cat: a file ending without a line break",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: c1\n\nlast line"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: c2\nFrom: b@x\n\nnext\n",
       {"c1", "c2"}, {0, 0}},
      {"a separator straight after a MIME closing boundary",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: m1\n" + kMultipartHead + "text\n--b1--\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: m2\nFrom: b@x\n\nnext\n",
       {"m1", "m2"}, {0, 0}},
      {"a closing boundary with the next message glued to it",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: m1\n" + kMultipartHead + "text\n--b1--"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: m2\nFrom: b@x\n\nnext\n",
       {"m1", "m2"}, {0, 0}},
      {"body text of an open MIME part is never split, and is reported",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: p1\n" + kMultipartHead +
       "quoted mail:\n\nFrom someone@x Mon Dec  1 09:00:00 2026\nwrote this\n--b1--\n\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: p2\n\nnext\n",
       {"p1", "p2"}, {1, 0}},
      {"a bare line in an open part with a header block after it: kept, reported",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: q1\n" + kMultipartHead +
       "x\nFrom -\nSubject: inner\n\ny\n--b1--\n",
       {"q1"}, {1}},
      {"a message cut short inside a MIME part: the next dated one with headers still begins",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: t1\n" + kMultipartHead + "cut here\n\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: t2\n\nnext\n",
       {"t1", "t2"}, {0, 0}},
      {"an mbox ending inside a MIME part",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: e1\n" + kMultipartHead + "the file ends here\n",
       {"e1"}, {1}},
      {"a dated line in a plain body with no empty line before it: kept, reported",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: f1\n\ntext\nFrom z@x Mon Dec  1 09:00:00 2026 wrote:\n> hi\n",
       {"f1"}, {1}},
      {"bare From lines of prose stay text without a word",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: h1\n\nFrom here on\n\nFrom Mexico, with love\n",
       {"h1"}, {0}},
      {"a byte order mark before the first separator",
       "\xEF\xBB\xBF" "From a@x Mon Dec  1 10:00:00 2026\nSubject: bom\n\nx\n",
       {"bom"}, {0}},
      {"CRLF lines",
       "From a@x Mon Dec  1 10:00:00 2026\r\nSubject: r1\r\n\r\nx\r\n\r\n"
       "From b@x Mon Dec  1 10:01:00 2026\r\nSubject: r2\r\n\r\ny\r\n",
       {"r1", "r2"}, {0, 0}},
      {"an attached message with a multipart of its own closes properly",
       "From a@x Mon Dec  1 10:00:00 2026\nSubject: n1\nContent-Type: multipart/mixed; boundary=o\n\n--o\n"
       "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: multipart/alternative;\n boundary=\"i\"\n\n"
       "--i\nContent-Type: text/plain\n\nin\n--i--\n--o--\n\n"
       "From b@x Mon Dec  1 10:01:00 2026\nSubject: n2\n\ny\n",
       {"n1", "n2"}, {0, 0}},
  };
  TempDir dir;
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.dialect);
    // Each case overwrites the same file. That works because the reader lives inside ReadAll and
    // is gone before the next Write.
    const Split split = SplitOf(ReadAll(dir.Write("case.mbox", c.mbox)));
    EXPECT_EQ(split.subjects, c.subjects);
    EXPECT_EQ(split.doubts, c.doubts);
  }
}

TEST(MboxReader, SplitsKeepEveryByteAndReportWhereTheDoubtIs) {
  TempDir dir;
  // Glued: the first message keeps its last line without a break, the second starts at its From_.
  const std::string one = "From a@x Mon Dec  1 10:00:00 2026\nSubject: c1\n\nlast line";
  // Follows "last line" with no break between, so the separator starts in the middle of a physical
  // line. The first piece is 56 bytes long, and 56 is the offset expected, not 47, where that line
  // begins.
  const std::string two = "From b@x Mon Dec  1 10:01:00 2026\nSubject: c2\nFrom: b@x\n\nnext\n";
  auto all = ReadAll(dir.Write("glued.mbox", one + two));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text, "Subject: c1\n\nlast line");
  EXPECT_EQ(all[1].offset, one.size());
  EXPECT_EQ(all[1].text, "Subject: c2\nFrom: b@x\n\nnext\n");

  // A doubt names the byte of the line kept as text.
  const std::string head = "From a@x Mon Dec  1 10:00:00 2026\nSubject: p\n\ntext\n";
  // Dated, but after a line of text and with no headers below it, so it is kept in the body. The
  // 51 bytes of head before it give the offset the doubt must carry.
  const std::string inner = "From z@x Mon Dec  1 09:00:00 2026 wrote:\n";
  all = ReadAll(dir.Write("doubt.mbox", head + inner + "> hi\n"));
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].doubts.size(), 1u);
  EXPECT_EQ(all[0].doubts[0].offset, head.size());
  EXPECT_NE(all[0].doubts[0].what.find("was kept as text"), std::string::npos) << all[0].doubts[0].what;
}

TEST(MboxSeparator, ShapesAndDates) {
  struct Case {
    const char* line;
    SeparatorShape shape;
    // FILETIME ticks in UTC, 100 nanoseconds each. It is empty where no full date can be read,
    // which does not depend on the shape.
    std::optional<std::int64_t> date;
  };
  using testing::FileTimeUtc;
  // A time of day is enough for kDated: "at 12:30" has that shape and still yields no date. A zone
  // is applied, so 12:00 +0200 becomes 10:00 UTC, and absent seconds count as 0. The weekday is
  // not checked against the date: 1 December 2026 is a Tuesday, yet the line saying Mon is
  // accepted.
  const std::vector<Case> cases = {
      {"From alice@example.com Mon Dec  1 10:00:00 2026", SeparatorShape::kDated, FileTimeUtc(2026, 12, 1, 10, 0, 0)},
      {"From - Mon Jun  3 12:50:27 1996", SeparatorShape::kDated, FileTimeUtc(1996, 6, 3, 12, 50, 27)},
      {"From a@b Wed Jun 05 12:00:00 +0200 2019", SeparatorShape::kDated, FileTimeUtc(2019, 6, 5, 10, 0, 0)},
      {"From a@b Sat Jan  3 01:05 1998", SeparatorShape::kDated, FileTimeUtc(1998, 1, 3, 1, 5, 0)},
      {"From -", SeparatorShape::kBare, std::nullopt},
      {"From 1844347839636459560@xxx", SeparatorShape::kBare, std::nullopt},
      {"From my point of view", SeparatorShape::kBare, std::nullopt},
      {"From  double space", SeparatorShape::kNone, std::nullopt},
      {"From ", SeparatorShape::kNone, std::nullopt},
      {"Fromage", SeparatorShape::kNone, std::nullopt},
      {"From a@b at 12:30 but no date", SeparatorShape::kDated, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ClassifySeparator(c.line), c.shape);
    EXPECT_EQ(SeparatorDate(c.line), c.date);
  }
}

TEST(MboxReader, AFileThatChangesWhileItIsReadFails) {
  TempDir dir;
  // Large enough to be mapped rather than read whole.
  std::string mbox;
  // A hundred bodies of 64 KiB make a file of about 6.5 million bytes.
  const std::string body(64 * 1024, 'x');
  for (int i = 0; i < 100; ++i)
    mbox += "From a@x Mon Dec  1 10:00:00 2026\nSubject: m" + std::to_string(i) + "\n\n" + body + "\n\n";
  const std::string path = dir.Write("shrinks.mbox", mbox);
  // The reader is opened and has returned one message before the file is cut to half, so the loss
  // happens under a reader already at work. On a mapped file, touching pages past the new end
  // raises a signal rather than a read error.
  MboxReader reader(path);
  MboxMessage m;
  ASSERT_TRUE(reader.Next(m));
  ::truncate(path.c_str(), static_cast<off_t>(mbox.size() / 2));
  // The loop has to end by an exception. Taking the new end for the end of the mailbox would make
  // Next return false, and the test would fail because nothing was thrown.
  EXPECT_THROW(
      {
        while (reader.Next(m)) {
        }
      },
      FormatError);
}

}  // namespace
}  // namespace velmora::mime
