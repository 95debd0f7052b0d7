/*
 * Decodes a TNEF stream into a message with its recipients and attachments, calling itself for
 * messages embedded in attachments. Decode walks the attributes once, mapping down-level ones at
 * once and setting aside property lists, recipient rows and attachment parts. After the walk it
 * merges the encapsulated properties over the mapped ones, then Build finishes each attachment and
 * may call Decode one level deeper. All levels share the stream name, depth limit and warnings of
 * one Decoder. Structural faults throw, so a caller gets a whole message or none.
 */
#include "storeservice/tnef/tnef_message.h"

#include <algorithm>
#include <set>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/tnef/attribute_ids.h"
#include "storeservice/tnef/attribute_stream.h"
#include "storeservice/tnef/legacy_attributes.h"
#include "storeservice/tnef/property_list.h"
#include "storeservice/tnef/span_reader.h"

namespace velmora::tnef {

using namespace mapi;

namespace {

namespace pid {
constexpr PropId MessageClass = 0x001A, Subject = 0x0037, ParentEntryId = 0x0E09, MessageSize = 0x0E08, AttachSize = 0x0E20,
                 InstanceKey = 0x0FF6, StoreRecordKey = 0x0FFA, StoreEntryId = 0x0FFB, EntryId = 0x0FFF,
                 DisplayName = 0x3001, AttachDataBinary = 0x3701, AttachFilename = 0x3704, AttachMethod = 0x3705,
                 AttachLongFilename = 0x3707;
}  // namespace pid

// Properties that belong to the store the message came from, not to the message.
constexpr PropId kNotCarried[] = {pid::EntryId, pid::StoreEntryId, pid::StoreRecordKey, pid::ParentEntryId,
                                  pid::InstanceKey, pid::MessageSize, pid::AttachSize};

// The first eight bytes of an OLE compound file.
constexpr std::uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The size is tested first, since std::equal would read eight bytes regardless.
bool IsCompoundFile(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && std::equal(b.begin(), b.begin() + 8, kCompoundFileSignature);
}

Property Prop(PropId id, std::uint16_t type, PropValue::Storage v) {
  return {id, std::nullopt, PROPATTR_READABLE | PROPATTR_WRITABLE, PropValue(type, std::move(v))};
}

// The properties that have a value (PtypObject ones are read apart).
std::vector<Property> Values(std::vector<DecodedProperty> list) {
  // Moves the properties out of a list it takes by value. A caller that passes its list with
  // std::move must take any objects from it beforehand.
  std::vector<Property> out;
  out.reserve(list.size());
  for (DecodedProperty& d : list)
    if (!d.object && d.property.type() != PT_OBJECT) out.push_back(std::move(d.property));
  return out;
}

// Gathers one attachment's attributes until the whole stream has been walked. `data` and the
// objects in `encapsulated` are views, so the stream's bytes must outlive it.
struct PendingAttachment {
  std::uint64_t offset = 0;                       // of its first attribute
  PropertySet mapped;                             // from the down-level attributes
  std::set<std::uint32_t> seen;                   // attribute ids met so far
  std::optional<std::span<const std::uint8_t>> data;  // attAttachData
  std::vector<DecodedProperty> encapsulated;      // attAttachment
};

class Decoder {
 public:
  // Holds references to the name and the warnings, so both must outlive the decoder.
  Decoder(const std::string& name, int max_depth, std::vector<std::string>& warnings)
      : name_(name), max_depth_(max_depth), warnings_(warnings) {}

  // `base` is the offset of `bytes` in the outermost stream, so that errors inside an embedded
  // message give absolute offsets. `depth` is 0 for the outermost message.
  Message Decode(std::span<const std::uint8_t> bytes, std::uint64_t base, int depth);

 private:
  std::uint32_t Codepage(const AttributeStream& stream);
  Attachment Build(PendingAttachment& p, int depth, std::uint32_t number);

