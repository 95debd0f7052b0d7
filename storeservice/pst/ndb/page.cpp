#include "storeservice/pst/ndb/page.h"

#include <cstdio>

#include "storeservice/pst/ndb/crc.h"

namespace velmora::pst::ndb {

const char* PTypeName(PType t) {
  switch (t) {
    case PType::kBBT: return "BBT page";
    case PType::kNBT: return "NBT page";
    case PType::kFMap: return "FMap page";
    case PType::kPMap: return "PMap page";
    case PType::kAMap: return "AMap page";
    case PType::kFPMap: return "FPMap page";
    case PType::kDL: return "DList page";
  }
  return "page";
}

void SealPage(Page& page, PType type, Ib ib, Bid bid) {
  std::uint8_t* t = page.data() + kPageContent;
  t[0] = t[1] = static_cast<std::uint8_t>(type);
  Store16(t + 2, IsMapPage(type) ? 0 : ComputeSig(ib, bid));
  Store32(t + 4, Crc32(page.data(), kPageContent));
  Store64(t + 8, IsMapPage(type) ? ib : bid);
}

PageTrailer DecodePageTrailer(const std::uint8_t* page) {
  const std::uint8_t* t = page + kPageContent;
  return {t[0], t[1], Load16(t + 2), Load32(t + 4), Load64(t + 8)};
}

void ValidatePage(const std::uint8_t* page, PType type, Ib ib, Bid expect_bid, Findings& out) {
  const PageTrailer tr = DecodePageTrailer(page);
  const Ib at = ib + kPageContent;
  const std::string what = PTypeName(type);
  char buf[160];
  if (tr.ptype != static_cast<std::uint8_t>(type)) {
    std::snprintf(buf, sizeof buf, "PAGETRAILER.ptype 0x%02x where 0x%02x was expected", tr.ptype,
                  static_cast<unsigned>(type));
    out.push_back({at, what, buf});
  }
  if (tr.ptypeRepeat != tr.ptype) out.push_back({at + 1, what, "PAGETRAILER.ptypeRepeat differs from ptype"});
  const std::uint16_t sig = IsMapPage(type) ? 0 : ComputeSig(ib, tr.bid);
  if (tr.wSig != sig) {
    std::snprintf(buf, sizeof buf, "PAGETRAILER.wSig 0x%04x where 0x%04x was expected", tr.wSig, sig);
    out.push_back({at + 2, what, buf});
  }
  const std::uint32_t crc = Crc32(page, kPageContent);
  if (tr.dwCRC != crc) {
    std::snprintf(buf, sizeof buf, "PAGETRAILER.dwCRC 0x%08x is not the CRC 0x%08x of the page", tr.dwCRC, crc);
    out.push_back({at + 4, what, buf});
  }
  if (IsMapPage(type) && tr.bid != ib)
    out.push_back({at + 8, what, "PAGETRAILER.bid of a map page must be its own offset"});
  if (!IsMapPage(type) && expect_bid != 0 && tr.bid != expect_bid) {
    std::snprintf(buf, sizeof buf, "PAGETRAILER.bid 0x%llx differs from the BREF that points here (0x%llx)",
                  static_cast<unsigned long long>(tr.bid), static_cast<unsigned long long>(expect_bid));
    out.push_back({at + 8, what, buf});
  }
}

} // namespace velmora::pst::ndb
