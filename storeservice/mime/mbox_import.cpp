/*
 * Turns an mbox into mapped messages, one per callback: MboxReader cuts out the next message,
 * ReadInternetMessage maps it, and the item goes to the caller before the loop reads on. An
 * exception from mapping is stored in that item and the loop continues, while one from the reader
 * or the callback ends the run.
 */
#include "storeservice/mime/mbox_import.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mime/mbox_reader.h"

namespace velmora::mime {

std::string MboxMessagePlace(const std::string& path, std::uint64_t index, std::uint64_t offset) {
  return path + ": message " + std::to_string(index) + " at byte " + std::to_string(offset);
}

std::uint64_t ReadMbox(const std::string& path, const std::function<bool(MboxItem&)>& each) {
  MboxReader reader(path);
  MboxMessage entry;
  std::uint64_t count = 0;
  while (reader.Next(entry)) {
    MboxItem item;
    item.index = entry.index;
    item.offset = entry.offset;
    const std::string place = MboxMessagePlace(path, entry.index, entry.offset);
    item.doubts = entry.doubts;
    try {
      item.message = ReadInternetMessage(entry.bytes(), place, {SeparatorDate(entry.from_line)});
      if (reader.Changed()) throw FormatError(path, entry.offset, "mbox", "the file changed while it was read");
    } catch (const std::exception& e) {
      // The change check throws after the message has been assigned, so it is cleared here to keep
      // an item from carrying both.
      item.message.reset();
      item.error = e.what();
    }
    // Counted before the call, so the message that stops the loop is included.
    ++count;
    if (!each(item)) break;
  }
  return count;
}

std::string MboxFolderName(const std::string& path) {
  const std::filesystem::path p(path);
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".mbox" || ext == ".mbx" ? p.stem().string() : p.filename().string();
}

}  // namespace velmora::mime
