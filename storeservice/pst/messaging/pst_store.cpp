#include "storeservice/pst/messaging/pst_store.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>

#include "storeservice/pst/ltp/bth.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/ltp/table_context.h"
#include "storeservice/pst/messaging/message_builder.h"
#include "storeservice/pst/messaging/name_to_id_map.h"
#include "storeservice/pst/messaging/property_encoding.h"
#include "storeservice/pst/messaging/size_bound.h"
#include "storeservice/pst/messaging/store_format.h"
#include "storeservice/pst/ndb/pst_file_writer.h"

namespace velmora::pst {

using namespace messaging;

namespace {

Bytes U32(std::uint32_t v) {
  Bytes b(4);
  ndb::Store32(b.data(), v);
  return b;
}

std::int64_t NowFiletime() {
  using namespace std::chrono;
  const auto since_unix = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return since_unix * 10 + 116444736000000000LL;
}

// The standard folders below "Top of Personal Folders", in the order Outlook makes them, with the
// container class it gives each (the plain mail folders carry none).
struct StandardFolderDef {
  const char16_t* name;
  const char16_t* container_class;
};
constexpr StandardFolderDef kStandardFolders[] = {
    {u"Deleted Items", u""},       {u"Inbox", u""},           {u"Outbox", u""},
    {u"Sent Items", u""},          {u"Calendar", u"IPF.Appointment"}, {u"Contacts", u"IPF.Contact"},
    {u"Journal", u"IPF.Journal"},  {u"Notes", u"IPF.StickyNote"},     {u"Tasks", u"IPF.Task"},
    {u"Drafts", u"IPF.Note"},      {u"Junk E-mail", u"IPF.Note"},
};

} // namespace

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  // Latin Extended-A pairs upper and lower case side by side.
  if (((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && c % 2 == 0 && c != 0x130)
    return static_cast<char16_t>(c + 1);
  if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && c % 2 == 1) return static_cast<char16_t>(c + 1);
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

namespace {
bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}
} // namespace

struct PstStore::Impl {
  struct Folder {
    Nid nid = 0;
    Nid parent = 0;
    std::u16string name;
    std::u16string cls;
    std::vector<Nid> children;
    std::uint32_t count = 0;
    std::uint32_t unread = 0;
    std::vector<std::pair<std::uint32_t, Bytes>> extra;  // further properties of its PC
    bool search = false;  // a search folder: no hierarchy or contents tables of its own
    // A folder the opened store had: its PC as it was (rebuilt with new counts when they change),
    // and whether its tables have been read into the builders (read when first changed).
    bool existing = false;
    std::map<std::uint32_t, Bytes> props;
    bool hierarchy_loaded = true, contents_loaded = true;
    ltp::TableContextBuilder hierarchy{HierarchyTemplate()};
    ltp::TableContextBuilder contents{FolderContentsColumns()};
    bool dirty_pc = true, dirty_hierarchy = true, dirty_contents = true, written_assoc = false;
  };

  std::unique_ptr<ndb::PstFileWriter> writer;
  std::u16string display_name;
  Bytes record_key;
  NameToIdMap names;
  std::map<Nid, Folder> folders;
  std::map<std::u16string, Nid> standard;
  Nid ipm_subtree = 0, inbox = 0;
  bool closed = false;
  std::set<Nid> touched;  // folders changed since the last commit, which the next one rewrites

  // An opened store's table, read into a builder of the same columns with every row as it was
  // (row ids, versions, cells), to which rows are then added or changed.
  ltp::TableContextBuilder LoadTable(Nid table, bool streaming) {
    // Read as it is walked: a folder's contents table of 100,000 rows is a hundred megabytes.
    const NodeContent heap = writer->OriginalNodeData(table);
    ltp::TableParts parts;
    parts.heap = &heap.blocks;
    parts.each_block = [w = writer.get(), table](Nid sub, const std::function<void(const Bytes&)>& sink) {
      return w->ForEachOriginalSubnodeBlock(table, sub, sink);
    };
    ltp::TableData data;
    std::optional<ltp::TableContextBuilder> b;
    std::vector<ltp::TcCell> cells;
    ltp::ReadTableRows(parts, data, [&](ltp::TableData::Row&& row) {
      if (!b) {
        b.emplace(data.columns);
        b->set_row_versions(RowVersions());
        if (streaming)
          b->set_tree_sink([w = writer.get()](std::span<const std::uint8_t> d) { return w->WriteDataTree(d); });
      }
      cells.clear();
      for (std::size_t c = 0; c < data.columns.size(); ++c)
        if (row.cells[c] && data.columns[c].tag != ltp::kTagLtpRowId)
          cells.push_back({data.columns[c].tag, std::move(*row.cells[c])});
      b->SetRow(row.id, cells);
      if (streaming) b->WriteFinished();
    });
    if (!b) b.emplace(data.columns);  // a table without rows
    b->set_row_versions(RowVersions());
    if (streaming && !b->streaming())
      b->set_tree_sink([w = writer.get()](std::span<const std::uint8_t> d) { return w->WriteDataTree(d); });
    return std::move(*b);
  }
  void EnsureHierarchy(Folder& f) {
    if (f.hierarchy_loaded) return;
    f.hierarchy = LoadTable(TableOf(f.nid, NID_TYPE_HIERARCHY_TABLE), false);
    f.hierarchy_loaded = true;
  }
  void EnsureContents(Folder& f) {
    if (f.contents_loaded) return;
    f.contents = LoadTable(TableOf(f.nid, NID_TYPE_CONTENTS_TABLE), true);
    f.contents_loaded = true;
  }

