// MappedFile: small files read whole, large ones mapped, both giving the file's bytes and staying
// valid when moved; what cannot be read is a FormatError naming the path.
#include "storeservice/msg/mapped_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "storeservice/mapi/format_error.h"

namespace velmora::msg {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velmora-mapped-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(MappedFile, SmallFilesAreReadAndLargeOnesMappedWithTheSameBytes) {
  TempDir dir;
  const struct {
    const char* name;
    std::size_t size;
    bool mapped;
  } cases[] = {{"empty", 0, false}, {"small", 3000, false}, {"just below", MappedFile::kMapFrom - 1, false},
               {"large", MappedFile::kMapFrom, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    MappedFile first = MappedFile::Open(dir.Write(c.name, bytes).string());
    EXPECT_EQ(first.mapped(), c.mapped);
    MappedFile f = std::move(first);  // the bytes must survive a move either way
    EXPECT_TRUE(first.bytes().empty());
    ASSERT_EQ(f.bytes().size(), c.size);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.bytes().begin()));
  }
}

TEST(MappedFile, WhatCannotBeReadNamesThePath) {
  TempDir dir;
  for (const fs::path& p : {dir.path() / "missing.msg", dir.path()}) {
    SCOPED_TRACE(p.string());
    try {
      MappedFile::Open(p.string());
      ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.file(), p.string());
      EXPECT_EQ(e.structure(), "file");
    }
  }
}

// A FIFO named like a message must not block the reader: opening one for reading waits for a
// writer, so it is refused before it is opened. The alarm turns a hang into a failure.
TEST(MappedFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const fs::path fifo = dir.path() / "pipe.msg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(10);
  try {
    MappedFile::Open(fifo.string());
    ADD_FAILURE() << "no error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.file(), fifo.string());
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
  ::alarm(0);
}

// A mapped file that shrinks under its mapping: reading past its new end neither raises SIGBUS
// nor yields the old bytes unnoticed; the file says it changed. A file read whole that changed
// while it was read is refused.
TEST(MappedFile, AMappedFileThatShrinksSaysItChangedInsteadOfRaisingSigbus) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes(MappedFile::kMapFrom + 8192, 0x5A);
  const fs::path path = dir.Write("large.msg", bytes);
  MappedFile f = MappedFile::Open(path.string());
  ASSERT_TRUE(f.mapped());
  EXPECT_FALSE(f.Changed());
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  const auto view = f.bytes();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < view.size(); i += 4096) sum += view[i];  // every page, past the end too
  EXPECT_EQ(sum, 0x5Au);  // the first page is the file's; past its end there are zeros
  EXPECT_TRUE(f.Changed());

  MappedFile other = MappedFile::Open(dir.Write("other.msg", bytes).string());  // the guard is per file
  EXPECT_FALSE(other.Changed());
  EXPECT_EQ(other.bytes()[bytes.size() - 1], 0x5A);
}

}  // namespace
}  // namespace velmora::msg
