#include "storeservice/msg/embedded_message_file.h"

#include <algorithm>

#include "storeservice/msg/compound_file.h"
#include "storeservice/msg/compound_file_writer.h"
#include "storeservice/msg/msg_reader.h"
#include "storeservice/msg/property_stream.h"

namespace velmora::msg {

namespace {

constexpr std::u16string_view kPropertiesName = u"__properties_version1.0";
constexpr std::u16string_view kNamedMapName = u"__nameid_version1.0";

// Names compare as the format compares them: ignoring the case of ASCII letters.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    return x == y;
  });
}

}  // namespace

std::vector<std::uint8_t> EmbeddedMessageAsMsgFile(const CompoundFile& file, std::uint32_t storage) {
  // Each level of embedding below this message is two storages (the attachment, the message it
  // holds); the reader accepts kMaxEmbeddingDepth levels in all, and an OLE object at the bottom
  // may nest its own storages as deep as one anywhere else.
  constexpr int kDepthAllowance = 2 * kMaxEmbeddingDepth + kMaxStorageDepth;
  CfbNode tree = StorageTree(file, storage, kDepthAllowance);
  constexpr std::size_t kEmbeddedHeader = PropertyStreamHeaderSize(PropertyStreamKind::Embedded);
  constexpr std::size_t kTopHeader = PropertyStreamHeaderSize(PropertyStreamKind::TopLevel);
  for (CfbNode& node : tree.children) {
    if (node.storage || !SameName(node.name, kPropertiesName)) continue;
    node.data.resize(std::max(node.data.size(), kEmbeddedHeader), 0);
    node.data.insert(node.data.begin() + kEmbeddedHeader, kTopHeader - kEmbeddedHeader, 0);
  }
  if (const auto map = file.Find(CompoundFile::kRoot, kNamedMapName); map && file.entry(*map).is_storage())
    tree.children.push_back(StorageTree(file, *map));
  return CfbBuilder::Build(tree.children, 3, tree.clsid).bytes;
}

}  // namespace velmora::msg