  Folder& At(Nid nid) {
    auto it = folders.find(nid);
    if (it == folders.end()) throw std::invalid_argument("no folder with that nid");
    return it->second;
  }
  const Folder& At(Nid nid) const { return const_cast<Impl*>(this)->At(nid); }

  Bytes EntryId(Nid nid) const {
    Bytes id(24, 0);
    std::copy(record_key.begin(), record_key.end(), id.begin() + 4);
    ndb::Store32(id.data() + 20, nid);
    return id;
  }

  // Row versions come from the store's counter, so that they are unique in the store.
  ltp::RowVersionSource RowVersions() {
    return [w = writer.get()] { return w->NextUnique(); };
  }

  Folder& AddFolder(Nid nid, Nid parent, std::u16string_view name, std::u16string_view cls) {
    Folder& f = folders[nid];
    f.hierarchy.set_row_versions(RowVersions());
    f.contents.set_row_versions(RowVersions());
    // A folder may hold any number of messages: its contents table is written out as it grows.
    f.contents.set_tree_sink([w = writer.get()](std::span<const std::uint8_t> data) { return w->WriteDataTree(data); });
    f.nid = nid;
    f.parent = parent;
    f.name = name;
    f.cls = cls;
    touched.insert(nid);
    if (parent != nid) {
      touched.insert(parent);
      Folder& p = At(parent);
      EnsureHierarchy(p);
      p.children.push_back(nid);
      p.dirty_pc = p.dirty_hierarchy = true;
    }
    return f;
  }

  std::vector<ltp::TcCell> HierarchyRow(const Folder& f) const {
    std::vector<ltp::TcCell> cells{{ptag::DisplayName, Utf16Le(f.name)},
                                   {ptag::ContentCount, U32(f.count)},
                                   {ptag::ContentUnreadCount, U32(f.unread)},
                                   {ptag::Subfolders, Bytes{static_cast<std::uint8_t>(f.children.empty() ? 0 : 1)}}};
    if (!f.cls.empty()) cells.push_back({ptag::ContainerClass, Utf16Le(f.cls)});
    return cells;
  }

  // An opened store's folder whose counts or subfolders changed: its PC with those properties
  // changed and every other as it was; its row in its parent's hierarchy table likewise.
  void WriteExistingFolder(Folder& f) {
    const Bytes subfolders{static_cast<std::uint8_t>(f.children.empty() ? 0 : 1)};
    const std::pair<std::uint32_t, Bytes> changed[] = {
        {ptag::ContentCount, U32(f.count)}, {ptag::ContentUnreadCount, U32(f.unread)}, {ptag::Subfolders, subfolders}};
    ltp::PropertyContextBuilder pc;
    for (const auto& [tag, v] : f.props) pc.Set(tag, v);
    for (const auto& [tag, v] : changed) {
      pc.Set(tag, v);
      f.props[tag] = v;
    }
    writer->PutNode(f.nid, f.parent, pc.Build());
    if (f.parent == f.nid) return;
    Folder& p = At(f.parent);
    EnsureHierarchy(p);
    std::vector<ltp::TcCell> cells;
    if (p.hierarchy.HasRow(f.nid)) {
      cells = p.hierarchy.RowCells(f.nid);
      // A changed row takes a new version.
      std::erase_if(cells, [](const ltp::TcCell& c) { return c.tag == ltp::kTagLtpRowVer || c.tag == ltp::kTagLtpRowId; });
      for (const auto& [tag, v] : changed) {
        auto it = std::find_if(cells.begin(), cells.end(), [t = tag](const ltp::TcCell& c) { return c.tag == t; });
        if (it != cells.end()) it->value = v;
        else cells.push_back({tag, v});
      }
    } else {
      cells = HierarchyRow(f);
    }
    p.hierarchy.SetRow(f.nid, cells);
    p.dirty_hierarchy = true;
  }

