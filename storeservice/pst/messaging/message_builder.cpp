#include "storeservice/pst/messaging/message_builder.h"

#include <algorithm>
#include <bitset>
#include <random>
#include <stdexcept>

#include "storeservice/mapi/prop_type.h"
#include "storeservice/mapi/subject_marker.h"
#include "storeservice/pst/ltp/ltp_format.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "storeservice/pst/messaging/property_encoding.h"
#include "storeservice/pst/messaging/store_format.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::messaging {
namespace {

using namespace velmora::mapi;
using MessageBuilderKind = MessageBuilder::Kind;


Bytes U32(std::uint32_t v) {
  Bytes b(4);
  ndb::Store32(b.data(), v);
  return b;
}
Bytes U64(std::int64_t v) {
  Bytes b(8);
  ndb::Store64(b.data(), static_cast<std::uint64_t>(v));
  return b;
}

Bytes RandomKey() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  Bytes b(16);
  for (int i = 0; i < 16; i += 8) ndb::Store64(b.data() + i, rng());
  return b;
}

// Hands a value's bytes, piece by piece, to PstFileWriter::WriteDataTree; `blob` outlives the call.
ndb::PstFileWriter::Pull PullFrom(const Blob& blob) {
  return [pieces = blob.pieces(), piece = std::size_t{0}, offset = std::size_t{0}](std::uint8_t* buf,
                                                                                   std::size_t cap) mutable {
    while (piece < pieces.size() && offset == pieces[piece].size()) {
      ++piece;
      offset = 0;
    }
    if (piece == pieces.size()) return std::size_t{0};
    const std::size_t n = std::min(cap, pieces[piece].size() - offset);
    std::copy_n(pieces[piece].data() + offset, n, buf);
    offset += n;
    return n;
  };
}

bool InColumns(const std::vector<ltp::TcColumn>& cols, std::uint32_t tag) {
  return std::any_of(cols.begin(), cols.end(), [&](const ltp::TcColumn& c) { return c.tag == tag; });
}

// Properties the store works out for itself, so Outlook's stores keep none of them on the
// object: a copy from the source would only go stale ([MS-OXCMSG], [MS-OXPROPS]).
bool IsComputed(std::uint16_t id, MessageBuilderKind kind) {
  switch (kind) {
    case MessageBuilderKind::kMessage:
    case MessageBuilderKind::kEmbeddedMessage:
      // The status of a message in a folder is the folder's to keep; Outlook keeps an embedded
      // message's own.
      if (id == 0x0E17) return kind == MessageBuilderKind::kMessage;  // PidTagMessageStatus
      switch (id) {
        case 0x0E1B:  // PidTagHasAttachments: mfHasAttach in PidTagMessageFlags says it
        case 0x0FF4:  // PidTagAccess
        case 0x0FF7:  // PidTagAccessLevel
        case 0x340D:  // PidTagStoreSupportMask
        case 0x0E14:  // PidTagSubmitFlags
        case 0x0FFF:  // PidTagEntryId: the source's name for the message, not this store's
        case 0x0FF6:  // PidTagInstanceKey
        case 0x0FFE:  // PidTagObjectType
        // The subject's prefix is kept inside PidTagSubject (subject_marker.h); the normalized
        // subject follows from the two.
        case 0x003D:  // PidTagSubjectPrefix
        case 0x0E1D:  // PidTagNormalizedSubject
        // Worked out from the recipient table.
        case 0x0E02:  // PidTagDisplayBcc
        case 0x0E03:  // PidTagDisplayCc
        // The store keeps the bodies in step itself; a stale copy of its bookkeeping would only
        // make a client doubt the RTF body.
        case 0x0E1F:  // PidTagRtfInSync
        case 0x1006:  // PidTagRtfSyncBodyCrc
        case 0x1007:  // PidTagRtfSyncBodyCount
        case 0x1008:  // PidTagRtfSyncBodyTag
        case 0x1010:  // PidTagRtfSyncPrefixCount
        case 0x1011:  // PidTagRtfSyncTrailingCount
          return true;
        default:
          return false;
      }
    case MessageBuilderKind::kAttachment:
      return id == 0x0E21    // PidTagAttachNumber
             || id == 0x0FF9  // PidTagRecordKey
             || id == 0x0FFE  // PidTagObjectType
             || id == 0x0FF7  // PidTagAccessLevel
             || id == 0x340D; // PidTagStoreSupportMask
    case MessageBuilderKind::kRecipient:
      return id == 0x3000    // PidTagRowid
             || id == 0x0FF6; // PidTagInstanceKey
  }
  return false;
}

