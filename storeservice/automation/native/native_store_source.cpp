/*
 * Steps through the items of a source store and answers questions about the one in hand. ReadNext
 * sets haveItem_ and inHand_, and whatever concerns the current item fails while haveItem_ is
 * false, that is before the first ReadNext, past the last item or after a read error. Folder count
 * and chains come from the opened source and need no item.
 */
#include <exception>
#include <limits>

#include "storeservice/automation/native/call_checks.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native/text.h"
#include "storeservice/pst/read/store_source.h"

namespace velmora::automation::native {

namespace {
constexpr DispId kReadNext = 0x1;
constexpr DispId kMessageIndex = 0x2;
constexpr DispId kFolderIndex = 0x4;
constexpr DispId kFolderCount = 0x5;
constexpr DispId kFolderChain = 0x6;

// A name or class as one line of a chain: line breaks would split it.
std::u16string OneLine(std::u16string text) {
  // Each break character becomes one space, so a chain keeps exactly two lines a folder.
  for (char16_t& c : text)
    if (c == u'\n' || c == u'\r') c = u' ';
  return text;
}
} // namespace

// path_ is declared before source_ and so is set first; Open must read the member, since the
// parameter has been moved from.
NativeStoreSource::NativeStoreSource(std::string path) : path_(std::move(path)), source_(pst::read::StoreSource::Open(path_)) {}

NativeStoreSource::~NativeStoreSource() = default;

bool NativeStoreSource::ReadNext() {
  // Cleared first, so that after a failed read the previous item cannot be taken for the current
  // one.
  haveItem_ = false;
  try {
    haveItem_ = source_->Next(inHand_);
  } catch (const std::exception& e) {
    FailSource(std::string("the store could not be read on: ") + e.what());
  }
  return haveItem_;
}

pst::read::StoreSource::Item NativeStoreSource::ItemInHand() const {
  if (!haveItem_) Fail("the source store has no message in hand");
  // Returned as a copy, so a message that reads it later is not affected by the next ReadNext.
  return inHand_;
}

mapi::Message NativeStoreSource::ReadMessageInHand() const {
  if (!haveItem_) Fail("the source store has no message in hand");
  return source_->Read(inHand_);
}

Variant NativeStoreSource::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kReadNext:
      Expect(dispid, kind, args, CallKind::Method, 0);
      return Variant::Bool(ReadNext());
    case kMessageIndex:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!haveItem_) Fail("the source store has no message in hand");
      // An I4 ends at 2147483647; a larger index would come out negative after the cast.
      if (inHand_.index > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail("the message's place does not fit the index's form");
      return Variant::I4(static_cast<std::int32_t>(inHand_.index));
    case kFolderIndex:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!haveItem_) Fail("the source store has no message in hand");
      // The top has no entry in folders(), and FolderChain refuses the -1 given for it.
      return Variant::I4(inHand_.folder == pst::read::StoreSource::kTop ? -1 : static_cast<std::int32_t>(inHand_.folder));
    case kFolderCount:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return Variant::I4(static_cast<std::int32_t>(source_->folders().size()));
    case kFolderChain: {
      Expect(dispid, kind, args, CallKind::PropertyGet, 1);
      const std::int32_t i = args[0].AsI4();
      if (i < 0 || static_cast<std::size_t>(i) >= source_->folders().size()) Fail("no folder " + std::to_string(i));
      const pst::read::SourceFolder& f = source_->folders()[static_cast<std::size_t>(i)];
      std::u16string text;
      // Names "Inbox", "2020" with classes "IPF.Note" and an empty one give the lines "Inbox",
      // "IPF.Note", "2020" and an empty line. An empty class keeps its line, so the pairs stay in
      // step; classes must be as long as names.
      for (std::size_t k = 0; k < f.names.size(); ++k) text += OneLine(f.names[k]) + u"\n" + OneLine(f.classes[k]) + u"\n";
      return Variant::Bstr(std::move(text));
    }
    default:
      NoSuchMember(dispid);
  }
}

} // namespace velmora::automation::native
