#pragma once
// How deep a message of the store may hold messages inside messages: an embedded message is a
// subnode of its attachment, itself a subnode of the message that holds it, so each level costs
// two subnode levels of the 64 the file allows. The top message is level 0; a message whose
// attachments nest deeper than this is refused by the store writer.
//
// The readers of every source kind keep the levels up to this one as embedded messages and attach
// what lies deeper as a file of its kind (.msg, .eml), so that no message is refused for its depth.
namespace velmora::pst::messaging {

inline constexpr int kMaxEmbeddedMessageDepth = 30;

}  // namespace velmora::pst::messaging
