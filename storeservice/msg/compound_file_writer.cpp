#include "storeservice/msg/compound_file_writer.h"

#include "storeservice/mapi/format_error.h"
#include "storeservice/msg/compound_file.h"

namespace velmora::msg {
namespace {

// The directory reader has already refused a tree that reaches an entry twice, so the copy ends;
// the limit keeps a file of thousands of nested storages from exhausting the stack.
CfbNode CopyStorage(const CompoundFile& file, std::uint32_t storage, int depth, int maxDepth) {
  const DirEntry& s = file.entry(storage);
  if (depth > maxDepth)
    throw FormatError(file.name(), file.EntryOffset(storage), "storage " + std::string(s.name.begin(), s.name.end()),
                      "storages nest deeper than " + std::to_string(maxDepth) + " levels");
  std::vector<CfbNode> kids;
  for (std::uint32_t sid : file.children(storage)) {
    const DirEntry& e = file.entry(sid);
    if (e.is_storage()) kids.push_back(CopyStorage(file, sid, depth + 1, maxDepth));
    else if (e.is_stream()) kids.push_back(CfbNode::Stream(e.name.str(), file.ReadStream(sid)));
  }
  return CfbNode::Storage(s.name.str(), std::move(kids), s.clsid.bytes);
}

}  // namespace

CfbNode StorageTree(const CompoundFile& file, std::uint32_t storage, int maxDepth) {
  return CopyStorage(file, storage, 0, maxDepth);
}

std::vector<std::uint8_t> StorageAsCompoundFile(const CompoundFile& file, std::uint32_t storage) {
  CfbNode tree = StorageTree(file, storage);
  return CfbBuilder::Build(tree.children, 3, tree.clsid).bytes;
}

}  // namespace velmora::msg
