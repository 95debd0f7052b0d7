#include "app/program_folders.h"

#include <cstdlib>
#include <system_error>

namespace velmora::app {
namespace fs = std::filesystem;

namespace {

const char* RealEnv(const char* name) { return std::getenv(name); }

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path UserStateFolder(const char* (*env)(const char*)) {
  if (env == nullptr) env = RealEnv;
  // The base directory specification: a relative XDG_STATE_HOME is invalid and ignored.
  if (const char* state = env("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return fs::path(state) / kProgramDataName;
  const char* home = env("HOME");
  return fs::path(home != nullptr && home[0] == '/' ? home : "/") / ".local" / "state" /
         kProgramDataName;
}

ProgramFolders ResolveProgramFolders(const fs::path& program, const std::string& marker,
                                     const char* (*env)(const char*)) {
  if (!IsFile(program / marker)) {
    const fs::path shared = (program / ".." / "share" / kProgramDataName).lexically_normal();
    if (IsFile(shared / marker)) return {shared, UserStateFolder(env), true};
  }
  return {program, program, false};
}

}  // namespace velmora::app
