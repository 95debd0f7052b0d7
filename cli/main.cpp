// msg2pst: the converter and its tools on the command line.
#include "cli/commands.h"

#include <cstdio>
#include <fstream>

namespace velmora::cli {

// Tells what a file holds from its first bytes; the extension plays no part. Missing means that
// the file could not be opened for whatever reason, so a file without read permission ends there
// too. An empty or very short file opens well and comes out as Other.
FileKind SniffFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::Missing;
  unsigned char magic[8] = {};
  in.read(reinterpret_cast<char*>(magic), sizeof magic);
  // The count of bytes read is checked before the bytes, so a file shorter than the signature
  // cannot match. All eight bytes of the OLE compound file signature must agree.
  if (in.gcount() >= 8 && magic[0] == 0xD0 && magic[1] == 0xCF && magic[2] == 0x11 &&
      magic[3] == 0xE0 && magic[4] == 0xA1 && magic[5] == 0xB1 && magic[6] == 0x1A &&
      magic[7] == 0xE1)
    return FileKind::CompoundFile;
  // Four bytes are enough here: a store is known by the text !BDN at its start, whatever follows
  // it.
  if (in.gcount() >= 4 && magic[0] == '!' && magic[1] == 'B' && magic[2] == 'D' && magic[3] == 'N')
    return FileKind::Pst;
  return FileKind::Other;
}

namespace {

// Printed as it stands by fputs or as the last part of a message, so this text and the ones below
// must end with their own newline. CommandUsage hands it out for an empty or unknown command name.
constexpr const char* kProgramUsage =
    "usage: msg2pst COMMAND ...\n"
    "  convert --output DIR [options] PATH...       convert .msg, .eml, mbox and .pst files and folders into a new store\n"
    "  convert --into STORE.pst [options] PATH...   the same, added to a store that exists\n"
    "  create FILE.pst [--name NAME]                 write a new empty store\n"
    "  check FILE.pst                                verify every rule of the store format\n"
    "  dump [--json] FILE.msg                        show a message file's properties\n"
    "  dump FILE.pst                                 show a store's folders and properties\n"
    "  compare [options] A.pst B.pst                 whether B holds every message of A, property by property\n"
    "  --version                                     print the version\n"
    "  --help, -h                                    this text; 'msg2pst COMMAND --help' for one command\n"
    "exit codes: 0 success, 1 the work failed, 2 a usage error, 128+n stopped by signal n\n";

constexpr const char* kConvertUsage =
    "usage: msg2pst convert (--output DIR | --into STORE.pst) [--hierarchy] [--date-range YYYY-MM-DD..YYYY-MM-DD]...\n"
    "                       [--max-store-size SIZE] [--skip-duplicates]\n"
    "                       [--mode between|outside] [--log FILE] [--report FILE.json] [--quiet] PATH...\n"
    "  PATH                  .msg, .eml and mbox files (.mbox, .mbx, a From_ first line, Thunderbird\n"
    "                        folders), Outlook stores (.pst, Unicode or ANSI: every message of every\n"
    "                        folder), and folders searched for them\n"
    "  --output DIR          where the run makes its MSG_TO_PST(<time>) folder (created when missing)\n"
    "  --into STORE.pst      add the messages to this existing Unicode store instead (flat into its\n"
    "                        Inbox, with --hierarchy into folders under its top); a store that does\n"
    "                        not check, is locked by another program or is ANSI is refused untouched\n"
    "  --hierarchy           rebuild the source folders as folders of the store\n"
    "  --date-range A..B     repeatable, both days included; needs --mode\n"
    "  --mode between        keep the messages dated within the ranges (outside: those not)\n"
    "  --max-store-size SIZE stores of at most SIZE on disk each (bytes, or 512M, 20G: powers of\n"
    "                        1024; at least 16M): Resultant.pst, Resultant_2.pst, ...\n"
    "  --skip-duplicates     save each message once (the same Message-ID and sending time, or\n"
    "                        without one the same content: see the README)\n"
    "  --log FILE            write the run log the window writes (UTF-16LE) to FILE\n"
    "  --report FILE.json    what became of every source file, and the totals (see the README)\n"
    "  --quiet               no progress line; failures and the summary are still printed\n";

// Exit code 2 covers unreadable stores and messages as well as usage errors here, unlike in the
// program's general list, so that a script can take 1 to mean that a difference was found.
constexpr const char* kCompareUsage =
    "usage: msg2pst compare [--json] [--subset] [--whole-store] [--a-root PATH] [--b-root PATH] A.pst B.pst\n"
    "  compares every message of A with its counterpart in B (same folder path, same content),\n"
    "  property by property, recipients and attachments included; store-owned properties\n"
    "  (entry ids, search and record keys, sizes, ...) are left out (see the README)\n"
    "  --json           print the differences and the summary as one JSON document\n"
    "  --subset         B may hold more messages and folders than A\n"
    "  --a-root PATH    compare A from this folder (names below the top of its folder tree, by \\ or /)\n"
    "  --b-root PATH    the same for B (a store converted with --hierarchy holds its source's\n"
    "                   tree in a folder named after the source file)\n"
    "  --whole-store    compare from each store's root folder, above the top of its folder tree:\n"
    "                   its hidden folders too; the roots are then named from there\n"
    "exit codes: 0 the stores hold the same messages, 1 a difference was found, 2 a usage error,\n"
    "  a store that cannot be opened, or a folder or message that could not be read\n";

constexpr const char* kCreateUsage = "usage: msg2pst create FILE.pst [--name NAME]\n";
constexpr const char* kCheckUsage = "usage: msg2pst check FILE.pst\n";
constexpr const char* kDumpUsage =
    "usage: msg2pst dump [--json] FILE.msg   a message file's properties (--json: a summary)\n"
    "       msg2pst dump FILE.pst            a store's folders and properties\n";

// Picks the dump by the content of the file. The arguments are read here only to find the path;
// the chosen command gets all of them again and reads its options itself.
int RunDump(const Args& args) {
  std::string path;
  // Whatever starts with a dash is passed over without being judged, and with several paths the
  // last one wins, as in RunMsgDump.
  for (const auto& a : args)
    if (!a.empty() && a[0] != '-') path = a;
  if (path.empty()) return UsageError("dump", "name a .msg or .pst file");
  switch (SniffFile(path)) {
    case FileKind::Missing:
      std::fprintf(stderr, "msg2pst dump: %s: cannot open the file\n", path.c_str());
      return 1;
    case FileKind::Pst:
      return RunPstDump(args);
    // A file with neither signature goes to the message dump as well, whose handlers turn an
    // exception from opening it into an error line and exit code 1.
    case FileKind::CompoundFile:
    case FileKind::Other:
      return RunMsgDump(args);
  }
  // Reached only for a kind that the switch does not name; a new FileKind needs a case above.
  return 1;
}

} // namespace

