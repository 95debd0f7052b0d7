#pragma once
// The store's named-property map ([MS-PST] 2.4.7), node NID_NAME_TO_ID_MAP (0x61), a PC of:
//   PidTagNameidBucketCount   the number of hash buckets (251)
//   PidTagNameidStreamGuid    the GUIDs of the property sets, 16 bytes each; GUID index 1 is PS_MAPI,
//                             2 PS_PUBLIC_STRINGS, 3 + i the i-th GUID of this stream
//   PidTagNameidStreamEntry   one NAMEID per named property: dwPropertyID(4: the number, or for a
//                             name its offset in the string stream) wGuid<<1|N(2) wPropIdx(2: id - 0x8000)
//   PidTagNameidStreamString  names: length(4) then UTF-16LE, each padded to 4 bytes
//   0x1000 + b (binary)       bucket b: the NAMEIDs that hash there, with a name's dwPropertyID
//                             its CRC instead; hash = (dwPropertyID ^ (wGuid<<1|N)) % bucket count
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "storeservice/mapi/named_key.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::messaging {

class NameToIdMap {
 public:
  static constexpr std::uint32_t kBucketCount = 251;
  static constexpr std::uint32_t kMaxEntries = 0x7FFF;  // ids 0x8000..0xFFFE

  // The store's id for the key, assigning the next free one when the key is new.
  // Throws std::length_error when the map is full.
  std::uint16_t IdFor(const mapi::NamedKey& key);
  std::optional<std::uint16_t> Find(const mapi::NamedKey& key) const;
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
  }
  bool dirty() const {
    const std::lock_guard lock(mutex_);
    return dirty_;
  }

  NodeContent Build();
  // Takes the map of a store that was opened (its PC's properties): its names keep their ids,
  // and names added later take ids after them, their records appended to the streams and
  // buckets, so that what the map held stays as it was, byte for byte. Not dirty after.
  // Throws velmora::FormatError for a map whose streams cannot be followed.
  void Load(const std::map<std::uint32_t, Bytes>& props);

  // The keys in the order of their ids, so that another store's map can give each the same id.
  std::vector<mapi::NamedKey> Keys() const {
    const std::lock_guard lock(mutex_);
    return entries_;
  }
  // An upper bound of the bytes Build()'s node takes on disk with `more` further keys whose names
  // hold `more_name_chars` characters together (blocks, trailers and subnode trees included).
  std::uint64_t DiskBound(std::size_t more, std::size_t more_name_chars) const;

  // Reads a map node back (keys by id). Throws velmora::FormatError.
  static std::map<std::uint16_t, mapi::NamedKey> Read(const NodeContent& node);
  static std::map<std::uint16_t, mapi::NamedKey> Decode(const std::map<std::uint32_t, Bytes>& props);

 private:
  std::uint16_t GuidIndex(const mapi::Guid& g);
  std::optional<std::uint16_t> FindLocked(const mapi::NamedKey& key) const;
  // Messages are built on several threads at once: every member takes the lock.
  mutable std::mutex mutex_;
  std::map<mapi::NamedKey, std::uint16_t> ids_;
  std::vector<mapi::NamedKey> entries_;  // by id - 0x8000
  std::vector<mapi::Guid> guids_;
  std::size_t name_chars_ = 0;  // of the keys with a name
  bool dirty_ = true;
  // From Load: the map's own properties, and how many entries (and GUIDs) it had.
  std::map<std::uint32_t, Bytes> base_;
  std::size_t base_entries_ = 0;
  std::size_t base_guids_ = 0;
  std::uint32_t bucket_count_ = kBucketCount;
};

} // namespace velmora::pst::messaging
