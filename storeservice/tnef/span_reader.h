#pragma once
// Little-endian reads from a span that never pass its end: every read checks the bytes left first
// and throws velmora::FormatError naming the stream, the absolute offset and what was being read.
// `base` is the span's own offset in the outermost stream, so that an error inside an attribute
// (or inside an embedded message's stream) points at the byte of the winmail.dat it came from.
#include <cstdint>
#include <span>
#include <string>

#include "storeservice/mapi/format_error.h"

namespace velmora::tnef {

class SpanReader {
 public:
  SpanReader(std::span<const std::uint8_t> bytes, const std::string& name, std::uint64_t base, std::string structure)
      : bytes_(bytes), name_(name), base_(base), structure_(std::move(structure)) {}

  std::size_t position() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }
  bool done() const { return pos_ == bytes_.size(); }
  // The offset of the next byte in the outermost stream.
  std::uint64_t offset() const { return base_ + pos_; }

  std::uint8_t U8(const char* what) { return Take(1, what)[0]; }
  std::uint16_t U16(const char* what) {
    const auto b = Take(2, what);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t U32(const char* what) {
    const auto b = Take(4, what);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::uint64_t U64(const char* what) {
    const std::uint64_t lo = U32(what);
    const std::uint64_t hi = U32(what);
    return lo | hi << 32;
  }
  // `n` bytes as a view into the stream.
  std::span<const std::uint8_t> Take(std::uint64_t n, const char* what) {
    if (n > left())
      Fail(std::string(what) + " needs " + std::to_string(n) + " bytes but only " + std::to_string(left()) +
           " are left");
    const auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  // Skips the padding that brings `n` value bytes up to a multiple of 4. A stream that ends inside
  // the padding of its last value is read as complete: some writers leave that padding out.
  void SkipPadding(std::uint64_t n) {
    const std::size_t pad = static_cast<std::size_t>((4 - n % 4) % 4);
    pos_ += pad < left() ? pad : left();
  }

  [[noreturn]] void Fail(const std::string& rule) const { throw FormatError(name_, offset(), structure_, rule); }
  [[noreturn]] void FailAt(std::uint64_t at, const std::string& rule) const {
    throw FormatError(name_, at, structure_, rule);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  const std::string& name_;
  std::uint64_t base_;
  std::string structure_;
  std::size_t pos_ = 0;
};

}  // namespace velmora::tnef
