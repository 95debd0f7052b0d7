#include "storeservice/pst/read/store_reader.h"

#include <algorithm>

#include "storeservice/mapi/subject_marker.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst {

using read::NodePlace;

namespace {

constexpr int kMaxEmbedDepth = 32;
constexpr mapi::PropId kPidIpmSubtreeEntryId = 0x35E0;

// PidTagCodePageId: the code page a store (an ANSI one above all) keeps its 8-bit strings in.
constexpr mapi::PropTag kTagCodePageId = 0x66C30003;

std::uint32_t CodepageOf(const std::vector<read::RawProperty>& props, std::uint32_t fallback) {
  for (mapi::PropTag t : {mapi::tag::MessageCodepage, mapi::tag::InternetCodepage, kTagCodePageId})
    for (const auto& p : props)
      if (p.tag == t && p.value.size() >= 4) {
        const std::uint32_t cp = ndb::Load32(p.value.data());
        if (cp != 0) return cp;
      }
  return fallback;
}

} // namespace

Nid EntryIdNid(const mapi::PropertySet& props, mapi::PropId id) {
  const mapi::Property* p = props.FindTag(mapi::MakeTag(id, mapi::PT_BINARY));
  if (!p) return 0;
  const mapi::Blob* b = p->value.get<mapi::Blob>();
  if (!b || b->size() != 24) return 0;
  const auto v = b->ToVector();
  return ndb::Load32(v.data() + 20);
}

StoreReader::StoreReader(std::unique_ptr<ndb::PstFileReader> file) : file_(std::move(file)) {}

std::unique_ptr<StoreReader> StoreReader::Open(const std::string& path, bool on_demand) {
  std::unique_ptr<ndb::PstFileReader> file;
  try {
    file = on_demand ? ndb::PstFileReader::OpenOnDemand(path) : ndb::PstFileReader::Open(path);
  } catch (const std::system_error& e) {
    throw FormatError(path, 0, "file", e.what());
  }
  if (file->header().root.ibFileEof > file->file_size())
    throw FormatError(path, 0x0B4 + 0x04, "ROOT",
                      "ibFileEof " + read::HexOf(file->header().root.ibFileEof) + " lies past the end of the file (" +
                          read::HexOf(file->file_size()) + " bytes): the file was cut short");
  std::unique_ptr<StoreReader> r(new StoreReader(std::move(file)));
  if (!r->file_->HasNode(kNidMessageStore)) throw FormatError(path, 0, "node B-tree", "the message store node 0x21 is missing");
  if (!r->file_->HasNode(kNidRootFolder)) throw FormatError(path, 0, "node B-tree", "the root folder node 0x122 is missing");
  if (r->file_->HasNode(read::kNidNameToIdMap))
    r->names_ = read::NameMap::Read(r->Node(read::kNidNameToIdMap), r->PlaceOf(read::kNidNameToIdMap));
  r->store_ = r->NodeProperties(kNidMessageStore);
  // 8-bit strings of objects that name no code page of their own are read in the store's.
  for (mapi::PropTag t : {kTagCodePageId, mapi::tag::MessageCodepage, mapi::tag::InternetCodepage})
    if (auto cp = r->store_.Int(t); cp && *cp > 0) {
      r->codepage_ = static_cast<std::uint32_t>(*cp);
      break;
    }
  r->ipm_subtree_ = EntryIdNid(r->store_, kPidIpmSubtreeEntryId);
  return r;
}

NodePlace StoreReader::PlaceOf(Nid nid) const {
  std::uint64_t ib = 0;
  if (const auto n = file_->FindNode(nid))
    if (const auto b = file_->FindBlock(n->bidData)) ib = b->ib;
  return NodePlace::Of(file_->path(), ib, nid);
}

NodeContent StoreReader::Node(Nid nid) const {
  if (!file_->HasNode(nid)) throw FormatError(file_->path(), 0, "node B-tree", "node " + read::HexOf(nid) + " is not in the node B-tree");
  return file_->GetNode(nid);
}

mapi::PropertySet StoreReader::Properties(const NodeContent& content, const NodePlace& place, std::uint32_t codepage) const {
  const auto raw = read::ReadPropertyContext(content, place);
  if (codepage == 0) codepage = CodepageOf(raw, codepage_);
  mapi::PropertySet set;
  for (const read::RawProperty& p : raw) {
    mapi::Property prop;
    prop.id = mapi::TagId(p.tag);
    if (mapi::IsNamedId(prop.id)) prop.named = names_.Key(prop.id);
    prop.value = read::DecodeValue(mapi::TagType(p.tag), p.value, codepage, place);
    set.Add(std::move(prop));
  }
  return set;
}

mapi::PropertySet StoreReader::NodeProperties(Nid nid) const { return Properties(Node(nid), PlaceOf(nid), 0); }

read::Table StoreReader::NodeTable(Nid nid) const { return read::ReadTableContext(Node(nid), PlaceOf(nid)); }

std::u16string StoreReader::DisplayName() const { return store_.Text(0x3001).value_or(u""); }

StoreReader::FolderInfo StoreReader::Folder(Nid folder) const {
  const mapi::PropertySet p = NodeProperties(folder);
  FolderInfo f;
  f.nid = folder;
  f.name = p.Text(0x3001).value_or(u"");
  f.container_class = p.Text(0x3613).value_or(u"");
  f.content_count = static_cast<std::uint32_t>(p.Int(mapi::MakeTag(0x3602, mapi::PT_LONG)).value_or(0));
  f.unread_count = static_cast<std::uint32_t>(p.Int(mapi::MakeTag(0x3603, mapi::PT_LONG)).value_or(0));
  f.has_subfolders = p.Int(mapi::MakeTag(0x360A, mapi::PT_BOOLEAN)).value_or(0) != 0;
  return f;
}