// A named id (0x8000 and up) that the .msg's own name map does not define has lost its name, and
// [MS-OXMSG] 2.2.3 gives no other way to learn it; the value is kept under a name of this set,
// numbered by the id it had in the file, so it keeps an id of its own in the store and no other
// property is mistaken for it.
const Guid& UnmappedNamedSet() {
  static const Guid set = *Guid::Parse("{4E8A3A5C-7A2B-4F1E-9D6B-5F0C2E7B1A93}");
  return set;
}

bool IsAttachmentTableColumn(std::uint32_t tag) { return InColumns(MessageAttachmentColumns(), tag); }

// PidTagConversationTopic for a message that has a subject and no topic: the normalized subject,
// else the subject without its prefix ([MS-OXOMSG]).
std::optional<std::u16string> ConversationTopic(const PropertySet& props) {
  if (props.Find(0x0070)) return std::nullopt;
  if (auto normalized = props.Text(0x0E1D)) return normalized;
  auto subject = props.Text(0x0037);
  if (!subject) return std::nullopt;
  if (auto prefix = props.Text(0x003D); prefix && !prefix->empty() && subject->starts_with(*prefix))
    subject->erase(0, prefix->size());
  return subject;
}

// Bytes a node takes in the store: its blocks and those of its subnodes (streamed trees aside).
std::uint64_t StoredBytes(const NodeContent& node) {
  std::uint64_t n = node.TotalSize();
  for (const auto& s : node.subnodes) n += StoredBytes(s.content);
  return n;
}

constexpr std::uint32_t kTagSubject = 0x0037001F;
constexpr std::uint32_t kTagSecureSubmitFlags = 0x65C60003;
constexpr std::uint32_t kTagAttachEncoding = 0x37020102;
constexpr std::uint32_t kTagConversationTopic = 0x0070001F;
constexpr std::uint32_t kTagRecipientType = 0x0C150003;
constexpr std::uint32_t kTagRecipientDisplayName = 0x3001001F;
constexpr std::uint32_t MAPI_TO = 1;

// The cell of a recipient row for a tag, if the row has it.
const Bytes* CellOf(const std::vector<ltp::TcCell>& cells, std::uint32_t tag) {
  for (const ltp::TcCell& c : cells)
    if (c.tag == tag) return &c.value;
  return nullptr;
}

} // namespace

ltp::TableContextBuilder MessageBuilder::NewTable(std::vector<ltp::TcColumn> columns) const {
  ltp::TableContextBuilder table(std::move(columns));
  if (deferred_)
    table.set_row_versions([] { return std::uint32_t{0}; });  // numbered by FinishAhead
  else if (row_versions_)
    table.set_row_versions(row_versions_);
  return table;
}

NodeContent MessageBuilder::BuildTable(const ltp::TableContextBuilder& table, Nid nid, BuiltMessage* top) const {
  if (!deferred_) return table.Build();
  if (!top) throw std::logic_error("only a message's own tables are built ahead");
  std::vector<ltp::TableContextBuilder::CellPlace> places;
  NodeContent node = table.Build(&places);
  for (const auto& place : places) top->row_versions.push_back({nid, place});
  return node;
}

