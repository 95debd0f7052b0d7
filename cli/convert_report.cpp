/*
 * Turns the records of a finished run into one JSON text and works out the outcome of a file that
 * holds many messages. A mailbox record is settled first from its message counts; the report then
 * takes outcome and reason as it finds them and adds up the totals in the same pass that writes
 * the files. The JSON is built by hand: helpers return fragments that start with a comma, so they
 * only fit after a member already written. Text from outside goes through one quoting function,
 * which keeps the output valid UTF-8 even for paths that are not valid Unicode. No state is kept
 * between calls.
 */
#include "cli/convert_report.h"

#include <array>
#include <string>
#include <cstdio>

namespace velmora::cli {

namespace {

// The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 A9.
// Surrogates must not come here, since the three-byte branch would encode them as invalid UTF-8;
// JsonQuoted sorts them out first.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendEscape(std::string& out, unsigned unit) {
  // Backslash, u, four hex digits and the terminator take 7 bytes, enough for any 16-bit unit.
  char b[8];
  std::snprintf(b, sizeof b, "\\u%04x", unit);
  out += b;
}

// These words must stay the same as the keys in the totals of ConvertReportJson, which has its own
// list.
const char* OutcomeName(ConvertRecord::Outcome o) {
  switch (o) {
    case ConvertRecord::Outcome::Saved: return "saved";
    case ConvertRecord::Outcome::Failed: return "failed";
    case ConvertRecord::Outcome::Skipped: return "skipped";
    case ConvertRecord::Outcome::NotConverted: return "not_converted";
    case ConvertRecord::Outcome::Missing: return "missing";
  }
  return "not_converted";
}

std::string QuotedOrNull(const std::u16string& text) { return text.empty() ? "null" : JsonQuoted(text); }

std::u16string Number(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  // Decimal digits are ASCII, so widening each char gives the right UTF-16 unit.
  return std::u16string(digits.begin(), digits.end());
}

std::string MailboxFields(const MailboxCounts& m) {
  std::string out = std::string(m.sourceStore ? ", \"source_store\": true" : ", \"mbox\": true") +
                    ", \"messages_saved\": " + std::to_string(m.saved) +
                    ", \"messages_failed\": " + std::to_string(m.failed) +
                    ", \"messages_skipped\": " + std::to_string(m.skipped) +
                    ", \"messages_duplicate\": " + std::to_string(m.duplicates) + ", \"failed_messages\": [";
  bool first = true;
  for (const MailboxCounts::Failure& f : m.failures) {
    // A range is written out one object per message, so 4 to 6 gives three entries with the same
    // reason. The test against 0 ends the loop when last is the largest 64-bit value and the
    // increment wraps round.
    for (std::uint64_t i = f.first; i <= f.last && i != 0; ++i) {
      out += first ? "" : ", ";
      first = false;
      out += "{\"message\": " + std::to_string(i) + ", \"reason\": " + JsonQuoted(f.reason) + "}";
    }
  }
  out += "], \"messages_found\": " + std::to_string(m.saved + m.failed + m.skipped + m.duplicates) +
         ", \"doubts\": [";
  first = true;
  for (const MailboxCounts::Doubt& d : m.doubts) {
    out += first ? "" : ", ";
    first = false;
    out += "{\"message\": " + std::to_string(d.message) + ", \"offset\": " + std::to_string(d.offset) +
           ", \"reason\": " + JsonQuoted(d.what) + "}";
  }
  return out + "]";
}

// A JSON array of `items`, each written by `write`.
template <typename T, typename Write>
std::string JsonArray(const std::vector<T>& items, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + write(items[i]);
  return out + "]";
}

// "store" of a message file, "stores" of an mbox or source store; "duplicate_of" of a message file,
// "duplicate_messages" of an mbox or source store.
std::string SplitFields(const ConvertRecord& r) {
  std::string out;
  // With nothing stored the key is left out, not written as null. A message file names only its
  // last entry, while a mailbox lists each range of messages with its store.
  if (!r.stores.empty())
    out += r.mailbox ? ", \"stores\": " + JsonArray(r.stores, [](const ConvertRecord::Stored& s) {
                         return "{\"store\": " + JsonQuoted(s.store) + ", \"first\": " + std::to_string(s.first) +
                                ", \"last\": " + std::to_string(s.last) + "}";
                       })
                     : ", \"store\": " + JsonQuoted(r.stores.back().store);
  if (!r.duplicates.empty())
    out += r.mailbox ? ", \"duplicate_messages\": " + JsonArray(r.duplicates, [](const ConvertRecord::Duplicate& d) {
                         return "{\"message\": " + std::to_string(d.message) + ", \"duplicate_of\": " +
                                JsonQuoted(d.of) + "}";
                       })
                     : ", \"duplicate_of\": " + JsonQuoted(r.duplicates.back().of);
  return out;
}

std::string NoteFields(const std::vector<MessageNote>& notes) {
  if (notes.empty()) return {};
  std::string out = ", \"notes\": [";
  for (std::size_t i = 0; i < notes.size(); ++i)
    out += (i == 0 ? "{\"message\": " : ", {\"message\": ") + std::to_string(notes[i].message) +
           ", \"note\": " + JsonQuoted(notes[i].note) + "}";
  return out + "]";
}

}  // namespace

