// msg2pst dump [--json] FILE.msg
//
// --json prints the facts that ../shared/samples/manifest.json records for a file, read through the
// store service's own reader, so the two can be compared value for value. Without it, every property
// of the message, its recipients and attachments, and of embedded messages, one per line.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/prop_names.h"
#include "storeservice/msg/msg_reader.h"

namespace velmora::cli {

namespace {

using namespace velmora::mapi;

// ---- SHA-256 (FIPS 180-4), for the attachment digests the manifest records ----

class Sha256 {
 public:
  // Takes the data in pieces of any size; the digest depends only on the bytes and their order.
  // What does not fill a block waits in block_: after 100 bytes, 64 have been compressed and 36
  // are held. With n 0 the pointer is never read.
  void Update(const std::uint8_t* p, std::size_t n) {
    total_ += n;
    while (n > 0) {
      const std::size_t take = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      // A full block is compressed at once, so fill_ is below 64 between calls. That keeps take
      // above zero, without which the loop would not end.
      if (fill_ == sizeof block_) {
        Compress(block_);
        fill_ = 0;
      }
    }
  }
  // Pads the data through Update and prints the state. The padding becomes part of the state, so
  // this is called once, after the last Update, and a new digest needs a new object.
  std::string HexDigest() {
    // Taken before the padding, because Update adds the padding bytes to total_ as well.
    const std::uint64_t bits = total_ * 8;
    const std::uint8_t pad = 0x80;
    Update(&pad, 1);
    // Zeros follow until 8 bytes are free at the end of a block. After a 3-byte input and the 0x80
    // mark fill_ is 4, so 52 zeros are added; after 60 bytes it is 61, so 3 zeros finish that
    // block and 56 more go into the next.
    const std::uint8_t zero = 0;
    while (fill_ != 56) Update(&zero, 1);
    std::uint8_t len[8];
    // Highest byte first, as the standard asks. These 8 bytes bring fill_ from 56 to 64, so Update
    // compresses the last block and h_ is final.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(len, 8);
    char out[65];
    // Each call writes 8 digits and a NUL, which the next call overwrites; the last NUL lands in
    // out[64], hence 65 bytes.
    for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08x", h_[i]);
    return std::string(out, 64);
  }

 private:
  // n must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined.
  static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress(const std::uint8_t* b) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t w[64];
    // The words are put together byte by byte, highest first, so the result does not depend on the
    // byte order of the machine. The casts keep the shift by 24 out of signed int.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(b[4 * i]) << 24 | static_cast<std::uint32_t>(b[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(b[4 * i + 2]) << 8 | b[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The working copy of b is called bb because b is the input block.
    std::uint32_t a = h_[0], bb = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
      // The order matters: each variable takes its neighbour's value before that neighbour is
      // overwritten, and t1 and t2 were computed from the old values.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    // Adding to the old state, with wrap-around at 32 bits, chains each block to the ones before
    // it.
    h_[0] += a; h_[1] += bb; h_[2] += c; h_[3] += d; h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
  }

  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint8_t block_[64] = {};
  std::size_t fill_ = 0;
  // Counts bytes; HexDigest turns them into bits.
  std::uint64_t total_ = 0;
};

// ---- value formatting ----

std::string JsonString(std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  std::string out = "\"";
  for (const char ch : utf8) {
    // Compared as unsigned, because a plain char may be signed and the bytes of a multi-byte UTF-8
    // character would then fall below 0x20 and be escaped one by one. As it is they pass through
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

// FILETIME as ISO 8601 UTC, with microseconds only when there are any; empty for zero or for a
// time past year 9999.
std::string FileTimeIso(std::uint64_t ticks) {
  // An empty result means there is no date to show: TimeOrNull turns it into null, and ValueText
  // prints the raw number in its place.
  if (ticks == 0) return {};
  // A tick is 100 nanoseconds, so the last decimal digit of the tick count is dropped here.
  const std::uint64_t micros = ticks / 10;
  constexpr std::uint64_t kUnixEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01
  const std::uint64_t secs = micros / 1000000;
  const std::uint64_t frac = micros % 1000000;
  // Signed, since times between 1601 and 1970 come out negative.
  const std::int64_t unix_secs = static_cast<std::int64_t>(secs) - static_cast<std::int64_t>(kUnixEpochSeconds);
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t days = unix_secs >= 0 ? unix_secs / 86400 : (unix_secs - 86399) / 86400;
  // The days were rounded down, also below zero, so this is always 0 to 86399. One second before
  // 1970 gives day -1 and 86399, which is 23:59:59 on 1969-12-31.
  const std::int64_t rem = unix_secs - days * 86400;
  // Moves day 0 to 0000-03-01. With years that start in March the leap day is the last day of its
  // year and needs no special case below.
  days += 719468;
  // An era is 400 years, 146097 days, after which the calendar repeats. For 1970-01-01 days is
  // 719468, which gives era 4, doe 135080, yoe 369 and y 1969.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; any five in a row from March or August have 153 days. For
  // 1970-01-01 doy is 306, so mp is 10, d is 1 and m is 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1969 becomes 1970 in the
  // example.
  if (m <= 2) ++y;
  if (y > 9999) return {};
  char buf[160];
  if (frac != 0)
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                  ":%02" PRId64 ".%06" PRIu64 "Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60, frac);
  else
    std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64 ":%02" PRId64
                  ":%02" PRId64 "Z", y, m, d, rem / 3600, rem / 60 % 60, rem % 60);
  return buf;
}

// ---- --json: the manifest's facts ----

class JsonWriter {
 public:
  // Starts a container as empty, so its first item gets no comma. In an array, call Item before
  // it; after Key, call it directly.
  void Open(char bracket) {
    out_ += bracket;
    first_ = true;
    ++depth_;
  }
  // An empty container closes on the same line, as in []. One first_ flag serves all levels: the
  // container just closed is itself an item of the one around it, so there first_ must be false.
  void Close(char bracket) {
    --depth_;
    if (!first_) Newline();
    out_ += bracket;
    first_ = false;
  }
  // The name is written without escaping, so it must be plain text such as the literals used
  // below. It already calls Item; exactly one value has to follow, by Raw or Open.
  void Key(const char* key) {
    Item();
    out_ += '"';
    out_ += key;
    out_ += "\": ";
  }
  void Item() {
    if (!first_) out_ += ',';
    Newline();
    first_ = false;
  }
  // The text must already be valid JSON: a number, null or a quoted string.
  void Raw(const std::string& v) { out_ += v; }
  const std::string& text() const { return out_; }

 private:
  void Newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_), ' ');
  }
  std::string out_;
  bool first_ = true;
  int depth_ = 0;
};