std::vector<MessageBuilder::Prop> MessageBuilder::Encode(const PropertySet& props, Kind kind, bool may_stream) {
  std::vector<Prop> out;
  out.reserve(props.all().size());
  // The ids taken so far: an object of tens of thousands of properties costs no more a property
  // than one of ten. One set a thread, cleared of this object's ids on the way out, since a
  // message may hold thousands of recipients, each encoded on its own.
  thread_local std::bitset<0x10000> taken;
  const auto clear = [&] {
    for (const Prop& q : out) taken[q.tag >> 16] = false;
  };
  try {
    for (const Property& p : props.all()) {
      std::uint16_t id = p.id;
      if (p.named) id = NamedId(*p.named);
      else if (IsNamedId(id)) id = NamedId(NamedKey::ById(UnmappedNamedSet(), id));
      else if (IsComputed(id, kind)) continue;
      const std::uint16_t type = StoredType(p.type());
      if (type == PT_OBJECT || type == PT_NULL || type == PT_UNSPECIFIED) continue;
      const std::uint32_t tag = MakeTag(id, type);
      // One value per id: the first one read wins.
      if (taken[id]) continue;
      const Blob* blob = p.value.get<Blob>();
      if (may_stream && Streams() && blob && !IsMultiValued(type) && blob->size() > ltp::kMaxHeapValue) {
        const Bid tree = StreamValue(*blob);
        out.push_back({tag, {}, tree, blob->size(), std::nullopt});
        taken[id] = true;
        continue;
      }
      if (const auto view = StoredView(p.value, type)) {
        out.push_back({tag, {}, 0, view->size(), view});
        taken[id] = true;
        continue;
      }
      auto bytes = EncodeValue(p.value);
      if (!bytes) continue;
      // An empty string stays: a present property is not an absent one (an empty subject, an empty
      // PidTagSubjectPrefix, an empty location). The property context writes it as HNID 0.
      const std::uint64_t n = bytes->size();
      out.push_back({tag, std::move(*bytes), 0, n, std::nullopt});
      taken[id] = true;
    }
  } catch (...) {
    clear();
    throw;
  }
  clear();
  return out;
}

Bid MessageBuilder::StreamValue(const mapi::Blob& blob) {
  if (writer_) return writer_->WriteDataTree(PullFrom(blob));
  deferred_->push_back(&blob);
  return static_cast<Bid>(deferred_->size() - 1) << 2 | 1;
}

namespace {
// A named property the store has no id for yet: the message is built as it is added.
struct NewName {};
} // namespace

std::uint16_t MessageBuilder::NamedId(const NamedKey& key) {
  if (!deferred_) return names_.IdFor(key);
  // Ids are given in the order messages are added, never in the order threads happen to build.
  if (const auto id = names_.Find(key)) return *id;
  throw NewName{};
}

bool MessageBuilder::CanBuildAhead(const Message& message) {
  return std::none_of(message.attachments.begin(), message.attachments.end(),
                      [](const Attachment& a) { return a.embedded != nullptr; });
}

std::optional<BuiltMessage> MessageBuilder::BuildAhead(const Message& message, std::int64_t now) {
  if (writer_) throw std::logic_error("a builder with a writer streams as it builds");
  if (!CanBuildAhead(message)) return std::nullopt;
  BuiltMessage out;
  deferred_ = &out.streams;
  std::uint64_t streamed = 0;
  try {
    out.content = BuildObject(message, now, 0, &out, streamed);
  } catch (const NewName&) {
    deferred_ = nullptr;
    return std::nullopt;
  } catch (...) {
    deferred_ = nullptr;
    throw;
  }
  deferred_ = nullptr;
  return out;
}

namespace {

NodeContent& SubnodeOf(NodeContent& node, Nid nid) {
  const auto it = std::lower_bound(node.subnodes.begin(), node.subnodes.end(), nid,
                                   [](const NodeContent::Subnode& s, Nid n) { return s.nid < n; });
  if (it == node.subnodes.end() || it->nid != nid) throw std::logic_error("a table built ahead is not where it was");
  return it->content;
}

} // namespace

