#pragma once
// A small compound file writer ([MS-CFB]), used by the .msg reader to lift an OLE storage out of a
// message into a file of its own, and by the corpus generator and the tests: lays out storages
// and streams as the format asks (streams under 4096 bytes in the mini stream, a balanced sibling
// tree per storage, DIFAT sectors once the FAT outgrows the header's 109 slots) and reports where it
// put each structure, so that a test can break exactly one rule and watch the reader name it.
//
// Sector order: FAT sectors, DIFAT sectors, directory, mini FAT, mini stream, then each large
// stream in directory order, every chain in consecutive sectors.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::msg {

class CompoundFile;

using Clsid = std::array<std::uint8_t, 16>;

struct CfbNode {
  std::u16string name;
  bool storage = false;
  std::vector<std::uint8_t> data;  // streams only
  std::vector<CfbNode> children;   // storages only
  Clsid clsid{};                   // storages only

  static CfbNode Stream(std::u16string n, std::vector<std::uint8_t> d) { return {std::move(n), false, std::move(d), {}, {}}; }
  static CfbNode Stream(std::string_view n, std::vector<std::uint8_t> d) { return Stream(Wide(n), std::move(d)); }
  static CfbNode Stream(std::string_view n, const std::string& text) {
    return Stream(Wide(n), std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  static CfbNode Storage(std::u16string n, std::vector<CfbNode> kids, Clsid id = {}) {
    return {std::move(n), true, {}, std::move(kids), id};
  }
  static CfbNode Storage(std::string_view n, std::vector<CfbNode> kids, Clsid id = {}) {
    return Storage(Wide(n), std::move(kids), id);
  }
  static std::u16string Wide(std::string_view n) { return std::u16string(n.begin(), n.end()); }
};

struct CfbLayout {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sector_size = 512;
  std::vector<std::uint32_t> fat_sectors;
  std::vector<std::uint32_t> difat_sectors;
  std::uint32_t dir_start = 0;      // directory sectors are consecutive from here
  std::uint32_t minifat_start = 0;  // mini FAT sectors are consecutive from here
  std::map<std::string, std::uint32_t> sid;  // "a/b" -> directory entry id
  std::map<std::string, std::uint32_t> start;  // "a/b" -> first (mini) sector of a stream

  std::uint64_t SectorOffset(std::uint32_t s) const { return (static_cast<std::uint64_t>(s) + 1) * sector_size; }
  std::uint64_t FatEntryOffset(std::uint32_t s) const {
    return SectorOffset(fat_sectors[s / (sector_size / 4)]) + 4 * (s % (sector_size / 4));
  }
  std::uint64_t MiniFatEntryOffset(std::uint32_t s) const { return SectorOffset(minifat_start) + 4 * s; }
  std::uint64_t DirEntryOffset(std::uint32_t id) const {
    return SectorOffset(dir_start + id / (sector_size / 128)) + 128 * (id % (sector_size / 128));
  }
  void Put32(std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void Put16(std::uint64_t at, std::uint16_t v) {
    bytes[at] = static_cast<std::uint8_t>(v);
    bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::uint32_t Get32(std::uint64_t at) const {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  }
};

class CfbBuilder {
 public:
  // Builds a version 3 (512-byte sectors) or version 4 (4096) file whose root holds `children`.
  // `root_clsid` goes into the root entry.
  static CfbLayout Build(const std::vector<CfbNode>& children, int version = 3, const Clsid& root_clsid = {}) {
    CfbBuilder b(version);
    return b.Run(children, root_clsid);
  }

 private:
  static constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD,
                                 kDifSect = 0xFFFFFFFC, kNone = 0xFFFFFFFF;
  struct Entry {
    std::u16string name;
    std::uint8_t type;
    bool red = false;
    std::uint32_t left = kNone, right = kNone, child = kNone, start = kEnd;
    std::uint64_t size = 0;
    const CfbNode* node = nullptr;
    std::string path;
    Clsid clsid{};
  };

  explicit CfbBuilder(int version) : version_(version), ss_(version == 4 ? 4096 : 512) {}

  static bool Less(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
      char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
      if (x != y) return x < y;
    }
    return false;
  }

  // A storage's children as a red-black tree ([MS-CFB] 2.6.4): split at the middle, so every null
  // link lies at depth D or D + 1 (D = floor(log2 n)); the nodes on level D are red, all others
  // black, which gives every path from the root the same D black nodes and no red node a red child.
  std::uint32_t AddTree(std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi, int depth, int red_depth) {
    if (lo >= hi) return kNone;
    const std::size_t mid = (lo + hi) / 2;
    const std::uint32_t id = ids[mid];
    entries_[id].red = depth == red_depth && depth > 0;
    entries_[id].left = AddTree(ids, lo, mid, depth + 1, red_depth);
    entries_[id].right = AddTree(ids, mid + 1, hi, depth + 1, red_depth);
    return id;
  }

  void AddChildren(std::uint32_t parent, const std::vector<CfbNode>& kids, std::string prefix) {
    // prefix by value: it is often the path of an entry of entries_, which the loop below grows.
    std::vector<std::uint32_t> ids;
    for (const CfbNode& n : kids) {
      Entry e;
      e.name = n.name;
      e.type = n.storage ? 1 : 2;
      e.clsid = n.clsid;
      e.node = &n;
      const std::string narrow(n.name.begin(), n.name.end());  // for the test lookups only
      e.path = prefix.empty() ? narrow : prefix + "/" + narrow;
      ids.push_back(static_cast<std::uint32_t>(entries_.size()));
      entries_.push_back(e);
    }
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return Less(entries_[a].name, entries_[b].name); });
    int levels = 0;  // floor(log2 n)
    while ((std::size_t{2} << levels) <= ids.size()) ++levels;
    entries_[parent].child = AddTree(ids, 0, ids.size(), 0, levels);
    for (std::uint32_t id : ids)
      if (entries_[id].type == 1) AddChildren(id, entries_[id].node->children, entries_[id].path);
  }

  std::uint32_t Alloc(std::uint32_t count, std::uint32_t mark_last = kEnd) {
    const std::uint32_t first = static_cast<std::uint32_t>(fat_.size());
    for (std::uint32_t i = 0; i < count; ++i) fat_.push_back(i + 1 < count ? first + i + 1 : mark_last);
    return first;
  }

  CfbLayout Run(const std::vector<CfbNode>& children, const Clsid& root_clsid) {
    Entry root;
    root.clsid = root_clsid;
    root.name = u"Root Entry";
    root.type = 5;
    entries_.push_back(root);
    AddChildren(0, children, "");

    // Mini stream contents and mini FAT.
    std::vector<std::uint8_t> mini;
    std::vector<std::uint32_t> minifat;
    for (Entry& e : entries_) {
      if (e.type != 2) continue;
      e.size = e.node->data.size();
      if (e.size == 0 || e.size >= 4096) continue;
      const std::uint32_t n = static_cast<std::uint32_t>((e.size + 63) / 64);
      e.start = static_cast<std::uint32_t>(minifat.size());
      for (std::uint32_t i = 0; i < n; ++i) minifat.push_back(i + 1 < n ? e.start + i + 1 : kEnd);
      mini.insert(mini.end(), e.node->data.begin(), e.node->data.end());
      mini.resize(static_cast<std::size_t>(minifat.size()) * 64, 0);
    }
    const std::uint32_t per = ss_ / 4;
    const std::uint32_t dir_count = static_cast<std::uint32_t>((entries_.size() * 128 + ss_ - 1) / ss_);
    const std::uint32_t minifat_count = static_cast<std::uint32_t>((minifat.size() * 4 + ss_ - 1) / ss_);
    const std::uint32_t mini_count = static_cast<std::uint32_t>((mini.size() + ss_ - 1) / ss_);
    std::uint32_t big = 0;
    for (const Entry& e : entries_)
      if (e.type == 2 && e.size >= 4096) big += static_cast<std::uint32_t>((e.size + ss_ - 1) / ss_);
    const std::uint32_t data_sectors = dir_count + minifat_count + mini_count + big;
    // The FAT covers itself, the DIFAT sectors and the data; each DIFAT sector lists per - 1 FAT
    // sectors and links to the next.
    std::uint32_t fat_count = 1, difat_count = 0;
    auto difat_for = [&](std::uint32_t fats) { return fats <= 109 ? 0 : (fats - 109 + per - 2) / (per - 1); };
    while (fat_count * per < data_sectors + fat_count + difat_for(fat_count)) ++fat_count;
    difat_count = difat_for(fat_count);

    CfbLayout out;
    out.sector_size = ss_;
    for (std::uint32_t i = 0; i < fat_count; ++i) fat_.push_back(kFatSect);
    for (std::uint32_t i = 0; i < fat_count; ++i) out.fat_sectors.push_back(i);
    for (std::uint32_t i = 0; i < difat_count; ++i) fat_.push_back(kDifSect);
    for (std::uint32_t i = 0; i < difat_count; ++i) out.difat_sectors.push_back(fat_count + i);
    out.dir_start = Alloc(dir_count);
    out.minifat_start = minifat_count ? Alloc(minifat_count) : kEnd;
    entries_[0].start = mini_count ? Alloc(mini_count) : kEnd;
    entries_[0].size = mini.size();
    for (Entry& e : entries_)
      if (e.type == 2 && e.size >= 4096) e.start = Alloc(static_cast<std::uint32_t>((e.size + ss_ - 1) / ss_));
    fat_.resize(static_cast<std::size_t>(fat_count) * per, kFree);

    const std::uint64_t total = static_cast<std::uint64_t>(fat_count + difat_count + data_sectors + 1) * ss_;
    out.bytes.assign(total, 0);
    // Header.
    const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(out.bytes.data(), sig, 8);
    out.Put16(24, 0x3E);
    out.Put16(26, static_cast<std::uint16_t>(version_));
    out.Put16(28, 0xFFFE);
    out.Put16(30, version_ == 4 ? 12 : 9);
    out.Put16(32, 6);
    out.Put32(40, version_ == 4 ? dir_count : 0);
    out.Put32(44, fat_count);
    out.Put32(48, out.dir_start);
    out.Put32(56, 4096);
    out.Put32(60, out.minifat_start);
    out.Put32(64, minifat_count);
    out.Put32(68, difat_count ? out.difat_sectors[0] : kEnd);
    out.Put32(72, difat_count);
    for (std::uint32_t i = 0; i < 109; ++i) out.Put32(76 + 4 * i, i < fat_count ? i : kFree);
    for (std::uint32_t d = 0; d < difat_count; ++d) {
      const std::uint64_t at = out.SectorOffset(out.difat_sectors[d]);
      for (std::uint32_t i = 0; i + 1 < per; ++i) {
        const std::uint32_t fat = 109 + d * (per - 1) + i;
        out.Put32(at + 4 * i, fat < fat_count ? fat : kFree);
      }
      out.Put32(at + 4 * (per - 1), d + 1 < difat_count ? out.difat_sectors[d + 1] : kEnd);
    }
    // FAT.
    for (std::uint32_t s = 0; s < fat_.size(); ++s) out.Put32(out.FatEntryOffset(s), fat_[s]);
    // Directory.
    for (std::uint32_t id = 0; id < dir_count * (ss_ / 128); ++id) {
      const std::uint64_t at = out.DirEntryOffset(id);
      if (id >= entries_.size()) {
        out.Put32(at + 68, kNone);
        out.Put32(at + 72, kNone);
        out.Put32(at + 76, kNone);
        continue;
      }
      const Entry& e = entries_[id];
      for (std::size_t c = 0; c < e.name.size(); ++c) out.Put16(at + 2 * c, e.name[c]);
      out.Put16(at + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
      out.bytes[at + 66] = e.type;
      out.bytes[at + 67] = e.red ? 0 : 1;  // 0 red, 1 black
      out.Put32(at + 68, e.left);
      out.Put32(at + 72, e.right);
      out.Put32(at + 76, e.child);
      std::memcpy(out.bytes.data() + at + 80, e.clsid.data(), e.clsid.size());
      out.Put32(at + 116, e.start);
      out.Put32(at + 120, static_cast<std::uint32_t>(e.size));
      out.Put32(at + 124, static_cast<std::uint32_t>(e.size >> 32));
      if (id > 0) {
        out.sid[e.path] = id;
        if (e.type == 2) out.start[e.path] = e.start;
      }
    }
    // Mini FAT, mini stream, big streams.
    for (std::uint32_t i = 0; i < minifat_count * per; ++i)
      out.Put32(out.SectorOffset(out.minifat_start) + 4 * i, i < minifat.size() ? minifat[i] : kFree);
    if (mini_count) std::memcpy(out.bytes.data() + out.SectorOffset(entries_[0].start), mini.data(), mini.size());
    for (const Entry& e : entries_)
      if (e.type == 2 && e.size >= 4096)
        std::memcpy(out.bytes.data() + out.SectorOffset(e.start), e.node->data.data(), e.size);
    return out;
  }

  int version_;
  std::uint32_t ss_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> fat_;
};

// How deep storages may nest below the one StorageTree copies.
inline constexpr int kMaxStorageDepth = 64;

// Storage `storage` of `file` as a tree: its name, CLSID, streams and sub-storages. Throws
// velmora::FormatError where `file` is damaged or the storages nest deeper than `maxDepth`.
CfbNode StorageTree(const CompoundFile& file, std::uint32_t storage, int maxDepth = kMaxStorageDepth);
// The storage `storage` of `file` (with its CLSID, streams and sub-storages, to any depth) as a
// version 3 compound file of its own. Throws as StorageTree does.
std::vector<std::uint8_t> StorageAsCompoundFile(const CompoundFile& file, std::uint32_t storage);

}  // namespace velmora::msg
