/*
 * Checks the heap, property, table and folder rules of a .pst store and returns a list of
 * findings. CheckStore first has CheckNdb test the node database, and opens the store for the
 * higher rules if that gave no errors, because those rules read through it. StoreChecker then goes
 * over the nodes by type, descending into message subnodes, and afterwards tests the message
 * store, the name map and the folders against their tables. The checks append to one shared list,
 * and a FormatError is caught near where it arises and becomes a finding, so one damaged node does
 * not hide faults in others.
 */
#include "storeservice/pst/check/store_checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "storeservice/pst/ndb/crc.h"
#include "storeservice/pst/ndb/format.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::pst::check {
namespace {

using read::HexOf;
using read::NodePlace;

// Largest value that may sit in a heap as one item. CheckPc applies it where the HNID is a heap
// id, since a longer value belongs in a subnode.
constexpr std::size_t kMaxHeapItem = 3580;

// Internal nodes every store holds ([MS-PST] 2.7.1 and 2.4.1): the message store, the
// name-to-id map, the root folder with its three tables, the search management queue, activity
// list and domain object, and the table templates. The folder and search folder templates
// (0xA1, 0xC1) are left out: Outlook's own stores do without them. Nodes Outlook carries beyond
// these (the search gatherer queue and descriptor, further templates) are absent from some of its
// own stores, so their absence says nothing.
constexpr Nid kRequired[] = {0x21, 0x61, 0x122, 0x12D, 0x12E, 0x12F, 0x1E1, 0x201, 0x261,
                             0x60D, 0x60E, 0x60F, 0x610, 0x671, 0x692};

// Selects the reader CheckContent uses: kHeap tests the heap alone, kPC and kTC the property or
// table context built on a heap, and kNone leaves the node unjudged.
enum class Kind { kNone, kHeap, kPC, kTC };

// The two whole-nid tests come first because the type bits cannot tell these nodes apart: 0x21 &
// 0x1F and 0x61 & 0x1F are both 1, which would fall to the default. For the root folder's tables
// the type bits suffice, as 0x12D & 0x1F gives 0x0D, a hierarchy table.
Kind KindOfNode(Nid nid) {
  if (nid == kNidMessageStore || nid == read::kNidNameToIdMap) return Kind::kPC;
  switch (nid & 0x1F) {
    case kNidTypeNormalFolder:
    case kNidTypeSearchFolder:
    case kNidTypeMessage:
    case kNidTypeAssocMessage:
    case kNidTypeAttachment:
      return Kind::kPC;
    case kNidTypeHierarchyTable:
    case kNidTypeContentsTable:
    case kNidTypeAssocContentsTable:
    case 0x11:  // attachment table
    case 0x12:  // recipient table
      return Kind::kTC;
    case kNidTypeSearchContentsTable:
      // Outlook writes these as heaps of client signature 0xAC, a table layout [MS-PST] leaves
      // reserved: only the heap's own rules apply.
      return Kind::kHeap;
    default:
      return Kind::kNone;
  }
}

// Keeps references to the store and the findings list, so both must outlive it. Several checks
// read the same node again; those that judge its LTP structure hand &out_ to the reader, while the
// others leave it out so that the reader's findings are not listed twice.
class StoreChecker {
 public:
  StoreChecker(const StoreReader& store, ndb::Findings& out) : s_(store), out_(out) {}