void MessageBuilder::FinishAhead(BuiltMessage& built, ndb::PstFileWriter& writer) {
  // The row versions first, in the order a message built as it is added takes them.
  for (const BuiltMessage::RowVersionCell& cell : built.row_versions) {
    NodeContent* node = &SubnodeOf(built.content, cell.table);
    if (cell.place.subnode != 0) node = &SubnodeOf(*node, cell.place.subnode);
    if (cell.place.block >= node->blocks.size() || cell.place.offset + 4 > node->blocks[cell.place.block].size())
      throw std::logic_error("a row version built ahead lies outside its table");
    ndb::Store32(node->blocks[cell.place.block].data() + cell.place.offset, writer.NextUnique());
  }
  built.row_versions.clear();
  if (built.streams.empty()) return;
  std::vector<NodeContent*> pending{&built.content};
  while (!pending.empty()) {
    NodeContent& c = *pending.back();
    pending.pop_back();
    if (c.streamedTree & 1) {
      const std::size_t index = static_cast<std::size_t>(c.streamedTree >> 2);
      if (index >= built.streams.size()) throw std::logic_error("a placeholder names no value to stream");
      c.streamedTree = writer.WriteDataTree(PullFrom(*built.streams[index]));
    }
    for (auto& s : c.subnodes) pending.push_back(&s.content);
  }
  built.streams.clear();
}

BuiltMessage MessageBuilder::Build(const Message& message, std::int64_t now) {
  BuiltMessage out;
  std::uint64_t streamed = 0;
  out.content = BuildObject(message, now, 0, &out, streamed);
  return out;
}