// A missing property gives null, while an empty text gives "".
std::string TextOrNull(const PropertySet& props, PropId id) {
  const auto t = props.Text(id);
  return t ? JsonString(*t) : "null";
}

// Also null when the property is there but does not hold a Blob.
std::string SizeOrNull(const PropertySet& props, PropTag t) {
  const Property* p = props.FindTag(t);
  if (p == nullptr) return "null";
  if (const Blob* b = p->value.get<Blob>()) return std::to_string(b->size());
  return "null";
}

std::string TimeOrNull(const PropertySet& props, PropTag t) {
  const Property* p = props.FindTag(t);
  if (p == nullptr) return "null";
  // The 64-bit value is reinterpreted as an unsigned tick count, which is what FileTimeIso takes.
  const std::string iso = FileTimeIso(static_cast<std::uint64_t>(p->value.AsInt64()));
  return iso.empty() ? "null" : "\"" + iso + "\"";
}

// The stored size of the HTML body: binary first, then the Unicode and the 8-bit string forms, as
// their streams hold them. An 8-bit string's stream may carry its terminating NUL, which the reader
// drops from the value, so its size is taken from the stream itself where the storage is known.
std::string HtmlBytesOrNull(const PropertySet& props, const msg::CompoundFile* file,
                            std::optional<std::uint32_t> storage) {
  std::string html = SizeOrNull(props, tag::Html);
  // An empty binary body does not end the search, since a string form may still hold the text.
  // When there is none, the "0" or "null" found here is the answer.
  if (html != "null" && html != "0") return html;
  // Two bytes for each UTF-16 unit: a value of 10 units counts as 20.
  if (const Property* p = props.FindTag(MakeTag(0x1013, PT_UNICODE)))
    return std::to_string(2 * p->value.get<std::u16string>()->size());
  const Property* p = props.FindTag(MakeTag(0x1013, PT_STRING8));
  if (p == nullptr) return html;
  // Both are needed to find the stream. For an embedded message they are not given, and the size
  // comes from the value below.
  if (file != nullptr && storage) {
    if (const auto sid = file->Find(*storage, u"__substg1.0_1013001E"))
      return std::to_string(file->entry(*sid).ulSize);
  }
  return std::to_string(p->value.get<String8>()->bytes.size());
}

