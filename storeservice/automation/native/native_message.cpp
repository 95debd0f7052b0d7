#include <exception>
#include <utility>
#include <stdexcept>

#include "storeservice/automation/native/call_checks.h"
#include "storeservice/automation/native/duplicate_key.h"
#include "storeservice/automation/native/message_dates.h"
#include "storeservice/automation/native/native_objects.h"
#include "storeservice/automation/native/text.h"
#include "storeservice/mime/input_kind.h"
#include "storeservice/mime/internet_message.h"
#include "storeservice/msg/msg_reader.h"

namespace velmora::automation::native {

namespace {
constexpr DispId kImportFile = 0x47;
constexpr DispId kGetMessageDate = 0x12;
constexpr DispId kGetSecondDate = 0x39;
constexpr DispId kSetMessageFlag = 0x38;
constexpr DispId kSaveMessage = 0x6;
// The service's own: what the import noted, one line each (internet mail only).
constexpr DispId kImportNotes = 0x60040002;
// The service's own: builds what SaveMessage will store, ahead of it and off the store's other
// calls, so that the caller can prepare several items at once on threads of its own.
constexpr DispId kPrepareSave = 0x60040003;
// The service's own: the imported message's duplicate key (duplicate_key.h) as 32 hex digits,
// empty when the message has none.
constexpr DispId kDuplicateKey = 0x60040004;
// The service's own, after SaveMessage: the number of the store of a series the message went into
// (1 for the first), and whether it was larger than the series' size limit and has a store of its
// own.
constexpr DispId kSavedStoreNumber = 0x60040005;
constexpr DispId kSavedAlone = 0x60040006;

constexpr int kMessageFileFormat = 3;
// An internet message handed from a mailbox (OpenMailbox): ImportFile(path, 1024, mailbox).
constexpr int kInternetMessageFormat = 1024;
// The message in hand of a source store (OpenSourceStore): ImportFile(path, 1025, source).
constexpr int kStoreMessageFormat = 1025;

constexpr mapi::PropId kMessageFlagsId = 0x0E07;
constexpr mapi::PropId kMessageClassId = 0x001A;
constexpr std::int32_t kMsgFlagRead = 0x1;
constexpr std::int32_t kMsgFlagUnsent = 0x8;

std::optional<std::int64_t> Time(const mapi::Message& m, mapi::PropTag tag) {
  return m.props.Int(tag);
}

Variant DateOrFail(std::optional<std::int64_t> fileTime, const char* what) {
  if (fileTime) {
    if (const auto date = FileTimeToLocalOleDate(*fileTime)) return Variant::Date(*date);
  }
  Fail(std::string("the message has no ") + what);
}

// Sent or received (true) rather than an unsent draft (false); the read state stays as it was,
// and a message that never said counts as read.
void SetSentOrReceived(mapi::Message& m, bool value) {
  for (mapi::Property& p : m.props.all()) {
    if (p.id != kMessageFlagsId || p.named || p.type() != mapi::PT_LONG) continue;
    std::int32_t flags = *p.value.get<std::int32_t>();
    flags = value ? (flags & ~kMsgFlagUnsent) : (flags | kMsgFlagUnsent);
    p.value = mapi::PropValue(mapi::PT_LONG, flags);
    return;
  }
  mapi::Property p;
  p.id = kMessageFlagsId;
  p.value = mapi::PropValue(mapi::PT_LONG, value ? kMsgFlagRead : kMsgFlagUnsent);
  m.props.Add(std::move(p));
}

// A message without a class is stored as the note Outlook takes it for ([MS-OXCMSG] 2.2.1.3: a
// class that is absent is read as "IPM.Note"), embedded ones too: every message in a store
// carries PidTagMessageClass.
void DefaultMessageClass(mapi::Message& m) {
  if (!m.props.Find(kMessageClassId)) {
    mapi::Property p;
    p.id = kMessageClassId;
    p.value = mapi::PropValue(mapi::PT_UNICODE, std::u16string(u"IPM.Note"));
    m.props.Add(std::move(p));
  }
  for (mapi::Attachment& a : m.attachments)
    if (a.embedded) DefaultMessageClass(*a.embedded);
}
} // namespace

NativeMessage::NativeMessage(StorePtr store, Nid folder) : store_(std::move(store)), folder_(folder) {}
NativeMessage::~NativeMessage() = default;

const mapi::Message& NativeMessage::Content() const {
  if (file_) return file_->message();
  return mail_ ? *mail_ : empty_;
}

void NativeMessage::ImportFromSourceStore(std::span<const Variant> args) {
  if (saved_) Fail("the item has been saved already");
  const auto* source = dynamic_cast<const NativeStoreSource*>(args[2].AsObject().get());
  if (!source) Fail("the third argument is not a source store of this service");
  if (PathBytes(args[0].AsBstr()) != source->path()) Fail("the source store is not the file named");
  prepared_.reset();
  file_.reset();
  mail_.reset();
  notes_.clear();
  pendingSource_.reset();
  pendingItem_ = source->ItemInHand();
  pendingSource_ = args[2].AsObject();
}

void NativeMessage::ReadPending() {
  if (!pendingSource_) return;
  const auto source = std::move(pendingSource_);
  pendingSource_.reset();
  try {
    mail_ = static_cast<const NativeStoreSource&>(*source).Read(pendingItem_);
  } catch (const std::exception& e) {
    FailSource(e.what());
  }
  // A store may hold a message without a class (damage, another writer): stored as a note.
  DefaultMessageClass(*mail_);
}

void NativeMessage::ImportFromMailbox(std::span<const Variant> args) {
  if (saved_) Fail("the item has been saved already");
  const auto* mailbox = dynamic_cast<const NativeMailbox*>(args[2].AsObject().get());
  if (!mailbox) Fail("the third argument is not a mailbox of this service");
  if (PathBytes(args[0].AsBstr()) != mailbox->path()) Fail("the mailbox is not the file named");
  prepared_.reset();
  file_.reset();
  mail_.reset();
  notes_.clear();
  pendingSource_.reset();
  try {
    mime::InternetMessage mapped = mailbox->MapMessageInHand();
    mail_ = std::move(mapped.message);
    notes_ = std::move(mapped.problems);
  } catch (const DispatchError&) {
    throw;
  } catch (const std::exception& e) {
    FailSource(e.what());
  }
}

Variant NativeMessage::Invoke(DispId dispid, CallKind kind, std::span<const Variant> args) {
  if (dispid != kImportFile) ReadPending();
  switch (dispid) {
    case kImportFile: {
      if (kind == CallKind::Method && args.size() == 3 && args[1].type() == VarType::Int &&
          args[1].AsInt() == kInternetMessageFormat) {
        ImportFromMailbox(args);
        return {};
      }
      if (kind == CallKind::Method && args.size() == 3 && args[1].type() == VarType::Int &&
          args[1].AsInt() == kStoreMessageFormat) {
        ImportFromSourceStore(args);
        return {};
      }
      Expect(dispid, kind, args, CallKind::Method, 2);
      const std::u16string& path = args[0].AsBstr();
      if (args[1].AsInt() != kMessageFileFormat) Fail("only message files (format 3) can be imported");
      if (saved_) Fail("the item has been saved already");
      // A message file is a .msg, or internet mail saved as .eml; an mbox holds many messages
      // and is read message by message through mime::MboxReader, never as one item.
      prepared_.reset();
      file_.reset();
      mail_.reset();
      notes_.clear();
      pendingSource_.reset();
      try {
        const std::string file = PathBytes(path);
        switch (mime::DetectInternetMail(file)) {
          case mime::InternetMailKind::kEml: {
            mime::InternetMessage mapped = mime::ReadEmlFile(file);
            mail_ = std::move(mapped.message);
            notes_ = std::move(mapped.problems);
            break;
          }
          case mime::InternetMailKind::kMbox: Fail("an mbox holds many messages, not one");
          case mime::InternetMailKind::kNone: file_ = msg::MsgFile::Open(file); break;
        }
      } catch (const std::exception& e) {
        // Whatever kept the file from being read as one whole message, a second read would read it
        // again: the failure is the source's.
        file_.reset();
        mail_.reset();
        notes_.clear();
        FailSource(e.what());
      }
      return {};
    }
    case kGetMessageDate: {
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      const mapi::Message& m = Content();
      auto when = Time(m, mapi::tag::MessageDeliveryTime);
      if (!when) when = Time(m, mapi::tag::ClientSubmitTime);
      if (!when) when = Time(m, mapi::tag::CreationTime);
      return DateOrFail(when, "date");
    }
    case kGetSecondDate:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      return DateOrFail(Time(Content(), mapi::tag::ClientSubmitTime), "sent time");
    case kSetMessageFlag: {
      Expect(dispid, kind, args, CallKind::PropertyPut, 1);
      const bool value = args[0].AsBool();
      prepared_.reset();
      SetSentOrReceived(file_ ? file_->message() : mail_ ? *mail_ : empty_, value);
      return {};
    }
    case kDuplicateKey: {
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      std::u16string hex;
      if (const auto key = MessageDuplicateKey(Content())) {
        constexpr char16_t kDigits[] = u"0123456789abcdef";
        for (std::uint8_t b : *key) {
          hex.push_back(kDigits[b >> 4]);
          hex.push_back(kDigits[b & 0xF]);
        }
      }
      return Variant::Bstr(hex);
    }
    case kSavedStoreNumber:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!saved_) Fail("the item has not been saved");
      return Variant::I4(savedWhere_.storeNumber);
    case kSavedAlone:
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      if (!saved_) Fail("the item has not been saved");
      return Variant::Bool(savedWhere_.alone);
    case kImportNotes: {
      Expect(dispid, kind, args, CallKind::PropertyGet, 0);
      std::string text;
      for (const std::string& note : notes_) text += note + "\n";
      return Variant::Bstr(TextFromUtf8(text));
    }
    case kPrepareSave:
      Expect(dispid, kind, args, CallKind::Method, 0);
      if (saved_) Fail("the item has been saved already");
      prepared_.reset();
      if (store_->IsClosed()) return {};
      DefaultMessageClass(file_ ? file_->message() : empty_);
      try {
        prepared_ = store_->PrepareMessage(Content());
      } catch (const std::exception&) {
        // SaveMessage builds it again and fails with the reason.
      }
      return {};
    case kSaveMessage:
      Expect(dispid, kind, args, CallKind::Method, 0);
      if (saved_) Fail("the item has been saved already");
      if (store_->IsClosed()) Fail("the store has been closed");
      if (!prepared_) DefaultMessageClass(file_ ? file_->message() : empty_);
      try {
        // Large values are read from the source file only now; a file that changed meanwhile
        // (it shrank under its mapping) must leave nothing in the store.
        store_->AddMessage(
            folder_, Content(),
            [this] {
              if (file_ && file_->SourceChanged()) throw std::runtime_error("the file changed while it was read");
            },
            std::exchange(prepared_, std::nullopt));
        savedWhere_ = store_->LastSaved();
      } catch (const std::exception& e) {
        const std::string reason = std::string("the message could not be saved: ") + e.what();
        // A source that changed stays changed: saving again would store other bytes.
        if (file_ && file_->SourceChanged()) FailSource(reason);
        Fail(reason);
      }
      saved_ = true;
      return {};
    default:
      NoSuchMember(dispid);
  }
}

} // namespace velmora::automation::native
