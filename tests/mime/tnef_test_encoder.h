#pragma once
// A small TNEF writer for the tests, the decoder's inverse, written from [MS-OXTNEF] 2.1.3's layout:
// the stream (signature, legacy key, attribute records with their checksums), DTR dates, attFrom's
// TRP, the encapsulated property lists of attMsgProps / attAttachment / attRecipTable (named
// properties by number and by name, multi-valued ones, PtypObject values with their interface id)
// and a compressed RTF body in the LZFu form of [MS-OXRTFCP] (literals only, which every reader
// must take). It writes what a test asks for, damaged too: nothing here checks sense.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "storeservice/mapi/guid.h"
#include "storeservice/mapi/prop_type.h"

namespace velmora::tnef::testing {

using Bytes = std::vector<std::uint8_t>;

struct Writer {
  Bytes b;
  Writer& U8(std::uint8_t v) { b.push_back(v); return *this; }
  Writer& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Writer& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Writer& U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32)); }
  Writer& Raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  Writer& Raw(const std::string& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  Writer& Pad4(std::size_t n) { for (std::size_t i = n; i % 4; ++i) U8(0); return *this; }
};

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes CStr(const std::string& s) { Bytes out(s.begin(), s.end()); out.push_back(0); return out; }
inline Bytes Utf16Z(const std::u16string& s) {
  Writer w;
  for (char16_t c : s) w.U16(c);
  w.U16(0);
  return w.b;
}

inline std::uint16_t Sum16(const Bytes& data) {
  std::uint32_t s = 0;
  for (auto c : data) s += c;
  return static_cast<std::uint16_t>(s);
}

struct Attribute {
  std::uint8_t level;  // 1 message, 2 attachment
  std::uint32_t id;
  Bytes data;
  std::optional<std::uint16_t> checksum;  // the right one unless given
};

inline Bytes Record(const Attribute& a) {
  Writer w;
  w.U8(a.level).U32(a.id).U32(static_cast<std::uint32_t>(a.data.size())).Raw(a.data).U16(a.checksum.value_or(Sum16(a.data)));
  return w.b;
}

inline Bytes Stream(const std::vector<Attribute>& attributes, std::uint16_t key = 0x0001) {
  Writer w;
  w.U32(0x223E9F78).U16(key);
  for (const Attribute& a : attributes) w.Raw(Record(a));
  return w.b;
}

inline Attribute Msg(std::uint32_t id, Bytes data) { return {0x01, id, std::move(data), std::nullopt}; }
inline Attribute Att(std::uint32_t id, Bytes data) { return {0x02, id, std::move(data), std::nullopt}; }

// The attributes every Outlook stream begins with.
inline Attribute Version() { return Msg(0x00089006, Writer().U32(0x00010000).b); }
inline Attribute OemCodepage(std::uint32_t cp) { return Msg(0x00069007, Writer().U32(cp).U32(0).b); }

inline Bytes Dtr(int y, int mo, int d, int h, int mi, int s, int dow = 0) {
  Writer w;
  for (int v : {y, mo, d, h, mi, s, dow}) w.U16(static_cast<std::uint16_t>(v));
  return w.b;
}

// attAttachRendData: type (1 file, 2 OLE), position, width, height, flags.
inline Bytes RendData(std::uint16_t type, std::uint32_t position = 0xFFFFFFFF) {
  return Writer().U16(type).U32(position).U16(0).U16(0).U32(0).b;
}

// attFrom: a one-off TRP, then the name and "TYPE:address", each NUL-terminated and padded to 2.
inline Bytes From(const std::string& name, const std::string& address) {
  Bytes n = CStr(name), a = CStr(address);
  if (n.size() % 2) n.push_back(0);
  Writer w;
  w.U16(0x0004).U16(static_cast<std::uint16_t>(16 + n.size() + a.size()))
      .U16(static_cast<std::uint16_t>(n.size())).U16(static_cast<std::uint16_t>(a.size()));
  w.Raw(n).Raw(a).Pad4(a.size() + n.size());
  w.U64(0);  // the null TRP that ends the list
  return w.b;
}

// A named property's key as TNEF writes it after the tag.
struct Name {
  mapi::Guid guid;
  std::optional<std::uint32_t> lid;
  std::u16string text;
};
inline Name ByLid(const mapi::Guid& g, std::uint32_t lid) { return {g, lid, {}}; }
inline Name ByText(const mapi::Guid& g, std::u16string t) { return {g, std::nullopt, std::move(t)}; }