  // Required nodes that are absent are reported here, which is why CheckMessageStore and
  // CompareWithTemplate may return silently when their node does not exist.
  void Run() {
    const auto& nbt = s_.file().nbt();
    for (Nid nid : kRequired)
      if (!nbt.count(nid)) Error(0, "node B-tree", "the required node " + HexOf(nid) + " is missing");
    for (const auto& [nid, e] : nbt) {
      const NodePlace at = s_.PlaceOf(nid);
      // The try block is inside the loop so that a broken node ends its own check and the walk
      // goes on with the next nid.
      try {
        CheckNode(nid, at);
      } catch (const FormatError& err) {
        out_.push_back({err.offset(), err.structure(), err.rule()});
      }
    }
    Guard("message store", [&] { CheckMessageStore(); });
    // The map's reader runs before the bucket check and reports the entries that CheckNameBuckets
    // skips without a word. If the reader throws, the buckets are not compared at all.
    if (nbt.count(read::kNidNameToIdMap))
      Guard("name-to-id map", [&] {
        read::NameMap::Read(s_.file().GetNode(read::kNidNameToIdMap), s_.PlaceOf(read::kNidNameToIdMap), &out_);
        CheckNameBuckets();
      });
    for (const auto& [nid, e] : nbt) {
      const Nid type = nid & 0x1F;
      const Nid folder = nid;  // a structured binding cannot be captured by every compiler we build with
      if (type == kNidTypeNormalFolder || type == kNidTypeSearchFolder) Guard("folder", [&] { CheckFolder(folder); });
      if (type == kNidTypeMessage || type == kNidTypeAssocMessage) {
        // The parent must be a normal folder. A message whose nidParent is a search folder is
        // reported as well, because search folders list messages that are stored elsewhere.
        if (!nbt.count(e.nidParent) || (e.nidParent & 0x1F) != kNidTypeNormalFolder)
          Error(s_.PlaceOf(nid).offset, "node " + HexOf(nid), "nidParent " + HexOf(e.nidParent) + " of a message is not a folder in the store");
      }
    }
  }

 private:
  void Error(std::uint64_t off, std::string what, std::string rule) {
    out_.push_back({off, std::move(what), std::move(rule), ndb::Severity::kError});
  }
  // Runs one check and turns a FormatError into a finding, taking offset, structure and rule from
  // the error itself. What the check had not reached by then is skipped; other exception types
  // pass through to the caller.
  template <typename F>
  void Guard(const char*, F&& f) {
    try {
      f();
    } catch (const FormatError& err) {
      out_.push_back({err.offset(), err.structure(), err.rule()});
    }
  }

  // LTP rules of one node and its subnodes.
  void CheckNode(Nid nid, const NodePlace& at) {
    // Nodes without a known layout are dropped before their content is loaded. For the rest, the
    // last argument of CheckContent turns on the message rules for normal and associated messages,
    // which share the kPC kind with folders and attachments.
    const Kind kind = KindOfNode(nid);
    if (kind == Kind::kNone) return;
    const NodeContent c = s_.file().GetNode(nid);
    const Nid type = nid & 0x1F;
    CheckContent(c, kind, at, 0, type == kNidTypeMessage || type == kNidTypeAssocMessage);
  }

  // Tests one node by its kind and then recurses into its subnodes. Top-level nodes have depth 0;
  // a message at depth 0 has its attachments at 1 and a message embedded in one of them at 2, so N
  // levels of embedding end at 2N, with the last attachments at 2N + 1. An error from the kind's
  // own check leaves through the caller's catch, and the subnodes are then not visited.
  void CheckContent(const NodeContent& c, Kind kind, const NodePlace& at, int depth, bool message) {
    // Each embedded message is two subnode levels below the message holding it (its attachment,
    // then itself), and the attachments of the deepest one a third.
    if (depth > 2 * messaging::kMaxEmbeddedMessageDepth + 1)
      at.Fail("subnode", "messages nest deeper than " + std::to_string(messaging::kMaxEmbeddedMessageDepth) +
                             " levels");
    // The heap object is built for its checks alone and dropped at once; findings go through the
    // pointer.
    if (kind == Kind::kHeap) read::Heap(c, at, &out_);
    if (kind == Kind::kPC) CheckPc(c, at);
    if (kind == Kind::kTC) CheckTc(c, at);
    // The two message checks are guarded separately so that a fault in the attachment table hides
    // neither the recipient rows nor the subnodes visited below.
    if (message) Guard("message", [&] { CheckMessageParts(c, at); });
    if (message) Guard("recipient table", [&] { CheckRecipientRows(c, at); });
    // The two tables are recognised by their full nid, attachments and embedded messages by type
    // bits. Other subnodes, such as those holding long property values, have no layout of their
    // own to test and are passed over.
    for (const auto& sub : c.subnodes) {
      Kind k = Kind::kNone;
      if (sub.nid == kNidAttachmentTable || sub.nid == kNidRecipientTable) k = Kind::kTC;
      else if ((sub.nid & 0x1F) == kNidTypeAttachment || (sub.nid & 0x1F) == kNidTypeMessage) k = Kind::kPC;
      if (k == Kind::kNone) continue;
      const NodePlace sat = at.Sub(sub.nid);
      try {
        CheckContent(sub.content, k, sat, depth + 1, (sub.nid & 0x1F) == kNidTypeMessage);
      } catch (const FormatError& err) {
        out_.push_back({err.offset(), err.structure(), err.rule()});
      }
    }
  }

