#include "storeservice/automation/native/duplicate_key.h"

#include <xxhash.h>

#include <memory>
#include <string>

namespace velmora::automation::native {

namespace {

constexpr mapi::PropId kInternetMessageId = 0x1035;
constexpr mapi::PropId kSenderEmailAddress = 0x0C1F;
constexpr mapi::PropId kSenderName = 0x0C1A;
constexpr mapi::PropId kSubject = 0x0037;
constexpr mapi::PropId kBody = 0x1000;
constexpr mapi::PropId kEmailAddress = 0x3003;
constexpr mapi::PropId kDisplayName = 0x3001;
constexpr mapi::PropTag kRecipientType = mapi::MakeTag(0x0C15, mapi::PT_LONG);
constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;

struct StateDeleter {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

class Digest {
 public:
  Digest() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset(state_.get());
  }
  void Bytes(const void* data, std::size_t n) { XXH3_128bits_update(state_.get(), data, n); }
  void Number(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    Bytes(b, 8);
  }
  // A field: its tag letter, its length, its bytes.
  void Text(char tag, const std::u16string& text) {
    Bytes(&tag, 1);
    Number(text.size());
    Bytes(text.data(), text.size() * sizeof(char16_t));
  }
  void OptionalText(char tag, const std::optional<std::u16string>& text) {
    if (text) Text(tag, *text);
  }
  void Blob(char tag, const mapi::Blob& blob) {
    Bytes(&tag, 1);
    Number(blob.size());
    for (const mapi::Blob::Piece& p : blob.pieces()) Bytes(p.data(), p.size());
  }
  DuplicateKey Finish() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_.get());
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, h);
    DuplicateKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = c.digest[i];
    return key;
  }

 private:
  std::unique_ptr<XXH3_state_t, StateDeleter> state_;
};

std::u16string Trimmed(std::u16string text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

void SubmitSecond(Digest& d, const mapi::PropertySet& props) {
  if (const auto t = props.Int(mapi::tag::ClientSubmitTime)) {
    const char tag = 'T';
    d.Bytes(&tag, 1);
    d.Number(static_cast<std::uint64_t>(*t / kFileTimeTicksPerSecond));
  }
}

// The fields of a message without a Message-ID; false when it has none at all.
bool ContentFields(Digest& d, const mapi::Message& m) {
  bool any = false;
  auto text = [&](char tag, std::optional<std::u16string> t) {
    if (!t) return;
    d.Text(tag, *t);
    any = true;
  };
  auto sender = m.props.Text(kSenderEmailAddress);
  if (!sender || sender->empty()) sender = m.props.Text(kSenderName);
  text('S', sender);
  for (const mapi::Recipient& r : m.recipients) {
    const char tag = 'R';
    d.Bytes(&tag, 1);
    d.Number(static_cast<std::uint64_t>(r.props.Int(kRecipientType).value_or(-1)));
    auto address = r.props.Text(kEmailAddress);
    if (!address || address->empty()) address = r.props.Text(kDisplayName);
    d.OptionalText('r', address);
    any = true;
  }
  if (m.props.Int(mapi::tag::ClientSubmitTime)) any = true;
  SubmitSecond(d, m.props);
  text('U', m.props.Text(kSubject));
  text('B', m.props.Text(kBody));
  for (const mapi::Attachment& a : m.attachments) {
    any = true;
    if (const mapi::Property* p = a.props.FindTag(mapi::tag::AttachDataBinary)) {
      if (const mapi::Blob* blob = p->value.get<mapi::Blob>()) d.Blob('A', *blob);
    } else if (a.storage_file) {
      d.Blob('O', *a.storage_file);
    } else if (a.embedded) {
      const char tag = 'E';
      d.Bytes(&tag, 1);
      ContentFields(d, *a.embedded);
    } else {
      const char tag = 'N';
      d.Bytes(&tag, 1);
    }
  }
  return any;
}

}  // namespace

std::optional<DuplicateKey> MessageDuplicateKey(const mapi::Message& message) {
  Digest d;
  if (auto id = message.props.Text(kInternetMessageId)) {
    const std::u16string trimmed = Trimmed(std::move(*id));
    if (!trimmed.empty()) {
      d.Text('M', trimmed);
      SubmitSecond(d, message.props);
      return d.Finish();
    }
  }
  const char tag = 'C';  // a key of content, never equal to a key of a Message-ID
  d.Bytes(&tag, 1);
  if (!ContentFields(d, message)) return std::nullopt;
  return d.Finish();
}

}  // namespace velmora::automation::native
