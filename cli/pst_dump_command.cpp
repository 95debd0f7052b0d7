// msg2pst dump FILE.pst
//
// The folder tree first (name, container class, counts, nid), then every node of the node B-tree
// in nid order: a property context as its properties one per line, a table context as its
// columns and rows, a message with its recipients, attachments and embedded messages.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "cli/commands.h"
#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/prop_names.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::cli {

namespace {

using namespace velmora::mapi;
using velmora::pst::Nid;
using velmora::pst::StoreReader;

std::string Utf8(std::u16string_view s) { return Utf16ToUtf8(s); }

std::string Quoted(std::u16string_view s) {
  std::string out = "\"";
  for (char c : Utf8(s)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string FileTime(std::int64_t ticks) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000, kUnixEpoch = 11'644'473'600;
  const std::int64_t secs = ticks / kTicksPerSecond - kUnixEpoch;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (ticks <= 0 || !gmtime_r(&t, &tm)) return std::to_string(ticks);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

std::string HexBytes(const Blob& b, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const auto& piece : b.pieces())
    for (std::uint8_t byte : piece) {
      if (n++ == limit) return out + "...";
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", byte);
      out += buf;
    }
  return out;
}

std::string Text(const PropValue& v) {
  char buf[64];
  if (const auto* list = v.get<std::vector<PropValue>>()) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + Text((*list)[i]);
    return out + "]";
  }
  switch (BaseType(v.type())) {
    case PT_SHORT: case PT_LONG: case PT_I8: return std::to_string(v.AsInt64());
    case PT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<std::uint32_t>(v.AsInt64()));
      return buf;
    case PT_BOOLEAN: return *v.get<bool>() ? "true" : "false";
    case PT_FLOAT: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(*v.get<float>())); return buf;
    case PT_DOUBLE: case PT_APPTIME: std::snprintf(buf, sizeof buf, "%.17g", *v.get<double>()); return buf;
    case PT_CURRENCY:
      std::snprintf(buf, sizeof buf, "%" PRId64 ".%04" PRId64, v.AsInt64() / 10000,
                    (v.AsInt64() < 0 ? -v.AsInt64() : v.AsInt64()) % 10000);
      return buf;
    case PT_SYSTIME: return FileTime(v.AsInt64());
    case PT_CLSID: return v.get<Guid>()->ToString();
    case PT_UNICODE: return Quoted(*v.get<std::u16string>());
    case PT_STRING8: return Quoted(v.AsUtf16()) + " (code page " + std::to_string(v.get<String8>()->codepage) + ")";
    case PT_OBJECT: {
      std::snprintf(buf, sizeof buf, "object in subnode 0x%X", v.get<ObjectRef>()->storage_id);
      return buf;
    }
    default:
      if (const Blob* b = v.get<Blob>()) return std::to_string(b->size()) + " bytes " + HexBytes(*b, 48);
      return "?";
  }
}

std::string NameOf(const Property& p) {
  if (p.named) {
    const std::string_view set = PropertySetName(p.named->guid);
    std::string name = set.empty() ? p.named->guid.ToString() : std::string(set);
    if (p.named->kind == NamedKey::Kind::Id) {
      char buf[16];
      std::snprintf(buf, sizeof buf, " 0x%04X", p.named->lid);
      return name + buf;
    }
    return name + " " + Quoted(p.named->name);
  }
  const std::string_view n = PropertyName(p.id);
  return n.empty() ? "-" : std::string(n);
}

void DumpProps(const PropertySet& props, const std::string& indent) {
  for (const Property& p : props.all())
    std::printf("%s0x%08X %-24s %s = %s\n", indent.c_str(), p.tag(), std::string(TypeName(p.type())).c_str(),
                NameOf(p).c_str(), Text(p.value).c_str());
}

void DumpMessage(const Message& m, const std::string& indent) {
  DumpProps(m.props, indent);
  for (const Recipient& r : m.recipients) {
    std::printf("%srecipient #%u\n", indent.c_str(), r.number);
    DumpProps(r.props, indent + "  ");
  }
  for (const Attachment& a : m.attachments) {
    std::printf("%sattachment #%u\n", indent.c_str(), a.number);
    DumpProps(a.props, indent + "  ");
    if (a.embedded) {
      std::printf("%s  embedded message\n", indent.c_str());
      DumpMessage(*a.embedded, indent + "    ");
    }
    if (a.storage_file)
      std::printf("%s  OLE object, a compound file of %llu bytes\n", indent.c_str(),
                  static_cast<unsigned long long>(a.storage_file->size()));
  }
}

