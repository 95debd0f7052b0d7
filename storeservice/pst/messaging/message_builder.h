#pragma once
// Turns a mapi message into the node of a .pst message: its property context, recipient table,
// attachment table, one attachment object each, and embedded messages as subnodes of their
// attachments, to any depth. An OLE object (an attachment's storage_file) is kept whole, as a
// compound file in a subnode of its attachment, streamed like a large binary.
//
// Named properties are re-mapped through the store's map; a named id the source never defined
// keeps its value under a name of a property set of this writer's own ({4E8A3A5C-7A2B-4F1E-9D6B-
// 5F0C2E7B1A93}, numbered by the id it had), since its own name is lost. Properties the store computes (PidTagHasAttachments,
// PidTagMessageStatus, PidTagAccess, PidTagDisplayCc, PidTagNormalizedSubject, the RTF sync
// counts, PidTagAttachNumber, PidTagRowid, ...) are not stored, as Outlook stores none of them;
// the subject keeps a prefix the store would not work out behind Outlook's marker
// (subject_marker.h). Strings are kept when empty and cut at their first NUL. A message without
// recipients has no recipient table. Binaries bigger than a heap value are streamed into a
// data tree through the file writer straight from the source's pieces, so a large attachment is
// never held whole; without a writer (in-memory stores) they are copied.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/messaging/name_to_id_map.h"
#include "storeservice/pst/ndb/pst_file_writer.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::messaging {

struct BuiltMessage {
  NodeContent content;
  // Built ahead: the values still to be streamed into trees of their own, in the order their
  // placeholders (odd streamedTree values, never a block id) number them.
  std::vector<const mapi::Blob*> streams;
  // Built ahead: where the rows of the message's tables keep their PidTagLtpRowVer (zero until
  // then), numbered from the store's counter as the message is added, in the order messages are
  // added, so that the store is the same whichever thread built what when.
  struct RowVersionCell {
    Nid table = 0;
    ltp::TableContextBuilder::CellPlace place;
  };
  std::vector<RowVersionCell> row_versions;
  std::vector<ltp::TcCell> row;  // cells for the folder's contents table
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
};

class MessageBuilder {
 public:
  // What a property belongs to: each kind has computed properties that the store does not keep.
  enum class Kind { kMessage, kEmbeddedMessage, kRecipient, kAttachment };

  // `row_versions` hands out the PidTagLtpRowVer values of the message's tables (the store's own
  // counter, so that they are unique in the store); without it each table counts its own.
  MessageBuilder(NameToIdMap& names, ndb::PstFileWriter* writer, ltp::RowVersionSource row_versions = {})
      : names_(names), writer_(writer), row_versions_(std::move(row_versions)) {}

  // `now` (FILETIME) stamps the creation and modification times a message lacks.
  BuiltMessage Build(const mapi::Message& message, std::int64_t now);

  // Building ahead of the writer, on any thread, with a builder made without one: what would be
  // streamed, and the row versions of the message's tables, are left to FinishAhead, which the
  // writer's thread runs before it puts the node.
  // A message with embedded messages cannot be built ahead: their nids are the store's, handed
  // out in the order messages are added; nor one with a named property the store has no id for
  // yet, for the same reason. Then BuildAhead gives nothing, and the message is built as it is
  // added: the store is the same whichever thread built what when.
  static bool CanBuildAhead(const mapi::Message& message);
  std::optional<BuiltMessage> BuildAhead(const mapi::Message& message, std::int64_t now);
  static void FinishAhead(BuiltMessage& built, ndb::PstFileWriter& writer);

 private:
  struct Prop {
    std::uint32_t tag;
    Bytes bytes;
    Bid streamed = 0;
    std::uint64_t size = 0;
    // A string or binary stored as the message holds it: its bytes there, not copied into `bytes`.
    std::optional<std::span<const std::uint8_t>> view;
    std::span<const std::uint8_t> data() const { return view ? *view : std::span<const std::uint8_t>(bytes); }
    Bytes Copy() const { return view ? Bytes(view->begin(), view->end()) : bytes; }
  };
  std::vector<Prop> Encode(const mapi::PropertySet& props, Kind kind, bool may_stream);
  // `streamed` gets the bytes of the values written as data trees of their own, which the node's
  // blocks do not count.
  NodeContent BuildObject(const mapi::Message& message, std::int64_t now, int depth, BuiltMessage* top,
                          std::uint64_t& streamed);
  NodeContent BuildAttachment(const mapi::Attachment& a, std::int64_t now, int depth, std::vector<ltp::TcCell>& row,
                              std::uint64_t& size, std::uint64_t& streamed);
  ltp::TableContextBuilder NewTable(std::vector<ltp::TcColumn> columns) const;
  // The table's node; building ahead, `top` learns where its row versions lie.
  NodeContent BuildTable(const ltp::TableContextBuilder& table, Nid nid, BuiltMessage* top) const;

  // The store's id for a named property; building ahead, only one it has already.
  std::uint16_t NamedId(const mapi::NamedKey& key);
  // A data tree of the value: written now, or a placeholder when building ahead.
  Bid StreamValue(const mapi::Blob& blob);
  bool Streams() const { return writer_ != nullptr || deferred_ != nullptr; }

  NameToIdMap& names_;
  ndb::PstFileWriter* writer_;
  std::vector<const mapi::Blob*>* deferred_ = nullptr;  // while building ahead
  ltp::RowVersionSource row_versions_;
};

} // namespace velmora::pst::messaging