// attMsgProps / attAttachment / a row of attRecipTable.
class PropList {
 public:
  PropList& Long(std::uint16_t id, std::int32_t v, const std::optional<Name>& n = {}) {
    Tag(mapi::PT_LONG, id, n).U32(static_cast<std::uint32_t>(v));
    return Count();
  }
  PropList& Short(std::uint16_t id, std::int16_t v) {
    Tag(mapi::PT_SHORT, id, {}).U16(static_cast<std::uint16_t>(v)).U16(0);
    return Count();
  }
  PropList& Bool(std::uint16_t id, bool v, const std::optional<Name>& n = {}) {
    Tag(mapi::PT_BOOLEAN, id, n).U16(v ? 1 : 0).U16(0);
    return Count();
  }
  PropList& Time(std::uint16_t id, std::int64_t ft, const std::optional<Name>& n = {}) {
    Tag(mapi::PT_SYSTIME, id, n).U64(static_cast<std::uint64_t>(ft));
    return Count();
  }
  PropList& Guid(std::uint16_t id, const mapi::Guid& g) {
    Tag(mapi::PT_CLSID, id, {}).Raw(Bytes(g.bytes.begin(), g.bytes.end()));
    return Count();
  }
  PropList& Unicode(std::uint16_t id, const std::u16string& s, const std::optional<Name>& n = {}) {
    return Variable(mapi::PT_UNICODE, id, n, {Utf16Z(s)});
  }
  PropList& String8(std::uint16_t id, const std::string& s, const std::optional<Name>& n = {}) {
    return Variable(mapi::PT_STRING8, id, n, {CStr(s)});
  }
  PropList& Binary(std::uint16_t id, const Bytes& v, const std::optional<Name>& n = {}) {
    return Variable(mapi::PT_BINARY, id, n, {v});
  }
  PropList& MvUnicode(std::uint16_t id, const std::vector<std::u16string>& vs, const std::optional<Name>& n = {}) {
    std::vector<Bytes> values;
    for (const auto& v : vs) values.push_back(Utf16Z(v));
    return Variable(mapi::PT_UNICODE | mapi::MV_FLAG, id, n, values);
  }
  PropList& MvLong(std::uint16_t id, const std::vector<std::int32_t>& vs, const std::optional<Name>& n = {}) {
    Writer& w = Tag(mapi::PT_LONG | mapi::MV_FLAG, id, n);
    w.U32(static_cast<std::uint32_t>(vs.size()));
    for (auto v : vs) w.U32(static_cast<std::uint32_t>(v));
    return Count();
  }
  PropList& MvShort(std::uint16_t id, const std::vector<std::int16_t>& vs) {
    Writer& w = Tag(mapi::PT_SHORT | mapi::MV_FLAG, id, {});
    w.U32(static_cast<std::uint32_t>(vs.size()));
    for (auto v : vs) w.U16(static_cast<std::uint16_t>(v)).U16(0);
    return Count();
  }
  // A PtypObject value: the interface id, then the data, the size counting both.
  PropList& Object(std::uint16_t id, const mapi::Guid& iid, const Bytes& data) {
    Writer& w = Tag(mapi::PT_OBJECT, id, {});
    w.U32(1).U32(static_cast<std::uint32_t>(16 + data.size()));
    w.Raw(Bytes(iid.bytes.begin(), iid.bytes.end())).Raw(data).Pad4(16 + data.size());
    return Count();
  }
  // Bytes as they are, counted as one property (for damaged lists).
  PropList& RawProperty(const Bytes& v) {
    body_.Raw(v);
    return Count();
  }

  Bytes Build() const { return Writer().U32(count_).Raw(body_.b).b; }
  std::uint32_t count() const { return count_; }
  const Bytes& body() const { return body_.b; }

 private:
  Writer& Tag(std::uint16_t type, std::uint16_t id, const std::optional<Name>& n) {
    body_.U16(type).U16(id);
    if (n) {
      body_.Raw(Bytes(n->guid.bytes.begin(), n->guid.bytes.end()));
      if (n->lid) {
        body_.U32(0).U32(*n->lid);
      } else {
        const Bytes text = Utf16Z(n->text);
        body_.U32(1).U32(static_cast<std::uint32_t>(text.size())).Raw(text).Pad4(text.size());
      }
    }
    return body_;
  }
  PropList& Variable(std::uint16_t type, std::uint16_t id, const std::optional<Name>& n, const std::vector<Bytes>& values) {
    Writer& w = Tag(type, id, n);
    w.U32(static_cast<std::uint32_t>(values.size()));
    for (const Bytes& v : values) w.U32(static_cast<std::uint32_t>(v.size())).Raw(v).Pad4(v.size());
    return Count();
  }
  PropList& Count() { ++count_; return *this; }

  Writer body_;
  std::uint32_t count_ = 0;
};

// attRecipTable: a row count, then each row's property list.
inline Bytes RecipTable(const std::vector<PropList>& rows) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(rows.size()));
  for (const PropList& r : rows) w.Raw(r.Build());
  return w.b;
}

// [MS-OXRTFCP]'s CRC-32 (no pre- or post-inversion) of the compressed bytes.
inline std::uint32_t RtfCrc(const Bytes& data, std::size_t from) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  std::uint32_t crc = 0;
  for (std::size_t i = from; i < data.size(); ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// RTF text as PidTagRtfCompressed: "LZFu" with every byte a literal, closed by the reference to
// the dictionary's write position that ends a compressed stream.
inline Bytes CompressRtf(const std::string& rtf) {
  Bytes data;
  std::size_t pos = 0;
  std::uint32_t write = 207;  // after the preloaded dictionary text
  bool ended = false;
  while (!ended) {
    const std::size_t control_at = data.size();
    data.push_back(0);
    for (int bit = 0; bit < 8; ++bit) {
      if (pos < rtf.size()) {
        data.push_back(static_cast<std::uint8_t>(rtf[pos++]));
        write = (write + 1) % 4096;
        continue;
      }
      data[control_at] |= static_cast<std::uint8_t>(1 << bit);
      const std::uint16_t ref = static_cast<std::uint16_t>(write << 4);
      data.push_back(static_cast<std::uint8_t>(ref >> 8));
      data.push_back(static_cast<std::uint8_t>(ref & 0xFF));
      ended = true;
      break;
    }
  }
  Writer w;
  w.U32(static_cast<std::uint32_t>(12 + data.size())).U32(static_cast<std::uint32_t>(rtf.size()))
      .U32(0x75465A4C).U32(RtfCrc(data, 0)).Raw(data);
  return w.b;
}

}  // namespace velmora::tnef::testing
