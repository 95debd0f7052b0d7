#pragma once
// What a comparison of two stores finds: each difference on its own, with the places it concerns
// in both stores, so that the command line can print it as text or JSON as it comes.
#include <cstdint>
#include <optional>
#include <string>

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::compare {

// A message as people find it again: its folder, subject, submit time and node in its store.
struct MessagePlace {
  std::string folder;          // below the compared root, "\"-separated, UTF-8; "" for the root itself
  std::string subject;         // UTF-8, cut to 120 characters
  std::int64_t submit_time = 0;  // PidTagClientSubmitTime, FILETIME ticks; 0 when the message has none
  Nid nid = 0;
};

enum class DifferenceKind {
  kFolderMissing,      // a folder of A that B does not have (folder: A's path)
  kFolderExtra,        // a folder of B that A does not have (folder: B's path)
  kFolderClass,        // a folder in both with another container class (values: the classes)
  kMessageMissing,     // a message of A with no counterpart in B
  kMessageExtra,       // a message of B with no counterpart in A
  kMessageMoved,       // a message of A found whole in B, but in another folder
  kProperty,           // a property of a matched message (or of its part `where`) differs or is absent on one side
  kRecipientMissing,   // a recipient of A's message that B's does not have (where, detail)
  kRecipientExtra,
  kAttachmentMissing,  // an attachment of A's message that B's does not have (where, detail)
  kAttachmentExtra,
  kUnreadable,         // a folder or message that could not be read (store: 'A' or 'B'; detail: why)
};

// "folder missing", "property", ...: the names the text and JSON output use.
const char* KindName(DifferenceKind kind);

struct Difference {
  DifferenceKind kind = DifferenceKind::kProperty;
  std::optional<MessagePlace> a, b;  // the message in each store, when the difference is about one
  std::string folder;                // for folder differences, and where a message could not be read
  char store = 0;                    // for kUnreadable: 'A' or 'B'
  std::string where;                 // inside the message: "", "recipient 2", "attachment 1 > embedded message", ...
  std::string property;              // "0x0037001F PidTagSubject", or a named property's key
  std::string value_a, value_b;      // brief texts; "(absent)" where a side does not have it
  std::string detail;                // the recipient or attachment concerned; a reason
};

} // namespace velmora::pst::compare