  void WriteFolder(Folder& f) {
    if (f.dirty_pc && f.existing) {
      WriteExistingFolder(f);
      f.dirty_pc = false;
    }
    if (f.dirty_pc) {
      ltp::PropertyContextBuilder pc;
      pc.Set(ptag::DisplayName, Utf16Le(f.name));
      pc.Set(ptag::ContentCount, U32(f.count));
      pc.Set(ptag::ContentUnreadCount, U32(f.unread));
      pc.Set(ptag::Subfolders, Bytes{static_cast<std::uint8_t>(f.children.empty() ? 0 : 1)});
      if (!f.cls.empty()) pc.Set(ptag::ContainerClass, Utf16Le(f.cls));
      for (const auto& [tag, v] : f.extra) pc.Set(tag, v);
      writer->PutNode(f.nid, f.parent, pc.Build());
      if (f.parent != f.nid) {
        Folder& p = At(f.parent);
        EnsureHierarchy(p);
        p.hierarchy.SetRow(f.nid, HierarchyRow(f));
        p.dirty_hierarchy = true;
      }
      f.dirty_pc = false;
    }
    if (f.search) {
      // A search folder's other nodes: its update queue (empty), its criteria object and its
      // contents table, as Outlook writes them for a search folder that has found nothing.
      if (!f.written_assoc) {
        writer->PutNode(TableOf(f.nid, NID_TYPE_SEARCH_UPDATE_QUEUE), 0, NodeContent{});
        ltp::PropertyContextBuilder criteria;
        criteria.Set(kTagSearchFolderCriteriaState, U32(0));
        writer->PutNode(TableOf(f.nid, NID_TYPE_SEARCH_CRITERIA_OBJECT), 0, criteria.Build());
        writer->PutNode(TableOf(f.nid, NID_TYPE_SEARCH_CONTENTS_TABLE), 0,
                        ltp::TableContextBuilder(SearchContentsTemplate()).Build());
        f.written_assoc = true;
      }
      f.dirty_contents = false;
      return;
    }
    if (!f.written_assoc) {
      writer->PutNode(TableOf(f.nid, NID_TYPE_ASSOC_CONTENTS_TABLE), 0,
                      ltp::TableContextBuilder(AssocContentsTemplate()).Build());
      f.written_assoc = true;
    }
    if (f.dirty_contents) {
      f.contents.WriteFinished();
      writer->PutNode(TableOf(f.nid, NID_TYPE_CONTENTS_TABLE), 0, f.contents.Build());
      f.dirty_contents = false;
    }
  }

  void Commit() {
    if (closed) throw std::logic_error("the store is closed");
    // Parents before children, and siblings in the order they were made, so that a hierarchy
    // table lists its rows in creation order as Outlook's do (the SPAM search folder after
    // "Top of Personal Folders" and "Search Root", whatever its nid).
    std::vector<Nid> pending{NID_ROOT_FOLDER};
    while (!pending.empty()) {
      Folder& f = At(pending.back());
      pending.pop_back();
      WriteFolder(f);
      pending.insert(pending.end(), f.children.rbegin(), f.children.rend());
    }
    for (auto& [nid, f] : folders)
      if (f.dirty_hierarchy && !f.search) {
        writer->PutNode(TableOf(nid, NID_TYPE_HIERARCHY_TABLE), 0, f.hierarchy.Build());
        f.dirty_hierarchy = false;
      }
    if (names.dirty()) writer->PutNode(NID_NAME_TO_ID_MAP, 0, names.Build());
    writer->Commit();
    touched.clear();
  }

