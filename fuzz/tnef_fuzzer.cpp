// TNEF under hostile input: arbitrary bytes to the decoder as a winmail.dat, then the same bytes as
// the winmail.dat part of an internet message to the MIME mapping that opens it, and, when the
// bytes decode, the mapped message saved into a new store (in /dev/shm when there is one) that the
// strict checker then judges: whatever a TNEF says (any property type, any named key), the store
// stays sound, and it holds the message exactly when the save said it succeeded.
//
// The decoder may refuse a stream only with velmora::FormatError; anything else thrown, or a crash,
// is a finding. Of the mapping it asks what opening a TNEF part promises: a winmail.dat that
// could not be decoded is still there, byte for byte, with a problem line; one that was decoded
// is gone. A finding prints what went wrong and aborts, so libFuzzer keeps the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "fuzz/store_fuzz_common.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/mime/internet_message.h"
#include "storeservice/pst/check/ndb_checker.h"
#include "storeservice/pst/check/store_checker.h"
#include "storeservice/pst/messaging/embedding_limit.h"
#include "storeservice/pst/messaging/pst_store.h"
#include "storeservice/pst/read/store_reader.h"
#include "storeservice/tnef/tnef_message.h"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using fuzz::Scratch;

[[noreturn]] void Finding(const std::string& what) { fuzz::Finding("tnef", what, {}); }

std::string Base64(std::span<const std::uint8_t> b) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(b.size() / 3 * 4 + b.size() / 57 * 2 + 8);
  for (std::size_t i = 0; i < b.size(); i += 3) {
    const std::uint32_t v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < b.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? k[v & 63] : '=';
    if ((i / 3 + 1) % 19 == 0) out += "\r\n";
  }
  return out;
}

// Every attachment's method agrees with what it holds, and embedded messages nest at most `limit` deep.
void CheckAttachments(const mapi::Message& m, int depth, int limit) {
  if (depth > limit) Finding("embedded messages nest " + std::to_string(depth) + " deep, past " + std::to_string(limit));
  for (const mapi::Attachment& a : m.attachments) {
    const auto method = a.props.Int(mapi::tag::AttachMethod);
    if (a.embedded && method != mapi::afEmbeddedMessage) Finding("an embedded message whose method is not 5");
    if (a.storage_file && method != mapi::afStorage) Finding("an OLE storage whose method is not 6");
    if (a.embedded) CheckAttachments(*a.embedded, depth + 1, limit);
  }
}

bool IsWinmailDat(const mapi::Attachment& a, std::span<const std::uint8_t> bytes) {
  const mapi::Property* data = a.props.FindTag(mapi::tag::AttachDataBinary);
  const auto name = a.props.Text(0x3707);
  if (!data || !name || *name != u"winmail.dat") return false;
  const std::vector<std::uint8_t> v = data->value.get<mapi::Blob>()->ToVector();
  return std::equal(v.begin(), v.end(), bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  bool decoded = false;
  try {
    const tnef::TnefContent c = tnef::DecodeTnef(bytes, "winmail.dat");
    CheckAttachments(c.message, 0, tnef::kMaxTnefDepth);
    decoded = true;
  } catch (const FormatError&) {
  } catch (const std::exception& e) {
    Finding(std::string("the decoder threw something other than FormatError: ") + e.what());
  }

  const std::string eml =
      "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: fuzz\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" +
      Base64(bytes) + "\r\n--b--\r\n";
  mime::InternetMessage im;
  try {
    im = mime::ReadInternetMessage(std::span(reinterpret_cast<const std::uint8_t*>(eml.data()), eml.size()), "fuzz.eml");
  } catch (const std::exception& e) {
    Finding(std::string("the mapping threw: ") + e.what());
  }
  CheckAttachments(im.message, 0, pst::messaging::kMaxEmbeddedMessageDepth);
  bool kept = false;
  for (const mapi::Attachment& a : im.message.attachments) kept |= IsWinmailDat(a, bytes);
  if (decoded && kept) Finding("a winmail.dat that decodes is still an attachment");
  if (!decoded && !kept) Finding("a winmail.dat that does not decode is gone");
  if (!decoded) {
    bool said = false;
    for (const std::string& p : im.problems) said |= p.find("the TNEF part stays an attachment") != std::string::npos;
    if (!said) Finding("a winmail.dat that does not decode has no problem line");
  }

  if (!decoded) return 0;
  // The store: what the TNEF gave, saved and checked.
  const std::string path = (Scratch() / "tnef.pst").string();
  std::error_code ec;
  fs::remove(path, ec);
  bool saved = false;
  {
    auto store = pst::PstStore::Create(path, u"tnef");
    try {
      store->AddMessage(store->Inbox(), im.message);
      saved = true;
    } catch (const std::length_error& e) {
      // More named properties than a store's map holds: refused in words, the store stays as it was.
      // Nesting too deep for the store cannot happen: the mapping keeps such a winmail.dat whole.
      if (std::string(e.what()).find("nest") != std::string::npos) Finding(std::string("the save failed: ") + e.what());
    } catch (const std::exception& e) {
      Finding(std::string("the save failed: ") + e.what());
    }
    store->Close();
  }
  fuzz::JudgeStore(path, saved ? 1 : 0, "tnef");
  return 0;
}
