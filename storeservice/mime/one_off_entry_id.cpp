#include "storeservice/mime/one_off_entry_id.h"

namespace velmora::mime {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> OneOffEntryId(const std::u16string& display_name, const std::u16string& address_type,
                                        const std::u16string& email_address) {
  std::vector<std::uint8_t> id = {0, 0, 0, 0,
                                  0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                  0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02,
                                  0x00, 0x00, 0x01, 0x90};
  PutText(id, display_name);
  PutText(id, address_type);
  PutText(id, email_address);
  return id;
}

std::vector<std::uint8_t> FlatEntryList(const std::vector<std::vector<std::uint8_t>>& entry_ids) {
  std::vector<std::uint8_t> entries;
  for (const auto& id : entry_ids) {
    PutU32(entries, static_cast<std::uint32_t>(id.size()));
    entries.insert(entries.end(), id.begin(), id.end());
    while (entries.size() % 4 != 0) entries.push_back(0);
  }
  std::vector<std::uint8_t> out;
  PutU32(out, static_cast<std::uint32_t>(entry_ids.size()));
  PutU32(out, static_cast<std::uint32_t>(entries.size()));
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

}  // namespace velmora::mime
