// msg2pst check FILE.pst
//
// Every rule of the store format the checker knows, over the whole file. Prints each finding
// (file offset, structure, rule) and a summary; exit 0 when no rule is broken, 1 when one is or
// the file cannot be checked (missing, or an ANSI store: one line says so), 2 for a usage error.
// Notes (what a user may want to know of a sound store) are shown and do not fail the check.
#include <cstdio>

#include "cli/commands.h"
#include "storeservice/pst/check/store_checker.h"

namespace velmora::cli {

int RunPstCheck(const Args& args) {
  std::string path;
  for (const auto& a : args) {
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "msg2pst check: unknown option '%s'\n", a.c_str());
      return 2;
    }
    if (!path.empty()) {
      std::fputs("msg2pst check: name one .pst file\n", stderr);
      return 2;
    }
    path = a;
  }
  if (path.empty()) {
    std::fputs("usage: msg2pst check FILE.pst\n", stderr);
    return 2;
  }
  if (SniffFile(path) == FileKind::Missing) {
    std::fprintf(stderr, "msg2pst check: %s: cannot open the file\n", path.c_str());
    return 1;
  }
  if (pst::check::IsAnsiStore(path)) {
    std::printf("%s is an ANSI (Outlook 97-2002) store; this version does not check it\n", path.c_str());
    return 1;
  }
  const auto findings = pst::check::CheckStore(path);
  std::size_t errors = 0, notes = 0;
  for (const auto& f : findings) {
    std::printf("%s\n", pst::check::FormatFinding(f).c_str());
    (f.severity == pst::ndb::Severity::kError ? errors : notes)++;
  }
  std::printf("%s: %zu %s, %zu %s\n", path.c_str(), errors, errors == 1 ? "error" : "errors", notes,
              notes == 1 ? "note" : "notes");
  return errors ? 1 : 0;
}

} // namespace velmora::cli
