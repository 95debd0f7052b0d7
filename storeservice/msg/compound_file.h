#pragma once
// Reader of a compound file ([MS-CFB]; layout in cfb_format.h) over bytes that the caller keeps alive,
// usually a MappedFile. Opening checks the header, the DIFAT and the directory tree; a stream's chain
// is checked when the stream is read. Every fault ends in a velmora::FormatError that names the file,
// the structure and the byte offset: a sector past the end, a chain with a cycle, a size its chain
// cannot hold, a directory tree that reaches an entry twice, two streams that share a sector.
// Reading a stream records which sectors its chain holds, so one CompoundFile serves one thread.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storeservice/mapi/blob.h"
#include "storeservice/mapi/guid.h"
#include "storeservice/msg/cfb_format.h"

namespace velmora::msg {

// A directory entry's name (at most 31 characters), kept in the entry itself: a .msg has dozens
// of entries, and every message read reads them all.
class EntryName {
 public:
  EntryName() = default;
  EntryName(std::u16string_view text) { assign(text); }
  void assign(std::u16string_view text) {
    size_ = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), chars_.size()));
    std::copy_n(text.begin(), size_, chars_.begin());
  }
  std::u16string_view view() const { return {chars_.data(), size_}; }
  operator std::u16string_view() const { return view(); }
  std::u16string str() const { return std::u16string(view()); }
  const char16_t* begin() const { return chars_.data(); }
  const char16_t* end() const { return chars_.data() + size_; }
  std::size_t size() const { return size_; }
  char16_t operator[](std::size_t i) const { return chars_[i]; }

 private:
  std::array<char16_t, 31> chars_{};
  std::uint8_t size_ = 0;
};

struct DirEntry {
  EntryName name;
  cfb::ObjectType mse = cfb::STGTY_INVALID;
  std::uint32_t sidLeftSib = cfb::NOSTREAM;
  std::uint32_t sidRightSib = cfb::NOSTREAM;
  std::uint32_t sidChild = cfb::NOSTREAM;
  mapi::Guid clsid;
  std::uint32_t sectStart = cfb::ENDOFCHAIN;
  std::uint64_t ulSize = 0;

  bool is_storage() const { return mse == cfb::STGTY_STORAGE || mse == cfb::STGTY_ROOT; }
  bool is_stream() const { return mse == cfb::STGTY_STREAM; }
};

class CompoundFile {
 public:
  static constexpr std::uint32_t kRoot = 0;

  // Reads `bytes` in place: the caller keeps them alive and unchanged for the CompoundFile's life.
  // `name` is used in error reports only. Throws velmora::FormatError.
  CompoundFile(std::span<const std::uint8_t> bytes, std::string name);
  // A temporary's bytes would be gone before the first stream is read.
  CompoundFile(std::vector<std::uint8_t>&& bytes, std::string name) = delete;

  const std::string& name() const { return name_; }
  // Where directory entry `sid` lies in the file.
  std::uint64_t EntryOffset(std::uint32_t sid) const;
  std::uint16_t major_version() const { return header_.uMajorVersion; }
  std::uint32_t sector_size() const { return sector_size_; }

  // Entries reached from the root; an entry id from children() or Find() is always valid here.
  const DirEntry& entry(std::uint32_t sid) const { return entries_[sid]; }
  // The entries of a storage in directory-tree order (by length, then upper-cased name).
  std::span<const std::uint32_t> children(std::uint32_t storage) const;
  // The child of a storage with this name, compared as the format does (ignoring case).
  std::optional<std::uint32_t> Find(std::uint32_t storage, std::u16string_view name) const;
  // "a/b/c" from the root; ASCII names only.
  std::optional<std::uint32_t> FindPath(std::string_view path) const;

  // The bytes of a stream as pieces of the underlying buffer; nothing is copied.
  mapi::Blob Stream(std::uint32_t sid) const;
  std::vector<std::uint8_t> ReadStream(std::uint32_t sid) const { return Stream(sid).ToVector(); }

 private:
  [[noreturn]] void Fail(std::uint64_t offset, const std::string& structure,
                         const std::string& rule) const;
  std::uint64_t SectorOffset(std::uint32_t sect) const {
    return (static_cast<std::uint64_t>(sect) + 1) << header_.uSectorShift;
  }
  void ReadHeader();
  void ReadDifat();
  void ReadDirectory();
  void BuildTree();
  std::uint32_t FatNext(std::uint32_t sect, const char* structure) const;
  std::uint32_t MiniFatNext(std::uint32_t sect) const;
  std::uint64_t MiniFatEntryOffset(std::uint32_t sect) const;
  // Sectors of a chain that has no size of its own (directory, mini FAT), ENDOFCHAIN-terminated.
  std::vector<std::uint32_t> WalkChain(std::uint32_t start, std::uint64_t link_at, const char* structure) const;
  // The sectors that hold the data of entry `owner` (a stream, or the root's mini stream).
  std::vector<std::uint32_t> SizedChain(std::uint32_t owner, const char* structure) const;
  std::vector<mapi::Blob::Piece> RegularPieces(std::uint32_t sid) const;
  std::vector<mapi::Blob::Piece> MiniPieces(std::uint32_t sid) const;
  enum class Claim { Taken, Own, Other };
  static constexpr std::uint32_t kTail = 0x80000000u;
  static Claim ClaimSector(std::vector<std::uint32_t>& owners, std::uint32_t sect, std::uint32_t owner,
                           bool tail);
  void LoadMiniStream();

  std::span<const std::uint8_t> bytes_;
  std::string name_;
  cfb::Header header_{};
  std::uint32_t sector_size_ = 512;
  std::uint32_t sector_count_ = 0;        // sectors that start inside the file
  std::vector<std::uint32_t> fat_sectors_;
  std::uint64_t fat_entries_ = 0;
  std::vector<std::uint32_t> dir_sectors_;
  std::vector<DirEntry> entries_;
  std::vector<std::uint32_t> child_ids_;   // children of all storages, storage by storage
  std::vector<std::pair<std::uint32_t, std::uint32_t>> child_range_;  // per entry: [first, end)

  std::vector<std::uint32_t> mini_fat_sectors_;
  std::uint64_t mini_fat_entries_ = 0;
  std::vector<std::uint32_t> mini_stream_sectors_;
  std::uint64_t mini_stream_size_ = 0;

  // Per sector and per mini sector: the entry whose chain holds it (| kTail: only past the end of
  // its data), NOSTREAM when none; per entry: whether its chain has been checked.
  mutable std::vector<std::uint32_t> sector_owner_;
  mutable std::vector<std::uint32_t> mini_owner_;
  mutable std::vector<std::uint8_t> read_once_;
};

}  // namespace velmora::msg
