#include "storeservice/mime/input_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "storeservice/mime/mbox_reader.h"

namespace velmora::mime {

namespace {

std::string LowerExtension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

InternetMailKind DetectInternetMail(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string ext = LowerExtension(p);
  if (ext == ".msg" || ext == ".msf") return InternetMailKind::kNone;
  if (ext == ".eml") return InternetMailKind::kEml;
  if (ext == ".mbox" || ext == ".mbx") return InternetMailKind::kMbox;

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return InternetMailKind::kNone;
  char head[512];
  const std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  std::string_view first(head, n);
  first = first.substr(0, first.find('\n'));
  if (IsFromLine(first)) return InternetMailKind::kMbox;
  std::error_code ec;
  if (n == 0 && ext.empty() && std::filesystem::exists(path + ".msf", ec)) return InternetMailKind::kMbox;
  return InternetMailKind::kNone;
}

}  // namespace velmora::mime
