#pragma once
// msg2pst convert --report FILE.json: what became of every source file, for scripts.
//
//   {
//     "store": "/out/MSG_TO_PST(...)/Resultant.pst" | null,   the store the run wrote, if any
//     "store_finished": true | false,
//     "files": [ { "path": "...",
//                  "outcome": "saved" | "failed" | "skipped" | "not_converted" | "missing",
//                  "reason": "..." | null,                     why it was not saved
//                  "folder": "Inbox" | "home\\me\\mail" | null  where in the store (saved only)
//                } ... ],
//     "totals": { "files", "saved", "failed", "skipped", "not_converted", "missing",
//                 "unsearched_folders", "messages_saved", "messages_failed", "messages_skipped" }
//   }
//
// An mbox is one record of "files" whose messages are counted in it:
//   { "path", "outcome", "reason", "folder" (where its messages are, when any was saved),
//     "mbox": true, "messages_saved", "messages_failed", "messages_skipped",
//     "failed_messages": [ { "message": 17, "reason": "..." } ... ],
//     "messages_found": N (every message read: saved, failed and skipped),
//     "doubts": [ { "message": 17, "offset": 48213, "reason": "..." } ... ] }
// A source store (.pst) is such a record too, with "source_store": true in place of "mbox": true;
// its messages are numbered in the order the store is walked (folder by folder), and a failure's
// reason names the store, the folder path and the node id of the item that could not be read.
// A doubt is a place where the message may hold another one: a line that looks like a separator and
// was not taken for one, or the end of the mbox inside a MIME part the message never closed; "mboxes_in_doubt" in the totals
// counts the mboxes with one at least (the run then exits 1: the mbox may hold more messages than
// were saved). Any record may have "notes": [ { "message": 17 (0 for a message file), "note": "..." } ]:
// what the import noted (a sent time taken from the mbox separator line, a part kept as it came).
// Its outcome: "failed" when it could not be opened or read to its end, or a message of it failed;
// "not_converted" when the run stopped inside it; "saved" when every message read was saved or left
// out by the date filter and one at least was saved; "skipped" when none was saved (all left out,
// or an mbox without messages). The totals "files" .. "missing" count records by outcome; the
// "messages_" totals count messages: a .msg or .eml record is one message of its outcome, an mbox
// its messages, and an mbox that could not be opened or read to its end one failure more. They are
// the counts of the closing line ("N message(s) saved, M failed").
//
// Paths are the bytes the file system gave, as UTF-8 where they are valid UTF-8; a byte that is not
// part of a valid sequence is written as the escape \udc80 + byte (\udcff for 0xFF), as the run
// carries it. Python's json.loads followed by os.fsencode gives back the exact bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

// What the import noted about a message: `message` 0 for a message file, else its place in the mbox.
struct MessageNote {
  std::uint64_t message = 0;
  std::u16string note;
};

// What became of the messages of an mbox.
struct MailboxCounts {
  struct Failure {
    std::uint64_t first = 0, last = 0;  // the places of the messages, 1 for the first of the file
    std::u16string reason;
  };
  // A place where a message may hold another one (a line that looks like a separator and was not
  // taken for one, a message cut short inside a MIME part).
  struct Doubt {
    std::uint64_t message = 0, offset = 0;
    std::u16string what;
  };
  std::vector<Doubt> doubts;
  std::size_t saved = 0, failed = 0, skipped = 0;
  std::size_t duplicates = 0;     // left out as the same as a message saved before (--skip-duplicates)
  std::vector<Failure> failures;  // one entry per failure, or per stretch the store lost
  bool failedAsAFile = false;     // could not be read to its end: one failure more
  bool readToTheEnd = false;
  bool done = false;              // the run has gone past it
  bool sourceStore = false;       // a .pst read message by message, not an mbox
};

struct ConvertRecord {
  enum class Outcome { Saved, Failed, Skipped, NotConverted, Missing };
  std::u16string path;
  Outcome outcome = Outcome::NotConverted;
  std::u16string reason;
  std::u16string folder;  // saved records only, and mboxes with messages saved
  std::optional<MailboxCounts> mailbox;  // an mbox once its messages were read
  std::vector<MessageNote> notes;        // what the import noted, for each message
  // With stores split by size: which store holds its messages (`first`..`last` of an mbox or
  // source store, both 0 for a message file), in the order they were saved.
  struct Stored {
    std::uint64_t first = 0, last = 0;
    std::u16string store;
  };
  std::vector<Stored> stores;
  // With --skip-duplicates: its messages left out as the same as one saved before (`message` 0 for
  // a message file, whose outcome is then skipped), and where that one came from.
  struct Duplicate {
    std::uint64_t message = 0;
    std::u16string of;
  };
  std::vector<Duplicate> duplicates;
};

// An mbox record's outcome and reason from its counts.
void SettleMailboxRecord(ConvertRecord& record);

struct ConvertSummary {
  std::optional<std::u16string> store;
  bool storeFinished = false;
  std::size_t unsearchedFolders = 0;
};

std::string ConvertReportJson(const std::vector<ConvertRecord>& records, const ConvertSummary& summary);

// A JSON string literal of `text`; unpaired surrogates (the bytes a path carries) as \uXXXX.
std::string JsonQuoted(std::u16string_view text);

}  // namespace velmora::cli
