#include "conversion/run_summary.h"

#include <array>

namespace velmora::conversion {

namespace {

std::u16string Number(std::size_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string FailuresText(const RunFigures& f) {
  const std::size_t files = f.failed - f.failedMailboxMessages;
  const std::u16string count = Number(f.failed);
  if (f.failedMailboxMessages == 0)
    return count + (f.failed == 1 ? u" file could not be converted; the log lists it."
                                  : u" files could not be converted; the log lists them.");
  if (files == 0)
    return count + (f.failed == 1 ? u" message of an mbox could not be converted; the log lists it."
                                  : u" messages of mboxes could not be converted; the log lists them.");
  return count + u" files and messages of mboxes could not be converted; the log lists them.";
}

std::u16string DoubtsText(std::size_t mailboxes) {
  return Number(mailboxes) +
         (mailboxes == 1 ? u" mbox may hold more messages than were saved"
                         : u" mboxes may hold more messages than were saved") +
         u": a message may begin where it was not split; the log lists where.";
}

}  // namespace

std::vector<std::u16string> SummaryLines(const RunFigures& f) {
  std::vector<std::u16string> lines;
  if (!f.storeProblem.empty()) lines.push_back(f.storeProblem);
  if (f.stopped) {
    std::u16string line = u"Stopped by " + (f.stoppedBy.empty() ? std::u16string(u"the user") : f.stoppedBy);
    if (f.notReached > 0)
      line += u": " + Number(f.notReached) + u" of the " + Number(f.listed) +
              (f.listed == 1 ? u" listed file was not reached." : u" listed files were not reached.");
    else
      line += u" in the last file of the list.";
    lines.push_back(std::move(line));
  }
  if (f.storeCount > 1)
    lines.push_back(Number(f.saved) + u" message(s) saved in " + Number(f.storeCount) + u" stores, the last " +
                    (f.storeExists ? f.storePath : f.storePath + u", which no longer exists"));
  else
    lines.push_back(Number(f.saved) + u" message(s) saved" +
                    (f.storeExists ? u" in " + f.storePath : std::u16string(u"; the store no longer exists")));
  if (f.failed > 0) lines.push_back(FailuresText(f));
  if (f.skippedByDate > 0) lines.push_back(Number(f.skippedByDate) + u" message(s) left out by the date filter.");
  if (f.duplicates > 0)
    lines.push_back(Number(f.duplicates) + u" message(s) left out as the same as one saved before; the log lists them.");
  if (f.mailboxesInDoubt > 0) lines.push_back(DoubtsText(f.mailboxesInDoubt));
  return lines;
}

std::u16string ClosingLine(const RunFigures& f) {
  // A series of stores is named by the folder that holds them: the last store holds only its part.
  std::u16string line = f.storeCount > 1 ? f.storePath.substr(0, f.storePath.find_last_of(u'/')) + u": " +
                                               Number(f.saved) + u" message(s) saved in " + Number(f.storeCount) +
                                               u" stores, " + Number(f.failed) + u" failed"
                                         : f.storePath + u": " + Number(f.saved) + u" message(s) saved, " +
                                               Number(f.failed) + u" failed";
  if (f.skippedByDate > 0) line += u", " + Number(f.skippedByDate) + u" left out by the date filter";
  if (f.duplicates > 0) line += u", " + Number(f.duplicates) + u" left out as duplicates";
  return line;
}

std::u16string WhereDetailsAre(std::u16string text, DetailsIn where) {
  if (where == DetailsIn::kLog) return text;
  struct Rewrite {
    std::u16string_view said, printed, nowhere;
  };
  static constexpr std::array<Rewrite, 4> kRewrites{{
      {u"; the log lists it.", u"; it is printed above.", u"; there is no log to list it."},
      {u"; the log lists them.", u"; they are printed above.", u"; there is no log to list them."},
      {u"; the log lists where.", u"; the places are printed above.", u"; there is no log to list where."},
      {u"The log lists them.", u"They are printed above.", u"There is no log to list them."},
  }};
  for (const Rewrite& r : kRewrites) {
    const std::u16string_view meant = where == DetailsIn::kPrintedAbove ? r.printed : r.nowhere;
    for (auto at = text.find(r.said); at != std::u16string::npos; at = text.find(r.said, at + meant.size()))
      text.replace(at, r.said.size(), meant);
  }
  return text;
}

}  // namespace velmora::conversion
