// The store writer and this reader check each other: every sample message is written into a new
// store, read back through StoreReader, and compared property by property with what the .msg
// reader gave: ids and types (named properties by their key), values, recipients, attachments
// and embedded messages to any depth; the store then passes every rule of the checker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "storeservice/mapi/codepage.h"
#include "storeservice/msg/msg_reader.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::pst {
namespace {

namespace fs = std::filesystem;

enum class Kind { kMessage, kRecipient, kAttachment };

// Properties a store sets itself rather than copying (the flags it keeps for the message in the
// store, an attachment's size as stored), and those it computes and so never stores, as Outlook
// stores none of them.
bool StoreComputed(mapi::PropId id, Kind kind) {
  if (id == 0x0E07 || id == 0x0E20 || id == 0x0E08) return true;
  switch (kind) {
    case Kind::kMessage:
      // The flags, status, access and store mask; the source's own entry id, instance key and
      // object type; the submit flags; the display lists the recipient table gives; the RTF
      // sync bookkeeping; the subject's prefix and normalized form, which a store works out
      // (subject_marker_test checks what the subject keeps of them).
      for (mapi::PropId computed : {0x0E1B, 0x0E17, 0x0FF4, 0x0FF7, 0x340D, 0x0FFF, 0x0FF6, 0x0FFE, 0x0E14, 0x0E02,
                                    0x0E03, 0x0E1F, 0x1006, 0x1007, 0x1008, 0x1010, 0x1011, 0x003D, 0x0E1D})
        if (id == computed) return true;
      return false;
    case Kind::kRecipient: return id == 0x3000 || id == 0x0FF6;
    case Kind::kAttachment: return id == 0x0E21 || id == 0x0FF9 || id == 0x0FFE || id == 0x0FF7 || id == 0x340D;
  }
  return false;
}

// A string as the store keeps it: up to its first NUL, and present even when that leaves nothing.
std::u16string StoredText(const mapi::PropValue& v) {
  std::u16string s = v.AsUtf16();
  s.resize(std::min(s.size(), s.find(u'\0')));
  return s;
}

bool IsString(std::uint16_t type) { return type == mapi::PT_STRING8 || type == mapi::PT_UNICODE; }

std::string Name(const mapi::Property& p) {
  char b[48];
  std::snprintf(b, sizeof b, "0x%04X/0x%04X%s", p.id, p.type(), p.named ? " (named)" : "");
  return b;
}

void ExpectProps(const mapi::PropertySet& want, const mapi::PropertySet& got, Kind kind, const std::string& where) {
  std::map<mapi::PropId, int> ids;
  for (const auto& p : want.all()) ++ids[p.id];
  for (const auto& p : want.all()) {
    if (StoreComputed(p.id, kind) || p.type() == mapi::PT_OBJECT) continue;
    if (mapi::IsNamedId(p.id) && !p.named) continue;  // a named id the file gave no key: it names nothing
    if (ids[p.id] > 1) continue;                       // a damaged file's second value for one id
    const mapi::Property* q = p.named ? got.FindNamed(*p.named) : got.FindTag(p.tag());
    if (!q && p.type() == mapi::PT_STRING8) q = got.FindTag(mapi::MakeTag(p.id, mapi::PT_UNICODE));
    if (!q) {
      ADD_FAILURE() << where << ": " << Name(p) << " is not in the store";
      continue;
    }
    if (q->value == p.value) continue;
    if (IsString(p.type()) && IsString(q->type()) && q->value.AsUtf16() == StoredText(p.value)) continue;
    ADD_FAILURE() << where << ": " << Name(p) << " reads back differently";
  }
}

void ExpectMessage(const mapi::Message& want, const mapi::Message& got, const std::string& where, int depth = 0) {
  ExpectProps(want.props, got.props, Kind::kMessage, where);
  ASSERT_EQ(got.recipients.size(), want.recipients.size()) << where;
  for (std::size_t i = 0; i < want.recipients.size(); ++i)
    ExpectProps(want.recipients[i].props, got.recipients[i].props, Kind::kRecipient, where + " recipient " + std::to_string(i));
  ASSERT_EQ(got.attachments.size(), want.attachments.size()) << where;
  for (std::size_t i = 0; i < want.attachments.size(); ++i) {
    const std::string at = where + " attachment " + std::to_string(i);
    ExpectProps(want.attachments[i].props, got.attachments[i].props, Kind::kAttachment, at);
    EXPECT_EQ(static_cast<bool>(got.attachments[i].embedded), static_cast<bool>(want.attachments[i].embedded)) << at;
    if (want.attachments[i].embedded && got.attachments[i].embedded)
      ExpectMessage(*want.attachments[i].embedded, *got.attachments[i].embedded, at + " embedded", depth + 1);
  }
}

TEST(WriterRoundTrip, EverySampleReadsBackAsTheMsgReaderGaveItAndTheStoreChecks) {
  const fs::path samples = fs::path(VELMORA_SHARED_DIR) / "samples";
  if (!fs::is_directory(samples)) GTEST_SKIP() << "no shared samples at " << samples;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(samples))
    if (e.is_regular_file() && e.path().extension() == ".msg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  const std::string path = (fs::temp_directory_path() / ("velmora_writer_roundtrip_" + std::to_string(::getpid()) + ".pst")).string();
  std::vector<std::pair<fs::path, std::unique_ptr<msg::MsgFile>>> sources;
  {
    auto store = PstStore::Create(path, u"Resultant", {ndb::CryptMethod::kPermute});
    for (const fs::path& f : files) {
      std::unique_ptr<msg::MsgFile> m;
      try {
        m = msg::MsgFile::Open(f.string());
      } catch (const std::exception&) {
        continue;  // damaged on purpose: nothing to write
      }
      store->AddMessage(store->Inbox(), m->message());
      sources.emplace_back(f, std::move(m));
    }
    store->Close();
  }
  ASSERT_FALSE(sources.empty());
  const auto findings = check::CheckStore(path);
  for (const auto& f : findings) EXPECT_NE(f.severity, ndb::Severity::kError) << check::FormatFinding(f);

  const auto reader = StoreReader::Open(path);
  EXPECT_EQ(reader->DisplayName(), u"Resultant");
  Nid inbox = 0;
  for (Nid c : reader->ChildFolders(reader->IpmSubtree()))
    if (reader->Folder(c).name == u"Inbox") inbox = c;
  ASSERT_NE(inbox, 0u);
  const std::vector<Nid> ids = reader->Messages(inbox);
  ASSERT_EQ(ids.size(), sources.size());
  EXPECT_EQ(reader->Folder(inbox).content_count, sources.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    ExpectMessage(sources[i].second->message(), reader->ReadMessage(ids[i]), sources[i].first.filename().string());
  fs::remove(path);
}

}  // namespace
}  // namespace velmora::pst
