#include "storeservice/msg/compound_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "storeservice/mapi/format_error.h"

namespace velmora::msg {

using namespace cfb;

namespace {

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

}  // namespace

CompoundFile::CompoundFile(std::span<const std::uint8_t> bytes, std::string name)
    : bytes_(bytes), name_(std::move(name)) {
  ReadHeader();
  ReadDifat();
  ReadDirectory();
  BuildTree();
  LoadMiniStream();
}

void CompoundFile::Fail(std::uint64_t offset, const std::string& structure,
                        const std::string& rule) const {
  throw FormatError(name_, offset, structure, rule);
}

void CompoundFile::ReadHeader() {
  if (bytes_.size() < kHeaderSize)
    Fail(0, "compound file header",
         "the file has " + std::to_string(bytes_.size()) + " bytes, fewer than the 512-byte header");
  const std::uint8_t* p = bytes_.data();
  if (std::memcmp(p, kSignature, sizeof kSignature) != 0)
    Fail(off::abSig, "compound file header", "signature is not D0 CF 11 E0 A1 B1 1A E1");
  Header& h = header_;
  h.uMinorVersion = Load16(p + 24);
  h.uMajorVersion = Load16(p + 26);
  h.uByteOrder = Load16(p + 28);
  h.uSectorShift = Load16(p + 30);
  h.uMiniSectorShift = Load16(p + 32);
  h.csectDir = Load32(p + 40);
  h.csectFat = Load32(p + 44);
  h.sectDirStart = Load32(p + 48);
  h.ulMiniSectorCutoff = Load32(p + 56);
  h.sectMiniFatStart = Load32(p + 60);
  h.csectMiniFat = Load32(p + 64);
  h.sectDifStart = Load32(p + 68);
  h.csectDif = Load32(p + 72);
  for (std::uint32_t i = 0; i < kHeaderFatSlots; ++i) h.sectFat[i] = Load32(p + 76 + 4 * i);

  if (h.uByteOrder != 0xFFFE)
    Fail(off::uByteOrder, "compound file header", "byte order mark is " + Hex(h.uByteOrder) + ", not 0xFFFE");
  if (h.uMajorVersion == 3 && h.uSectorShift == 9) {
    sector_size_ = 512;
  } else if (h.uMajorVersion == 4 && h.uSectorShift == 12) {
    sector_size_ = 4096;
  } else if (h.uMajorVersion != 3 && h.uMajorVersion != 4) {
    Fail(off::uMajorVersion, "compound file header",
         "major version " + std::to_string(h.uMajorVersion) + " is neither 3 nor 4");
  } else {
    Fail(off::uSectorShift, "compound file header",
         "sector shift " + std::to_string(h.uSectorShift) + " does not match major version " +
             std::to_string(h.uMajorVersion));
  }
  if (h.uMiniSectorShift != kMiniSectorShift)
    Fail(off::uMiniSectorShift, "compound file header",
         "mini sector shift is " + std::to_string(h.uMiniSectorShift) + ", not 6");
  if (h.ulMiniSectorCutoff != kMiniStreamCutoff)
    Fail(off::ulMiniSectorCutoff, "compound file header",
         "mini stream cutoff is " + std::to_string(h.ulMiniSectorCutoff) + ", not 4096");
  // A version 4 header sector is a whole 4096-byte sector; sector 0 follows it.
  if (bytes_.size() < sector_size_)
    Fail(0, "compound file header", "the file is shorter than its header sector");
  const std::uint64_t rest = bytes_.size() - sector_size_;
  const std::uint64_t count = (rest + sector_size_ - 1) / sector_size_;
  sector_count_ = count > MAXREGSECT ? MAXREGSECT : static_cast<std::uint32_t>(count);
}

void CompoundFile::ReadDifat() {
  const Header& h = header_;
  const std::uint32_t per_sector = sector_size_ / 4;
  if (h.csectFat > sector_count_)
    Fail(off::csectFat, "compound file header",
         "claims " + std::to_string(h.csectFat) + " FAT sectors but the file holds " +
             std::to_string(sector_count_) + " sectors");
  fat_sectors_.reserve(h.csectFat);
  std::vector<std::uint64_t> listed_at;  // where each FAT sector number was read, for errors
  listed_at.reserve(h.csectFat);
  for (std::uint32_t i = 0; i < kHeaderFatSlots && fat_sectors_.size() < h.csectFat; ++i) {
    fat_sectors_.push_back(h.sectFat[i]);
    listed_at.push_back(off::sectFat + 4 * i);
  }

  std::uint32_t sect = h.sectDifStart;
  std::uint64_t at = off::sectDifStart;  // where the current link was read
  std::vector<std::uint32_t> difat_sectors;
  while (fat_sectors_.size() < h.csectFat) {
    if (sect > MAXREGSECT || sect >= sector_count_)
      Fail(at, "DIFAT", "the FAT needs " + std::to_string(h.csectFat) + " sectors but the DIFAT chain ends at " +
                            Hex(sect) + " after listing " + std::to_string(fat_sectors_.size()));
    // Few DIFAT sectors exist (one per 127 FAT sectors), so a linear search is cheap.
    if (std::find(difat_sectors.begin(), difat_sectors.end(), sect) != difat_sectors.end())
      Fail(at, "DIFAT", "the DIFAT chain has a cycle back to sector " + Hex(sect));
    difat_sectors.push_back(sect);
    const std::uint64_t base = SectorOffset(sect);
    if (base + sector_size_ > bytes_.size())
      Fail(base, "DIFAT sector", "sector " + Hex(sect) + " runs past the end of the file");
    const std::uint8_t* p = bytes_.data() + base;
    for (std::uint32_t i = 0; i + 1 < per_sector && fat_sectors_.size() < h.csectFat; ++i) {
      fat_sectors_.push_back(Load32(p + 4 * i));
      listed_at.push_back(base + 4 * i);
    }
    at = base + 4 * (per_sector - 1);
    sect = Load32(p + 4 * (per_sector - 1));
  }
  for (std::size_t i = 0; i < fat_sectors_.size(); ++i) {
    const std::uint32_t s = fat_sectors_[i];
    const std::uint64_t base = s <= MAXREGSECT ? SectorOffset(s) : 0;
    if (s > MAXREGSECT || s >= sector_count_ || base + sector_size_ > bytes_.size())
      Fail(listed_at[i], "DIFAT",
           "FAT sector " + std::to_string(i) + " is " + Hex(s) + ", past the end of the file");
  }
  fat_entries_ = static_cast<std::uint64_t>(fat_sectors_.size()) * per_sector;
}

std::uint32_t CompoundFile::FatNext(std::uint32_t sect, const char* structure) const {
  const std::uint32_t per_sector = sector_size_ / 4;
  if (sect >= fat_entries_)
    Fail(SectorOffset(sect), structure, "sector " + Hex(sect) + " has no FAT entry");
  const std::uint64_t at = SectorOffset(fat_sectors_[sect / per_sector]) + 4 * (sect % per_sector);
  return Load32(bytes_.data() + at);
}

std::vector<std::uint32_t> CompoundFile::WalkChain(std::uint32_t start, std::uint64_t link_at,
                                                   const char* structure) const {
  std::vector<std::uint32_t> chain;
  std::uint32_t sect = start;
  while (sect != ENDOFCHAIN) {
    if (sect > MAXREGSECT || sect >= sector_count_)
      Fail(chain.empty() ? link_at : SectorOffset(chain.back()), structure,
           "chain reaches " + Hex(sect) + ", which is not a sector of the file");
    // A chain without a cycle visits each sector at most once.
    if (chain.size() >= sector_count_)
      Fail(SectorOffset(sect), structure, "chain has a cycle");
    chain.push_back(sect);
    sect = FatNext(sect, structure);
  }
  return chain;
}

void CompoundFile::ReadDirectory() {
  dir_sectors_ = WalkChain(header_.sectDirStart, off::sectDirStart, "directory chain");
  const std::vector<std::uint32_t>& sectors = dir_sectors_;
  if (sectors.empty()) Fail(off::sectDirStart, "compound file header", "the directory is empty");
  const std::uint32_t per_sector = sector_size_ / kDirEntrySize;
  entries_.resize(sectors.size() * per_sector);
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const std::uint64_t base = SectorOffset(sectors[s]);
    for (std::uint32_t i = 0; i < per_sector; ++i) {
      const std::uint64_t at = base + static_cast<std::uint64_t>(i) * kDirEntrySize;
      // A cut-off last sector leaves the entries it lost unused.
      if (at + kDirEntrySize > bytes_.size()) continue;
      const std::uint8_t* p = bytes_.data() + at;
      DirEntry& e = entries_[s * per_sector + i];
      const std::uint8_t mse = p[dirent::mse];
      if (mse != STGTY_STORAGE && mse != STGTY_STREAM && mse != STGTY_ROOT) continue;
      e.mse = static_cast<ObjectType>(mse);
      const std::uint16_t cb = Load16(p + dirent::cb);
      if (cb > 64 || cb % 2 != 0)
        Fail(at + dirent::cb, "directory entry", "name length " + std::to_string(cb) +
                                                   " is odd or over 64 bytes");
      const std::uint16_t chars = cb >= 2 ? static_cast<std::uint16_t>(cb / 2 - 1) : 0;
      std::array<char16_t, 32> name{};
      for (std::uint16_t c = 0; c < chars; ++c) name[c] = static_cast<char16_t>(Load16(p + 2 * c));
      e.name.assign(std::u16string_view(name.data(), chars));
      e.sidLeftSib = Load32(p + dirent::sidLeftSib);
      e.sidRightSib = Load32(p + dirent::sidRightSib);
      e.sidChild = Load32(p + dirent::sidChild);
      e.clsid = mapi::Guid::FromBytes(p + dirent::clsid);
      e.sectStart = Load32(p + dirent::sectStart);
      e.ulSize = Load64(p + dirent::ulSize);
      // Old version 3 writers left the high half uninitialised; [MS-CFB] 2.6.3 says to ignore it.
      if (header_.uMajorVersion == 3) e.ulSize &= 0xFFFFFFFFu;
    }
  }
  if (entries_[kRoot].mse != STGTY_ROOT)
    Fail(SectorOffset(sectors[0]) + dirent::mse, "directory entry", "entry 0 is not the root storage");
}

