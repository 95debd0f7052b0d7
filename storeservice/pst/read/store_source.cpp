#include "storeservice/pst/read/store_source.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "storeservice/mapi/format_error.h"

namespace velmora::pst::read {

namespace {

// Deeper folder trees than this are a loop in a damaged hierarchy, not a store.
constexpr int kMaxFolderDepth = 300;

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What names or counts the object inside the store it was read from ([MS-OXPROPS]): copied into
// another store these would name the wrong object or nothing. PidTagSearchKey is not among them:
// a copy of a message keeps its search key, and a recipient's is made from its address.
bool IsStoreOwned(mapi::PropId id) {
  switch (id) {
    case 0x0FFF:  // PidTagEntryId
    case 0x0FF9:  // PidTagRecordKey
    case 0x0FF6:  // PidTagInstanceKey
    case 0x0FFA:  // PidTagStoreRecordKey
    case 0x0FFB:  // PidTagStoreEntryId
    case 0x0E09:  // PidTagParentEntryId
    case 0x3000:  // PidTagRowid
    case 0x67F2:  // PidTagLtpRowId
    case 0x67F3:  // PidTagLtpRowVer
    case 0x0E30:  // PidTagReplItemid
    case 0x0E33:  // PidTagReplChangenum
    case 0x0E34:  // PidTagReplVersionhistory
    case 0x0E38:  // PidTagReplFlags
    case 0x0E3C:  // PidTagReplCopiedfromVersionhistory
    case 0x0E3D:  // PidTagReplCopiedfromItemid
    case 0x67A4:  // PidTagChangeNumber
      return true;
    default:
      return false;
  }
}

// A recipient is a row of its message's recipient table: only its place in that table is the
// store's. Its PidTagEntryId and PidTagRecordKey are the addressee's (an address book entry or a
// one-off address, [MS-OXCMSG] 2.2.3.1): a reply goes where they say.
bool IsRecipientRowOwned(mapi::PropId id) {
  return id == 0x3000 || id == 0x0FF6 || id == 0x67F2 || id == 0x67F3;  // row id, instance key, LTP row id and version
}

void Strip(mapi::PropertySet& props, bool (*owned)(mapi::PropId)) {
  auto& all = props.all();
  all.erase(std::remove_if(all.begin(), all.end(), [owned](const mapi::Property& p) { return !p.named && owned(p.id); }),
            all.end());
}

} // namespace

void StripStoreOwned(mapi::Message& message) {
  Strip(message.props, IsStoreOwned);
  for (mapi::Recipient& r : message.recipients) Strip(r.props, IsRecipientRowOwned);
  for (mapi::Attachment& a : message.attachments) {
    Strip(a.props, IsStoreOwned);
    if (a.embedded) StripStoreOwned(*a.embedded);
  }
}

std::string SourceFolder::PathText() const {
  std::string text;
  for (const std::u16string& n : names) text += (text.empty() ? "" : "\\") + Utf8(n);
  return text;
}

StoreSource::StoreSource(std::unique_ptr<StoreReader> reader, std::string path)
    : reader_(std::move(reader)), path_(std::move(path)) {}

std::unique_ptr<StoreSource> StoreSource::Open(const std::string& path) {
  std::unique_ptr<StoreSource> s(new StoreSource(StoreReader::Open(path, true), path));
  s->ListFolders();
  return s;
}

void StoreSource::ListFolders() {
  top_ = reader_->IpmSubtree();
  if (top_ == 0 || !reader_->file().HasNode(top_)) top_ = reader_->RootFolder();
  // The top's own hierarchy table must be readable: without it there is nothing to walk.
  AddFolders(top_, kTop, 0);
}

void StoreSource::AddFolders(Nid parent, std::size_t parentIndex, int depth) {
  std::vector<Nid> children;
  try {
    if (depth > kMaxFolderDepth) throw FormatError(path_, 0, "hierarchy", "folders nest deeper than 300 levels");
    children = reader_->TableRowIds(WithType(parent, kNidTypeHierarchyTable));
  } catch (const std::exception& e) {
    if (parentIndex == kTop) throw;  // the top: the store has no readable tree at all
    folderFailures_.push_back({parentIndex, parent, std::string("its subfolders could not be listed: ") + Inner(e)});
    return;
  }
  for (Nid child : children) {
    if ((child & 0x1F) != kNidTypeNormalFolder) continue;  // search folders are not copied
    SourceFolder f;
    if (parentIndex != kTop) {
      f.names = folders_[parentIndex].names;
      f.classes = folders_[parentIndex].classes;
    }
    f.nid = child;
    try {
      const StoreReader::FolderInfo info = reader_->Folder(child);
      f.names.push_back(info.name);
      f.classes.push_back(info.container_class);
    } catch (const std::exception& e) {
      folderFailures_.push_back({parentIndex, child, std::string("the folder could not be read: ") + Inner(e)});
      continue;
    }
    folders_.push_back(std::move(f));
    AddFolders(child, folders_.size() - 1, depth + 1);
  }
}

bool StoreSource::Next(Item& item) {
  // Folders that could not be read or listed first, then the messages folder by folder.
  if (nextFailure_ < folderFailures_.size()) {
    const FolderFailure& f = folderFailures_[nextFailure_++];
    item = Item{++index_, f.folder, f.nid, f.why};
    return true;
  }
  while (!started_ || nextMessage_ >= messages_.size()) {
    const std::size_t next = !started_ ? kTop : folder_ == kTop ? 0 : folder_ + 1;
    if (started_ && next >= folders_.size()) return false;
    started_ = true;
    folder_ = next;
    messages_.clear();
    nextMessage_ = 0;
    const Nid folderNid = folder_ == kTop ? top_ : folders_[folder_].nid;
    try {
      messages_ = reader_->TableRowIds(WithType(folderNid, kNidTypeContentsTable));
    } catch (const std::exception& e) {
      item = Item{++index_, folder_, folderNid, std::string("its messages could not be listed: ") + Inner(e)};
      return true;
    }
  }
  const Nid nid = messages_[nextMessage_++];
  item = Item{++index_, folder_, nid, {}};
  if ((nid & 0x1F) != kNidTypeMessage) item.failure = "the contents table names node " + HexOf(nid) + ", which is no message";
  return true;
}

mapi::Message StoreSource::Read(const Item& item) const {
  if (!item.failure.empty()) throw std::runtime_error(Place(item) + ": " + item.failure);
  try {
    mapi::Message m = reader_->ReadMessage(item.nid);
    StripStoreOwned(m);
    return m;
  } catch (const std::exception& e) {
    throw std::runtime_error(Place(item) + ": " + Inner(e));
  }
}

std::string StoreSource::Inner(const std::exception& e) const {
  // The reader's errors begin with the file's path, which the place has said already.
  std::string text = e.what();
  if (text.rfind(path_ + ": ", 0) == 0) text.erase(0, path_.size() + 2);
  return text;
}

std::string StoreSource::Place(const Item& item) const {
  const std::string folder = item.folder == kTop ? std::string("the top of the store") : "folder " + folders_.at(item.folder).PathText();
  return path_ + ": " + folder + ", node " + HexOf(item.nid);
}

} // namespace velmora::pst::read
