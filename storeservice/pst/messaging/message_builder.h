#pragma once
// Turns a mapi message into the node of a .pst message: its property context, recipient table,
// attachment table, one attachment object each, and embedded messages as subnodes of their
// attachments, to any depth. An OLE object (an attachment's storage_file) is kept whole, as a
// compound file in a subnode of its attachment, streamed like a large binary.
//
// Named properties are re-mapped through the store's map; a named id the source never defined
// keeps its value under a name of a property set of this writer's own ({4E8A3A5C-7A2B-4F1E-9D6B-
// 5F0C2E7B1A93}, numbered by the id it had), since its own name is lost. Properties the store computes (PidTagHasAttachments,
// PidTagMessageStatus, PidTagAccess, PidTagAttachNumber, PidTagRowid, ...) are not stored, as
// Outlook stores none of them; strings are kept when empty and cut at their first NUL. Binaries bigger than a heap allocation are streamed into a
// data tree through the file writer straight from the source's pieces, so a large attachment is
// never held whole; without a writer (in-memory stores) they are copied.
#include <cstdint>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/messaging/name_to_id_map.h"
#include "storeservice/pst/ndb/pst_file_writer.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::messaging {

struct BuiltMessage {
  NodeContent content;
  std::vector<ltp::TcCell> row;  // cells for the folder's contents table
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
};

class MessageBuilder {
 public:
  // What a property belongs to: each kind has computed properties that the store does not keep.
  enum class Kind { kMessage, kRecipient, kAttachment };

  // `row_versions` hands out the PidTagLtpRowVer values of the message's tables (the store's own
  // counter, so that they are unique in the store); without it each table counts its own.
  MessageBuilder(NameToIdMap& names, ndb::PstFileWriter* writer, ltp::RowVersionSource row_versions = {})
      : names_(names), writer_(writer), row_versions_(std::move(row_versions)) {}

  // `now` (FILETIME) stamps the creation and modification times a message lacks.
  BuiltMessage Build(const mapi::Message& message, std::int64_t now);

 private:
  struct Prop {
    std::uint32_t tag;
    Bytes bytes;
    Bid streamed = 0;
    std::uint64_t size = 0;
  };
  std::vector<Prop> Encode(const mapi::PropertySet& props, Kind kind, bool may_stream);
  // `streamed` gets the bytes of the values written as data trees of their own, which the node's
  // blocks do not count.
  NodeContent BuildObject(const mapi::Message& message, std::int64_t now, int depth, BuiltMessage* top,
                          std::uint64_t& streamed);
  NodeContent BuildAttachment(const mapi::Attachment& a, std::int64_t now, int depth, std::vector<ltp::TcCell>& row,
                              std::uint64_t& size, std::uint64_t& streamed);
  ltp::TableContextBuilder NewTable(std::vector<ltp::TcColumn> columns) const;

  NameToIdMap& names_;
  ndb::PstFileWriter* writer_;
  ltp::RowVersionSource row_versions_;
};

} // namespace velmora::pst::messaging