void CompoundFile::BuildTree() {
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  auto entry_offset = [&](std::uint32_t sid) { return EntryOffset(sid); };
  std::vector<std::uint8_t> seen(n, 0);
  seen[kRoot] = 1;
  child_range_.assign(n, {0, 0});
  child_ids_.clear();

  std::vector<std::uint32_t> storages{kRoot};  // storages whose children are still to be listed
  std::vector<std::uint32_t> stack;
  for (std::size_t next = 0; next < storages.size(); ++next) {
    const std::uint32_t storage = storages[next];
    const std::uint32_t first = static_cast<std::uint32_t>(child_ids_.size());
    // In-order walk of the sibling tree, without recursion: a damaged tree may be deep.
    auto descend_left = [&](std::uint32_t sid, std::uint32_t from, std::uint32_t link_offset) {
      while (sid != NOSTREAM) {
        if (sid >= n)
          Fail(entry_offset(from) + link_offset, "directory entry",
               "link to entry " + std::to_string(sid) + ", past the last entry " + std::to_string(n - 1));
        // An unused entry holds nothing, so a link to it names nothing; writers that leave such
        // links (and fuzzed files) are read as if the link were NOSTREAM.
        if (entries_[sid].mse == STGTY_INVALID) break;
        if (entries_[sid].mse == STGTY_ROOT)
          Fail(entry_offset(from) + link_offset, "directory entry",
               "link to a second root entry " + std::to_string(sid));
        if (seen[sid])
          Fail(entry_offset(from) + link_offset, "directory entry",
               "entry " + std::to_string(sid) + " is reached twice: the directory tree has a loop");
        seen[sid] = 1;
        stack.push_back(sid);
        from = sid;
        sid = entries_[sid].sidLeftSib;
        link_offset = dirent::sidLeftSib;
      }
    };
    descend_left(entries_[storage].sidChild, storage, dirent::sidChild);
    while (!stack.empty()) {
      const std::uint32_t sid = stack.back();
      stack.pop_back();
      child_ids_.push_back(sid);
      if (entries_[sid].mse == STGTY_STORAGE) storages.push_back(sid);
      descend_left(entries_[sid].sidRightSib, sid, dirent::sidRightSib);
    }
    child_range_[storage] = {first, static_cast<std::uint32_t>(child_ids_.size())};
  }
}

