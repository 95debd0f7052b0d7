#pragma once
// Bytes of a property value that may be large: either owned, or a list of pieces that point into a
// mapped file. A reader hands out the second kind so that an attachment of many megabytes is never
// copied until a writer copies it once; those pieces stay valid while the reader that made them
// lives. Copies of a Blob share their bytes.
#include <cstdint>
#include <cstring>
#include <memory>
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
    if (!owned->empty()) b.pieces_.push_back(Piece(owned->data(), owned->size()));
    b.size_ = owned->size();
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
  static Blob View(const std::vector<Piece>& pieces) {
    Blob b;
    for (const Piece& p : pieces) b.Append(p);
    return b;
  }

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  bool contiguous() const { return pieces_.size() <= 1; }
  // The bytes as one span; only when contiguous().
  Piece span() const { return pieces_.empty() ? Piece() : pieces_.front(); }

  void CopyTo(std::uint8_t* out) const {
    for (const Piece& p : pieces_) {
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
    if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == p.data())
      pieces_.back() = Piece(pieces_.back().data(), pieces_.back().size() + p.size());
    else
      pieces_.push_back(p);
    size_ += p.size();
  }

  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  std::shared_ptr<const void> owned_;  // what holds the bytes of an owned blob
};

}  // namespace velmora::mapi
