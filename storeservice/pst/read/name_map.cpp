#include "storeservice/pst/read/name_map.h"

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::read {

using ndb::Load16;
using ndb::Load32;

NameMap NameMap::Read(const NodeContent& content, const NodePlace& place, ndb::Findings* strict) {
  const std::vector<RawProperty> props = ReadPropertyContext(content, place, strict);
  const Bytes* guids = nullptr;
  const Bytes* entries = nullptr;
  const Bytes* strings = nullptr;
  for (const RawProperty& p : props) {
    if (p.tag == mapi::MakeTag(0x0002, mapi::PT_BINARY)) guids = &p.value;
    if (p.tag == mapi::MakeTag(0x0003, mapi::PT_BINARY)) entries = &p.value;
    if (p.tag == mapi::MakeTag(0x0004, mapi::PT_BINARY)) strings = &p.value;
  }
  NameMap m;
  if (!entries) {
    place.Note(strict, "name-to-id map", "the entry stream 0x00030102 is missing");
    return m;
  }
  if (entries->size() % 8 != 0) place.Note(strict, "name-to-id map", "the entry stream is not a whole number of 8-byte records");
  for (std::size_t i = 0; i + 8 <= entries->size(); i += 8) {
    const std::uint8_t* e = entries->data() + i;
    const std::uint32_t dwPropertyID = Load32(e);
    const std::uint16_t guid_field = Load16(e + 4);
    const bool is_string = guid_field & 1;
    const std::uint16_t wGuid = guid_field >> 1;
    const std::uint16_t wPropIdx = Load16(e + 6);
    const std::string who = "NAMEID record " + std::to_string(i / 8);
    if (wPropIdx >= 0x7FFF) {
      place.Note(strict, "name-to-id map", who + ": wPropIdx " + std::to_string(wPropIdx) + " is past the named range");
      continue;
    }
    mapi::Guid g;
    if (wGuid == 1) {
      g = mapi::psetid::PS_MAPI;
    } else if (wGuid == 2) {
      g = mapi::psetid::PS_PUBLIC_STRINGS;
    } else if (wGuid >= 3) {
      const std::size_t at = (wGuid - 3u) * 16u;
      if (!guids || at + 16 > guids->size()) {
        place.Note(strict, "name-to-id map", who + ": wGuid " + std::to_string(wGuid) + " lies past the GUID stream");
        continue;
      }
      g = mapi::Guid::FromBytes(guids->data() + at);
    }
    mapi::NamedKey key;
    if (is_string) {
      if (!strings || dwPropertyID > strings->size() || strings->size() - dwPropertyID < 4) {
        place.Note(strict, "name-to-id map", who + ": the name offset lies past the string stream");
        continue;
      }
      const std::uint32_t len = Load32(strings->data() + dwPropertyID);
      if (len % 2 != 0 || len > strings->size() - dwPropertyID - 4) {
        place.Note(strict, "name-to-id map", who + ": the name runs past the string stream");
        continue;
      }
      std::u16string name(len / 2, u'\0');
      for (std::size_t k = 0; k < len / 2; ++k) name[k] = static_cast<char16_t>(Load16(strings->data() + dwPropertyID + 4 + 2 * k));
      key = mapi::NamedKey::ByName(g, std::move(name));
    } else {
      key = mapi::NamedKey::ById(g, dwPropertyID);
    }
    const auto id = static_cast<mapi::PropId>(0x8000 + wPropIdx);
    if (!m.keys_.emplace(id, std::move(key)).second)
      place.Note(strict, "name-to-id map", who + ": property id " + HexOf(id) + " is given twice");
  }
  return m;
}

std::optional<mapi::NamedKey> NameMap::Key(mapi::PropId id) const {
  auto it = keys_.find(id);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

} // namespace velmora::pst::read