// `file` and `storage` name where the message's streams lie, when the caller knows it (the top
// message of a file); embedded messages are described from their values alone.
void WriteManifestMessage(JsonWriter& w, const Message& m, const msg::CompoundFile* file = nullptr,
                          std::optional<std::uint32_t> storage = std::nullopt) {
  const PropertySet& props = m.props;
  w.Open('{');
  // Keys in sorted order, as the manifest is written.
  w.Key("attachments");
  w.Open('[');
  for (const Attachment& a : m.attachments) {
    w.Item();
    w.Open('{');
    // Looked up once and used twice: the size and the digest of the same data stand apart because
    // the keys are in sorted order.
    const Property* data = a.props.FindTag(tag::AttachDataBinary);
    const Blob* blob = data ? data->value.get<Blob>() : nullptr;
    if (blob != nullptr) {
      w.Key("data_bytes");
      w.Raw(std::to_string(blob->size()));
    } else if (a.embedded) {
      w.Key("embedded");
      // Uses the same writer, so the nested object is indented further; file and storage keep
      // their empty defaults.
      WriteManifestMessage(w, *a.embedded);
    }
    w.Key("long_name");
    w.Raw(TextOrNull(a.props, 0x3707));
    w.Key("method");
    const auto method = a.props.Int(tag::AttachMethod);
    // Printed as unsigned, so a value with the top bit set does not come out negative.
    w.Raw(method ? std::to_string(static_cast<std::uint32_t>(*method)) : "null");
    w.Key("name");
    w.Raw(TextOrNull(a.props, 0x3704));
    if (blob != nullptr) {
      // A new object for each attachment, as HexDigest leaves the old one spent. The pieces are
      // hashed in turn, without joining them into one buffer.
      Sha256 sha;
      for (const auto& piece : blob->pieces()) sha.Update(piece.data(), piece.size());
      w.Key("sha256");
      w.Raw("\"" + sha.HexDigest() + "\"");
    }
    w.Close('}');
  }
  w.Close(']');
  w.Key("body_chars");
  const auto body = props.Text(0x1000);
  w.Raw(body ? std::to_string(CountCodePoints(*body)) : "null");
  w.Key("delivery_time");
  w.Raw(TimeOrNull(props, tag::MessageDeliveryTime));
  w.Key("html_bytes");
  w.Raw(HtmlBytesOrNull(props, file, storage));
  w.Key("message_class");
  w.Raw(TextOrNull(props, 0x001A));
  w.Key("recipients");
  w.Open('[');
  for (const Recipient& r : m.recipients) {
    w.Item();
    w.Open('{');
    w.Key("email");
    auto email = r.props.Text(0x39FE);
    // An empty 0x39FE counts as missing and 0x3003 is tried. Null is written only when that one is
    // missing too; an empty 0x3003 gives "".
    if (!email || email->empty()) email = r.props.Text(0x3003);
    w.Raw(email ? JsonString(*email) : "null");
    w.Key("name");
    w.Raw(TextOrNull(r.props, 0x3001));
    w.Close('}');
  }
  w.Close(']');
  w.Key("rtf_compressed_bytes");
  w.Raw(SizeOrNull(props, tag::RtfCompressed));
  w.Key("sender_name");
  w.Raw(TextOrNull(props, 0x0C1A));
  w.Key("subject");
  w.Raw(TextOrNull(props, 0x0037));
  w.Key("submit_time");
  w.Raw(TimeOrNull(props, tag::ClientSubmitTime));
  w.Close('}');
}

// ---- readable dump of every property ----

std::string Hex(const Blob& b, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for (const auto& piece : b.pieces())
    for (std::uint8_t byte : piece) {
      // Tested before a byte is printed, so dots appear only when something is left out: with a
      // limit of 32, a value of 32 bytes is shown whole and one of 33 ends in dots.
      if (n++ == limit) return out + "...";
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", byte);
      out += buf;
    }
  return out;
}

std::string ValueText(const PropValue& v) {
  char buf[64];
  const std::uint16_t type = v.type();
  // Lists are handled before the switch, which knows single values only; each element is formatted
  // by a call of its own.
  if (const auto* list = v.get<std::vector<PropValue>>()) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + ValueText((*list)[i]);
    return out + "]";
  }
  switch (type) {
    case PT_SHORT: case PT_LONG: case PT_I8:
      return std::to_string(v.AsInt64());
    case PT_ERROR:
      std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<std::uint32_t>(v.AsInt64()));
      return buf;
    case PT_BOOLEAN: return *v.get<bool>() ? "true" : "false";
    case PT_FLOAT: std::snprintf(buf, sizeof buf, "%g", static_cast<double>(*v.get<float>())); return buf;
    // 17 significant digits are enough to read back exactly the same double.
    case PT_DOUBLE: case PT_APPTIME: std::snprintf(buf, sizeof buf, "%.17g", *v.get<double>()); return buf;
    case PT_CURRENCY:
      std::snprintf(buf, sizeof buf, "%" PRId64 ".%04" PRId64, v.AsInt64() / 10000,
                    (v.AsInt64() < 0 ? -v.AsInt64() : v.AsInt64()) % 10000);
      return buf;
    case PT_SYSTIME: {
      const std::string iso = FileTimeIso(static_cast<std::uint64_t>(v.AsInt64()));
      return iso.empty() ? std::to_string(v.AsInt64()) : iso;
    }
    case PT_CLSID: return v.get<Guid>()->ToString();
    case PT_UNICODE: return JsonString(*v.get<std::u16string>());
    case PT_STRING8:
      return JsonString(v.AsUtf16()) + " (code page " + std::to_string(v.get<String8>()->codepage) + ")";
    case PT_OBJECT: return "object in storage " + std::to_string(v.get<ObjectRef>()->storage_id);
    // Binary values arrive here and show their size and first 32 bytes; a value that is not a Blob
    // either prints as a question mark.
    default:
      if (const Blob* b = v.get<Blob>())
        return std::to_string(b->size()) + " bytes " + Hex(*b, 32);
      return "?";
  }
}