void CompoundFile::LoadMiniStream() {
  if (header_.csectMiniFat > 0 || header_.sectMiniFatStart != ENDOFCHAIN) {
    mini_fat_sectors_ = WalkChain(header_.sectMiniFatStart, off::sectMiniFatStart, "mini FAT chain");
    for (std::uint32_t s : mini_fat_sectors_)
      if (SectorOffset(s) + sector_size_ > bytes_.size())
        Fail(SectorOffset(s), "mini FAT chain", "sector " + Hex(s) + " runs past the end of the file");
  }
  mini_fat_entries_ = static_cast<std::uint64_t>(mini_fat_sectors_.size()) * (sector_size_ / 4);
  sector_owner_.assign(sector_count_, NOSTREAM);
  read_once_.assign(entries_.size(), 0);
  const DirEntry& root = entries_[kRoot];
  mini_stream_size_ = root.ulSize;
  if (mini_stream_size_ > 0)
    mini_stream_sectors_ = SizedChain(kRoot, "mini stream chain");
  constexpr std::uint32_t kMini = 1u << kMiniSectorShift;
  const std::uint64_t mini_count = (mini_stream_size_ + kMini - 1) / kMini;
  mini_owner_.assign(static_cast<std::size_t>(std::min<std::uint64_t>(mini_count, mini_fat_entries_)), NOSTREAM);
}