  // [MS-PST] 2.4.5, 2.4.6: a message's own properties, and its attachment table against the
  // attachment subnodes.
  void CheckMessageParts(const NodeContent& c, const NodePlace& at) {
    const auto props = read::ReadPropertyContext(c, at);
    auto has = [&](mapi::PropId id) {
      return std::any_of(props.begin(), props.end(), [&](const read::RawProperty& p) { return mapi::TagId(p.tag) == id; });
    };
    struct Required {
      mapi::PropId id;
      const char* name;
    };
    for (const Required& r : {Required{0x001A, "PidTagMessageClass"}, Required{0x0E07, "PidTagMessageFlags"},
                              Required{0x0E08, "PidTagMessageSize"}})
      if (!has(r.id)) Error(at.offset, "message " + at.node, std::string(r.name) + " (" + HexOf(r.id) + ") is missing");
    std::set<Nid> attachments;
    for (const auto& sub : c.subnodes)
      if ((sub.nid & 0x1F) == kNidTypeAttachment) attachments.insert(sub.nid);
    const NodeContent* table = read::FindSubnode(c, kNidAttachmentTable);
    if (!table) {
      if (!attachments.empty())
        Error(at.offset, "message " + at.node, std::to_string(attachments.size()) + " attachment subnodes but no attachment table 0x671");
      return;
    }
    std::set<Nid> rows;
    // The loop binds to a member of the temporary table, which keeps the whole table alive until
    // the loop ends. Reaching the rows through a function call on the temporary would not extend
    // its life that way before C++23.
    for (const auto& row : read::ReadTableContext(*table, at.Sub(kNidAttachmentTable)).rows) {
      rows.insert(row.row_id);
      if (!attachments.count(row.row_id))
        Error(at.offset, "attachment table of " + at.node, "row " + HexOf(row.row_id) + " names no attachment subnode");
    }
    for (Nid a : attachments)
      if (!rows.count(a)) Error(at.offset, "attachment table of " + at.node, "has no row for attachment subnode " + HexOf(a));
  }

  // MAPI gives every recipient row a type and a display name ([MS-OXCMSG]), and readers
  // built on MAPI's own code fail on a recipient row without them.
  void CheckRecipientRows(const NodeContent& c, const NodePlace& at) {
    const NodeContent* table = read::FindSubnode(c, kNidRecipientTable);
    if (!table) return;
    const read::Table t = read::ReadTableContext(*table, at.Sub(kNidRecipientTable));
    struct Required {
      mapi::PropTag tag;
      const char* name;
    };
    for (const Required r : {Required{0x0C150003, "PidTagRecipientType (0x0C15)"}, Required{0x3001001F, "PidTagDisplayName (0x3001)"}}) {
      const read::TcColumn* col = t.Column(r.tag);
      for (std::size_t i = 0; i < t.rows.size(); ++i) {
        // Cells run parallel to the columns, so the column's distance from the start of the array
        // is its cell index. The 0 used for an absent column is not looked up, since the test
        // below stops at !col.
        const std::size_t c_index = col ? static_cast<std::size_t>(col - t.columns.data()) : 0;
        if (!col || !t.rows[i].cells[c_index])
          Error(at.offset, "recipient table of " + at.node, "row " + HexOf(t.rows[i].row_id) + " has no " + r.name);
      }
    }
  }

