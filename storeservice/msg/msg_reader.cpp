/*
 * Turns the bytes of a .msg compound file into a Message tree of properties, recipients and
 * attachments, with embedded messages nested inside. MsgFile::Open or FromBytes hands the bytes to
 * MsgFile::Read, which builds the compound file, then the named property map, then runs a Reader
 * from the root storage. For each storage the Reader first sorts the children by name with Survey,
 * then reads the properties from that result, and recurses where an attachment holds a message.
 * Damage to a single value or OLE object becomes a line in the shared problems list, while
 * structural damage throws FormatError and ends the read. Strings of 8 bits get their final code
 * page last, once a message's own properties, recipients and attachments are in.
 */
#include "storeservice/msg/msg_reader.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/msg/cfb_format.h"
#include "storeservice/msg/compound_file_writer.h"
#include "storeservice/msg/embedded_message_file.h"
#include "storeservice/msg/property_stream.h"
#include "storeservice/pst/messaging/embedding_limit.h"

namespace velmora::msg {

using namespace mapi;

namespace {

// The digit's value, or -1 for anything else, which Hex8 takes as "not a number". Both cases are
// accepted: 'D' and 'd' give 13.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Eight hex digits at name[at..at+8).
std::optional<std::uint32_t> Hex8(std::u16string_view name, std::size_t at) {
  // Compares with at + 8, so a name that ends early is refused before any character is read.
  // Longer names pass; callers check the total length themselves.
  if (name.size() < at + 8) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    const int d = HexValue(name[i]);
    if (d < 0) return std::nullopt;
    // The first digit ends up highest: "3701000D" becomes 0x3701000D, a property tag with the id
    // in the upper 16 bits and the type in the lower 16.
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

// Ignores the case of ASCII letters only; other characters must match exactly. It checks just the
// prefix, so Survey also compares lengths where a name must end there.
bool StartsWith(std::u16string_view name, std::u16string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = name[i], b = prefix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

constexpr std::u16string_view kSubstg = u"__substg1.0_";
constexpr std::u16string_view kRecip = u"__recip_version1.0_#";
constexpr std::u16string_view kAttach = u"__attach_version1.0_#";
constexpr std::u16string_view kProps = u"__properties_version1.0";

// Attachment properties a message kept as a file is given ([MS-OXPROPS]).
constexpr PropId kAttachExtension = 0x3703, kAttachLongFilename = 0x3707, kAttachMimeTag = 0x370E,
                 kDisplayName = 0x3001;

// True for types whose value lies in a stream or storage of its own. The others fit in the 8-byte
// value field of their property stream entry and are decoded by FixedValue. ReadProperties uses
// this to choose where to look.
bool StoredInStream(std::uint16_t type) {
  if (IsMultiValued(type)) return true;
  switch (type) {
    case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_CLSID: case PT_OBJECT:
    case PT_SVREID: case PT_SRESTRICT: case PT_ACTIONS:
      return true;
    default:
      return false;
  }
}

// Stream ids by key, in key order, the first of equal keys kept: a sorted vector, as a storage
// is surveyed for every message read and a tree would cost an allocation per stream.
template <typename Key>
class SidsByKey {
 public:
  struct Item {
    Key first;
    std::uint32_t second;  // the stream id
    std::uint32_t order;   // when it was added
  };
  using const_iterator = typename std::vector<Item>::const_iterator;
  // Items stay unsorted until Seal runs, so find gives right answers only after it. The current
  // size serves as the order number, which breaks ties between equal keys.
  void emplace(Key key, std::uint32_t sid) {
    items_.push_back({key, sid, static_cast<std::uint32_t>(items_.size())});
  }
  // Once every id is in.
  void Seal() {
    // Stable without std::stable_sort's buffer: ids were added in directory order, and of two
    // streams named alike that order keeps the first.
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      return a.first < b.first || (a.first == b.first && a.order < b.order);
    });
    // Sorting has put the earliest of equal keys first, and std::unique keeps the first of each
    // run. Equal keys can occur because Hex8 reads "000d" and "000D" as the same number.
    items_.erase(std::unique(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.first == b.first; }),
                 items_.end());
  }
  const_iterator find(const Key& key) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), key,
                                     [](const Item& a, const Key& k) { return a.first < k; });
    // lower_bound stops at the first key not less than the one sought, which may be a larger one,
    // hence the test for equality.
    return it != items_.end() && it->first == key ? it : items_.end();
  }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Item> items_;
};

