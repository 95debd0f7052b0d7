#pragma once
// The sub-commands of msg2pst. Each takes the arguments after its own name, prints what it has
// to say and returns the process exit code (0 success, 1 the work failed, 2 a usage error).
#include <string>
#include <vector>

namespace velmora::cli {

using Args = std::vector<std::string>;

int RunMsgDump(const Args& args);   // dump [--json] FILE.msg
int RunPstDump(const Args& args);   // dump FILE.pst
int RunPstCreate(const Args& args); // create FILE.pst [--name NAME]
int RunPstCheck(const Args& args);  // check FILE.pst
int RunConvert(const Args& args);   // convert --output DIR [--hierarchy] PATH...
int RunCompare(const Args& args);   // compare [--json] [--subset] [--whole-store] [--a-root P] [--b-root P] A.pst B.pst

// --help / -h anywhere among a command's arguments asks for its usage.
bool AsksForHelp(const Args& args);
// The usage of `command` ("convert", "create", "check", "dump", "compare"); the whole program's for any other.
const char* CommandUsage(const std::string& command);
// A usage error: "msg2pst COMMAND: problem", the command's usage, all on stderr; returns 2.
int UsageError(const std::string& command, const std::string& problem);

// Which kind of file a path holds, read from its first bytes.
enum class FileKind { Missing, CompoundFile, Pst, Other };
FileKind SniffFile(const std::string& path);

} // namespace velmora::cli