void DumpProps(const PropertySet& props, const std::string& indent) {
  for (const Property& p : props.all()) {
    std::string name;
    if (p.named) {
      const std::string_view set = PropertySetName(p.named->guid);
      // A property set without a known name is shown by its GUID.
      name = set.empty() ? p.named->guid.ToString() : std::string(set);
      if (p.named->kind == NamedKey::Kind::Id) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " 0x%04X", p.named->lid);
        name += buf;
      } else {
        name += " " + JsonString(p.named->name);
      }
    } else {
      name = std::string(PropertyName(p.id));
    }
    // The temporary strings live until printf returns, so the c_str() pointers stay valid for the
    // call.
    std::printf("%s0x%08X %-22s %s = %s\n", indent.c_str(), p.tag(), std::string(TypeName(p.type())).c_str(),
                name.c_str(), ValueText(p.value).c_str());
  }
}

// Prints as it walks, the message's own properties first, then recipients, then attachments. An
// embedded message is dumped by the same function, four spaces further in, to whatever depth the
// nesting goes.
void DumpMessage(const Message& m, const std::string& indent) {
  std::printf("%sproperties (8-bit strings in code page %u)\n", indent.c_str(), m.codepage);
  DumpProps(m.props, indent + "  ");
  for (const Recipient& r : m.recipients) {
    std::printf("%srecipient #%u\n", indent.c_str(), r.number);
    DumpProps(r.props, indent + "  ");
  }
  for (const Attachment& a : m.attachments) {
    std::printf("%sattachment #%u\n", indent.c_str(), a.number);
    DumpProps(a.props, indent + "  ");
    // Only the number of the directory entry is shown; the storage's contents are not listed.
    if (a.storage) std::printf("%s  OLE storage in directory entry %u\n", indent.c_str(), a.storage->storage_id);
    if (a.embedded) {
      std::printf("%s  embedded message\n", indent.c_str());
      DumpMessage(*a.embedded, indent + "    ");
    }
  }
}

}  // namespace

// Returns 2 for a usage error, 1 when an exception ends the reading or printing, and 0 otherwise,
// even when parts were left out with a warning.
int RunMsgDump(const Args& args) {
  bool json = false;
  std::string path;
  for (const auto& a : args) {
    if (a == "--json") json = true;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "msg2pst dump: unknown option '%s'\n", a.c_str());
      return 2;
    } else path = a;
  }
  if (path.empty()) {
    std::fputs("msg2pst dump: name a .msg file\n", stderr);
    return 2;
  }
  try {
    const auto file = msg::MsgFile::Open(path);
    // Sent to stderr, so that stdout holds nothing but the JSON document with --json.
    for (const std::string& problem : file->problems())
      std::fprintf(stderr, "msg2pst dump: warning: left out: %s\n", problem.c_str());
    if (json) {
      // The document is built whole before it is printed, so an exception on the way leaves no
      // half-written JSON on stdout. The plain dump below may have printed part of its lines by
      // then.
      JsonWriter w;
      // The streams of the file's top message lie in the root storage, which lets HtmlBytesOrNull
      // measure the 8-bit body in its stream.
      WriteManifestMessage(w, file->message(), &file->compound(), msg::CompoundFile::kRoot);
      std::printf("%s\n", w.text().c_str());
    } else {
      std::printf("%s: compound file version %u, %u-byte sectors\n", path.c_str(),
                  file->compound().major_version(), file->compound().sector_size());
      DumpMessage(file->message(), "");
    }
  } catch (const FormatError& e) {
    // Handlers are tried in order, so this one stands before the general one. It prints the
    // exception's text alone, while the other puts the path in front.
    std::fprintf(stderr, "msg2pst dump: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "msg2pst dump: %s: %s\n", path.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace velmora::cli