NodeContent MessageBuilder::BuildObject(const Message& message, std::int64_t now, int depth, BuiltMessage* top,
                                        std::uint64_t& streamed) {
  if (depth > kMaxEmbeddedMessageDepth) throw std::length_error("embedded messages nest too deep for the store");
  std::vector<Prop> props = Encode(message.props, depth == 0 ? Kind::kMessage : Kind::kEmbeddedMessage, true);
  ltp::PropertyContextBuilder pc;
  // Outlook's layout: the class ahead of the property index.
  pc.set_leading_value(TagId(ptag::MessageClass));
  std::uint64_t size = 0, own_streamed = 0;
  for (Prop& p : props) {
    size += p.size;
    if (p.streamed) {
      pc.SetStreamed(p.tag, p.streamed);
      own_streamed += p.size;
    } else {
      if (p.view)
        pc.SetView(p.tag, *p.view);
      else
        pc.Set(p.tag, std::move(p.bytes));  // only the tags are looked at again
    }
  }
  if (auto subject = MarkedSubject(message.props)) pc.Set(kTagSubject, Utf16Le(*subject));
  // An empty topic is none: Outlook gives a message without a subject no topic.
  if (auto topic = ConversationTopic(message.props); topic && !topic->substr(0, topic->find(u'\0')).empty()) {
    Bytes v = Utf16Le(topic->substr(0, topic->find(u'\0')));
    size += v.size();
    pc.Set(kTagConversationTopic, std::move(v));
  }

  // Recipients: every property of every recipient is a column of the table. MAPI wants a type and
  // a display name in every row; a recipient read without them (a damaged .msg) is sent To, under
  // its address when it has one. A message without recipients has no table, as in Outlook's stores.
  if (!message.recipients.empty()) {
    std::vector<std::vector<Prop>> recips;
    std::vector<std::uint32_t> tags;
    for (const Recipient& r : message.recipients) {
      recips.push_back(Encode(r.props, Kind::kRecipient, false));
      for (const Prop& p : recips.back()) tags.push_back(p.tag);
    }
    ltp::TableContextBuilder table = NewTable(ExtendColumns(RecipientTemplate(), tags));
    for (std::size_t i = 0; i < recips.size(); ++i) {
      std::vector<ltp::TcCell> cells;
      cells.reserve(recips[i].size() + 4);
      for (Prop& p : recips[i]) {
        cells.push_back({p.tag, p.view ? p.Copy() : std::move(p.bytes)});
        size += p.size;
      }
      const Bytes* type = CellOf(cells, kTagRecipientType);
      if (!type || type->size() != 4) cells.push_back({kTagRecipientType, U32(MAPI_TO)});
      if (!CellOf(cells, kTagRecipientDisplayName)) {
        const Recipient& r = message.recipients[i];
        std::u16string name;
        for (PropId id : {PropId{0x39FE}, PropId{0x3003}})  // PidTagSmtpAddress, PidTagEmailAddress
          if (auto a = r.props.Text(id); a && !a->empty()) {
            name = a->substr(0, a->find(u'\0'));
            break;
          }
        cells.push_back({kTagRecipientDisplayName, Utf16Le(name)});
      }
      // A message in a folder names what each recipient is, as Outlook's do; an embedded message
      // keeps its recipients as its source has them (Outlook's own lack these there).
      if (depth == 0) {
        if (!CellOf(cells, ptag::ObjectType)) cells.push_back({ptag::ObjectType, U32(6)});  // MAPI_MAILUSER
        if (!CellOf(cells, ptag::DisplayType)) cells.push_back({ptag::DisplayType, U32(0)});  // DT_MAILUSER
      }
      table.SetRow(static_cast<std::uint32_t>(i), cells);
    }
    pc.AddSubnode({NID_RECIPIENT_TABLE, BuildTable(table, NID_RECIPIENT_TABLE, top)});
  }

  if (!message.attachments.empty()) {
    std::vector<std::pair<Nid, std::vector<ltp::TcCell>>> rows;
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
      const Nid nid = pc.NewSubnodeNid(NID_TYPE_ATTACHMENT);
      std::vector<ltp::TcCell> row;
      NodeContent att = BuildAttachment(message.attachments[i], now, depth, row, size, own_streamed);
      rows.emplace_back(nid, std::move(row));
      pc.AddSubnode({nid, std::move(att)});
    }
    ltp::TableContextBuilder table = NewTable(MessageAttachmentColumns());
    for (const auto& [nid, row] : rows) table.SetRow(nid, row);
    pc.AddSubnode({NID_ATTACHMENT_TABLE, BuildTable(table, NID_ATTACHMENT_TABLE, top)});
  }

  std::uint32_t flags = 0;
  if (const auto f = pc.Get(TagId(ptag::MessageFlags)); f && f->size() == 4) flags = ndb::Load32(f->data());
  if (!message.attachments.empty()) flags |= MSGFLAG_HASATTACH;
  else flags &= ~MSGFLAG_HASATTACH;
  pc.Set(ptag::MessageFlags, U32(flags));
  if (!pc.Has(TagId(ptag::SearchKey))) pc.Set(ptag::SearchKey, RandomKey());
  if (!pc.Has(TagId(ptag::CreationTime))) pc.Set(ptag::CreationTime, U64(now));
  if (!pc.Has(TagId(ptag::LastModificationTime))) pc.Set(ptag::LastModificationTime, U64(now));
  auto size_value = [](std::uint64_t n) { return U32(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0x7FFFFFFF))); };
  pc.Set(ptag::MessageSize, size_value(size));
  NodeContent built = pc.Build();
  // PidTagMessageSize is at least what the message takes in the store, as Outlook counts it: the
  // node with its subnodes, the streamed values included.
  const std::uint64_t stored = StoredBytes(built) + own_streamed;
  if (stored > size) {
    size = stored;
    // An inline value: set where its record lies, nothing else moves.
    Bytes value = size_value(size);
    if (!pc.SetInlineInBuilt(built, ptag::MessageSize, value)) throw std::logic_error("PidTagMessageSize is not inline");
    pc.Set(ptag::MessageSize, std::move(value));
  }
  streamed += own_streamed;

  if (top) {
    top->flags = flags;
    top->size = size;
    for (const ltp::TcColumn& c : FolderContentsColumns()) {
      // A column Outlook's rows never fill.
      if (c.tag == kTagSecureSubmitFlags) continue;
      // The contents table shows the status even though the message does not store it.
      if (c.tag == ptag::MessageStatus) {
        const auto status = message.props.Int(ptag::MessageStatus);
        top->row.push_back({c.tag, U32(static_cast<std::uint32_t>(status.value_or(0)))});
        continue;
      }
      const auto v = pc.Get(static_cast<std::uint16_t>(c.tag >> 16));
      if (!v) continue;
      // Only a value of the column's own type belongs in the cell.
      bool same_type = false;
      for (const Prop& p : props) same_type |= p.tag == c.tag;
      same_type |= c.tag == ptag::MessageFlags || c.tag == ptag::MessageSize || c.tag == ptag::LastModificationTime ||
                   c.tag == kTagConversationTopic;
      if (same_type) top->row.push_back({c.tag, Bytes(v->begin(), v->end())});
    }
  }
  return built;
}

