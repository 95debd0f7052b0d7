#pragma once
// A file's bytes in memory, read-only. Readers take spans of it instead of reading into buffers of
// their own, so a stream that is never looked at costs nothing and one that is looked at is never
// copied. A large file is mapped; a small one (below kMapFrom) is read whole into one buffer,
// because mapping and unmapping a few dozen kilobytes costs more than reading them (the unmap's TLB
// flush dominated reading the samples, most of which are under 100 KiB).
//
// Only regular files are opened: anything else (a FIFO, a device, a folder) is refused before it is
// opened, so a FIFO named like a message cannot block the reader.
//
// A mapped file that shrinks while it is read (another program truncates it) would raise SIGBUS on
// the first page past its new end. The mapping is guarded instead: the process's SIGBUS handler
// puts zero pages over the rest of a guarded mapping and notes it, the read goes on over zeros, and
// Changed() then tells the caller that the bytes it read are not the file's. A caller keeps nothing
// it read from a file that Changed(). A SIGBUS anywhere else is left to the handler that was there
// before, or to the default action.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::msg {

// Opens a file for reading only when it is a regular file, checked by name before the open and on
// the descriptor after it, so that a FIFO or a device never blocks or feeds the reader. Returns the
// descriptor (close-on-exec); throws velmora::FormatError with the reason.
int OpenRegularFile(const std::string& path);

class MappedFile {
 public:
  static constexpr std::size_t kMapFrom = 4u << 20;

  // Throws velmora::FormatError (offset 0, structure "file") when the file cannot be opened or read,
  // is not a regular file, or changed while a small file was read.
  static MappedFile Open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  const std::string& path() const { return path_; }
  bool mapped() const { return mapped_; }
  // True when the file is no longer what was opened: it shrank under the mapping, or its size or
  // modification time differ from when it was opened.
  bool Changed() const;

 private:
  void Release();

  std::string path_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  int fd_ = -1;               // a mapped file's descriptor, to see whether it changed
  int guard_ = -1;            // the guard slot of a mapped file
  std::int64_t mtimeNs_ = 0;  // modification time at opening
  // The bytes of a small file; left uninitialised until read into (zeroing it first would be a
  // pass over every byte for nothing).
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;  // of buffer_
};

}  // namespace velmora::msg
