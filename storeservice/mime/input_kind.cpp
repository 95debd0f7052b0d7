#include "storeservice/mime/input_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include <cerrno>

#include "storeservice/msg/mapped_file.h"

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

  // Only a regular file is looked into: a FIFO named like a message must not block the run.
  int fd = -1;
  try {
    fd = msg::OpenRegularFile(path);
  } catch (const std::exception&) {
    return InternetMailKind::kNone;  // the message reader then reports why it cannot be read
  }
  char head[512];
  ssize_t got = 0;
  do got = ::read(fd, head, sizeof head);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  std::string_view first(head, n);
  first = first.substr(0, first.find('\n'));
  if (IsFromLine(first)) return InternetMailKind::kMbox;
  std::error_code ec;
  // An empty Thunderbird folder; its name may hold a full stop ("lists.debian") like any other.
  if (n == 0 && std::filesystem::exists(path + ".msf", ec)) return InternetMailKind::kMbox;
  return InternetMailKind::kNone;
}

}  // namespace velmora::mime