// The children of one message, recipient or attachment storage, sorted out by name.
struct StorageContents {
  // Unset when the storage has no property stream; ReadProperties then works from the value
  // streams alone.
  std::optional<std::uint32_t> props;
  SidsByKey<PropTag> values;                          // __substg1.0_TTTTTTTT
  SidsByKey<std::pair<PropTag, std::uint32_t>> elements;  // ..._TTTTTTTT-NNNNNNNN
  std::vector<std::pair<std::uint32_t, std::uint32_t>> recipients;  // (number, sid)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> attachments;
};

// One pass over the direct children; nothing deeper is opened. Children whose names fit no pattern
// are skipped without an error, so extra streams do no harm to the read.
StorageContents Survey(const CompoundFile& file, std::uint32_t storage) {
  StorageContents c;
  for (std::uint32_t sid : file.children(storage)) {
    const DirEntry& e = file.entry(sid);
    const std::u16string_view name = e.name;
    if (StartsWith(name, kSubstg)) {
      const auto tag = Hex8(name, kSubstg.size());
      if (!tag) continue;
      const std::size_t rest = kSubstg.size() + 8;
      // The prefix has 12 characters and the tag 8, so a plain value's name has 20; one element of
      // a multi-valued property adds a hyphen and 8 digits, 29 in all.
      if (name.size() == rest) {
        // Storages are let in here as well as streams, since the value of a PT_OBJECT property is
        // a storage. Whoever uses the id must check which it is.
        c.values.emplace(*tag, sid);
      } else if (name.size() == rest + 9 && name[rest] == u'-') {
        if (const auto index = Hex8(name, rest + 1); index && e.is_stream())
          c.elements.emplace(std::make_pair(*tag, *index), sid);
      }
    } else if (e.is_storage() && StartsWith(name, kRecip) && name.size() == kRecip.size() + 8) {
      if (const auto n = Hex8(name, kRecip.size())) c.recipients.emplace_back(*n, sid);
    } else if (e.is_storage() && StartsWith(name, kAttach) && name.size() == kAttach.size() + 8) {
      if (const auto n = Hex8(name, kAttach.size())) c.attachments.emplace_back(*n, sid);
    } else if (e.is_stream() && StartsWith(name, kProps) && name.size() == kProps.size()) {
      c.props = sid;
    }
  }
  c.values.Seal();
  c.elements.Seal();
  // Puts recipients, and below them attachments, in the order of the numbers in their names,
  // whatever the directory order. Entries with the same number are all kept, ordered by stream id.
  std::sort(c.recipients.begin(), c.recipients.end());
  std::sort(c.attachments.begin(), c.attachments.end());
  return c;
}

// Drops trailing zero bytes from a view without copying it.
Blob TrimTrailingZeros(const Blob& b) {
  // Only the list of pieces is copied, not the bytes. Working from the back, a piece of nothing
  // but zeros is dropped and the one before it is tried: "AB", "C\0", "\0\0" becomes "AB", "C".
  // Zeros before the last other byte stay.
  std::vector<Blob::Piece> pieces(b.pieces().begin(), b.pieces().end());
  while (!pieces.empty()) {
    Blob::Piece& last = pieces.back();
    std::size_t n = last.size();
    while (n > 0 && last[n - 1] == 0) --n;
    if (n > 0) {
      last = last.first(n);
      break;
    }
    pieces.pop_back();
  }
  return Blob::View(pieces);
}