std::vector<Nid> StoreReader::ChildFolders(Nid folder) const {
  std::vector<Nid> out;
  if ((folder & 0x1F) == kNidTypeSearchFolder) return out;  // a search folder has no subfolders
  for (const auto& row : NodeTable(WithType(folder, kNidTypeHierarchyTable)).rows) out.push_back(row.row_id);
  return out;
}

std::vector<Nid> StoreReader::Messages(Nid folder) const {
  std::vector<Nid> out;
  if ((folder & 0x1F) == kNidTypeSearchFolder) {
    // Outlook keeps a search folder's results in a heap of its own layout (client signature
    // 0xAC), not a table context; only a table context is read.
    const Nid table = WithType(folder, kNidTypeSearchContentsTable);
    if (!file_->HasNode(table)) return out;
    const NodeContent c = Node(table);
    if (c.blocks.empty() || c.blocks[0].size() < 4 || c.blocks[0][3] != read::kClientTC) return out;
    for (const auto& row : read::ReadTableContext(c, PlaceOf(table)).rows) out.push_back(row.row_id);
    return out;
  }
  for (const auto& row : NodeTable(WithType(folder, kNidTypeContentsTable)).rows) out.push_back(row.row_id);
  return out;
}

mapi::Message StoreReader::MessageFrom(const NodeContent& content, const NodePlace& place, int depth) const {
  if (depth > kMaxEmbedDepth) place.Fail("embedded message", "messages nest deeper than " + std::to_string(kMaxEmbedDepth) + " levels");
  mapi::Message m;
  m.props = Properties(content, place, 0);
  mapi::UnmarkSubject(m.props);
  m.codepage = codepage_;
  for (mapi::PropTag t : {mapi::tag::MessageCodepage, mapi::tag::InternetCodepage})
    if (auto cp = m.props.Int(t); cp && *cp > 0) {
      m.codepage = static_cast<std::uint32_t>(*cp);
      break;
    }
  if (const NodeContent* rt = read::FindSubnode(content, kNidRecipientTable)) {
    const NodePlace at = place.Sub(kNidRecipientTable);
    const read::Table t = read::ReadTableContext(*rt, at);
    std::uint32_t n = 0;
    for (const auto& row : t.rows) {
      mapi::Recipient r;
      r.props = read::RowProperties(t, row, m.codepage, at);
      for (mapi::Property& p : r.props.all())
        if (mapi::IsNamedId(p.id)) p.named = names_.Key(p.id);
      r.number = static_cast<std::uint32_t>(r.props.Int(mapi::MakeTag(0x3000, mapi::PT_LONG)).value_or(n));
      ++n;
      m.recipients.push_back(std::move(r));
    }
  }
  if (const NodeContent* at_table = read::FindSubnode(content, kNidAttachmentTable)) {
    const NodePlace at = place.Sub(kNidAttachmentTable);
    const read::Table t = read::ReadTableContext(*at_table, at);
    std::uint32_t n = 0;
    for (const auto& row : t.rows) {
      const NodeContent* sub = read::FindSubnode(content, row.row_id);
      const NodePlace sat = place.Sub(row.row_id);
      if (!sub) sat.Fail("attachment table", "the attachment row names a subnode that is not there");
      mapi::Attachment a;
      a.number = n++;
      a.props = Properties(*sub, sat, m.codepage);
      const mapi::Property* obj = a.props.FindTag(mapi::tag::AttachDataObject);
      const auto method = a.props.Int(mapi::tag::AttachMethod).value_or(0);
      if (obj && method == mapi::afEmbeddedMessage) {
        const mapi::ObjectRef* ref = obj->value.get<mapi::ObjectRef>();
        const NodeContent* emb = ref ? read::FindSubnode(*sub, ref->storage_id) : nullptr;
        if (!emb) sat.Fail("attachment", "the embedded message's subnode is not there");
        a.embedded = std::make_unique<mapi::Message>(MessageFrom(*emb, sat.Sub(ref->storage_id), depth + 1));
      } else if (obj && method == mapi::afStorage) {
        // An OLE object: the subnode holds it as a compound file.
        const mapi::ObjectRef* ref = obj->value.get<mapi::ObjectRef>();
        const NodeContent* data = ref ? read::FindSubnode(*sub, ref->storage_id) : nullptr;
        if (!data) sat.Fail("attachment", "the OLE object's subnode is not there");
        a.storage_file = mapi::Blob::Owned(read::Concat(*data));
      }
      m.attachments.push_back(std::move(a));
    }
  }
  return m;
}

std::vector<Nid> StoreReader::TableRowIds(Nid table) const {
  if (!file_->HasNode(table)) throw FormatError(file_->path(), 0, "node B-tree", "node " + read::HexOf(table) + " is not in the node B-tree");
  const std::vector<std::uint32_t> ids = read::ReadTableRowIds(file_->GetNodeData(table), PlaceOf(table));
  return {ids.begin(), ids.end()};
}

mapi::Message StoreReader::ReadMessage(Nid message) const { return MessageFrom(Node(message), PlaceOf(message), 0); }

} // namespace velmora::pst
