/*
 * Reduces a recipient, an attachment or a whole message to a SHA-256 digest of what the comparison
 * counts. Each object gets its own Hasher, fed with a letter for its kind and then its comparable
 * properties. A message adds the digests of its recipients and attachments, and an attachment adds
 * the digest of its embedded message, so the recursion follows the nesting. What is hashed has to
 * match what SameValue treats as equal, or equal messages would get different digests.
 */
#include "storeservice/pst/compare/digest.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "storeservice/pst/compare/comparable.h"

namespace velmora::pst::compare {

namespace {

class Hasher {
 public:
  Hasher() { sha256_init(&ctx_); }
  void Bytes(const void* p, std::size_t n) { sha256_update(&ctx_, n, static_cast<const std::uint8_t*>(p)); }
  // Written low byte first whatever the machine's byte order: 0x1234 goes in as 34 12 and six zero
  // bytes.
  void U64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Bytes(b, 8);
  }
  void Text(std::u16string_view s) {
    // The length keeps neighbouring strings apart: without it "ab" then "c" would feed the same
    // bytes as "a" then "bc".
    U64(s.size());
    for (char16_t c : s) {
      const std::uint8_t b[2] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)};
      Bytes(b, 2);
    }
  }
  void Blob(const mapi::Blob& blob) {
    // Only the total length is hashed, not where the pieces are cut, so the same bytes in other
    // pieces give the same digest, as in SameBytes.
    U64(blob.size());
    for (const auto& piece : blob.pieces()) Bytes(piece.data(), piece.size());
  }
  void Tag(char t) { Bytes(&t, 1); }
  Digest Finish() {
    Digest d;
    sha256_digest(&ctx_, d.size(), d.data());
    return d;
  }

 private:
  sha256_ctx ctx_;
};

void AddScalar(Hasher& h, const mapi::PropValue& v) {
  switch (mapi::BaseType(v.type())) {
    case mapi::PT_STRING8:
    case mapi::PT_UNICODE:
      // An 8-bit string is hashed as its UTF-16 text, because its key already carries the Unicode
      // type.
      if (const auto* s = v.get<std::u16string>()) h.Text(*s);
      else h.Text(v.AsUtf16());
      return;
    case mapi::PT_FLOAT: {
      std::uint32_t bits = 0;
      std::memcpy(&bits, v.get<float>(), sizeof bits);
      h.U64(bits);
      return;
    }
    case mapi::PT_DOUBLE:
    case mapi::PT_APPTIME: {
      std::uint64_t bits = 0;
      std::memcpy(&bits, v.get<double>(), sizeof bits);
      h.U64(bits);
      return;
    }
    case mapi::PT_CLSID:
      h.Bytes(v.get<mapi::Guid>()->bytes.data(), 16);
      return;
    default:
      if (const auto* b = v.get<mapi::Blob>()) h.Blob(*b);
      else if (v.get<std::monostate>()) h.Tag('0');
      else h.U64(static_cast<std::uint64_t>(v.AsInt64()));
  }
}

void AddProperties(Hasher& h, ObjectKind kind, const mapi::PropertySet& set) {
  const ComparableSet props = ComparableProperties(kind, set);
  // The count includes subject parts that were worked out, so a store that keeps them and one that
  // does not can give the same digest.
  h.U64(props.items.size());
  for (const ComparableProperty& p : props.items) {
    h.Tag(p.key.named ? 'N' : 'P');
    if (p.key.named) {
      h.Bytes(p.key.name.guid.bytes.data(), 16);
      h.Tag(static_cast<char>(p.key.name.kind));
      if (p.key.name.kind == mapi::NamedKey::Kind::Id) h.U64(p.key.name.lid);
      else h.Text(p.key.name.name);
    } else {
      h.U64(p.key.id);
    }
    h.U64(p.key.type);
    // The store's own flag bits are cleared first; otherwise a message copied to another store
    // could fail to match by digest.
    if (IsMessageFlags(kind, p)) {
      h.U64(static_cast<std::uint64_t>(MaskedFlags(kind, p)));
    } else if (const auto* list = p.property->value.get<std::vector<mapi::PropValue>>()) {
      h.U64(list->size());
      for (const auto& e : *list) AddScalar(h, e);
    } else {
      AddScalar(h, p.property->value);
    }
  }
}

void AddSet(Hasher& h, std::vector<Digest> digests) {
  // Sorting removes the row order, but duplicates stay: two equal recipients do not hash like one.
  std::sort(digests.begin(), digests.end());
  h.U64(digests.size());
  for (const Digest& d : digests) h.Bytes(d.data(), d.size());
}

} // namespace

Digest DigestOf(const mapi::Recipient& recipient) {
  Hasher h;
  h.Tag('R');
  AddProperties(h, ObjectKind::kRecipient, recipient.props);
  return h.Finish();
}

Digest DigestOf(const mapi::Attachment& attachment) {
  Hasher h;
  h.Tag('A');
  AddProperties(h, ObjectKind::kAttachment, attachment.props);
  if (attachment.embedded) {
    h.Tag('E');
    // The embedded message enters as its finished digest of fixed size, so it needs no length
    // before it.
    const Digest inner = DigestOf(*attachment.embedded);
    h.Bytes(inner.data(), inner.size());
  }
  if (attachment.storage_file) {
    h.Tag('O');
    h.Blob(*attachment.storage_file);
  }
  return h.Finish();
}

Digest DigestOf(const mapi::Message& message) {
  Hasher h;
  h.Tag('M');
  AddProperties(h, ObjectKind::kMessage, message.props);
  std::vector<Digest> parts;
  for (const auto& r : message.recipients) parts.push_back(DigestOf(r));
  AddSet(h, std::move(parts));
  // The vector was moved from, so it is set to a known empty state before the attachments are
  // collected.
  parts = {};
  for (const auto& a : message.attachments) parts.push_back(DigestOf(a));
  AddSet(h, std::move(parts));
  return h.Finish();
}

} // namespace velmora::pst::compare
