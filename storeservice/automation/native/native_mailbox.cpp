#include <exception>
#include <limits>

#include "storeservice/automation/native/call_checks.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native/text.h"
#include "storeservice/mime/internet_message.h"
#include "storeservice/mime/mbox_import.h"
#include "storeservice/mime/mbox_reader.h"

namespace velmora::automation::native {

namespace {
constexpr DispId kReadNext = 0x1;
constexpr DispId kMessageIndex = 0x2;
constexpr DispId kDoubts = 0x3;
} // namespace

NativeMailbox::NativeMailbox(std::string path)
    : path_(std::move(path)),
      reader_(std::make_unique<mime::MboxReader>(path_)),
      inHand_(std::make_unique<mime::MboxMessage>()) {}

NativeMailbox::~NativeMailbox() = default;

bool NativeMailbox::ReadNext() {
  // A reader that failed is left in no known place: reading on could hand out a message cut in
  // two, so the failure stands for the rest of the mbox (and a retried call fails the same way).
  if (!readFailure_.empty()) FailSource(readFailure_);
  const std::uint64_t before = haveMessage_ ? inHand_->index : 0;
  haveMessage_ = false;
  try {
    haveMessage_ = reader_->Next(*inHand_);
  } catch (const std::exception& e) {
    readFailure_ = "the mbox could not be read past message " + std::to_string(before) + ": " + e.what();
    FailSource(readFailure_);
  }
  if (!haveMessage_) *inHand_ = mime::MboxMessage();  // past the last message: hold nothing
  return haveMessage_;
}

mime::InternetMessage NativeMailbox::MapMessageInHand() const {
  if (!haveMessage_) Fail("the mailbox has no message in hand");
  const std::string place = mime::MboxMessagePlace(path_, inHand_->index, inHand_->offset);
  mime::InternetMessage message =
      mime::ReadInternetMessage(inHand_->bytes(), place, {mime::SeparatorDate(inHand_->from_line)});
  // The message is a view of the mapped file: one that changed under it may have been read as zeros.
  if (reader_->Changed()) FailSource(place + ": the file changed while it was read");
  return message;
}

std::u16string NativeMailbox::DoubtsText() const {
  std::string text;
  if (haveMessage_)
    for (const mime::MboxDoubt& d : inHand_->doubts) text += std::to_string(d.offset) + "\t" + d.what + "\n";
  return TextFromUtf8(text);
}

Variant NativeMailbox::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  switch (dispid) {
    case kReadNext:
      Expect(dispid, kind, args, CallKind::Method, 0);
      return Variant::Bool(ReadNext());
    case kMessageIndex:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!haveMessage_) Fail("the mailbox has no message in hand");
      if (inHand_->index > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        Fail("the message's place does not fit the index's form");
      return Variant::I4(static_cast<std::int32_t>(inHand_->index));
    case kDoubts:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!haveMessage_) Fail("the mailbox has no message in hand");
      return Variant::Bstr(DoubtsText());
    default:
      NoSuchMember(dispid);
  }
}

} // namespace velmora::automation::native
