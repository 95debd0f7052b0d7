#include "storeservice/mime/input_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include <cerrno>

#include "storeservice/msg/mapped_file.h"

#include "storeservice/mime/mbox_separator.h"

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
  // Enough of the head for the first line and the header block after it.
  char head[4096];
  std::size_t n = 0;
  while (n < sizeof head) {
    const ssize_t got = ::read(fd, head + n, sizeof head - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<std::size_t>(got);
  }
  ::close(fd);
  std::string_view text(head, n);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte order mark
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // "From sender date", or a bare "From -" / "From <id>" that a header block follows.
  const SeparatorShape shape = ClassifySeparator(first);
  const std::size_t next = text.find('\n');
  if (shape == SeparatorShape::kDated ||
      (shape == SeparatorShape::kBare && next != std::string_view::npos &&
       HeaderBlockFollows(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), next + 1)))
    return InternetMailKind::kMbox;
  std::error_code ec;
  // An empty Thunderbird folder; its name may hold a full stop ("lists.debian") like any other.
  if (n == 0 && std::filesystem::exists(path + ".msf", ec)) return InternetMailKind::kMbox;
  return InternetMailKind::kNone;
}

}  // namespace velmora::mime