std::u16string UnicodeValue(const Blob& b) {
  // A stream in several pieces is joined first, because the conversion takes one contiguous range.
  // Terminating zeros are then removed, and zeros inside the text stay.
  std::u16string s = b.contiguous() ? Utf16FromLittleEndian(b.span()) : Utf16FromLittleEndian(b.ToVector());
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// Reads one compound file, from a given message storage downwards. Fail and FailValue both throw,
// but TryStreamValue catches what FailValue throws and turns it into an entry in problems_,
// whereas nothing in the class catches Fail. Recursion into embedded messages uses the same
// Reader, so problems from every level land in one list.
class Reader {
 public:
  Reader(const CompoundFile& file, const NamedPropertyMap& named, std::vector<std::string>& problems)
      : file_(file), named_(named), problems_(problems) {}

  void ReadMessage(std::uint32_t storage, PropertyStreamKind kind, int depth, Message& out) {
    // The top-level message has depth 0, and a message at exactly kMaxEmbeddingDepth is still
    // read. The limit also bounds the recursion.
    if (depth > kMaxEmbeddingDepth)
      Fail(storage, "embedded messages nest deeper than " + std::to_string(kMaxEmbeddingDepth) +
                        " levels");
    const StorageContents c = Survey(file_, storage);
    ReadProperties(c, kind, out.props);
    // Needs the properties just read. The value is applied at the end, by StampCodepage, when
    // recipients and attachments are there to receive it.
    out.codepage = MessageCodepage(out.props);
    for (const auto& [number, sid] : c.recipients) {
      Recipient r;
      r.number = number;
      ReadProperties(Survey(file_, sid), PropertyStreamKind::RecipientOrAttachment, r.props);
      out.recipients.push_back(std::move(r));
    }
    for (const auto& [number, sid] : c.attachments) {
      Attachment a;
      a.number = number;
      const StorageContents ac = Survey(file_, sid);
      ReadProperties(ac, PropertyStreamKind::RecipientOrAttachment, a.props);
      const auto object = ac.values.find(AttachDataObjectTag());
      // A stream under this tag is no embedded object, so the attachment then gets neither
      // `embedded` nor `storage`.
      if (object != ac.values.end() && file_.entry(object->second).is_storage()) {
        const auto method = a.props.Int(tag::AttachMethod);
        // Only an explicit afStorage marks an OLE object. With any other method, or none, the
        // storage is read as a message; CheckNesting decides the same way.
        if (method && *method == afStorage) {
          // The reference is set even if lifting the object out fails; storage_file is then empty
          // and the reason is in problems_.
          a.storage = ObjectRef{object->second};
          a.storage_file = TryObjectFile(object->second);
        } else if (depth + 1 > pst::messaging::kMaxEmbeddedMessageDepth) {
          KeepAsMessageFile(object->second, depth + 1, a);
        } else {
          a.embedded = std::make_unique<Message>();
          ReadMessage(object->second, PropertyStreamKind::Embedded, depth + 1, *a.embedded);
        }
      }
      out.attachments.push_back(std::move(a));
    }
    // Must follow the loops above: strings are created with kDefaultCodepage as a placeholder, and
    // one added after this call would keep it.
    StampCodepage(out, out.codepage);
  }

 private:
  static PropTag AttachDataObjectTag() { return tag::AttachDataObject; }

  // An embedded message deeper than a store takes, with all it holds, becomes the .msg file it
  // would be on its own, attached by value in its place: the message keeps every level the store
  // can hold and loses none. A file nesting deeper than the reader's own limit is still refused.
  void KeepAsMessageFile(std::uint32_t storage, int level, Attachment& a) {
    // Comes first, so a file that nests too deep is refused before the attachment is altered or
    // any bytes are built. `level` is the depth ReadMessage would have been given, so both count
    // alike.
    CheckNesting(storage, level);
    // The old method, extension and MIME tag describe an embedded message and would contradict the
    // values added below. Named properties are spared, as their ids are assigned per file and may
    // mean something else.
    std::vector<Property>& props = a.props.all();
    props.erase(std::remove_if(props.begin(), props.end(),
                               [](const Property& p) {
                                 return !p.named && (p.id == TagId(tag::AttachMethod) || p.id == kAttachExtension ||
                                                     p.id == kAttachMimeTag);
                               }),
                props.end());
    // An existing long file name is kept as it is. Otherwise the display name gets the ending, so
    // "Report" becomes "Report.msg", and with neither the name is "message.msg".
    const std::u16string name =
        a.props.Text(kAttachLongFilename).value_or(a.props.Text(kDisplayName).value_or(u"message") + u".msg");
    AddFileProperty(a.props, TagId(tag::AttachMethod), PropValue(PT_LONG, static_cast<std::int32_t>(afByValue)));
    if (!a.props.Text(kAttachLongFilename)) AddFileProperty(a.props, kAttachLongFilename, PropValue(PT_UNICODE, name));
    AddFileProperty(a.props, kAttachExtension, PropValue(PT_UNICODE, std::u16string(u".msg")));
    AddFileProperty(a.props, kAttachMimeTag, PropValue(PT_UNICODE, std::u16string(u"application/vnd.ms-outlook")));
    AddFileProperty(a.props, TagId(tag::AttachDataBinary),
                    PropValue(PT_BINARY, Blob::Owned(EmbeddedMessageAsMsgFile(file_, storage))));
    problems_.push_back(file_.name() + ": attached messages nest deeper than the " +
                        std::to_string(pst::messaging::kMaxEmbeddedMessageDepth) +
                        " levels a store takes; the deeper one is kept as a .msg file");
  }

  static void AddFileProperty(PropertySet& set, PropId id, PropValue value) {
    Property p;
    p.id = id;
    p.value = std::move(value);
    set.Add(std::move(p));
  }

  // Walks the embedded messages below `storage` (at `level`) without reading them, failing as
  // ReadMessage does where they nest deeper than kMaxEmbeddingDepth.
  void CheckNesting(std::uint32_t storage, int level) {
    if (level > kMaxEmbeddingDepth)
      Fail(storage, "embedded messages nest deeper than " + std::to_string(kMaxEmbeddingDepth) + " levels");
    // The loop's range refers to a member of the temporary that Survey returns, which keeps the
    // whole temporary alive until the loop ends. Going through an accessor function instead would
    // lose that.
    for (const auto& [number, sid] : Survey(file_, storage).attachments) {
      const StorageContents ac = Survey(file_, sid);
      const auto object = ac.values.find(AttachDataObjectTag());
      if (object == ac.values.end() || !file_.entry(object->second).is_storage()) continue;
      // Only the method is needed: an OLE storage is no message.
      bool ole = false;
      // Without a property stream, or without a method in it, `ole` stays false and the storage
      // counts as a message.
      if (ac.props)
        for (const PropertyEntry& e : ParsePropertyStream(file_.Stream(*ac.props), PropertyStreamKind::RecipientOrAttachment))
          if (e.tag == tag::AttachMethod) ole = cfb::Load32(e.value) == afStorage;
      if (!ole) CheckNesting(object->second, level + 1);
    }
  }

  [[noreturn]] void Fail(std::uint32_t sid, const std::string& rule) const {
    const EntryName& n = file_.entry(sid).name;
    throw FormatError(file_.name(), file_.EntryOffset(sid), "storage " + std::string(n.begin(), n.end()), rule);
  }
  [[noreturn]] void FailValue(std::uint32_t sid, const std::string& rule) const {
    const EntryName& n = file_.entry(sid).name;
    throw FormatError(file_.name(), file_.EntryOffset(sid), "stream " + std::string(n.begin(), n.end()), rule);
  }

  // Works in two passes: first the entries of the property stream, in their order, then the value
  // streams that no entry accounted for. `done` holds the tags already dealt with, so the first
  // entry for a tag wins and the second pass adds nothing twice.
  void ReadProperties(const StorageContents& c, PropertyStreamKind kind, PropertySet& out) {
    std::vector<PropertyEntry> entries;
    if (c.props) entries = ParsePropertyStream(file_.Stream(*c.props), kind);
    std::vector<PropTag> done;
    done.reserve(entries.size() + c.values.size());
    out.all().reserve(out.all().size() + entries.size() + c.values.size());
    auto seen = [&](PropTag t) { return std::find(done.begin(), done.end(), t) != done.end(); };

    for (const PropertyEntry& e : entries) {
      const std::uint16_t type = TagType(e.tag);
      if (seen(e.tag) || !IsKnownType(type)) continue;
      if (StoredInStream(type)) {
        const auto it = c.values.find(e.tag);
        if (it == c.values.end()) continue;  // listed, but its value is nowhere to read
        if (auto v = TryStreamValue(c, e.tag, it->second)) Add(out, e.tag, e.flags, std::move(*v));
      } else if (type != PT_NULL && type != PT_UNSPECIFIED) {
        Add(out, e.tag, e.flags, FixedValue(type, e.value));
      }
      // Reached also when the value stream was damaged, so the second pass does not try it again
      // and report the same damage twice.
      done.push_back(e.tag);
    }
    // Streams the property stream does not list still hold values some writers rely on.
    for (const auto& [t, sid, order] : c.values) {
      // A stream whose tag has a fixed-size type is passed over, since such a value belongs in the
      // property stream entry.
      if (seen(t) || !IsKnownType(TagType(t)) || !StoredInStream(TagType(t))) continue;
      // No entry supplies flags for these, so they are given as readable and writable.
      if (auto v = TryStreamValue(c, t, sid)) Add(out, t, PROPATTR_READABLE | PROPATTR_WRITABLE, std::move(*v));
      done.push_back(t);
    }
  }

  void Add(PropertySet& out, PropTag t, std::uint32_t flags, PropValue v) {
    Property p;
    p.id = TagId(t);
    p.flags = flags;
    // An id in the named range has meaning only through this file's map. If the map lacks it, the
    // property is still added, with its bare id and no name.
    if (IsNamedId(p.id))
      if (const NamedKey* key = named_.Find(p.id)) p.named = *key;
    p.value = std::move(v);
    out.Add(std::move(p));
  }

  // One damaged value stream costs that property, not the message: the loss is reported in
  // problems() and the rest of the message is read. The structures that hold the message together
  // (header, FAT, directory, property streams) stay fatal.
  std::optional<PropValue> TryStreamValue(const StorageContents& c, PropTag t, std::uint32_t sid) {
    // Only FormatError is absorbed; anything else, such as running out of memory, still ends the
    // read.
    try {
      return StreamValue(c, t, sid);
    } catch (const FormatError& e) {
      problems_.push_back(e.what());
      return std::nullopt;
    }
  }

  // An OLE object lifted into a compound file of its own; as with a value stream, damage inside it
  // costs the object, not the message.
  std::optional<Blob> TryObjectFile(std::uint32_t storage) {
    try {
      return Blob::Owned(StorageAsCompoundFile(file_, storage));
    } catch (const FormatError& e) {
      problems_.push_back(e.what());
      return std::nullopt;
    }
  }

  // `v` points either to the 8-byte field of an entry or into a packed array of values, so each
  // case reads no more than its type's width. The casts restore the sign: the bytes FF FF as
  // PT_SHORT give -1.
  static PropValue FixedValue(std::uint16_t type, const std::uint8_t* v) {
    switch (type) {
      case PT_SHORT: return {type, static_cast<std::int16_t>(cfb::Load16(v))};
      case PT_LONG: case PT_ERROR: return {type, static_cast<std::int32_t>(cfb::Load32(v))};
      case PT_FLOAT: {
        float f;
        // Copied rather than cast, because `v` need not be aligned for a float; the same goes for
        // the double below.
        std::memcpy(&f, v, 4);
        return {type, f};
      }
      case PT_DOUBLE: case PT_APPTIME: {
        double d;
        std::memcpy(&d, v, 8);
        return {type, d};
      }
      case PT_BOOLEAN: return {type, v[0] != 0};
      // What remains is taken as a 64-bit integer, so a type narrower than 8 bytes needs a case of
      // its own above.
      default: return {type, static_cast<std::int64_t>(cfb::Load64(v))};
    }
  }

  static PropValue ElementValue(std::uint16_t base, const std::uint8_t* p) {
    // FixedValue has no case for GUIDs: at 16 bytes one does not fit an entry, so only arrays of
    // them come this way.
    if (base == PT_CLSID) return {base, Guid::FromBytes(p)};
    return FixedValue(base, p);
  }

  // The value kept in a stream (or, for PT_OBJECT, a storage); nullopt for an object that the
  // message structure itself carries (an attachment's embedded message).
  std::optional<PropValue> StreamValue(const StorageContents& c, PropTag t, std::uint32_t sid) {
    const std::uint16_t type = TagType(t);
    const DirEntry& e = file_.entry(sid);
    if (type == PT_OBJECT) {
      // ReadMessage finds this object itself through the storage's values, so it does not appear
      // as a property too.
      if (t == tag::AttachDataObject) return std::nullopt;
      return PropValue(type, ObjectRef{sid});
    }
    // Survey admits storages under any tag, so this has to be checked before the stream is opened.
    if (!e.is_stream()) FailValue(sid, "a property value is a storage, not a stream");
    const Blob data = file_.Stream(sid);
    if (!IsMultiValued(type)) {
      switch (type) {
        // The code page is provisional; StampSet replaces it once the message's own is known.
        case PT_STRING8: return PropValue(type, String8{TrimTrailingZeros(data), kDefaultCodepage});
        case PT_UNICODE: return PropValue(type, UnicodeValue(data));
        case PT_CLSID: {
          // Extra bytes after the first 16 are ignored; only a shorter value is an error.
          if (data.size() < 16) FailValue(sid, "a GUID value has " + std::to_string(data.size()) + " bytes");
          return PropValue(type, Guid::FromBytes(data.ToVector().data()));
        }
        // Kept byte for byte: trailing zeros may be part of binary data, so they are not trimmed
        // as in strings.
        default: return PropValue(type, data);
      }
    }
    const std::uint16_t base = BaseType(type);
    std::vector<PropValue> values;
    if (const unsigned size = FixedSize(base); size != 0) {
      // Values are packed back to back: 12 bytes of 4-byte values make 3, and 10 bytes are
      // refused. An empty stream gives an empty list.
      if (data.size() % size != 0)
        FailValue(sid, "holds " + std::to_string(data.size()) + " bytes, not a whole number of " +
                           std::to_string(size) + "-byte values");
      const std::vector<std::uint8_t> bytes = data.ToVector();
      values.reserve(bytes.size() / size);
      for (std::size_t at = 0; at < bytes.size(); at += size) values.push_back(ElementValue(base, &bytes[at]));
      return PropValue(type, std::move(values));
    }
    if (base != PT_STRING8 && base != PT_UNICODE && base != PT_BINARY)
      FailValue(sid, "multi-valued type " + std::string(TypeName(type)) + " has no .msg form");
    // The length stream counts the values; each value has its own stream.
    const std::uint64_t entry = base == PT_BINARY ? 8 : 4;
    // Only the number of entries matters here; the lengths in them are not read, as each element's
    // stream has its own size. A 24-byte length stream means 3 binary values or 6 strings, and an
    // incomplete entry at the end is not counted.
    const std::uint64_t count = data.size() / entry;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Elements are looked up by tag and position, the position being the hex number after the
      // hyphen in the stream's name. A gap fails the whole property, since leaving one out would
      // shift the values after it.
      const auto it = c.elements.find({t, static_cast<std::uint32_t>(i)});
      if (i > 0xFFFFFFFFu || it == c.elements.end())
        FailValue(sid, "value " + std::to_string(i) + " of " + std::to_string(count) + " has no stream");
      const Blob element = file_.Stream(it->second);
      if (base == PT_STRING8)
        values.emplace_back(base, String8{TrimTrailingZeros(element), kDefaultCodepage});
      else if (base == PT_UNICODE)
        values.emplace_back(base, UnicodeValue(element));
      else
        values.emplace_back(base, element);
    }
    return PropValue(type, std::move(values));
  }

  // Changes only the code page label on 8-bit strings, single or in lists; their bytes stay as
  // read.
  static void StampSet(PropertySet& set, std::uint32_t cp) {
    for (Property& p : set.all()) {
      if (String8* s = p.value.get_mutable<String8>()) s->codepage = cp;
      if (auto* list = p.value.get_mutable<std::vector<PropValue>>())
        for (PropValue& v : *list)
          if (String8* s = v.get_mutable<String8>()) s->codepage = cp;
    }
  }

  // Recipients and attachments read their 8-bit strings with their message's code page.
  static void StampCodepage(Message& m, std::uint32_t cp) {
    // Embedded messages are left out on purpose of their own code page: each was stamped by its
    // own ReadMessage call.
    StampSet(m.props, cp);
    for (Recipient& r : m.recipients) StampSet(r.props, cp);
    for (Attachment& a : m.attachments) StampSet(a.props, cp);
  }

  // All three are references, so what they refer to must outlive the Reader; MsgFile::Read passes
  // its own members.
  const CompoundFile& file_;
  const NamedPropertyMap& named_;
  std::vector<std::string>& problems_;
};

}  // namespace