std::uint64_t CompoundFile::EntryOffset(std::uint32_t sid) const {
  const std::uint32_t per_sector = sector_size_ / kDirEntrySize;
  return SectorOffset(dir_sectors_[sid / per_sector]) + (sid % per_sector) * kDirEntrySize;
}

std::uint64_t CompoundFile::MiniFatEntryOffset(std::uint32_t sect) const {
  const std::uint32_t per_sector = sector_size_ / 4;
  return SectorOffset(mini_fat_sectors_[sect / per_sector]) + 4 * (sect % per_sector);
}

std::uint32_t CompoundFile::MiniFatNext(std::uint32_t sect) const {
  return Load32(bytes_.data() + MiniFatEntryOffset(sect));
}

// Chains are checked as a whole the first time their stream is read. Each sector records the stream
// whose chain holds it (kTail marks a sector reached only past the end of a stream's data), so that
//  - a chain that comes back to a sector of its own has a cycle,
//  - a chain whose data runs into another stream's data is cross-linked, and
//  - all chains together cost one walk over the sectors of the file, however they are damaged.
// A chain that goes on after its data is tolerated as long as it does not loop; the walk of such a
// tail stops at the first sector some chain has already claimed.
namespace {

// The sectors one chain walk claimed. Unless the walk completes they are given back, so that reading
// a broken stream a second time reports the same fault, not a cycle through its own first sectors.
class ClaimLog {
 public:
  explicit ClaimLog(std::vector<std::uint32_t>& owners) : owners_(owners) {}
  ~ClaimLog() {
    if (!kept_)
      for (std::uint32_t s : claimed_) owners_[s] = NOSTREAM;
  }
  ClaimLog(const ClaimLog&) = delete;
  ClaimLog& operator=(const ClaimLog&) = delete;
  void Note(std::uint32_t sect) { claimed_.push_back(sect); }
  void Keep() { kept_ = true; }

 private:
  std::vector<std::uint32_t>& owners_;
  std::vector<std::uint32_t> claimed_;
  bool kept_ = false;
};

}  // namespace

CompoundFile::Claim CompoundFile::ClaimSector(std::vector<std::uint32_t>& owners, std::uint32_t sect,
                                              std::uint32_t owner, bool tail) {
  std::uint32_t& o = owners[sect];
  if (o == owner || o == (owner | kTail)) return Claim::Own;
  if (o == NOSTREAM) {
    o = tail ? owner | kTail : owner;
    return Claim::Taken;
  }
  if (tail) return Claim::Other;
  if ((o & kTail) != 0) {  // another chain's tail: the data of this one wins
    o = owner;
    return Claim::Taken;
  }
  return Claim::Other;
}