  void WriteFixedNodes() {
    ltp::PropertyContextBuilder store;
    store.Set(ptag::RecordKey, record_key);
    store.Set(ptag::DisplayName, Utf16Le(display_name));
    store.Set(ptag::ValidFolderMask, U32(0xFF));
    store.Set(ptag::IpmSubtreeEntryId, EntryId(ipm_subtree));
    store.Set(ptag::IpmOutboxEntryId, EntryId(standard.at(u"Outbox")));
    store.Set(ptag::IpmWastebasketEntryId, EntryId(standard.at(u"Deleted Items")));
    store.Set(ptag::IpmSentMailEntryId, EntryId(standard.at(u"Sent Items")));
    store.Set(ptag::ViewsEntryId, EntryId(standard.at(u"IPM_VIEWS")));
    store.Set(ptag::CommonViewsEntryId, EntryId(standard.at(u"IPM_COMMON_VIEWS")));
    store.Set(ptag::FinderEntryId, EntryId(standard.at(u"Search Root")));
    store.Set(ptag::PstLrNoRestrictions, Bytes{1});
    store.Set(ptag::PstPassword, U32(0));
    // Replication state of a store that has never been synchronised, as Outlook 2013 and later
    // write it: version history 1 under a GUID of the store's own, no flags, and the level of the
    // last consistency pass.
    Bytes history(24, 0);
    ndb::Store32(history.data(), 1);
    std::random_device rd;
    for (std::size_t i = 4; i < 20; ++i) history[i] = static_cast<std::uint8_t>(rd());
    ndb::Store32(history.data() + 20, 1);
    store.Set(ptag::ReplVersionHistory, history);
    store.Set(ptag::ReplFlags, U32(0));
    store.Set(ptag::LatestPstEnsure, U32(kLatestPstEnsure));
    writer->PutNode(NID_MESSAGE_STORE, 0, store.Build());

    // The search machinery: the management queue and the domain object empty, and the activity
    // list naming the one search folder a new store has. Outlook 2013 and later write no gatherer
    // queues (0x281, 0x2A1, 0x321); Outlook 2007 wrote all three, and nothing wrote some of them.
    for (Nid nid : {NID_SEARCH_MANAGEMENT_QUEUE, NID_SEARCH_DOMAIN_OBJECT}) writer->PutNode(nid, 0, NodeContent{});
    writer->PutNode(NID_SEARCH_ACTIVITY_LIST, 0, NodeContent{{U32(NID_SPAM_SEARCH_FOLDER)}, {}});

    // Node 0xC01, which every store Outlook writes carries and [MS-PST] does not describe: a heap
    // (client signature 0x9C) whose root holds the HID of an empty BTH of 16-byte keys and 4-byte
    // data. A new store has it empty, byte for byte as Outlook writes it.
    {
      ltp::HeapBuilder heap(kClientSigGuidIndex);
      const ltp::Hid root = heap.Allocate(Bytes(4, 0));
      const ltp::Hid bth = ltp::AllocateBthHeader(heap, 16, 4);
      ndb::Store32(heap.At(root).data(), bth);
      heap.SetUserRoot(root);
      writer->PutNode(NID_GUID_INDEX, 0, NodeContent{heap.Build(), {}});
    }

    const std::pair<Nid, const std::vector<ltp::TcColumn>*> templates[] = {
        {NID_HIERARCHY_TABLE_TEMPLATE, &HierarchyTemplate()},
        {NID_CONTENTS_TABLE_TEMPLATE, &ContentsTemplate()},
        {NID_ASSOC_CONTENTS_TABLE_TEMPLATE, &AssocContentsTemplate()},
        {NID_SEARCH_CONTENTS_TABLE_TEMPLATE, &SearchContentsTemplate()},
        {NID_OUTGOING_QUEUE_TABLE, &OutgoingQueueColumns()},
        {NID_ATTACHMENT_TABLE, &AttachmentTemplate()},
        {NID_RECIPIENT_TABLE, &RecipientTemplate()}};
    for (const auto& [nid, cols] : templates) writer->PutNode(nid, 0, ltp::TableContextBuilder(*cols).Build());

    for (Nid nid : kChangeTrackingTables)
      writer->PutNode(nid, 0, ltp::TableContextBuilder(ChangeTrackingTables(nid)).Build());

    // Where mail of each class arrives: everything in the Inbox, IPC items at the root.
    ltp::TableContextBuilder receive(ReceiveFolderColumns());
    receive.set_row_versions(RowVersions());
    const std::pair<const char16_t*, Nid> rows[] = {
        {u"", inbox}, {u"IPM", inbox}, {u"Report.IPM", inbox}, {u"IPC", NID_ROOT_FOLDER}};
    std::uint32_t id = 1;
    for (const auto& [cls, folder] : rows)
      receive.SetRow(id++, {{ptag::MessageClass, Utf16Le(cls)}, {kTagReceiveFolderNid, U32(folder)}});
    writer->PutNode(NID_RECEIVE_FOLDER_TABLE, 0, receive.Build());
  }

