// The header rules of the internet-mail mapping: one small message per rule, and the property it
// must give.
#include <gtest/gtest.h>

#include <variant>

#include "storeservice/mapi/format_error.h"
#include "tests/mime/mime_test_util.h"

namespace velmora::mime {
namespace {

using namespace velmora::mapi;
using testing::FileTimeUtc;
using testing::Int;
using testing::Read;

// One row of the table below. The alternative held in expected also selects the check that the
// loop makes: text, number or absence, so a row needs no separate kind field.
struct HeaderCase {
  const char* rule;
  std::string headers;  // the header block, each line ending in CRLF
  PropId id;
  // An empty u16string is not the same as nullptr: it demands a property that is there with empty
  // text, as the row for "10: lunch" does for the prefix.
  std::variant<std::u16string, std::int64_t, std::nullptr_t> expected;  // nullptr: the property is absent
};

TEST(HeaderMapping, EachHeaderGivesItsProperty) {
  // 09:00 UTC is what the Date rows must give: they say 10:00:00 +0100, and the offset is
  // subtracted to reach UTC. The delivery row without a Received header shares the value.
  const std::int64_t dec1 = FileTimeUtc(2026, 12, 1, 9, 0, 0);
  // Rows that read the same headers for different ids pin down how fields fall back on each other:
  // Sender must not displace From in 0x0042, while From fills the sender address when Sender is
  // missing. The time rows carry their zone arithmetic in the expected value: 12:50:27 cst is six
  // hours behind UTC, hence 18:50:27, and -0100 gives 13:50:27.
  const std::vector<HeaderCase> cases = {
      {"subject", "Subject: Quarterly figures\r\n", 0x0037, u"Quarterly figures"},
      {"subject in RFC 2047 words, two charsets",
       "Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?= =?ISO-8859-1?Q?caf=E9?=\r\n", 0x0037, u"Приветcafé"},
      {"folded subject", "Subject: one\r\n two\r\n", 0x0037, u"one two"},
      {"subject prefix", "Subject: RE: lunch\r\n", 0x003D, u"RE: "},
      {"normalized subject", "Subject: Fwd: lunch\r\n", 0x0E1D, u"lunch"},
      {"no prefix with digits", "Subject: 10: lunch\r\n", 0x003D, u""},
      {"conversation topic", "Subject: AW: Termin\r\n", 0x0070, u"Termin"},
      {"From -> sent representing name", "From: \"Doe, Jane\" <jane@example.com>\r\n", 0x0042, u"Doe, Jane"},
      {"From -> sent representing address", "From: \"Doe, Jane\" <jane@example.com>\r\n", 0x5D02,
       u"jane@example.com"},
      {"From -> sent representing type", "From: jane@example.com\r\n", 0x0064, u"SMTP"},
      {"From in RFC 2047", "From: =?ISO-8859-1?Q?Andr=E9_M=FCller?= <am@example.org>\r\n", 0x0042, u"André Müller"},
      {"From without name: the address names it", "From: bare@example.com\r\n", 0x0042, u"bare@example.com"},
      {"no Sender: sender is From", "From: Jane <jane@example.com>\r\n", 0x0C1F, u"jane@example.com"},
      {"Sender", "From: Boss <boss@example.com>\r\nSender: Assistant <pa@example.com>\r\n", 0x0C1A, u"Assistant"},
      {"Sender address", "From: Boss <boss@example.com>\r\nSender: Assistant <pa@example.com>\r\n", 0x5D01,
       u"pa@example.com"},
      {"From kept beside Sender", "From: Boss <boss@example.com>\r\nSender: Assistant <pa@example.com>\r\n", 0x0042,
       u"Boss"},
      {"Reply-To names", "Reply-To: List <list@example.com>, other@example.com\r\n", 0x0050,
       u"List; other@example.com"},
      {"display To", "To: A <a@example.com>, b@example.com\r\n", 0x0E04, u"A; b@example.com"},
      {"display Cc", "Cc: C <c@example.com>\r\n", 0x0E03, u"C"},
      {"display Bcc", "Bcc: d@example.com\r\n", 0x0E02, u"d@example.com"},
      {"Date -> client submit time", "Date: Tue, 01 Dec 2026 10:00:00 +0100\r\n", 0x0039, dec1},
      {"no Received: delivery is Date", "Date: Tue, 01 Dec 2026 10:00:00 +0100\r\n", 0x0E06, dec1},
      {"first Received -> delivery time",
       "Received: from b by c; Tue, 01 Dec 2026 12:30:05 +0000\r\n"
       "Received: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n"
       "Date: Tue, 01 Dec 2026 10:00:00 +0100\r\n",
       0x0E06, FileTimeUtc(2026, 12, 1, 12, 30, 5)},
      {"no Date", "Subject: x\r\n", 0x0039, nullptr},
      {"zone names in any case", "Date: Mon, 3 Jun 1996 12:50:27 cst\r\n", 0x0039,
       testing::FileTimeUtc(1996, 6, 3, 18, 50, 27)},
      {"month and weekday in lower case", "Date: mon, 3 jun 1996 12:50:27 -0100\r\n", 0x0039,
       testing::FileTimeUtc(1996, 6, 3, 13, 50, 27)},
      {"no Date: the first Received gives the sent time",
       "Received: from b by c; Tue, 01 Dec 2026 12:30:05 +0000\r\nReceived: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n",
       0x0039, testing::FileTimeUtc(2026, 12, 1, 12, 30, 5)},
      {"a Date that does not parse: the first Received gives it",
       "Date: sometime last week\r\nReceived: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n", 0x0039,
       testing::FileTimeUtc(2026, 12, 1, 12, 0, 0)},
      {"Message-ID kept with its brackets", "Message-ID: <abc.123@example.com>\r\n", 0x1035, u"<abc.123@example.com>"},
      {"In-Reply-To", "In-Reply-To: <p@example.com>\r\n", 0x1042, u"<p@example.com>"},
      {"References", "References: <a@example.com>\r\n <b@example.com>\r\n", 0x1039, u"<a@example.com> <b@example.com>"},
      {"Importance high", "Importance: High\r\n", 0x0017, std::int64_t{2}},
      {"Importance low", "Importance: low\r\n", 0x0017, std::int64_t{0}},
      {"X-Priority 1 is high", "X-Priority: 1 (Highest)\r\n", 0x0017, std::int64_t{2}},
      {"X-Priority 5 is low", "X-Priority: 5\r\n", 0x0017, std::int64_t{0}},
      {"Importance wins over X-Priority", "Importance: normal\r\nX-Priority: 1\r\n", 0x0017, std::int64_t{1}},
      {"X-MSMail-Priority", "X-MSMail-Priority: High\r\n", 0x0017, std::int64_t{2}},
      {"no importance header: normal", "Subject: x\r\n", 0x0017, std::int64_t{1}},
      {"Priority urgent", "Priority: urgent\r\n", 0x0026, std::int64_t{1}},
      {"Priority non-urgent", "Priority: non-urgent\r\n", 0x0026, std::int64_t{-1}},
      {"Sensitivity personal", "Sensitivity: Personal\r\n", 0x0036, std::int64_t{1}},
      {"Sensitivity private", "Sensitivity: Private\r\n", 0x0036, std::int64_t{2}},
      {"Sensitivity company confidential", "Sensitivity: Company-Confidential\r\n", 0x0036, std::int64_t{3}},
      {"plain message class", "Subject: x\r\n", 0x001A, u"IPM.Note"},
      {"read, not a draft", "Subject: x\r\n", 0x0E07, std::int64_t{1}},
  };
  for (const HeaderCase& c : cases) {
    // All rows run through the same few assertions, so without the trace a failure would not tell
    // which rule broke.
    SCOPED_TRACE(c.rule);
    // The headers already end in CRLF, so the CRLF put in front of the body forms the empty line
    // that closes the header block.
    const InternetMessage m = Read(c.headers + "\r\nbody\r\n");
    const PropertySet& p = m.message.props;
    // The order of these tests does not matter, since a variant holds exactly one alternative; the
    // last branch is reached only by the nullptr rows.
    if (const auto* text = std::get_if<std::u16string>(&c.expected)) {
      EXPECT_EQ(p.Text(c.id), *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&c.expected)) {
      EXPECT_EQ(Int(p, c.id), *number);
    } else {
      // Find is asked rather than a typed getter, so a property stored under this id with some
      // unexpected type cannot pass as absent.
      EXPECT_EQ(p.Find(c.id), nullptr);
    }
  }
}

// The sent time has a fixed order of sources: a Date that parses, then the separator's date, then
// the first Received header, then none. Each step past the first must leave exactly one problem
// line.
TEST(HeaderMapping, ADateTakenFromElsewhereOrMissingIsNoted) {
  struct Case {
    const char* rule;
    std::string headers;
    MessageSource source;
    // nullopt expects 0x0039 to be missing altogether, not to be zero.
    std::optional<std::int64_t> sent;
    const char* note;  // a part of the one problem line expected
  };
  // A day later than the Received header in the rows, so the resulting time shows which of the two
  // sources was used.
  const std::int64_t separator = testing::FileTimeUtc(2026, 12, 2, 8, 0, 0);
  const std::vector<Case> cases = {
      {"the separator's date first", "Subject: x\r\nReceived: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n",
       {separator}, separator, "taken from the mbox separator line"},
      {"else the first Received", "Subject: x\r\nReceived: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n", {},
       testing::FileTimeUtc(2026, 12, 1, 12, 0, 0), "taken from its first Received: header"},
      {"nothing to take it from", "Subject: x\r\n", {}, std::nullopt, "it has no sent time"},
      {"a Date that does not parse is named", "Date: soon\r\n", {separator}, separator, "(\"soon\") does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string eml = c.headers + "\r\nbody\r\n";
    // Called directly because the separator date travels in the source argument. The span only
    // views eml, which therefore has to stay alive through the call.
    const InternetMessage m =
        ReadInternetMessage(std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size()), "t", c.source);
    EXPECT_EQ(Int(m.message.props, 0x0039), c.sent);
    // Fatal on purpose: the next line indexes problems[0], which would be out of bounds for an
    // empty list.
    ASSERT_EQ(m.problems.size(), 1u);
    EXPECT_NE(m.problems[0].find(c.note), std::string::npos) << m.problems[0];
  }
  // A usable Date needs no word.
  EXPECT_TRUE(Read("Date: Tue, 01 Dec 2026 10:00:00 +0100\r\nSubject: x\r\n\r\nbody\r\n").problems.empty());
}

TEST(HeaderMapping, AByteOrderMarkBeforeTheHeadersIsSkipped) {
  // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
  // and the F of "From" is one.
  const InternetMessage m = Read("\xEF\xBB\xBF" "From: Jane <jane@example.com>\r\nSubject: bom\r\n\r\nbody\r\n");
  // From stands directly behind the mark, so it is the header that would be lost if those bytes
  // were read as part of its name.
  EXPECT_EQ(m.message.props.Text(0x0042), u"Jane");
  EXPECT_EQ(m.message.props.Text(0x0037), u"bom");
}

TEST(HeaderMapping, TheHeaderBlockIsKeptAsReceived) {
  // The block holds an encoded word and a line folded with a tab, two things that parsing would
  // change; both must come back untouched, without the empty line that follows.
  const std::string headers =
      "Received: from a by b; Tue, 01 Dec 2026 12:00:00 +0000\r\n"
      "Subject: =?UTF-8?Q?caf=C3=A9?=\r\n"
      "X-Custom: stays\r\n\tfolded\r\n";
  const InternetMessage m = Read(headers + "\r\nbody\r\n");
  // Copying char by char into UTF-16 is correct only while the block is plain ASCII; a byte above
  // 0x7F could be sign-extended where char is signed.
  EXPECT_EQ(m.message.props.Text(0x007D), std::u16string(headers.begin(), headers.end()));
}

TEST(HeaderMapping, RecipientsCarryTypeNameAddressAndAOneOffEntryId) {
  // The input covers a comma inside a quoted name, a named group whose members count as ordinary
  // recipients while "Team" itself gives none, an empty group that adds nobody, and a second To
  // header.
  const InternetMessage m = Read(
      "From: s@example.com\r\n"
      "To: \"Smith, Ann\" <ann@example.com>, Team: b@example.com, =?UTF-8?Q?J=C3=B6rg?= <j@example.com>;\r\n"
      "Cc: cc@example.com\r\n"
      "Bcc: Hidden <bcc@example.com>\r\n"
      "To: undisclosed-recipients:;\r\n"
      "\r\nbody\r\n");
  struct Want {
    std::int64_t type;
    std::u16string name, address;
  };
  // Five recipients are expected, in header order. Where the header gives no display name, the
  // address stands in for it.
  const std::vector<Want> want = {{1, u"Smith, Ann", u"ann@example.com"},
                                  {1, u"b@example.com", u"b@example.com"},
                                  {1, u"Jörg", u"j@example.com"},
                                  {2, u"cc@example.com", u"cc@example.com"},
                                  {3, u"Hidden", u"bcc@example.com"}};
  // Must stop the test on a mismatch, since the loop uses the index of want on recipients as well.
  ASSERT_EQ(m.message.recipients.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const PropertySet& r = m.message.recipients[i].props;
    EXPECT_EQ(Int(r, 0x0C15), want[i].type);
    EXPECT_EQ(r.Text(0x3001), want[i].name);
    EXPECT_EQ(r.Text(0x3003), want[i].address);
    // The address is expected under both 0x3003 and 0x39FE, so a change to one has to be made to
    // the other.
    EXPECT_EQ(r.Text(0x39FE), want[i].address);
    EXPECT_EQ(r.Text(0x3002), u"SMTP");
    EXPECT_EQ(Int(r, 0x0FFE), 6);
    // One-Off EntryID: zero flags, MAPI's one-off provider, version 0, Unicode, then the strings.
    const std::string id = testing::Bytes(r, 0x0FFF);
    // The fixed part is 4 bytes of flags, 16 of provider, 2 of version and 2 of format flags, 24
    // in all; the strings begin right after it.
    ASSERT_GE(id.size(), 24u);
    // The length is passed explicitly because the bytes start with zeros, and a plain C string
    // would end at the first one.
    EXPECT_EQ(id.substr(0, 24), std::string("\0\0\0\0\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02\0\0\x01\x90", 24));
    std::u16string strings;
    // Joins byte pairs, low byte first: F6 00 becomes U+00F6, the second letter of Jörg. The casts
    // to uint8_t keep a byte such as F6 from turning negative and filling the high bits.
    for (std::size_t k = 24; k + 1 < id.size(); k += 2)
      strings += static_cast<char16_t>(static_cast<std::uint8_t>(id[k]) | static_cast<std::uint8_t>(id[k + 1]) << 8);
    // Each terminator is appended as a single character, since one inside a literal would cut it
    // short. Comparing the whole remainder also rules out further characters after the third
    // string.
    EXPECT_EQ(strings, want[i].name + u'\0' + u"SMTP" + u'\0' + want[i].address + u'\0');
  }
}

// Walks the list by its own length fields: a header with count and byte size, then for each entry
// a length, the id and padding.
TEST(HeaderMapping, ReplyToEntriesAreAFlatEntryListOfOneOffIds) {
  const InternetMessage m = Read("Reply-To: a@example.com, B <b@example.com>\r\n\r\nx\r\n");
  const std::string list = testing::Bytes(m.message.props, 0x004F);
  ASSERT_GE(list.size(), 8u);
  // Reads four bytes, lowest first, without a bounds check, so the offset must leave four bytes in
  // the list. The top byte is widened before its shift by 24, which could otherwise reach the sign
  // bit of an int.
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(list[at]) | static_cast<std::uint8_t>(list[at + 1]) << 8 |
                                      static_cast<std::uint8_t>(list[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(list[at + 3])) << 24);
  };
  EXPECT_EQ(u32(0), 2u);
  // The byte size leaves out the 8 bytes of the header itself.
  EXPECT_EQ(u32(4), list.size() - 8);
  std::size_t at = 8;
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t cb = u32(at);
    // Offset 8 skips the entry's 4-byte length and the 4 zero flag bytes of the id.
    EXPECT_EQ(static_cast<std::uint8_t>(list[at + 8]), 0x81u) << "the one-off provider follows the flags";
    at += 4 + cb;
    // Rounds up to a multiple of four, where the next entry starts: an entry of 90 bytes at offset
    // 8 ends at 102, so the next begins at 104.
    at = (at + 3) & ~std::size_t{3};
  }
  // Holds only if the padding after the last entry is part of the list too, and nothing comes
  // behind it.
  EXPECT_EQ(at, list.size());
}

TEST(HeaderMapping, TextThatIsNoMessageIsRefused) {
  // Three kinds of input without a header: nothing at all, binary bytes, and text lines with no
  // colon. The binary one needs its explicit length because it begins with a zero byte.
  for (const std::string& bad : {std::string(""), std::string("\x00\x01\x02\xff binary", 12),
                                std::string("just a line of text\nand another\n")}) {
    // The exception type is part of the contract: another type, or an empty message returned
    // instead, fails the test.
    EXPECT_THROW(Read(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace velmora::mime
