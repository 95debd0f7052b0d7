#pragma once
// Property context: the properties of one object (store, folder, message, attachment) in one node.
//
// Values are given as stored: fixed-size types little-endian at their size, strings as UTF-16LE
// without a terminator, binaries as they are, multi-valued types in their counted form. Where a
// value goes follows from its type and size: up to 4 bytes of a fixed type inline, up to 1024
// bytes in the heap, anything bigger in a subnode of its own.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "storeservice/pst/ltp/heap.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::ltp {

// Whether a value of this type sits in dwValueHnid itself (PT_SHORT, PT_LONG, PT_FLOAT, PT_ERROR,
// PT_BOOLEAN).
bool IsInlineType(std::uint16_t type);

// Cuts a stream into data blocks of the node database (every block but the last full).
std::vector<Bytes> CutIntoBlocks(const std::uint8_t* data, std::size_t size);

class PropertyContextBuilder {
 public:
  // Sets or replaces the property with the tag's id (a PC holds one value per id).
  void Set(std::uint32_t tag, Bytes value);
  // The same for a value whose bytes someone else keeps until Build() (a string or a binary of the
  // message being built): they are copied once, into the node, and never held here.
  void SetView(std::uint32_t tag, std::span<const std::uint8_t> value);
  // A value already written as a data tree (PstFileWriter::WriteDataTree), bigger than the heap takes.
  void SetStreamed(std::uint32_t tag, Bid tree);
  void Erase(std::uint16_t id);
  bool Has(std::uint16_t id) const { return Find(id) != nullptr; }
  // The stored bytes of the property with this id; nothing when it is absent or streamed.
  std::optional<std::span<const std::uint8_t>> Get(std::uint16_t id) const;

  // A subnode of the object itself (a recipient table, an attachment, an embedded message).
  void AddSubnode(NodeContent::Subnode subnode);
  // A subnode nid of the given type that no value or subnode of this object uses yet.
  Nid NewSubnodeNid(Nid type) { return (next_index_++ << 5) | type; }

  // A value placed in the heap before the property index rather than after it, as Outlook lays
  // out a message (its PidTagMessageClass comes first). Only a value kept in the heap moves.
  void set_leading_value(std::uint16_t id) { leading_ = id; }

  // The node. Hands the subnodes over to it, so a builder builds once.
  NodeContent Build();
  // Sets an inline value (PT_LONG and the other 4-byte-or-less types) in the node the last
  // Build() made, where its record lies: for a value computed from the built node itself, such
  // as the size it takes, which does not move anything. False when the last Build() had no
  // inline value with the tag's id and type.
  bool SetInlineInBuilt(NodeContent& built, std::uint32_t tag, const Bytes& value) const;

 private:
  struct Value {
    std::uint16_t type = 0;
    Bytes bytes;
    Bid streamed = 0;
    const std::uint8_t* view = nullptr;  // the bytes are [view, view + view_size) rather than `bytes`
    std::size_t view_size = 0;
    std::span<const std::uint8_t> data() const {
      return view ? std::span<const std::uint8_t>(view, view_size) : std::span<const std::uint8_t>(bytes);
    }
  };
  struct Place {
    std::uint16_t id;
    std::uint16_t type;
    std::uint32_t block;
    std::size_t offset;
  };
  Value* Find(std::uint16_t id);
  const Value* Find(std::uint16_t id) const { return const_cast<PropertyContextBuilder*>(this)->Find(id); }
  void Put(std::uint16_t id, Value value);
  // By id: a sorted vector, as a builder is made for every message and attachment and a tree
  // would cost an allocation a property.
  std::vector<std::pair<std::uint16_t, Value>> props_;
  std::vector<Place> inline_places_;  // of the last Build(), in id order
  std::vector<NodeContent::Subnode> subnodes_;
  std::optional<std::uint16_t> leading_;
  Nid next_index_ = 0x400;
};

// The properties of a PC node: tag -> stored bytes (subnode values read from the node's subnodes).
// Throws velmora::FormatError.
std::map<std::uint32_t, Bytes> ReadPropertyContext(const NodeContent& node);

// The bytes of a subnode of `node` (its blocks joined); nullptr when there is no such subnode.
const NodeContent* FindSubnode(const NodeContent& node, Nid nid);
Bytes JoinBlocks(const NodeContent& node);

} // namespace velmora::pst::ltp