  const std::string& name_;
  int max_depth_;
  std::vector<std::string>& warnings_;
};

// Searches the attributes ahead of the main walk, because text that comes before attOemCodepage
// needs the code page too. The first such attribute settles it: if it is short or names an
// unsupported page, the default is used and later ones are not tried.
std::uint32_t Decoder::Codepage(const AttributeStream& stream) {
  for (const RawAttribute& a : stream.attributes) {
    if (a.level != kLevelMessage || a.id != att::OemCodepage) continue;
    if (a.data.size() < 4) break;
    const std::uint32_t cp = static_cast<std::uint32_t>(a.data[0]) | static_cast<std::uint32_t>(a.data[1]) << 8 |
                             static_cast<std::uint32_t>(a.data[2]) << 16 | static_cast<std::uint32_t>(a.data[3]) << 24;
    if (IsSupportedCodepage(cp)) return cp;
    warnings_.push_back(name_ + ": attOemCodepage names code page " + std::to_string(cp) +
                        ", which cannot be read here; 8-bit text is read as Windows-1252");
    break;
  }
  return kDefaultCodepage;
}

Message Decoder::Decode(std::span<const std::uint8_t> bytes, std::uint64_t base, int depth) {
  const AttributeStream stream = ReadAttributeStream(bytes, name_, base);
  Message out;
  // Must be set before any text is read: the context and the property lists below take their code
  // page from it.
  out.codepage = Codepage(stream);
  const LegacyContext ctx{name_, out.codepage, warnings_};

  std::vector<DecodedProperty> encapsulated;
  std::vector<std::vector<DecodedProperty>> recipients;
  std::vector<PendingAttachment> pending;
  for (const RawAttribute& a : stream.attributes) {
    if (a.level == kLevelMessage) {
      if (a.id == att::MsgProps) {
        SpanReader list(a.data, name_, a.data_offset, "attMsgProps");
        auto props = ReadPropertyList(list, out.codepage);
        // A second attMsgProps adds to the first; where both hold a property, the later value wins
        // when they are merged.
        if (encapsulated.empty()) encapsulated = std::move(props);
        else for (auto& p : props) encapsulated.push_back(std::move(p));
      } else if (a.id == att::RecipTable) {
        SpanReader table(a.data, name_, a.data_offset, "attRecipTable");
        // Here a second table replaces the first instead of adding to it.
        recipients = ReadRecipientTable(table, out.codepage);
      } else {
        MapMessageAttribute(a, ctx, out.props);
      }
      continue;
    }
    // An attachment's attributes begin with attAttachRendData. A writer that leaves it out still
    // starts a new attachment when an attribute comes the second time.
    const bool again = !pending.empty() && pending.back().seen.count(a.id) != 0;
    // For example, rendering data, title, data, title: the second title is already in `seen`, so
    // it opens a second attachment. Different attributes in any order stay together.
    if (pending.empty() || a.id == att::AttachRendData || again) {
      pending.emplace_back();
      pending.back().offset = a.offset;
    }
    PendingAttachment& p = pending.back();
    p.seen.insert(a.id);
    if (a.id == att::AttachData) {
      // Left uninterpreted for now; whether it is a storage or plain data depends on the method,
      // which Build looks up.
      p.data = a.data;
    } else if (a.id == att::Attachment) {
      SpanReader list(a.data, name_, a.data_offset, "attAttachment");
      p.encapsulated = ReadPropertyList(list, out.codepage);
    } else {
      MapAttachmentAttribute(a, ctx, p.mapped);
    }
  }

  // The encapsulated properties win over the mapped attributes ([MS-OXTNEF] 2.1.3). A message or
  // recipient has no object properties to keep.
  PutAll(out.props, Values(std::move(encapsulated)));
  // Runs after the merge, since the encapsulated list is where such properties can come in.
  for (PropId id : kNotCarried) Drop(out.props, id);

  // PidTagMessageClass is text or nothing. An embedded message always has one (a store's message
  // must): IPM.Note when its stream gave none.
  if (const Property* cls = out.props.Find(pid::MessageClass); cls && cls->type() != PT_UNICODE && cls->type() != PT_STRING8)
    Drop(out.props, pid::MessageClass);
  // The outermost message may stay without a class; only embedded ones get this default. It covers
  // a missing class and an empty one.
  if (depth > 0 && out.props.Text(pid::MessageClass).value_or(u"").empty())
    Put(out.props, Prop(pid::MessageClass, PT_UNICODE, std::u16string(u"IPM.Note")));

  std::uint32_t row = 0;
  for (auto& list : recipients) {
    Recipient r;
    // Recipients are numbered from 0 in table order.
    r.number = row++;
    PutAll(r.props, Values(std::move(list)));
    for (PropId id : kNotCarried) Drop(r.props, id);
    out.recipients.push_back(std::move(r));
  }
  for (PendingAttachment& p : pending)
    out.attachments.push_back(Build(p, depth, static_cast<std::uint32_t>(out.attachments.size())));
  return out;
}

// The order matters: down-level data first, then the encapsulated properties, then an object that
// replaces either, and last the names and the method, which depend on the result. It moves from
// `p`, which is not usable afterwards.
Attachment Decoder::Build(PendingAttachment& p, int depth, std::uint32_t number) {
  Attachment a;
  a.number = number;
  a.props = std::move(p.mapped);
  // Read before the encapsulated properties are merged, so it reflects attAttachRendData alone,
  // which is what describes attAttachData.
  const bool ole = a.props.Int(MakeTag(pid::AttachMethod, PT_LONG)) == afStorage;
  if (p.data) {
    // The data becomes a storage only if the method and the signature agree; OLE data in another
    // format is kept as plain bytes.
    if (ole && IsCompoundFile(*p.data)) a.storage_file = Blob::Owned({p.data->begin(), p.data->end()});
    else Put(a.props, Prop(pid::AttachDataBinary, PT_BINARY, Blob::Owned({p.data->begin(), p.data->end()})));
  }
  if (ole && !a.storage_file) Put(a.props, Prop(pid::AttachMethod, PT_LONG, static_cast<std::int32_t>(afByValue)));

  // Only PidTagAttachDataObject has a place; given twice, the last one counts.
  std::optional<ObjectValue> object;
  // Has to run before the next statement, which moves the list away. The name check matters
  // because a named property is identified by its key, not its id.
  for (DecodedProperty& d : p.encapsulated)
    if (d.object && !d.property.named && d.property.id == pid::AttachDataBinary) object = d.object;
  PutAll(a.props, Values(std::move(p.encapsulated)));
  if (object) {
    const ObjectValue& obj = *object;
    // The interface id decides, except that data opening with the TNEF signature counts as a
    // message under any id but IStorage.
    if (obj.iid == IidIMessage() || (!(obj.iid == IidIStorage()) && HasTnefSignature(obj.data))) {
      // Checked before descending, so the limit also bounds the recursion. With max_depth 1, a
      // message in the outermost one is read (1 > 1 is false), but a message inside that one
      // throws.
      if (depth + 1 > max_depth_)
        throw FormatError(name_, obj.data_offset, "embedded message",
                          "embedded messages nest deeper than " + std::to_string(max_depth_) + " levels");
      a.embedded = std::make_unique<Message>(Decode(obj.data, obj.data_offset, depth + 1));
      // An attachment holds one kind of content, so what attAttachData supplied is cleared when
      // the object takes its place.
      a.storage_file.reset();
      Drop(a.props, pid::AttachDataBinary);
      Put(a.props, Prop(pid::AttachMethod, PT_LONG, static_cast<std::int32_t>(afEmbeddedMessage)));
    } else if (obj.iid == IidIStorage()) {
      a.embedded.reset();
      a.storage_file = Blob::Owned({obj.data.begin(), obj.data.end()});
      Drop(a.props, pid::AttachDataBinary);
      Put(a.props, Prop(pid::AttachMethod, PT_LONG, static_cast<std::int32_t>(afStorage)));
    } else {
      // IID_IStream, or an interface TNEF does not define: the bytes as they are.
      Put(a.props, Prop(pid::AttachDataBinary, PT_BINARY, Blob::Owned({obj.data.begin(), obj.data.end()})));
    }
  }
  for (PropId id : kNotCarried) Drop(a.props, id);

  // What readers show: the long name (a down-level stream has only the 8.3 title), a display name.
  if (!a.props.Text(pid::AttachLongFilename))
    if (const auto title = a.props.Text(pid::AttachFilename)) Put(a.props, Prop(pid::AttachLongFilename, PT_UNICODE, *title));
  // Runs after the long name is filled in, so a title alone ends up in all three name properties.
  // An embedded message without a file name shows its subject; with neither, the property stays
  // absent.
  if (!a.props.Text(pid::DisplayName)) {
    std::optional<std::u16string> shown = a.props.Text(pid::AttachLongFilename);
    if (!shown && a.embedded) shown = a.embedded->props.Text(pid::Subject);
    if (shown) Put(a.props, Prop(pid::DisplayName, PT_UNICODE, *shown));
  }
  // The method says what the attachment holds: an embedded message, a storage, or else data (a
  // method of either kind without its object would point at nothing).
  std::int64_t method = a.props.Int(MakeTag(pid::AttachMethod, PT_LONG)).value_or(afByValue);
  // What was found outranks what was declared. A list that declares a storage but brings none ends
  // as by value; methods not named here are kept.
  if (a.embedded) method = afEmbeddedMessage;
  else if (a.storage_file) method = afStorage;
  else if (method == afEmbeddedMessage || method == afStorage || method == afNone) method = afByValue;
  Drop(a.props, pid::AttachMethod);
  Put(a.props, Prop(pid::AttachMethod, PT_LONG, static_cast<std::int32_t>(method)));
  return a;
}

}  // namespace

// Compares four little-endian bytes and returns false for a shorter span. A match says how the
// data begins, not that the rest can be decoded.
bool HasTnefSignature(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && (static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24) == kSignature;
}

TnefContent DecodeTnef(std::span<const std::uint8_t> bytes, const std::string& name, int max_depth) {
  TnefContent out;
  // The decoder writes straight into out.warnings, so `out` must exist first. If Decode throws,
  // the warnings gathered so far are lost with it.
  Decoder decoder(name, max_depth, out.warnings);
  out.message = decoder.Decode(bytes, 0, 0);
  return out;
}

}  // namespace velmora::tnef