  // The special-folder entry ids Outlook keeps on the root folder and the Inbox.
  std::vector<std::pair<std::uint32_t, Bytes>> SpecialFolderIds() const {
    std::vector<std::pair<std::uint32_t, Bytes>> out{
        {ptag::IpmAppointmentEntryId, EntryId(standard.at(u"Calendar"))},
        {ptag::IpmContactEntryId, EntryId(standard.at(u"Contacts"))},
        {ptag::IpmJournalEntryId, EntryId(standard.at(u"Journal"))},
        {ptag::IpmNoteEntryId, EntryId(standard.at(u"Notes"))},
        {ptag::IpmTaskEntryId, EntryId(standard.at(u"Tasks"))},
        {ptag::IpmDraftsEntryId, EntryId(standard.at(u"Drafts"))}};
    // PidTagAdditionalRenEntryIds: conflicts, sync issues, local failures, server failures, junk.
    std::vector<Bytes> ids(5);
    ids[4] = EntryId(standard.at(u"Junk E-mail"));
    Bytes mv(4 + 4 * ids.size());
    ndb::Store32(mv.data(), static_cast<std::uint32_t>(ids.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(mv.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      ndb::Store32(mv.data() + 4 + 4 * i, offset);
      offset += static_cast<std::uint32_t>(ids[i].size());
    }
    for (const Bytes& b : ids) mv.insert(mv.end(), b.begin(), b.end());
    out.emplace_back(ptag::AdditionalRenEntryIds, mv);
    return out;
  }
};

PstStore::PstStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PstStore::~PstStore() {
  if (impl_ && !impl_->closed) {
    try {
      Close();
    } catch (...) {
    }
  }
}

std::unique_ptr<PstStore> PstStore::Create(const std::string& path, const std::u16string& display_name,
                                           StoreOptions options) {
  return CreateWith(path, display_name, options, {});
}

std::unique_ptr<PstStore> PstStore::CreateFollowing(const std::string& path, const std::u16string& display_name,
                                                    const PstStore& names_from, StoreOptions options) {
  return CreateWith(path, display_name, options, names_from.impl_->names.Keys());
}

std::unique_ptr<PstStore> PstStore::CreateWith(const std::string& path, const std::u16string& display_name,
                                               StoreOptions options, const std::vector<mapi::NamedKey>& names) {
  auto impl = std::make_unique<Impl>();
  impl->writer = ndb::PstFileWriter::Create(path, ndb::WriterOptions{options.encoding});
  impl->display_name = display_name;
  impl->record_key.resize(16);
  std::random_device rd;
  for (auto& b : impl->record_key) b = static_cast<std::uint8_t>(rd());

  Impl& s = *impl;
  auto folder_nid = [&] { return s.writer->AllocateNid(NID_TYPE_NORMAL_FOLDER); };
  s.AddFolder(NID_ROOT_FOLDER, NID_ROOT_FOLDER, u"", u"");
  s.ipm_subtree = folder_nid();
  s.AddFolder(s.ipm_subtree, NID_ROOT_FOLDER, u"Top of Personal Folders", u"");
  const Nid search_root = folder_nid();
  s.AddFolder(search_root, NID_ROOT_FOLDER, u"Search Root", u"");
  s.standard[u"Search Root"] = search_root;
  // Every store Outlook writes has this search folder below the root ([MS-PST] 2.7.3.4.4).
  s.AddFolder(NID_SPAM_SEARCH_FOLDER, NID_ROOT_FOLDER, u"SPAM Search Folder 2", u"").search = true;
  auto add_standard = [&](const StandardFolderDef& d) {
    const Nid nid = folder_nid();
    s.AddFolder(nid, s.ipm_subtree, d.name, d.container_class);
    s.standard[d.name] = nid;
  };
  for (int i = 0; i < 4; ++i) add_standard(kStandardFolders[i]);
  for (const char16_t* views : {u"IPM_VIEWS", u"IPM_COMMON_VIEWS"}) {
    const Nid nid = folder_nid();
    s.AddFolder(nid, NID_ROOT_FOLDER, views, u"");
    s.standard[views] = nid;
  }
  for (std::size_t i = 4; i < std::size(kStandardFolders); ++i) add_standard(kStandardFolders[i]);
  s.inbox = s.standard.at(u"Inbox");
  // A new store's map already knows the names every mail item uses (readers expect the streams
  // to hold entries): the reminder, privacy and side-effect properties and the keywords.
  for (std::uint32_t lid : {0x8501u, 0x8502u, 0x8503u, 0x8506u, 0x8510u, 0x8516u, 0x8517u, 0x8560u, 0x8580u})
    s.names.IdFor(mapi::NamedKey::ById(mapi::psetid::Common, lid));
  s.names.IdFor(mapi::NamedKey::ByName(mapi::psetid::PS_PUBLIC_STRINGS, u"Keywords"));
  // Another store's keys after these, which it gave first too: each gets the id it has there.
  for (const mapi::NamedKey& key : names) s.names.IdFor(key);
  s.At(NID_ROOT_FOLDER).extra = s.SpecialFolderIds();
  s.At(s.inbox).extra = s.SpecialFolderIds();
  // PidTagComment as Outlook 2013 and later give the special folders: a text on Deleted Items,
  // present and empty on the others (the IPM subtree, the root and Search Root have none).
  for (const auto& [name, nid] : s.standard) {
    if (name == u"Search Root") continue;
    s.At(nid).extra.emplace_back(ptag::Comment, name == u"Deleted Items" ? Utf16Le(u"Deleted Items folder") : Bytes{});
  }
  s.WriteFixedNodes();
  s.Commit();
  return std::unique_ptr<PstStore>(new PstStore(std::move(impl)));
}

namespace {

std::u16string FromUtf16Le(const Bytes& b) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

std::u16string TextProp(const std::map<std::uint32_t, Bytes>& props, std::uint32_t unicode_tag) {
  if (auto it = props.find(unicode_tag); it != props.end()) return FromUtf16Le(it->second);
  // An 8-bit string, as some versions kept a few: read as Windows-1252's Latin-1 part.
  if (auto it = props.find((unicode_tag & 0xFFFF0000u) | 0x001E); it != props.end()) {
    std::u16string out;
    for (std::uint8_t c : it->second)
      if (c != 0) out.push_back(c);
    return out;
  }
  return {};
}

std::uint32_t U32Prop(const std::map<std::uint32_t, Bytes>& props, std::uint32_t tag) {
  auto it = props.find(tag);
  return it != props.end() && it->second.size() >= 4 ? ndb::Load32(it->second.data()) : 0;
}

// The nid an entry id {flags(4), store uid(16), nid(4)} names; 0 when it is not one.
Nid EntryIdNid(const std::map<std::uint32_t, Bytes>& props, std::uint32_t tag) {
  auto it = props.find(tag);
  return it != props.end() && it->second.size() == 24 ? ndb::Load32(it->second.data() + 20) : 0;
}

} // namespace

std::unique_ptr<PstStore> PstStore::Open(const std::string& path, const std::function<void()>& verify) {
  auto impl = std::make_unique<Impl>();
  impl->writer = ndb::PstFileWriter::Open(path, {}, verify);
  Impl& s = *impl;
  ndb::PstFileWriter& w = *s.writer;
  const auto& nodes = w.Nodes();
  auto require = [&](Nid nid, const std::string& what) {
    if (!nodes.count(nid)) throw std::runtime_error("the store has no " + what);
  };
  require(NID_MESSAGE_STORE, "message store (node 0x21)");
  require(NID_ROOT_FOLDER, "root folder (node 0x122)");
  const auto store = ltp::ReadPropertyContext(w.OriginalNode(NID_MESSAGE_STORE));
  s.display_name = TextProp(store, ptag::DisplayName);
  if (auto it = store.find(ptag::RecordKey); it != store.end()) s.record_key = it->second;

  // Every folder, with the parent the node B-tree gives it; children in the order they were made.
  for (const auto& [nid, e] : nodes) {
    const Nid type = ndb::NidType(nid);
    if (type != NID_TYPE_NORMAL_FOLDER && type != NID_TYPE_SEARCH_FOLDER) continue;
    Impl::Folder& f = s.folders[nid];
    f.nid = nid;
    f.parent = nid == NID_ROOT_FOLDER ? nid : e.nidParent;
    f.props = ltp::ReadPropertyContext(w.OriginalNode(nid));
    f.name = TextProp(f.props, ptag::DisplayName);
    f.cls = TextProp(f.props, ptag::ContainerClass);
    f.count = U32Prop(f.props, ptag::ContentCount);
    f.unread = U32Prop(f.props, ptag::ContentUnreadCount);
    f.search = type == NID_TYPE_SEARCH_FOLDER;
    f.existing = true;
    f.hierarchy_loaded = f.contents_loaded = f.search;
    f.dirty_pc = f.dirty_hierarchy = f.dirty_contents = false;
    f.written_assoc = true;
    if (!f.search && (!nodes.count(TableOf(nid, NID_TYPE_HIERARCHY_TABLE)) || !nodes.count(TableOf(nid, NID_TYPE_CONTENTS_TABLE))))
      throw std::runtime_error("the folder " + std::to_string(nid) + " of the store has no hierarchy or contents table");
  }
  for (auto& [nid, f] : s.folders) {
    if (f.parent == nid) continue;
    auto p = s.folders.find(f.parent);
    if (p == s.folders.end()) continue;  // a folder outside the tree (a lost one): left alone
    p->second.children.push_back(nid);
  }

  s.ipm_subtree = EntryIdNid(store, ptag::IpmSubtreeEntryId);
  if (!s.folders.count(s.ipm_subtree) || s.folders.at(s.ipm_subtree).search)
    throw std::runtime_error("the store names no top of its information store (PidTagIpmSubtreeEntryId)");
  const std::pair<const char16_t*, std::uint32_t> named[] = {{u"Outbox", ptag::IpmOutboxEntryId},
                                                            {u"Deleted Items", ptag::IpmWastebasketEntryId},
                                                            {u"Sent Items", ptag::IpmSentMailEntryId},
                                                            {u"Search Root", ptag::FinderEntryId}};
  for (const auto& [name, tag] : named)
    if (const Nid nid = EntryIdNid(store, tag); s.folders.count(nid)) s.standard[name] = nid;

  // The Inbox, whatever the store's language calls it. A store Outlook delivers mail to names it
  // in its receive-folder table ("IPM", else the default class ""); a store that never took mail
  // sends everything to its root there, and then the folder below the top that carries the special
  // folders' entry ids is the Inbox (Outlook keeps them on it), else the folder named "Inbox".
  // A store that has none (an archive) is given one.
  auto below_top = [&](Nid nid) {
    auto it = s.folders.find(nid);
    return it != s.folders.end() && !it->second.search && it->second.parent == s.ipm_subtree && nid != s.ipm_subtree;
  };
  if (nodes.count(NID_RECEIVE_FOLDER_TABLE)) {
    const ltp::TableData table = ltp::ReadTableContext(w.OriginalNode(NID_RECEIVE_FOLDER_TABLE));
    const int cls = table.ColumnOf(ptag::MessageClass), folder = table.ColumnOf(kTagReceiveFolderNid);
    Nid for_ipm = 0, for_default = 0;
    if (cls >= 0 && folder >= 0)
      for (const auto& row : table.rows) {
        if (!row.cells[folder] || row.cells[folder]->size() != 4) continue;
        const std::u16string c = row.cells[cls] ? FromUtf16Le(*row.cells[cls]) : std::u16string();
        const Nid nid = ndb::Load32(row.cells[folder]->data());
        if (c == u"IPM" && !for_ipm) for_ipm = nid;
        if (c.empty() && !for_default) for_default = nid;
      }
    for (Nid nid : {for_ipm, for_default})
      if (!s.inbox && below_top(nid)) s.inbox = nid;
  }
  const std::vector<Nid> top_children = s.folders.at(s.ipm_subtree).children;
  for (Nid child : top_children)
    if (!s.inbox && below_top(child) && s.folders.at(child).props.count(ptag::IpmAppointmentEntryId)) s.inbox = child;
  for (Nid child : top_children)
    if (!s.inbox && below_top(child) && SameNameIgnoringCase(s.folders.at(child).name, u"Inbox")) s.inbox = child;
  s.standard[u"Inbox"] = s.inbox;

  if (nodes.count(NID_NAME_TO_ID_MAP)) s.names.Load(ltp::ReadPropertyContext(w.OriginalNode(NID_NAME_TO_ID_MAP)));
  return std::unique_ptr<PstStore>(new PstStore(std::move(impl)));
}

std::u16string PstStore::DisplayName() const { return impl_->display_name; }
Nid PstStore::RootFolder() const { return NID_ROOT_FOLDER; }
Nid PstStore::IpmSubtree() const { return impl_->ipm_subtree; }
Nid PstStore::Inbox() const {
  Impl& s = *impl_;
  if (!s.inbox && !s.closed) {
    // An opened store that has none: made when it is first asked for, so that a store no message
    // goes to flat is left as it was.
    s.inbox = s.writer->AllocateNid(NID_TYPE_NORMAL_FOLDER);
    s.AddFolder(s.inbox, s.ipm_subtree, u"Inbox", u"IPF.Note");
    s.standard[u"Inbox"] = s.inbox;
  }
  return s.inbox;
}
std::u16string PstStore::FolderName(Nid folder) const { return impl_->At(folder).name; }
std::u16string PstStore::FolderClass(Nid folder) const { return impl_->At(folder).cls; }
Nid PstStore::ParentFolder(Nid folder) const { return impl_->At(folder).parent; }
std::vector<Nid> PstStore::ChildFolders(Nid folder) const { return impl_->At(folder).children; }
std::uint32_t PstStore::MessageCount(Nid folder) const { return impl_->At(folder).count; }

std::optional<Nid> PstStore::StandardFolder(std::u16string_view name) const {
  auto it = impl_->standard.find(std::u16string(name));
  if (it == impl_->standard.end()) return std::nullopt;
  return it->second;
}

std::optional<Nid> PstStore::FindChildFolder(Nid parent, std::u16string_view name) const {
  for (Nid child : impl_->At(parent).children)
    if (SameNameIgnoringCase(impl_->At(child).name, name)) return child;
  return std::nullopt;
}

Nid PstStore::CreateFolder(Nid parent, std::u16string_view name, std::u16string_view container_class) {
  if (impl_->closed) throw std::logic_error("the store is closed");
  if (impl_->At(parent).search) throw std::invalid_argument("a search folder has no subfolders");
  if (name.empty()) throw std::invalid_argument("a folder needs a name");
  const Nid nid = impl_->writer->AllocateNid(NID_TYPE_NORMAL_FOLDER);
  impl_->AddFolder(nid, parent, name, container_class);
  return nid;
}

Nid PstStore::AddMessage(Nid folder, const mapi::Message& message, const std::function<void()>& before_keep) {
  if (impl_->closed) throw std::logic_error("the store is closed");
  if (impl_->At(folder).search) throw std::invalid_argument("a search folder holds no messages of its own");
  MessageBuilder builder(impl_->names, impl_->writer.get(), impl_->RowVersions());
  return AddPrepared(folder, builder.Build(message, NowFiletime()), before_keep);
}

std::optional<BuiltMessage> PstStore::PrepareMessage(const mapi::Message& message) {
  if (impl_->closed) throw std::logic_error("the store is closed");
  // Only the name map (locked) is shared with the writer; row versions are numbered as it is added.
  MessageBuilder builder(impl_->names, nullptr);
  return builder.BuildAhead(message, NowFiletime());
}

Nid PstStore::AddPrepared(Nid folder, BuiltMessage built, const std::function<void()>& before_keep) {
  if (impl_->closed) throw std::logic_error("the store is closed");
  Impl::Folder& f = impl_->At(folder);
  if (f.search) throw std::invalid_argument("a search folder holds no messages of its own");
  impl_->EnsureContents(f);
  MessageBuilder::FinishAhead(built, *impl_->writer);
  if (before_keep) before_keep();  // streamed trees left untaken are released by the next commit
  // What the folder's contents table finished with the rows before goes out first: a failure
  // there leaves this message unsaved and the table whole.
  f.contents.WriteFinished();
  const Nid nid = impl_->writer->AllocateNid(NID_TYPE_NORMAL_MESSAGE);
  impl_->writer->PutNode(nid, folder, built.content);
  try {
    f.contents.SetRow(nid, built.row);  // a table at the heap's limit refuses the row
  } catch (...) {
    impl_->writer->DeleteNode(nid);  // no message without its row
    throw;
  }
  ++f.count;
  impl_->touched.insert(folder);
  if (!(built.flags & MSGFLAG_READ)) ++f.unread;
  f.dirty_pc = f.dirty_contents = true;
  return nid;
}

std::uint64_t PstStore::FileSize() const { return impl_->writer ? impl_->writer->file_size() : 0; }

std::uint64_t PstStore::FileSizeBound(Nid folder, const mapi::Message& message, std::size_t new_folders) const {
  const Impl& s = *impl_;
  if (!s.writer) throw std::logic_error("the store is closed");
  constexpr std::uint64_t kBlock = 8192;
  DiskCost cost = MessageDiskBound(message);
  // What the final commit rewrites of the folders: each changed folder's PC and contents table (its
  // first page, the pages being filled and the row index of 8 bytes a row, three times over for the
  // index's pages and trees), and the hierarchy tables of them and their parents.
  std::set<Nid> folders = s.touched;
  folders.insert(folder);
  std::set<Nid> hierarchies = folders;
  for (Nid f : folders) hierarchies.insert(s.At(f).parent);
  for (Nid f : folders) {
    const std::uint64_t rows = s.At(f).count + 1;
    cost.bytes += 2 * kBlock + 8 * kBlock + 24 * rows;
    cost.blocks += 2 + 8 + rows / 250 + 1;
  }
  for (Nid f : hierarchies) {
    std::uint64_t rows = 0;
    for (Nid child : s.At(f).children) rows += 2 * (128 + 2 * s.At(child).name.size());
    cost.bytes += rows + 2 * kBlock + (rows / 7000 + 1) * kBlock;
    cost.blocks += 3 + rows / 7000;
  }
  // New folders on the way: a PC, hierarchy, contents and associated contents table each, and a
  // row in the hierarchy above (names of up to 255 characters).
  cost.bytes += new_folders * (8 * kBlock + 2 * (128 + 2 * 255));
  cost.blocks += new_folders * 8;
  cost.bytes += s.names.DiskBound(cost.named, cost.named_chars);
  cost.blocks += 64 + 2 * cost.named;
  // The B-trees of a checkpoint commit and of the final one: a commit never writes over the pages
  // of the one before.
  cost.bytes += 2 * s.writer->TreePagesBytes(cost.blocks, 1 + 4 * new_folders);
  return s.writer->FileSizeBound(cost.bytes);
}

void PstStore::Commit() { impl_->Commit(); }

bool PstStore::CommitInDoubt() const { return impl_->writer && impl_->writer->CommitInDoubt(); }

void PstStore::Abandon() {
  impl_->closed = true;
  impl_->writer.reset();
}

void PstStore::Close() {
  if (impl_->closed) return;
  impl_->Commit();
  impl_->closed = true;
  impl_->writer->WipeFreeSpace();
  impl_->writer.reset();
}

} // namespace velmora::pst