// Needs r.mailbox to be set. It can run twice for one record: when the final write loses messages,
// MessagesFailed moves them from saved to failed and settles again. With 10 saved and 3 lost, the
// outcome goes from Saved to Failed with "3 of its messages could not be converted". The order of
// the tests is the priority: a failure outranks an early end, and one saved message outranks any
// skipped.
void SettleMailboxRecord(ConvertRecord& r) {
  const MailboxCounts& m = *r.mailbox;
  using O = ConvertRecord::Outcome;
  if (m.failedAsAFile) {
    r.outcome = O::Failed;  // the reason is the read failure's
  } else if (m.failed > 0) {
    r.outcome = O::Failed;
    r.reason = Number(m.failed) + u" of its messages could not be converted";
  } else if (!m.readToTheEnd) {
    r.outcome = O::NotConverted;
    // Failed messages need no place in this sum, as the branch above has taken every record that
    // has some.
    r.reason = u"the run ended after " + Number(m.saved + m.skipped + m.duplicates) + u" of its messages";
  } else if (m.saved > 0) {
    r.outcome = O::Saved;
    r.reason.clear();
  } else if (m.duplicates > 0 && m.skipped == 0) {
    // Only when no message was left out by date; a mix of both falls to the next branch and gets
    // the date reason.
    r.outcome = O::Skipped;
    r.reason = u"its messages are the same as messages saved before (--skip-duplicates)";
  } else if (m.skipped > 0) {
    r.outcome = O::Skipped;
    r.reason = u"the dates of its messages are not among the messages kept (--date-range, --mode)";
  } else {
    r.outcome = O::Skipped;
    r.reason = u"it holds no message";
  }
}

std::string JsonQuoted(std::u16string_view in) {
  std::string out = "\"";
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, written as F0
      // 9F 98 80. The extra increment steps over the second half.
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendEscape(out, u);  // a carried byte, or any other unpaired unit: kept, not replaced
    } else if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u < 0x20 || u == 0x7F) {
      AppendEscape(out, u);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out + "\"";
}

std::string ConvertReportJson(const std::vector<ConvertRecord>& records, const ConvertSummary& summary) {
  std::array<std::size_t, 5> counts{};
  std::size_t messagesSaved = 0, messagesFailed = 0, messagesSkipped = 0, mailboxesInDoubt = 0, duplicates = 0;
  std::string out = "{\n  \"store\": ";
  out += summary.store ? JsonQuoted(*summary.store) : "null";
  out += ",\n  \"store_finished\": ";
  out += summary.storeFinished ? "true" : "false";
  out += ",\n  \"files\": [";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ConvertRecord& r = records[i];
    // The outcome's numeric value is the index, so the enumerators, the five slots here and the
    // names array below must agree in number and order.
    ++counts[static_cast<std::size_t>(r.outcome)];
    duplicates += r.duplicates.size();
    if (r.mailbox) {
      if (!r.mailbox->doubts.empty()) ++mailboxesInDoubt;
      messagesSaved += r.mailbox->saved;
      // A read failure of the whole mailbox counts as one more: 2 failed messages and a broken
      // read add 3.
      messagesFailed += r.mailbox->failed + (r.mailbox->failedAsAFile ? 1 : 0);
      messagesSkipped += r.mailbox->skipped;
    } else if (r.outcome == ConvertRecord::Outcome::Saved) {
      ++messagesSaved;
    } else if (r.outcome == ConvertRecord::Outcome::Failed) {
      // A duplicate message file also has the outcome Skipped, but it is already in duplicates, so
      // it is kept out of the skipped messages.
      ++messagesFailed;
    } else if (r.outcome == ConvertRecord::Outcome::Skipped && r.duplicates.empty()) {
      ++messagesSkipped;
    }
    // A failed or unfinished mailbox may still have saved messages, so its folder is given too.
    // Null means nothing was saved, whereas a saved file with an empty folder gets an empty
    // string.
    const bool inStore = r.outcome == ConvertRecord::Outcome::Saved || (r.mailbox && r.mailbox->saved > 0);
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"path\": " + JsonQuoted(r.path) + ", \"outcome\": \"" + OutcomeName(r.outcome) +
           "\", \"reason\": " + QuotedOrNull(r.reason) + ", \"folder\": " +
           (inStore ? JsonQuoted(r.folder) : "null") + (r.mailbox ? MailboxFields(*r.mailbox) : "") + SplitFields(r) + NoteFields(r.notes) + "}";
  }
  out += records.empty() ? "],\n" : "\n  ],\n";
  out += "  \"totals\": {\"files\": " + std::to_string(records.size());
  const char* names[] = {"saved", "failed", "skipped", "not_converted", "missing"};
  for (std::size_t k = 0; k < counts.size(); ++k)
    out += std::string(", \"") + names[k] + "\": " + std::to_string(counts[k]);
  out += ", \"unsearched_folders\": " + std::to_string(summary.unsearchedFolders);
  out += ", \"messages_saved\": " + std::to_string(messagesSaved) + ", \"messages_failed\": " +
         std::to_string(messagesFailed) + ", \"messages_skipped\": " + std::to_string(messagesSkipped) +
         ", \"messages_duplicate\": " + std::to_string(duplicates) + ", \"mboxes_in_doubt\": " +
         std::to_string(mailboxesInDoubt) + "}\n}\n";
  return out;
}

}  // namespace velmora::cli
