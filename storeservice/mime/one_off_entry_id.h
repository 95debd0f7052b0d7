#pragma once
// One-Off EntryID ([MS-OXCDATA] 2.2.5.1): a recipient that lives in no address book, all of it in
// the id itself:
//
//   Flags        4 bytes   0 (a long-term id)
//   ProviderUID 16 bytes   81 2B 1F A4 BE A3 10 19 9D 6E 00 DD 01 0F 54 02
//   Version      2 bytes   0
//   flag bits    2 bytes   M (MIME format) in the first byte, U (Unicode) and L (no rich info)
//                          in the second: 01 90
//   DisplayName, AddressType, EmailAddress   UTF-16LE, each ending in a NUL
//
// and FlatEntryList ([MS-OXCDATA] 2.3.3): count, total size, then each id as FlatEntry (size,
// bytes) padded to a multiple of 4.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::mime {

std::vector<std::uint8_t> OneOffEntryId(const std::u16string& display_name, const std::u16string& address_type,
                                        const std::u16string& email_address);

std::vector<std::uint8_t> FlatEntryList(const std::vector<std::vector<std::uint8_t>>& entry_ids);

}  // namespace velmora::mime
