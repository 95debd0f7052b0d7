// msg2pst: the converter and its tools on the command line.
#include "cli/commands.h"

#include <cstdio>
#include <fstream>
#include <string_view>

namespace velmora::cli {

FileKind SniffFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileKind::Missing;
  unsigned char magic[8] = {};
  in.read(reinterpret_cast<char*>(magic), sizeof magic);
  if (in.gcount() >= 8 && magic[0] == 0xD0 && magic[1] == 0xCF && magic[2] == 0x11 &&
      magic[3] == 0xE0 && magic[4] == 0xA1 && magic[5] == 0xB1 && magic[6] == 0x1A &&
      magic[7] == 0xE1)
    return FileKind::CompoundFile;
  if (in.gcount() >= 4 && magic[0] == '!' && magic[1] == 'B' && magic[2] == 'D' && magic[3] == 'N')
    return FileKind::Pst;
  return FileKind::Other;
}

namespace {

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: msg2pst COMMAND ...\n"
      "  convert --output DIR [--hierarchy] PATH...   convert .msg files and folders into a new store\n"
      "  create FILE.pst [--name NAME]                 write a new empty store\n"
      "  check FILE.pst                                verify every rule of the store format\n"
      "  dump [--json] FILE.msg                        show a message file's properties\n"
      "  dump FILE.pst                                 show a store's folders and properties\n"
      "  --version                                     print the version\n",
      to);
}

int RunDump(const Args& args) {
  std::string path;
  for (const auto& a : args)
    if (!a.empty() && a[0] != '-') path = a;
  if (path.empty()) {
    std::fputs("msg2pst dump: name a .msg or .pst file\n", stderr);
    return 2;
  }
  switch (SniffFile(path)) {
    case FileKind::Missing:
      std::fprintf(stderr, "msg2pst dump: %s: cannot open the file\n", path.c_str());
      return 1;
    case FileKind::Pst:
      return RunPstDump(args);
    case FileKind::CompoundFile:
    case FileKind::Other:
      return RunMsgDump(args);
  }
  return 1;
}

} // namespace
} // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string_view command = argv[1];
  const Args args(argv + 2, argv + argc);
  if (command == "convert") return RunConvert(args);
  if (command == "create") return RunPstCreate(args);
  if (command == "check") return RunPstCheck(args);
  if (command == "dump") return RunDump(args);
  if (command == "--version") {
    std::printf("msg2pst %s\n", VELMORA_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "msg2pst: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