// Looks at every argument, wherever it stands, so "convert --quiet --help" prints the help and
// converts nothing.
bool AsksForHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// The returned pointers are to string literals, valid for the whole run; the caller frees nothing.
// A name that matches no command gives the program's own usage, which main asks for with an empty
// string.
const char* CommandUsage(const std::string& command) {
  if (command == "convert") return kConvertUsage;
  if (command == "create") return kCreateUsage;
  if (command == "check") return kCheckUsage;
  if (command == "dump") return kDumpUsage;
  if (command == "compare") return kCompareUsage;
  return kProgramUsage;
}

// Returns the exit code for a usage error, so that a command can print the problem and leave in
// one statement: return UsageError(...). Everything goes to stderr, which keeps stdout for
// results.
int UsageError(const std::string& command, const std::string& problem) {
  std::fprintf(stderr, "msg2pst %s: %s\n%s", command.c_str(), problem.c_str(), CommandUsage(command));
  return 2;
}

} // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  // This check must come before argv[1] and argv + 2 are used below.
  if (argc < 2) {
    std::fputs(CommandUsage(""), stderr);
    return 2;
  }
  const std::string command = argv[1];
  // The command's arguments without the program and command names; with argc 2 the range is empty.
  const Args args(argv + 2, argv + argc);
  // These names must match the calls below and the ones in CommandUsage. A command left out here
  // would still run, but its --help would reach the command as an ordinary argument.
  const bool known = command == "convert" || command == "create" || command == "check" || command == "dump" ||
                     command == "compare";
  // Done before any command starts, so asking for help touches no file. Help that was asked for
  // goes to stdout with code 0, while the same text after an error goes to stderr with code 2.
  if (known && AsksForHelp(args)) {
    std::fputs(CommandUsage(command), stdout);
    return 0;
  }
  if (command == "convert") return RunConvert(args);
  if (command == "create") return RunPstCreate(args);
  if (command == "check") return RunPstCheck(args);
  if (command == "dump") return RunDump(args);
  if (command == "compare") return RunCompare(args);
  if (command == "--version") {
    std::printf("msg2pst %s\n", VELMORA_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(CommandUsage(""), stdout);
    return 0;
  }
  // Also reached by an unknown command followed by --help, since help for a command is given only
  // for known names.
  std::fprintf(stderr, "msg2pst: unknown command '%s'\n%s", argv[1], CommandUsage(""));
  return 2;
}