std::vector<std::uint32_t> CompoundFile::SizedChain(std::uint32_t owner, const char* structure) const {
  const DirEntry& e = entries_[owner];
  const std::uint32_t start = e.sectStart;
  const std::uint64_t size = e.ulSize;
  const std::uint64_t link_at = EntryOffset(owner) + dirent::sectStart;
  const std::uint64_t needed = (size + sector_size_ - 1) / sector_size_;
  if (needed > sector_count_)
    Fail(EntryOffset(owner) + dirent::ulSize, structure,
         "size " + std::to_string(size) + " needs " + std::to_string(needed) +
             " sectors but the file holds " + std::to_string(sector_count_));
  const bool check = !read_once_[owner];
  ClaimLog log(sector_owner_);
  std::vector<std::uint32_t> chain;
  chain.reserve(needed);
  std::uint32_t sect = start;
  // The offset of the link that led to `sect`: the entry's start field, then the sector before.
  auto at = [&] { return chain.empty() ? link_at : SectorOffset(chain.back()); };
  for (std::uint64_t i = 0; i < needed; ++i) {
    if (sect > MAXREGSECT || sect >= sector_count_)
      Fail(at(), structure,
           sect == ENDOFCHAIN ? "size " + std::to_string(size) + " is larger than its chain of " +
                                    std::to_string(i) + " sectors"
                              : "chain reaches " + Hex(sect) + ", which is not a sector of the file");
    if (check) {
      const Claim c = ClaimSector(sector_owner_, sect, owner, false);
      if (c == Claim::Taken) log.Note(sect);
      if (c == Claim::Own) Fail(at(), structure, "chain has a cycle back to sector " + Hex(sect));
      if (c == Claim::Other)
        Fail(at(), structure, "chain runs into sector " + Hex(sect) + ", which holds another stream");
    }
    chain.push_back(sect);
    sect = FatNext(sect, structure);
  }
  if (check) {
    while (needed > 0 && sect <= MAXREGSECT && sect < sector_count_ && sect < fat_entries_) {
      const Claim c = ClaimSector(sector_owner_, sect, owner, true);
      if (c == Claim::Taken) log.Note(sect);
      if (c == Claim::Own) Fail(SectorOffset(chain.back()), structure, "chain has a cycle back to sector " + Hex(sect));
      if (c == Claim::Other) break;
      chain.push_back(sect);  // only to know the sector before; cut off below
      sect = FatNext(sect, structure);
    }
    chain.resize(needed);
    read_once_[owner] = 1;
    log.Keep();
  }
  return chain;
}

std::vector<mapi::Blob::Piece> CompoundFile::RegularPieces(std::uint32_t sid) const {
  const DirEntry& e = entries_[sid];
  const std::vector<std::uint32_t> chain = SizedChain(sid, "stream chain");
  std::vector<mapi::Blob::Piece> pieces;
  pieces.reserve(chain.size());
  std::uint64_t left = e.ulSize;
  for (std::uint32_t sect : chain) {
    const std::uint64_t base = SectorOffset(sect);
    const std::uint64_t take = left < sector_size_ ? left : sector_size_;
    if (base + take > bytes_.size())
      Fail(base, "stream chain", "sector " + Hex(sect) + " runs past the end of the file");
    pieces.emplace_back(bytes_.data() + base, static_cast<std::size_t>(take));
    left -= take;
  }
  return pieces;
}

