#pragma once
// Reads a whole .msg file ([MS-OXMSG]) into the mapi message model: every property of the message, its
// recipients and attachments, embedded messages within embedded messages, named properties as their
// keys. Large binary values are views into the mapped file, valid while the MsgFile lives.
//
// Storages of a message:
//   __properties_version1.0        fixed-size values, flags (property_stream.h)
//   __substg1.0_TTTTTTTT           a value of a type kept in its own stream, TTTTTTTT its tag in hex;
//                                  for a multi-valued fixed-size type, all its values packed
//   __substg1.0_TTTTTTTT-NNNNNNNN  value NNNNNNNN of a multi-valued string or binary property, whose
//                                  __substg1.0_TTTTTTTT holds the lengths (4 bytes each for
//                                  strings, 8 for binaries)
//   __substg1.0_3701000D           in an attachment: the embedded message or the OLE storage it holds
//   __recip_version1.0_#NNNNNNNN   a recipient, __attach_version1.0_#NNNNNNNN an attachment
//   __nameid_version1.0            top level only: the named property map (named_property_map.h)
// 8-bit strings take the message's code page: PidTagMessageCodepage, else the ANSI code page of
// PidTagMessageLocaleId, else Windows-1252. PidTagInternetCodepage describes the original MIME text,
// not these strings, and is not used.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/msg/compound_file.h"
#include "storeservice/msg/mapped_file.h"
#include "storeservice/msg/named_property_map.h"

namespace velmora::msg {

// Embedded messages nest at most this deep; a file that goes deeper is refused rather than risk
// the reader's stack on a crafted chain of storages.
constexpr int kMaxEmbeddingDepth = 64;

class MsgFile {
 public:
  // Maps and reads the file. Throws velmora::FormatError, also when the file changed while it was
  // read.
  static std::unique_ptr<MsgFile> Open(const std::string& path);
  // Reads bytes that the caller keeps alive and unchanged for the MsgFile's life.
  static std::unique_ptr<MsgFile> FromBytes(std::span<const std::uint8_t> bytes, std::string name);
  // Values of the message are views into the bytes: a temporary's would be gone on return.
  static std::unique_ptr<MsgFile> FromBytes(std::vector<std::uint8_t>&& bytes, std::string name) = delete;

  const mapi::Message& message() const { return message_; }
  mapi::Message& message() { return message_; }
  const CompoundFile& compound() const { return *cfb_; }
  const NamedPropertyMap& named_map() const { return named_; }
  // True when the file changed since it was opened (see MappedFile::Changed): the large values,
  // views into the file, are then not the file's, and nothing read from it may be kept.
  bool SourceChanged() const { return map_.Changed(); }
  // Property values that could not be read and were left out, one FormatError text each.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  MsgFile() = default;
  void Read(std::span<const std::uint8_t> bytes, std::string name);

  MappedFile map_;
  std::unique_ptr<CompoundFile> cfb_;
  NamedPropertyMap named_;
  mapi::Message message_;
  std::vector<std::string> problems_;
};

// The message's code page as the reader chose it from its fixed-size properties.
std::uint32_t MessageCodepage(const mapi::PropertySet& props);

}  // namespace velmora::msg
