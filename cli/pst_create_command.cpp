/*
 * Creates an empty store from the command line. The arguments are checked in full before anything
 * is written, then the store is created and closed, and success is printed only after both.
 */
#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "storeservice/mapi/codepage.h"
#include "storeservice/pst/messaging/pst_store.h"

namespace velmora::cli {
namespace {

std::u16string FromUtf8(const std::string& s) {
  return mapi::ToUtf16(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 65001);
}

} // namespace

int RunPstCreate(const Args& args) {
  std::string path, name;
  bool have_name = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--name") {
      if (i + 1 >= args.size()) return UsageError("create", "--name needs a name");
      // Taken as it stands, even when it begins with a dash; the increment keeps the loop from
      // reading it again as an option.
      name = args[++i];
      // Tells an empty name given on purpose from no name at all.
      have_name = true;
    } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
      path = args[i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      return UsageError("create", "unknown option '" + args[i] + "'");
    } else {
      return UsageError("create", "name one .pst file");
    }
  }
  if (path.empty()) return UsageError("create", "name a .pst file");
  // For "mail/archive.pst" this gives "archive".
  if (!have_name) name = std::filesystem::path(path).stem().string();
  try {
    auto store = pst::PstStore::Create(path, FromUtf8(name));
    store->Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg2pst: cannot create %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  std::printf("created %s\n", path.c_str());
  return 0;
}

} // namespace velmora::cli