// Takes the message's code page property if it is set and not zero, else the one that goes with
// its locale, else the default.
std::uint32_t MessageCodepage(const PropertySet& props) {
  std::uint32_t cp = 0;
  if (const auto v = props.Int(tag::MessageCodepage)) cp = static_cast<std::uint32_t>(*v);
  if (cp == 0)
    if (const auto lcid = props.Int(tag::MessageLocaleId))
      cp = AnsiCodepageForLcid(static_cast<std::uint32_t>(*lcid));
  // An unsupported code page also ends in the default; the locale is not consulted in that case,
  // because it is tried only when the code page is zero.
  if (cp == 0 || !IsSupportedCodepage(cp)) cp = kDefaultCodepage;
  return cp;
}

std::unique_ptr<MsgFile> MsgFile::Open(const std::string& path) {
  std::unique_ptr<MsgFile> f(new MsgFile());
  // The mapping is stored in the object before Read is given a span of its bytes.
  f->map_ = MappedFile::Open(path);
  const auto changed = [&] { return FormatError(path, 0, "file", "the file changed while it was read"); };
  try {
    f->Read(f->map_.bytes(), path);
  } catch (const FormatError&) {
    if (f->map_.Changed()) throw changed();  // the zeros of a shrunk file, not the file's fault
    throw;
  }
  // A read without errors proves nothing by itself: zeros put in place of lost pages can pass for
  // data. The result is therefore dropped if the file changed.
  if (f->map_.Changed()) throw changed();
  return f;
}

std::unique_ptr<MsgFile> MsgFile::FromBytes(std::span<const std::uint8_t> bytes, std::string name) {
  std::unique_ptr<MsgFile> f(new MsgFile());
  f->Read(bytes, std::move(name));
  return f;
}

// The order matters: the named property map is read from the compound file, and the Reader needs
// both. ObjectRef values in message_ are ids within cfb_ and mean nothing without it.
void MsgFile::Read(std::span<const std::uint8_t> bytes, std::string name) {
  cfb_ = std::make_unique<CompoundFile>(bytes, std::move(name));
  named_ = NamedPropertyMap::Read(*cfb_);
  Reader(*cfb_, named_, problems_).ReadMessage(CompoundFile::kRoot, PropertyStreamKind::TopLevel, 0, message_);
}

}  // namespace velmora::msg
