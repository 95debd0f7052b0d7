#pragma once
// Bytes of a property value that may be large: either owned, or a list of pieces that point into a
// mapped file. A reader hands out the second kind so that an attachment of many megabytes is never
// copied until a writer copies it once; those pieces stay valid while the reader that made them
// lives. Copies of a Blob share their bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <span>
#include <vector>

namespace velmora::mapi {

class Blob {
 public:
  using Piece = std::span<const std::uint8_t>;

  Blob() = default;

  static Blob Owned(std::vector<std::uint8_t> bytes) {
    Blob b;
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    b.Append(Piece(owned->data(), owned->size()));
    b.owned_ = std::move(owned);
    return b;
  }
  // Bytes that `owner` keeps alive (a buffer of a library that produced them), taken without a copy.
  static Blob Shared(std::shared_ptr<const void> owner, Piece bytes) {
    Blob b;
    b.Append(bytes);
    b.owned_ = std::move(owner);
    return b;
  }
  // Pieces in order; adjacent pieces that touch are merged so that a stream laid out in
  // consecutive sectors stays one span.
  static Blob View(std::span<const Piece> pieces) {
    Blob b;
    for (const Piece& p : pieces) b.Append(p);
    return b;
  }

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Valid while this Blob lives unmoved.
  std::span<const Piece> pieces() const {
    if (!many_.empty()) return many_;
    return single_.empty() ? std::span<const Piece>() : std::span<const Piece>(&single_, 1);
  }
  bool contiguous() const { return many_.empty(); }
  // The bytes as one span; only when contiguous().
  Piece span() const { return many_.empty() ? single_ : many_.front(); }

  void CopyTo(std::uint8_t* out) const {
    for (const Piece& p : pieces()) {
      std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
  }
  std::vector<std::uint8_t> ToVector() const {
    std::vector<std::uint8_t> out(size_);
    CopyTo(out.data());
    return out;
  }

  friend bool operator==(const Blob& a, const Blob& b) {
    return a.size_ == b.size_ && a.ToVector() == b.ToVector();
  }

 private:
  void Append(Piece p) {
    if (p.empty()) return;
    size_ += p.size();
    // Most values are one piece: it is kept inline, and a list is made only for a second one.
    Piece& last = many_.empty() ? single_ : many_.back();
    if (last.empty()) {
      last = p;
    } else if (last.data() + last.size() == p.data()) {
      last = Piece(last.data(), last.size() + p.size());
    } else {
      if (many_.empty()) many_.push_back(std::exchange(single_, Piece()));
      many_.push_back(p);
    }
  }

  Piece single_;             // the one piece, while there is only one
  std::vector<Piece> many_;  // every piece, once there are two or more
  std::uint64_t size_ = 0;
  std::shared_ptr<const void> owned_;  // what holds the bytes of an owned blob
};

}  // namespace velmora::mapi
