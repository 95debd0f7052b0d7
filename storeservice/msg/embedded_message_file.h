#pragma once
// An embedded message of a .msg file as a .msg file of its own ([MS-OXMSG] 2.2.1, 2.4.1): the
// storage that holds it (an attachment's __substg1.0_3701000D) with everything below it, made a
// top-level message, which differs in two things only:
//   - its property stream has the 32-byte header of a top-level message, not the 24-byte one of an
//     embedded message (the 8 reserved bytes more are zero);
//   - it carries the named property map (__nameid_version1.0), which a file keeps at its top only
//     and which the embedded message's named properties refer to: copied whole from `file`.
// The storage's CLSID becomes the root's. Streams are copied, so the result does not depend on
// `file` staying mapped.
#include <cstdint>
#include <vector>

namespace velmora::msg {

class CompoundFile;

// Throws velmora::FormatError where `file` is damaged, or its storages nest deeper than those of
// any message the reader accepts.
std::vector<std::uint8_t> EmbeddedMessageAsMsgFile(const CompoundFile& file, std::uint32_t storage);

}  // namespace velmora::msg