  // Applies the value rules to each property in turn. They are independent, so one property can
  // give several findings.
  void CheckPc(const NodeContent& c, const NodePlace& at) {
    const auto props = read::ReadPropertyContext(c, at, &out_);
    for (const read::RawProperty& p : props) {
      const std::uint16_t type = mapi::TagType(p.tag);
      const std::string who = "property " + HexOf(p.tag);
      if (!mapi::IsKnownType(type)) Error(at.offset, "PC of " + at.node, who + ": the type is not a MAPI property type");
      if (!p.inline_value && read::IsHid(p.hnid) && p.value.size() > kMaxHeapItem)
        Error(at.offset, "PC of " + at.node, who + ": a heap item of " + std::to_string(p.value.size()) + " bytes exceeds 3580");
      // An HNID of 0 means no data is stored. That is acceptable for a variable-length value,
      // which is then empty, but a fixed-size value or an object has no empty form.
      if (!p.inline_value && p.hnid == 0 && (mapi::FixedSize(type) != 0 || type == mapi::PT_OBJECT))
        Error(at.offset, "PC of " + at.node, who + ": a value of a fixed-size type has no HNID");
      // Fixed types of up to 4 bytes are stored inline, so this concerns wider ones: a PT_SYSTIME
      // value must have 8 bytes, and one of 6 is reported. Multi-valued types are left out because
      // their length depends on the element count, and an HNID of 0 has already been reported
      // above.
      if (!mapi::IsMultiValued(type) && mapi::FixedSize(type) > 4 && p.value.size() != mapi::FixedSize(type) && p.hnid != 0)
        Error(at.offset, "PC of " + at.node, who + ": " + std::to_string(p.value.size()) + " bytes where the type takes " +
                                                 std::to_string(mapi::FixedSize(type)));
      if (type == mapi::PT_UNICODE && p.value.size() % 2 != 0)
        Error(at.offset, "PC of " + at.node, who + ": a UTF-16 string of an odd number of bytes");
      // The first four bytes of an 8-byte object value are the nid of the subnode holding the
      // object, which must exist beside this property context.
      if (type == mapi::PT_OBJECT && p.value.size() == 8 && !read::FindSubnode(c, ndb::Load32(p.value.data())))
        Error(at.offset, "PC of " + at.node, who + ": the object's subnode " + HexOf(ndb::Load32(p.value.data())) + " is missing");
      // The decoded value is thrown away, since decoding is itself the test. A FormatError here
      // ends the loop, so the properties after it are not examined.
      read::DecodeValue(type, p.value, 1252, at);
    }
  }

  // Reading the table tests its structure; converting each row to properties then tests the cell
  // values, and the result is dropped.
  void CheckTc(const NodeContent& c, const NodePlace& at) {
    const read::Table t = read::ReadTableContext(c, at, &out_);
    for (const auto& row : t.rows) read::RowProperties(t, row, 1252, at);
  }

