#pragma once
// Where the window program finds its data and writes its run log.
//
// Run from a build folder, everything lives beside the program: the help page, the About settings
// and the run log. Installed (the programs in <prefix>/bin, their data in
// <prefix>/share/velmora-msg2pst), the program folder is not the user's to write: the data is read
// from the installed data folder and the run log goes to the user's state folder,
// $XDG_STATE_HOME/velmora-msg2pst, else ~/.local/state/velmora-msg2pst.
#include <filesystem>
#include <string>

namespace velmora::app {

// The name of the program's folders under share/ and the state folder.
inline constexpr const char* kProgramDataName = "velmora-msg2pst";

struct ProgramFolders {
  std::filesystem::path data;  // help page and About settings
  std::filesystem::path log;   // where the run log is created
  bool installed = false;
};

// `program` is the folder of the running executable; `marker` a file name that the data folder
// always holds (the help page). `env` reads an environment variable (nullptr when unset).
ProgramFolders ResolveProgramFolders(const std::filesystem::path& program, const std::string& marker,
                                     const char* (*env)(const char*) = nullptr);

// The user's state folder for this program (not created).
std::filesystem::path UserStateFolder(const char* (*env)(const char*) = nullptr);

}  // namespace velmora::app
