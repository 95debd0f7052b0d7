#pragma once
// The entry point a conversion uses for an mbox: every message in file order, mapped, each with its
// place in the file; a message that cannot be mapped is handed on with the reason and its place
// ("box.mbox: message 17 at byte 48213: ..."), and the messages after it still come.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storeservice/mime/internet_message.h"
#include "storeservice/mime/mbox_reader.h"

namespace velmora::mime {

struct MboxItem {
  std::uint64_t index = 0;   // 1 for the first message
  std::uint64_t offset = 0;  // byte offset of its From_ line
  std::optional<InternetMessage> message;  // empty when it could not be mapped
  std::string error;                        // then why, naming the file and the place
  std::vector<MboxDoubt> doubts;            // where it may hold another message (mbox_reader.h)
};

// How errors name a message of an mbox: "box.mbox: message 17 at byte 48213".
std::string MboxMessagePlace(const std::string& path, std::uint64_t index, std::uint64_t offset);

// Calls `each` for every message until it returns false. Returns how many messages were handed
// on. Throws std::system_error when the file cannot be read and FormatError when it is no mbox;
// memory stays that of one message whatever the size of the file.
std::uint64_t ReadMbox(const std::string& path, const std::function<bool(MboxItem&)>& each);

// The folder an mbox becomes in a folder hierarchy: its file name without ".mbox" or ".mbx"
// ("Inbox.mbox" -> "Inbox", Thunderbird's "Archives" -> "Archives").
std::string MboxFolderName(const std::string& path);

}  // namespace velmora::mime