  // [MS-PST] 2.4.7.5: each NAMEID record is also in the hash bucket its key falls in
  // (property 0x1000 + bucket), with a name's CRC in place of its string offset; the buckets hold
  // nothing else. Outlook looks names up through the buckets only.
  void CheckNameBuckets() {
    const NodePlace at = s_.PlaceOf(read::kNidNameToIdMap);
    const auto props = read::ReadPropertyContext(s_.file().GetNode(read::kNidNameToIdMap), at);
    const Bytes* entries = nullptr;
    const Bytes* strings = nullptr;
    std::uint32_t buckets = 0;
    std::map<std::uint32_t, const Bytes*> bucket_streams;
    for (const auto& p : props) {
      if (p.tag == mapi::MakeTag(0x0001, mapi::PT_LONG) && p.value.size() == 4) buckets = ndb::Load32(p.value.data());
      if (p.tag == mapi::MakeTag(0x0003, mapi::PT_BINARY)) entries = &p.value;
      if (p.tag == mapi::MakeTag(0x0004, mapi::PT_BINARY)) strings = &p.value;
      const mapi::PropId id = mapi::TagId(p.tag);
      if (id >= 0x1000 && id < 0x8000 && mapi::TagType(p.tag) == mapi::PT_BINARY) bucket_streams[id - 0x1000u] = &p.value;
    }
    const std::string what = "name-to-id map";
    // Must come before the entry loop, which takes a remainder by this count and would divide by
    // zero.
    if (buckets == 0) {
      Error(at.offset, what, "PidTagNameidBucketCount (0x0001) is missing or zero");
      return;
    }
    if (!entries) return;  // reported by the map's reader
    // Multisets make a record stored twice differ from one stored once, while the order inside a
    // bucket does not matter.
    std::map<std::uint32_t, std::multiset<std::uint64_t>> expected;  // bucket -> records
    for (std::size_t i = 0; i + 8 <= entries->size(); i += 8) {
      const std::uint8_t* e = entries->data() + i;
      std::uint32_t key = ndb::Load32(e);
      const std::uint16_t guid_field = ndb::Load16(e + 4);
      // The low bit marks a named entry, whose key is an offset into the string stream, where a
      // 4-byte length precedes the name. Testing key > size first keeps the unsigned subtraction
      // from wrapping, and len is compared with what remains after the length field for the same
      // reason.
      if (guid_field & 1) {
        if (!strings || key > strings->size() || strings->size() - key < 4) continue;  // reported by the map's reader
        const std::uint32_t len = ndb::Load32(strings->data() + key);
        if (len > strings->size() - key - 4) continue;
        key = ndb::Crc32(strings->data() + key + 4, len);
      }
      // With 251 buckets, key 0x8501 and guid_field 6 give 0x8507, or 34055, whose remainder is
      // 170, so the record belongs in property 0x10AA. The record is then packed into 64 bits: key
      // in the low 32, guid_field in the next 16, the last field on top. Stored bucket records are
      // packed the same way below, so the layouts must change together.
      const std::uint32_t bucket = (key ^ guid_field) % buckets;
      expected[bucket].insert(std::uint64_t(key) | std::uint64_t(guid_field) << 32 | std::uint64_t(ndb::Load16(e + 6)) << 48);
    }
    for (const auto& [b, stream] : bucket_streams) {
      if (b >= buckets) {
        Error(at.offset, what, "bucket property " + HexOf(0x1000 + b) + " lies past PidTagNameidBucketCount " + std::to_string(buckets));
        continue;
      }
      std::multiset<std::uint64_t> have;
      for (std::size_t i = 0; i + 8 <= stream->size(); i += 8)
        have.insert(std::uint64_t(ndb::Load32(stream->data() + i)) | std::uint64_t(ndb::Load16(stream->data() + i + 4)) << 32 |
                    std::uint64_t(ndb::Load16(stream->data() + i + 6)) << 48);
      // Indexing expected adds an empty set for a bucket that should hold nothing, so an empty
      // stored bucket matches. The loop after this one does not report such additions, because
      // their streams exist.
      if (have != expected[b])
        Error(at.offset, what, "bucket " + HexOf(0x1000 + b) + " holds " + std::to_string(have.size()) +
                                   " records where the entry stream puts " + std::to_string(expected[b].size()) + " in it");
    }
    for (const auto& [b, want] : expected)
      if (!bucket_streams.count(b))
        Error(at.offset, what, "bucket " + HexOf(0x1000 + b) + " is missing; " + std::to_string(want.size()) + " records hash to it");
  }