void DumpTree(const StoreReader& store, Nid folder, int depth, std::set<Nid>& seen) {
  if (!seen.insert(folder).second || depth > 64) return;
  const auto f = store.Folder(folder);
  std::printf("%*s%s  [%s] %u items, %u unread  (nid 0x%X)\n", depth * 2, "", Quoted(f.name).c_str(),
              Utf8(f.container_class).c_str(), f.content_count, f.unread_count, folder);
  for (Nid child : store.ChildFolders(folder)) {
    try {
      DumpTree(store, child, depth + 1, seen);
    } catch (const FormatError& e) {
      std::printf("%*s(folder 0x%X cannot be read: %s)\n", (depth + 1) * 2, "", child, e.what());
    }
  }
}

bool IsMessageType(Nid nid) {
  const Nid t = nid & 0x1F;
  return t == pst::kNidTypeMessage || t == pst::kNidTypeAssocMessage;
}

void DumpNode(const StoreReader& store, Nid nid) {
  const auto& nbt = store.file().nbt().at(nid);
  std::printf("node 0x%X (parent 0x%X)\n", nid, nbt.nidParent);
  if (nbt.bidData == 0) {
    std::printf("  (no data)\n");
    return;
  }
  const pst::NodeContent content = store.file().GetNode(nid);
  if (content.blocks.empty() || content.blocks[0].size() < 4 || content.blocks[0][2] != pst::read::kHeapSig) {
    std::printf("  %zu bytes of data, %zu subnodes (not a heap)\n", content.TotalSize(), content.subnodes.size());
    return;
  }
  const std::uint8_t client = content.blocks[0][3];
  if (client == pst::read::kClientPC) {
    if (IsMessageType(nid)) DumpMessage(store.ReadMessage(nid), "  ");
    else DumpProps(store.NodeProperties(nid), "  ");
  } else if (client == pst::read::kClientTC) {
    const pst::read::Table t = store.NodeTable(nid);
    std::printf("  table: %zu columns, %zu rows\n", t.columns.size(), t.rows.size());
    for (const auto& c : t.columns)
      std::printf("    column 0x%08X %-24s offset %u size %u bit %u\n", c.tag, std::string(TypeName(TagType(c.tag))).c_str(),
                  c.ibData, c.cbData, c.iBit);
    for (const auto& row : t.rows) {
      std::printf("    row 0x%X\n", row.row_id);
      DumpProps(pst::read::RowProperties(t, row, 1252, store.PlaceOf(nid)), "      ");
    }
  } else {
    std::printf("  heap with client signature 0x%02X, %zu pages\n", client, content.blocks.size());
  }
}

}  // namespace

int RunPstDump(const Args& args) {
  std::string path;
  for (const auto& a : args) {
    if (a == "--json") return UsageError("dump", "--json is for .msg files; a store is dumped as text");
    if (!a.empty() && a[0] == '-') return UsageError("dump", "unknown option '" + a + "'");
    if (!path.empty()) return UsageError("dump", "name one file");
    path = a;
  }
  if (path.empty()) return UsageError("dump", "name a .pst file");
  std::unique_ptr<StoreReader> store;
  try {
    store = StoreReader::Open(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg2pst dump: %s\n", e.what());
    return 1;
  }
  int status = 0;
  std::printf("store %s\n\nfolders\n", Quoted(store->DisplayName()).c_str());
  try {
    std::set<Nid> seen;
    DumpTree(*store, store->RootFolder(), 1, seen);
  } catch (const FormatError& e) {
    std::printf("  (the folder tree cannot be read: %s)\n", e.what());
    status = 1;
  }
  std::printf("\nnodes\n");
  for (Nid nid : store->file().ListNodes()) {
    try {
      DumpNode(*store, nid);
    } catch (const std::exception& e) {
      std::printf("  (cannot be read: %s)\n", e.what());
      status = 1;
    }
  }
  return status;
}

} // namespace velmora::cli
