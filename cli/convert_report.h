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
//                 "unsearched_folders" }
//   }
//
// Paths are the bytes the file system gave, as UTF-8 where they are valid UTF-8; a byte that is not
// part of a valid sequence is written as the escape \udc80 + byte (\udcff for 0xFF), as the run
// carries it. Python's json.loads followed by os.fsencode gives back the exact bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

struct ConvertRecord {
  enum class Outcome { Saved, Failed, Skipped, NotConverted, Missing };
  std::u16string path;
  Outcome outcome = Outcome::NotConverted;
  std::u16string reason;
  std::u16string folder;  // saved records only
};

struct ConvertSummary {
  std::optional<std::u16string> store;
  bool storeFinished = false;
  std::size_t unsearchedFolders = 0;
};

std::string ConvertReportJson(const std::vector<ConvertRecord>& records, const ConvertSummary& summary);

// A JSON string literal of `text`; unpaired surrogates (the bytes a path carries) as \uXXXX.
std::string JsonQuoted(std::u16string_view text);

}  // namespace velmora::cli