  void CheckMessageStore() {
    if (!s_.file().HasNode(kNidMessageStore)) return;
    const mapi::PropertySet& p = s_.store_properties();
    const std::uint64_t at = s_.PlaceOf(kNidMessageStore).offset;
    const std::string what = "message store node 0x21";
    if (!p.Text(0x3001)) Error(at, what, "PidTagDisplayName (0x3001) is missing");
    const mapi::Property* rk = p.FindTag(mapi::MakeTag(0x0FF9, mapi::PT_BINARY));
    // Stays empty when the record key is absent or has the wrong size, which turns off the
    // provider uid comparison below and avoids follow-on findings.
    std::vector<std::uint8_t> record_key;
    if (!rk || rk->value.get<mapi::Blob>()->size() != 16)
      Error(at, what, "PidTagRecordKey (0x0FF9) is missing or not 16 bytes");
    else
      record_key = rk->value.get<mapi::Blob>()->ToVector();
    struct Named {
      mapi::PropId id;
      const char* name;
    };
    for (const Named& n : {Named{0x35E0, "PidTagIpmSubtreeEntryId"}, Named{0x35E3, "PidTagIpmWastebasketEntryId"},
                           Named{0x35E7, "PidTagFinderEntryId"}}) {
      const mapi::Property* e = p.FindTag(mapi::MakeTag(n.id, mapi::PT_BINARY));
      const std::string label = std::string(n.name) + " (" + HexOf(n.id) + ")";
      if (!e) {
        Error(at, what, label + " is missing");
        continue;
      }
      // An EntryID here is 4 bytes of flags, the 16-byte provider uid and the 4-byte nid, 24 in
      // all. The length test must precede the reads at offsets 4 and 20.
      const auto v = e->value.get<mapi::Blob>()->ToVector();
      if (v.size() != 24) {
        Error(at, what, label + " is not a 24-byte EntryID");
        continue;
      }
      if (!record_key.empty() && !std::equal(record_key.begin(), record_key.end(), v.begin() + 4))
        Error(at, what, label + ": the EntryID's provider uid differs from PidTagRecordKey");
      const Nid nid = ndb::Load32(v.data() + 20);
      if (!s_.file().HasNode(nid) || (nid & 0x1F) != kNidTypeNormalFolder)
        Error(at, what, label + " names " + HexOf(nid) + ", which is not a folder in the store");
    }
  }

  // Excluding nid == parent matters for the root folder, which is its own parent and would
  // otherwise count as its own child. Each call walks the whole node B-tree.
  std::vector<Nid> NodesOfParent(Nid parent, std::initializer_list<Nid> types) const {
    std::vector<Nid> out;
    for (const auto& [nid, e] : s_.file().nbt())
      if (e.nidParent == parent && nid != parent && std::find(types.begin(), types.end(), nid & 0x1F) != types.end())
        out.push_back(nid);
    return out;
  }

  // Matches a table's row ids with the nodes that name the folder as parent, in both directions.
  // For rows {A, A, B} and nodes {A, C} it reports A as repeated, C as lacking a row and B as
  // naming no child. The repeat check stops at the first duplicate found.
  void CompareRows(const read::Table& t, const std::vector<Nid>& actual, const NodePlace& at, const std::string& what) {
    std::multiset<Nid> rows;
    for (const auto& r : t.rows) rows.insert(r.row_id);
    for (Nid r : rows)
      if (rows.count(r) > 1) {
        Error(at.offset, what + " of " + at.node, "row " + HexOf(r) + " appears more than once");
        break;
      }
    for (Nid n : actual)
      if (!rows.count(n)) Error(at.offset, what + " of " + at.node, "has no row for " + HexOf(n) + ", whose parent is the folder");
    for (Nid r : std::set<Nid>(rows.begin(), rows.end()))
      if (std::find(actual.begin(), actual.end(), r) == actual.end())
        Error(at.offset, what + " of " + at.node, "row " + HexOf(r) + " names no node whose parent is the folder");
  }

