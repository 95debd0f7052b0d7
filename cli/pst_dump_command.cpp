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
#include "cli/property_text.h"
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

// Prints the message's own properties, then its recipients and attachments. An embedded message
// goes through this same function, indented four spaces deeper than its attachment.
void DumpMessage(const Message& m, const std::string& indent) {
  PrintProperties(m.props, indent, ObjectPlace::kSubnode);
  for (const Recipient& r : m.recipients) {
    std::printf("%srecipient #%u\n", indent.c_str(), r.number);
    PrintProperties(r.props, indent + "  ", ObjectPlace::kSubnode);
  }
  for (const Attachment& a : m.attachments) {
    std::printf("%sattachment #%u\n", indent.c_str(), a.number);
    PrintProperties(a.props, indent + "  ", ObjectPlace::kSubnode);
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
  // The set stops a folder that is reachable twice, or is its own descendant, from being listed
  // again. The caller starts at depth 1, so at most 64 levels are printed.
  if (!seen.insert(folder).second || depth > 64) return;
  const auto f = store.Folder(folder);
  std::printf("%*s%s  [%s] %u items, %u unread  (nid 0x%X)\n", depth * 2, "", QuotedText(f.name).c_str(),
              Utf8(f.container_class).c_str(), f.content_count, f.unread_count, folder);
  for (Nid child : store.ChildFolders(folder)) {
    // Caught per child, so an unreadable folder costs only its own branch and its siblings are
    // still listed. A failure of the folder in hand goes up to its parent's loop, or to RunPstDump
    // for the root.
    try {
      DumpTree(store, child, depth + 1, seen);
    } catch (const FormatError& e) {
      std::printf("%*s(folder 0x%X cannot be read: %s)\n", (depth + 1) * 2, "", child, e.what());
    }
  }
}

bool IsMessageType(Nid nid) {
  // The low five bits of a nid are its type.
  const Nid t = nid & 0x1F;
  return t == pst::kNidTypeMessage || t == pst::kNidTypeAssocMessage;
}

// Picks the output by what the node holds: nothing, plain bytes, properties, a table or some other
// heap. Errors are left to the caller, which goes on with the next node.
void DumpNode(const StoreReader& store, Nid nid) {
  const auto& nbt = store.file().nbt().at(nid);
  std::printf("node 0x%X (parent 0x%X)\n", nid, nbt.nidParent);
  if (nbt.bidData == 0) {
    std::printf("  (no data)\n");
    return;
  }
  const pst::NodeContent content = store.file().GetNode(nid);
  // A heap's first block carries the signature in byte 2 and the client type in byte 3. The size
  // test must come first, because both bytes are read without a further check.
  if (content.blocks.empty() || content.blocks[0].size() < 4 || content.blocks[0][2] != pst::read::kHeapSig) {
    std::printf("  %zu bytes of data, %zu subnodes (not a heap)\n", content.TotalSize(), content.subnodes.size());
    return;
  }
  const std::uint8_t client = content.blocks[0][3];
  if (client == pst::read::kClientPC) {
    // A message is read whole, so that its recipients and attachments are shown; for other
    // property contexts the properties are all there is to print.
    if (IsMessageType(nid)) DumpMessage(store.ReadMessage(nid), "  ");
    else PrintProperties(store.NodeProperties(nid), "  ", ObjectPlace::kSubnode);
  } else if (client == pst::read::kClientTC) {
    const pst::read::Table t = store.NodeTable(nid);
    std::printf("  table: %zu columns, %zu rows\n", t.columns.size(), t.rows.size());
    for (const auto& c : t.columns)
      std::printf("    column 0x%08X %-24s offset %u size %u bit %u\n", c.tag, std::string(TypeName(TagType(c.tag))).c_str(),
                  c.ibData, c.cbData, c.iBit);
    for (const auto& row : t.rows) {
      std::printf("    row 0x%X\n", row.row_id);
      // Rows are turned into property sets, so table cells print in the same form as a node's
      // properties.
      PrintProperties(pst::read::RowProperties(t, row, 1252, store.PlaceOf(nid)), "      ", ObjectPlace::kSubnode);
    }
  } else {
    std::printf("  heap with client signature 0x%02X, %zu pages\n", client, content.blocks.size());
  }
}

}  // namespace

int RunPstDump(const Args& args) {
  std::string path;
  for (const auto& a : args) {
    // Tested before the general option check, which would otherwise call it unknown.
    if (a == "--json") return UsageError("dump", "--json is for .msg files; a store is dumped as text");
    if (!a.empty() && a[0] == '-') return UsageError("dump", "unknown option '" + a + "'");
    if (!path.empty()) return UsageError("dump", "name one file");
    path = a;
  }
  if (path.empty()) return UsageError("dump", "name a .pst file");
  std::unique_ptr<StoreReader> store;
  try {
    // Without an open store there is nothing to dump, so this failure ends the command. Later ones
    // are printed in place and the dump goes on.
    store = StoreReader::Open(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg2pst dump: %s\n", e.what());
    return 1;
  }
  // Set to 1 by a failure caught below and never set back, so the exit code tells of it even when
  // later nodes read well.
  int status = 0;
  std::printf("store %s\n\nfolders\n", QuotedText(store->DisplayName()).c_str());
  try {
    // Shared by the whole walk, so a folder is recognised wherever in the tree it turns up again.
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
      // Lines the node printed before it failed stay above this one.
      std::printf("  (cannot be read: %s)\n", e.what());
      status = 1;
    }
  }
  return status;
}

} // namespace velmora::cli