NodeContent MessageBuilder::BuildAttachment(const Attachment& a, std::int64_t now, int depth,
                                            std::vector<ltp::TcCell>& row, std::uint64_t& size,
                                            std::uint64_t& streamed) {
  ltp::PropertyContextBuilder pc;
  std::uint64_t att_size = 0;
  const std::vector<Prop> props = Encode(a.props, Kind::kAttachment, true);
  for (const Prop& p : props) {
    att_size += p.size;
    if (p.streamed) {
      pc.SetStreamed(p.tag, p.streamed);
      streamed += p.size;
    } else {
      if (p.view)
        pc.SetView(p.tag, *p.view);
      else
        pc.Set(p.tag, p.bytes);
    }
  }
  if (a.embedded) {
    // Outlook gives an embedded message a message nid of the store's own counter.
    const Nid nid = writer_ ? writer_->AllocateNid(NID_TYPE_NORMAL_MESSAGE) : pc.NewSubnodeNid(NID_TYPE_NORMAL_MESSAGE);
    NodeContent inner = BuildObject(*a.embedded, now, depth + 1, nullptr, streamed);
    const std::uint64_t inner_size = inner.TotalSize();
    Bytes ref(8);
    ndb::Store32(ref.data(), nid);
    ndb::Store32(ref.data() + 4, static_cast<std::uint32_t>(inner_size));
    pc.Set(ptag::AttachDataObject, ref);
    pc.AddSubnode({nid, std::move(inner)});
    att_size += inner_size;
    if (!pc.Has(TagId(ptag::AttachMethod))) pc.Set(ptag::AttachMethod, U32(afEmbeddedMessage));
  } else if (a.storage_file) {
    // An OLE object: the compound file is the data of a subnode, and the value names that subnode
    // and the file's size (a PtypObject value, [MS-PST] 2.3.3).
    const Nid nid = pc.NewSubnodeNid(ltp::NID_TYPE_LTP);
    NodeContent data;
    if (Streams()) {
      data.streamedTree = StreamValue(*a.storage_file);
    } else {
      const Bytes whole = a.storage_file->ToVector();
      data.blocks = ltp::CutIntoBlocks(whole.data(), whole.size());
    }
    const std::uint64_t object_size = a.storage_file->size();
    Bytes ref(8);
    ndb::Store32(ref.data(), nid);
    ndb::Store32(ref.data() + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(object_size, 0xFFFFFFFF)));
    pc.Set(ptag::AttachDataObject, ref);
    pc.AddSubnode({nid, std::move(data)});
    att_size += object_size;
    if (Streams()) streamed += object_size;
    if (!pc.Has(TagId(ptag::AttachMethod))) pc.Set(ptag::AttachMethod, U32(afStorage));
  }
  if (!pc.Has(TagId(ptag::AttachMethod))) pc.Set(ptag::AttachMethod, U32(afByValue));
  // Every attachment of Outlook's carries an encoding, empty when the data is stored as it is.
  if (!pc.Has(TagId(kTagAttachEncoding))) pc.Set(kTagAttachEncoding, {});
  if (!pc.Has(TagId(ptag::RenderingPosition))) pc.Set(ptag::RenderingPosition, U32(0xFFFFFFFF));
  const auto size32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(att_size, 0x7FFFFFFF));
  pc.Set(ptag::AttachSize, U32(size32));
  size += att_size;
  // The row: the store's own values, and those the attachment has under exactly a column's tag
  // (a value of another type stays out of the row).
  const std::uint32_t own[] = {ptag::AttachSize, ptag::AttachMethod, ptag::RenderingPosition, ltp::kTagLtpRowId,
                               ltp::kTagLtpRowVer};
  for (std::size_t i = 0; i < 3; ++i)
    if (const auto v = pc.Get(TagId(own[i])); v && v->size() == 4) row.push_back({own[i], Bytes(v->begin(), v->end())});
  for (const Prop& p : props)
    if (!p.streamed && p.data().size() <= ltp::kMaxHeapAlloc && IsAttachmentTableColumn(p.tag) &&
        std::find(std::begin(own), std::end(own), p.tag) == std::end(own))
      row.push_back({p.tag, p.Copy()});
  return pc.Build();
}

} // namespace velmora::pst::messaging