  // A column the template also has keeps the template's size. Where a column sits in the row
  // (offset, existence bit) is the table's own business: Outlook moves columns from their template
  // place in the tables it has used, and readers find cells through the column descriptors.
  void CompareWithTemplate(const read::Table& t, Nid template_nid, const NodePlace& at, const std::string& what) {
    auto it = templates_.find(template_nid);
    if (it == templates_.end()) {
      if (!s_.file().HasNode(template_nid)) return;
      it = templates_.emplace(template_nid, s_.NodeTable(template_nid)).first;
    }
    for (const read::TcColumn& tc : it->second.columns) {
      const read::TcColumn* c = t.Column(tc.tag);
      if (c && c->cbData != tc.cbData)
        Error(at.offset, what + " of " + at.node, "column " + HexOf(tc.tag) + " has another size than in template " + HexOf(template_nid));
    }
  }

  // Run passes nids taken from the node B-tree, which nbt.at below relies on. A FormatError from
  // any table or child read here ends the remaining checks of this folder.
  void CheckFolder(Nid folder) {
    const NodePlace at = s_.PlaceOf(folder);
    const bool search = (folder & 0x1F) == kNidTypeSearchFolder;
    const mapi::PropertySet p = s_.NodeProperties(folder);
    const std::string what = "folder " + HexOf(folder);
    if (!p.Text(0x3001)) Error(at.offset, what, "PidTagDisplayName (0x3001) is missing");
    const auto content_count = p.Int(mapi::MakeTag(0x3602, mapi::PT_LONG));
    const auto unread_count = p.Int(mapi::MakeTag(0x3603, mapi::PT_LONG));
    const auto subfolders = p.Int(mapi::MakeTag(0x360A, mapi::PT_BOOLEAN));
    if (!content_count) Error(at.offset, what, "PidTagContentCount (0x3602) is missing");
    if (!unread_count) Error(at.offset, what, "PidTagContentUnreadCount (0x3603) is missing");
    if (!search && !subfolders) Error(at.offset, what, "PidTagSubfolders (0x360A) is missing");
    const auto& nbt = s_.file().nbt();
    const Nid parent = nbt.at(folder).nidParent;
    if (folder == kNidRootFolder) {
      if (parent != kNidRootFolder) Error(at.offset, what, "the root folder's nidParent is not itself");
    } else if (!nbt.count(parent) || (parent & 0x1F) != kNidTypeNormalFolder) {
      Error(at.offset, what, "nidParent " + HexOf(parent) + " is not a folder in the store");
    }
    // A search folder has a search contents table in place of the three folder tables, so the row
    // and count comparisons below do not apply to it.
    if (search) {
      const Nid sc = WithType(folder, kNidTypeSearchContentsTable);
      if (!nbt.count(sc)) Error(at.offset, what, "the search contents table " + HexOf(sc) + " is missing");
      return;
    }
    // The tables share the folder's nid index and differ in the type bits: root folder 0x122 has
    // 0x12D, 0x12E and 0x12F.
    const Nid h = WithType(folder, kNidTypeHierarchyTable), c = WithType(folder, kNidTypeContentsTable),
              a = WithType(folder, kNidTypeAssocContentsTable);
    for (Nid t : {h, c, a})
      if (!nbt.count(t)) Error(at.offset, what, "its table " + HexOf(t) + " is missing");
    if (nbt.count(h)) {
      const NodePlace hat = s_.PlaceOf(h);
      const read::Table t = s_.NodeTable(h);
      const auto children = NodesOfParent(folder, {kNidTypeNormalFolder, kNidTypeSearchFolder});
      CompareRows(t, children, hat, "hierarchy table");
      CompareWithTemplate(t, 0x60D, hat, "hierarchy table");
      // Search folders count as children here. An absent flag was reported above and is not
      // compared.
      if (subfolders && (*subfolders != 0) != !children.empty())
        Error(at.offset, what, std::string("PidTagSubfolders is ") + (*subfolders ? "true" : "false") + " but the folder has " +
                                   std::to_string(children.size()) + " subfolders");
      // Each row repeats what its folder says of itself: the name, the counts, the subfolder flag.
      struct Mirrored {
        mapi::PropTag tag;
        const char* name;
      };
      const Mirrored mirrored[] = {{mapi::MakeTag(0x3001, mapi::PT_UNICODE), "display name"},
                                   {mapi::MakeTag(0x3602, mapi::PT_LONG), "content count"},
                                   {mapi::MakeTag(0x3603, mapi::PT_LONG), "unread count"},
                                   {mapi::MakeTag(0x360A, mapi::PT_BOOLEAN), "subfolder flag"}};
      for (const auto& row : t.rows) {
        // CompareRows has already reported a row whose node does not exist, and there are no
        // properties to compare it with.
        if (!nbt.count(row.row_id)) continue;
        const mapi::PropertySet child = s_.NodeProperties(row.row_id);
        const mapi::PropertySet cells = read::RowProperties(t, row, 1252, hat);
        for (const Mirrored& m : mirrored) {
          const mapi::Property* have = cells.FindTag(m.tag);
          const mapi::Property* want = child.FindTag(m.tag);
          // Compared when both sides have the value; a cell or property that is absent gives no
          // finding here.
          if (have && want && !(have->value == want->value))
            Error(hat.offset, "hierarchy table of " + hat.node, "row " + HexOf(row.row_id) + ": the " + m.name + " differs from the folder's own");
        }
      }
    }
    if (nbt.count(c)) {
      const NodePlace cat = s_.PlaceOf(c);
      const read::Table t = s_.NodeTable(c);
      const auto messages = NodesOfParent(folder, {kNidTypeMessage});
      CompareRows(t, messages, cat, "contents table");
      CompareWithTemplate(t, 0x60E, cat, "contents table");
      // Compares the count with the table's rows, leaving rows against actual messages to
      // CompareRows. A negative count becomes a huge size_t and so cannot match.
      if (content_count && static_cast<std::size_t>(*content_count) != t.rows.size())
        Error(at.offset, what, "PidTagContentCount " + std::to_string(*content_count) + " but the contents table holds " +
                                   std::to_string(t.rows.size()) + " rows");
      // Counted from the messages' own flags, not from the table cells. A message without flags is
      // taken as 0 and counts as unread; flags of 0x11 mean read, 0x10 unread.
      std::size_t unread = 0;
      for (Nid m : messages)
        if ((s_.NodeProperties(m).Int(mapi::tag::MessageFlags).value_or(0) & 0x1) == 0) ++unread;  // MSGFLAG_READ
      if (unread_count && static_cast<std::size_t>(*unread_count) != unread)
        Error(at.offset, what, "PidTagContentUnreadCount " + std::to_string(*unread_count) + " but " + std::to_string(unread) +
                                   " of its messages are unread");
    }
    if (nbt.count(a)) {
      const NodePlace aat = s_.PlaceOf(a);
      const read::Table t = s_.NodeTable(a);
      CompareRows(t, NodesOfParent(folder, {kNidTypeAssocMessage}), aat, "associated contents table");
      CompareWithTemplate(t, 0x60F, aat, "associated contents table");
    }
  }

  const StoreReader& s_;
  ndb::Findings& out_;
  // Template tables by nid, filled by CompareWithTemplate and kept for the life of the checker.
  std::map<Nid, read::Table> templates_;
};

} // namespace

// Returns the node database findings first, followed by those of the higher rules. Notes from
// CheckNdb do not stop the run, because HasErrors looks at severity.
ndb::Findings CheckStore(const std::string& path) {
  ndb::Findings out = CheckNdb(path);
  if (IsAnsiStore(path)) return out;  // one finding says what it is
  if (HasErrors(out)) {
    // The LTP rules read nodes through the NDB; with its rules broken they could only repeat
    // the same faults, or read garbage.
    out.push_back({0, "store", "the heap, table and folder rules were not run: the node database breaks rules", ndb::Severity::kNote});
    return out;
  }
  // Declared outside the try block so that the store outlives it and is still open while the
  // checker runs.
  std::unique_ptr<StoreReader> store;
  try {
    store = StoreReader::Open(path);
  } catch (const FormatError& e) {
    out.push_back({e.offset(), e.structure(), e.rule()});
    return out;
  }
  StoreChecker(*store, out).Run();
  return out;
}

} // namespace velmora::pst::check