std::vector<mapi::Blob::Piece> CompoundFile::MiniPieces(std::uint32_t sid) const {
  constexpr std::uint32_t kMini = 1u << kMiniSectorShift;
  const DirEntry& e = entries_[sid];
  const std::uint64_t size = e.ulSize;
  const std::uint64_t needed = (size + kMini - 1) / kMini;
  // Mini sectors that both lie in the mini stream and have a mini FAT entry.
  const std::uint64_t usable = mini_owner_.size();
  const std::uint64_t link_at = EntryOffset(sid) + dirent::sectStart;
  if (needed > usable)
    Fail(EntryOffset(sid) + dirent::ulSize, "mini stream",
         "size " + std::to_string(size) + " needs " + std::to_string(needed) + " mini sectors but the mini stream has " +
             std::to_string(usable));
  const bool check = !read_once_[sid];
  ClaimLog log(mini_owner_);
  std::vector<mapi::Blob::Piece> pieces;
  pieces.reserve(needed);
  std::uint32_t sect = e.sectStart;
  std::uint32_t prev = NOSTREAM;
  auto at = [&] { return prev == NOSTREAM ? link_at : MiniFatEntryOffset(prev); };
  std::uint64_t left = size;
  for (std::uint64_t i = 0; i < needed; ++i) {
    if (sect >= usable)
      Fail(at(), "mini FAT",
           sect == ENDOFCHAIN ? "size " + std::to_string(size) + " is larger than its chain of " +
                                    std::to_string(i) + " mini sectors"
                              : "mini chain reaches " + Hex(sect) + ", past the end of the mini stream");
    if (check) {
      const Claim c = ClaimSector(mini_owner_, sect, sid, false);
      if (c == Claim::Taken) log.Note(sect);
      if (c == Claim::Own) Fail(at(), "mini FAT", "mini chain has a cycle back to mini sector " + Hex(sect));
      if (c == Claim::Other)
        Fail(at(), "mini FAT", "mini chain runs into mini sector " + Hex(sect) + ", which holds another stream");
    }
    const std::uint64_t pos = static_cast<std::uint64_t>(sect) * kMini;
    const std::uint64_t take = left < kMini ? left : kMini;
    if (pos + take > mini_stream_size_)
      Fail(at(), "mini stream", "mini sector " + Hex(sect) + " runs past the end of the mini stream");
    // 64-byte mini sectors never straddle a regular sector: both sizes are powers of two.
    const std::uint64_t base = SectorOffset(mini_stream_sectors_[pos / sector_size_]) + pos % sector_size_;
    if (base + take > bytes_.size())
      Fail(base, "mini stream", "mini sector " + Hex(sect) + " runs past the end of the file");
    pieces.emplace_back(bytes_.data() + base, static_cast<std::size_t>(take));
    left -= take;
    prev = sect;
    sect = MiniFatNext(sect);
  }
  if (check) {
    while (needed > 0 && sect < usable) {
      const Claim c = ClaimSector(mini_owner_, sect, sid, true);
      if (c == Claim::Taken) log.Note(sect);
      if (c == Claim::Own) Fail(at(), "mini FAT", "mini chain has a cycle back to mini sector " + Hex(sect));
      if (c == Claim::Other) break;
      prev = sect;
      sect = MiniFatNext(sect);
    }
    read_once_[sid] = 1;
    log.Keep();
  }
  return pieces;
}

mapi::Blob CompoundFile::Stream(std::uint32_t sid) const {
  assert(sid < entries_.size());
  const DirEntry& e = entries_[sid];
  if (!e.is_stream()) Fail(EntryOffset(sid) + dirent::mse, "directory entry", "entry " + std::to_string(sid) + " is not a stream");
  if (e.ulSize == 0) return {};
  const std::string structure = "stream " + std::string(e.name.begin(), e.name.end());
  try {
    if (e.ulSize < kMiniStreamCutoff) return mapi::Blob::View(MiniPieces(sid));
    return mapi::Blob::View(RegularPieces(sid));
  } catch (const FormatError& err) {
    // Say which stream it was: a chain error alone does not.
    throw FormatError(err.file(), err.offset(), structure + ": " + err.structure(), err.rule());
  }
}

std::span<const std::uint32_t> CompoundFile::children(std::uint32_t storage) const {
  const auto [first, end] = child_range_[storage];
  return std::span<const std::uint32_t>(child_ids_).subspan(first, end - first);
}

std::optional<std::uint32_t> CompoundFile::Find(std::uint32_t storage, std::u16string_view name) const {
  for (std::uint32_t sid : children(storage))
    if (SameName(entries_[sid].name, name)) return sid;
  return std::nullopt;
}

std::optional<std::uint32_t> CompoundFile::FindPath(std::string_view path) const {
  std::uint32_t at = kRoot;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    const std::u16string wide(part.begin(), part.end());
    const auto sid = Find(at, wide);
    if (!sid) return std::nullopt;
    at = *sid;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return at;
}

}  // namespace velmora::msg
