/*
 * Gives named-property keys their 16-bit ids and converts the table between memory and the streams
 * and hash buckets of its property context. A key's position in entries_ is its id minus 0x8000,
 * and ids_ is the reverse lookup, so the two grow together. Load takes over an opened store's map
 * and marks how much came from it; IdFor appends behind that mark, and Build writes records only
 * for what lies past it. Load discards the keys held before, so it belongs ahead of the first
 * IdFor. One mutex guards this state, while Read and Decode are static and touch none of it.
 */
#include "storeservice/pst/messaging/name_to_id_map.h"

#include <stdexcept>

#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/messaging/store_format.h"
#include "storeservice/pst/ndb/crc.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::messaging {

using ndb::Load16;
using ndb::Load32;
using ndb::Store16;
using ndb::Store32;

std::optional<std::uint16_t> NameToIdMap::Find(const mapi::NamedKey& key) const {
  const std::lock_guard lock(mutex_);
  return FindLocked(key);
}

// The caller holds mutex_. IdFor comes here and not to Find, because a std::mutex must not be
// locked twice by the same thread.
std::optional<std::uint16_t> NameToIdMap::FindLocked(const mapi::NamedKey& key) const {
  auto it = ids_.find(key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t NameToIdMap::DiskBound(std::size_t more, std::size_t more_name_chars) const {
  const std::lock_guard lock(mutex_);
  const std::uint64_t entries = entries_.size() + more;
  const std::uint64_t chars = name_chars_ + more_name_chars;
  // Worst case: each further key is taken to bring a property set of its own.
  const std::uint64_t guids = guids_.size() + more;
  // The streams: 8 bytes an entry, 16 a GUID, a name's length, text and padding; the buckets hold
  // every entry once more, 8 bytes each. Counted twice over for the heap's and the trees' waste,
  // and one full block each for the PC's pages, the buckets' cells and the subnode trees.
  const std::uint64_t data = 8 * entries + 16 * guids + 2 * chars + 8 * entries + 8 * entries;
  // The fixed part is 267 * 8192 / 16 = 136,704 plus 16 * 8192 = 131,072, so even a map without
  // keys is given 267,776 bytes.
  return 2 * data + (kBucketCount + 16) * 8192ull / 16 + 16 * 8192ull;
}

std::uint16_t NameToIdMap::IdFor(const mapi::NamedKey& key) {
  // Held across the lookup and the append, so that two threads asking for the same new key get one
  // id.
  const std::lock_guard lock(mutex_);
  if (auto id = FindLocked(key)) return *id;
  // Checked before anything changes, so a full map still answers for the keys it has.
  if (entries_.size() >= kMaxEntries) throw std::length_error("the store's named-property map is full");
  // Taken before the push: the first key of an empty map gets 0x8000, the eleventh 0x800A.
  const auto id = static_cast<std::uint16_t>(0x8000 + entries_.size());
  entries_.push_back(key);
  ids_.emplace(key, id);
  name_chars_ += key.name.size();
  // Called for its side effect: the GUID joins guids_ now, where DiskBound counts it and Build
  // expects it.
  if (key.guid != mapi::psetid::PS_MAPI && key.guid != mapi::psetid::PS_PUBLIC_STRINGS) GuidIndex(key.guid);
  dirty_ = true;
  return id;
}

// The caller holds mutex_. Indexes 1 and 2 are fixed and take no place in guids_; an unknown GUID
// is appended, so the third one there has index 5.
std::uint16_t NameToIdMap::GuidIndex(const mapi::Guid& g) {
  if (g == mapi::psetid::PS_MAPI) return 1;
  if (g == mapi::psetid::PS_PUBLIC_STRINGS) return 2;
  for (std::size_t i = 0; i < guids_.size(); ++i)
    if (guids_[i] == g) return static_cast<std::uint16_t>(3 + i);
  guids_.push_back(g);
  return static_cast<std::uint16_t>(3 + guids_.size() - 1);
}

NodeContent NameToIdMap::Build() {
  const std::lock_guard lock(mutex_);
  // A new store has no base_, so each stream and bucket starts empty; a loaded one starts from its
  // old bytes.
  auto base = [&](std::uint32_t tag) {
    auto it = base_.find(tag);
    return it == base_.end() ? Bytes{} : it->second;
  };
  Bytes guid_stream = base(ptag::NameidStreamGuid), entry_stream = base(ptag::NameidStreamEntry),
        string_stream = base(ptag::NameidStreamString);
  std::vector<Bytes> buckets(bucket_count_);
  for (std::uint32_t b = 0; b < bucket_count_; ++b) buckets[b] = base(ptag::NameidBucketBase + (b << 16));
  for (std::size_t g = base_guids_; g < guids_.size(); ++g)
    guid_stream.insert(guid_stream.end(), guids_[g].bytes.begin(), guids_[g].bytes.end());
  for (std::size_t i = base_entries_; i < entries_.size(); ++i) {
    const mapi::NamedKey& k = entries_[i];
    const bool is_string = k.kind == mapi::NamedKey::Kind::String;
    // Each key in this loop came through IdFor, so its GUID is found and not added; one added here
    // would be missing from guid_stream, which is already complete. A name under PS_PUBLIC_STRINGS
    // gives 2 << 1 | 1 = 5, a number under index 3 gives 6.
    const auto guid = static_cast<std::uint16_t>(GuidIndex(k.guid) << 1 | (is_string ? 1 : 0));
    std::uint32_t id = k.lid, hash_id = k.lid;
    if (is_string) {
      Bytes name;
      for (char16_t c : k.name) {
        name.push_back(static_cast<std::uint8_t>(c));
        name.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      // Taken before the length is appended, so the offset points at the length field, where
      // Decode starts reading.
      id = static_cast<std::uint32_t>(string_stream.size());
      std::uint8_t len[4];
      // The length leaves out the padding: a name of three characters stores 6, takes 10 bytes and
      // is padded to 12.
      Store32(len, static_cast<std::uint32_t>(name.size()));
      string_stream.insert(string_stream.end(), len, len + 4);
      string_stream.insert(string_stream.end(), name.begin(), name.end());
      while (string_stream.size() % 4) string_stream.push_back(0);
      hash_id = ndb::Crc32(name.data(), name.size());
    }
    std::uint8_t rec[8];
    Store32(rec, id);
    Store16(rec + 4, guid);
    Store16(rec + 6, static_cast<std::uint16_t>(i));
    entry_stream.insert(entry_stream.end(), rec, rec + 8);
    // The bucket's record differs from the entry stream's in its first four bytes alone, and only
    // for a name; GUID and index stay in rec.
    Store32(rec, hash_id);
    // Number 0x8501 under GUID index 3 gives 0x8501 ^ 6 = 34055, and 34055 % 251 puts it in bucket
    // 170.
    Bytes& bucket = buckets[(hash_id ^ guid) % bucket_count_];
    bucket.insert(bucket.end(), rec, rec + 8);
  }
  ltp::PropertyContextBuilder pc;
  for (const auto& [tag, value] : base_) pc.Set(tag, value);  // what the map had besides, as it was
  Bytes count(4);
  Store32(count.data(), bucket_count_);
  // Set after the copy of base_, which still holds the loaded forms of these same tags.
  pc.Set(ptag::NameidBucketCount, count);
  pc.Set(ptag::NameidStreamGuid, std::move(guid_stream));
  pc.Set(ptag::NameidStreamEntry, std::move(entry_stream));
  pc.Set(ptag::NameidStreamString, std::move(string_stream));
  for (std::uint32_t b = 0; b < bucket_count_; ++b)
    if (!buckets[b].empty()) pc.Set(ptag::NameidBucketBase + (b << 16), std::move(buckets[b]));
  dirty_ = false;
  return pc.Build();
}

void NameToIdMap::Load(const std::map<std::uint32_t, Bytes>& props) {
  // Decoded ahead of the clearing below, so streams that cannot be followed throw while the old
  // keys are still in place.
  const std::map<std::uint16_t, mapi::NamedKey> keys = Decode(props);
  const std::lock_guard lock(mutex_);
  ids_.clear();
  entries_.clear();
  guids_.clear();
  auto count = props.find(ptag::NameidBucketCount);
  bucket_count_ = count != props.end() && count->second.size() == 4 ? Load32(count->second.data()) : kBucketCount;
  // Build takes a remainder by this count, so it cannot be 0, and shifts the bucket number into
  // the 16-bit id half of a tag.
  if (bucket_count_ == 0 || bucket_count_ > 0xFFFF)
    throw FormatError("name-to-id map", 0, "PC", "PidTagNameidBucketCount is 0 or too large");
  const Bytes& guids = props.at(ptag::NameidStreamGuid);
  for (std::size_t o = 0; o + 16 <= guids.size(); o += 16) guids_.push_back(mapi::Guid::FromBytes(guids.data() + o));
  base_guids_ = guids_.size();
  // An id the map skips stays unused: its slot holds a key no lookup asks for.
  for (const auto& [id, key] : keys) {
    while (0x8000u + entries_.size() < id) entries_.push_back(mapi::NamedKey::ById(mapi::Guid{}, 0xFFFFFFFFu));
    // The std::map yields ids in ascending order, which the filling relies on: with ids 0x8000 and
    // 0x8003, slots 1 and 2 get fillers and the second key lands in slot 3.
    entries_.push_back(key);
    // When two ids carry the same key, emplace keeps the first, so lookups give the lower id.
    ids_.emplace(key, id);
  }
  // Counts the fillers too, so Build writes no records for them.
  base_entries_ = entries_.size();
  base_ = props;
  dirty_ = false;
}

std::map<std::uint16_t, mapi::NamedKey> NameToIdMap::Read(const NodeContent& node) {
  return Decode(ltp::ReadPropertyContext(node));
}

std::map<std::uint16_t, mapi::NamedKey> NameToIdMap::Decode(const std::map<std::uint32_t, Bytes>& props) {
  auto get = [&](std::uint32_t tag) -> const Bytes& {
    auto it = props.find(tag);
    if (it == props.end()) throw FormatError("name-to-id map", 0, "PC", "a stream property is missing");
    return it->second;
  };
  const Bytes& guids = get(ptag::NameidStreamGuid);
  const Bytes& entries = get(ptag::NameidStreamEntry);
  const Bytes& strings = get(ptag::NameidStreamString);
  std::map<std::uint16_t, mapi::NamedKey> out;
  // Records may come in any order, since each carries its own index; of two with the same index
  // the later one stands. A tail shorter than 8 bytes is ignored.
  for (std::size_t o = 0; o + 8 <= entries.size(); o += 8) {
    const std::uint32_t id = Load32(entries.data() + o);
    const std::uint16_t g = Load16(entries.data() + o + 4), idx = Load16(entries.data() + o + 6);
    // The low bit tells a name from a number; the rest is the GUID index. Index 0 is refused
    // below, and index 4 needs a GUID stream of at least 32 bytes.
    const std::uint16_t gi = g >> 1;
    mapi::Guid guid;
    if (gi == 1) guid = mapi::psetid::PS_MAPI;
    else if (gi == 2) guid = mapi::psetid::PS_PUBLIC_STRINGS;
    else if (gi >= 3 && (gi - 3u) * 16 + 16 <= guids.size()) guid = mapi::Guid::FromBytes(guids.data() + (gi - 3) * 16);
    else throw FormatError("name-to-id map", o, "NAMEID", "wGuid names no GUID");
    if (g & 1) {
      if (id + 4u > strings.size()) throw FormatError("name-to-id map", o, "NAMEID", "string offset past the stream");
      const std::uint32_t len = Load32(strings.data() + id);
      if (id + 4u + len > strings.size()) throw FormatError("name-to-id map", o, "NAMEID", "string runs past the stream");
      std::u16string name;
      for (std::uint32_t i = 0; i + 1 < len; i += 2) name.push_back(static_cast<char16_t>(Load16(strings.data() + id + 4 + i)));
      out[static_cast<std::uint16_t>(0x8000 + idx)] = mapi::NamedKey::ByName(guid, name);
    } else {
      out[static_cast<std::uint16_t>(0x8000 + idx)] = mapi::NamedKey::ById(guid, id);
    }
  }
  return out;
}

} // namespace velmora::pst::messaging
