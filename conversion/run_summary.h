#pragma once
// What a run says when it ends, under "Conversion process completed.": the figures of the run, in
// the window's final message, in the run log and in msg2pst convert's closing lines alike. The run
// counts them (ConversionRun::Figures); these functions only put them into words.
//
//   Conversion process completed.
//   The store was not finished: <why>. It is left unfinished as <path> and holds 12 message(s).
//   Stopped by the user: 2346 of the 3024 listed files were not reached.
//   678 message(s) saved in <store path>
//   26 files could not be converted; the log lists them.
//   4 message(s) left out by the date filter.
//   2 mboxes may hold more messages than were saved: ...; the log lists where.
//
// Each line after the first is there only when it has something to say, except the saved one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::conversion {

struct RunFigures {
  std::u16string storePath;  // the finished name once finished, else the unfinished one
  bool storeFinished = false;
  bool storeExists = true;   // false: the store file was deleted during the run
  std::size_t listed = 0;    // files of the list when the run began
  std::size_t saved = 0;     // messages the store holds
  std::size_t failed = 0;    // messages and files that could not be converted
  std::size_t failedMailboxMessages = 0;  // of failed: messages of mboxes
  std::size_t skippedByDate = 0;          // messages the date filter left out
  std::size_t notReached = 0;             // files of the list the run never looked at
  std::size_t mailboxesInDoubt = 0;
  std::size_t duplicates = 0;             // messages left out as the same as one saved before
  std::size_t storeCount = 1;             // stores of a run split by size: storePath is the last
  bool stopped = false;      // the run ended before the end of its list
  std::u16string stoppedBy;  // "the user", "signal SIGTERM"
  std::u16string storeProblem;  // why the store is not finished, or what went wrong at its end
};

// The lines under the fixed first line, in the order above.
std::vector<std::u16string> SummaryLines(const RunFigures& figures);

// msg2pst convert's closing line: "<store>: 678 message(s) saved, 26 failed" and, when the filter
// left some out, ", 4 left out by the date filter".
std::u16string ClosingLine(const RunFigures& figures);

// Where the messages above send the user for the details ("...; the log lists them."). When there
// is no whole log to look in, the texts say where the details are instead: printed above (the
// command line, which prints every failure as it comes) or nowhere (the window without a log).
enum class DetailsIn { kLog, kPrintedAbove, kNowhere };
std::u16string WhereDetailsAre(std::u16string text, DetailsIn where);

}  // namespace velmora::conversion
