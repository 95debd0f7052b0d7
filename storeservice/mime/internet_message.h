#pragma once
// An internet message (RFC 5322 with MIME, RFC 2045-2049) parsed by GMime and mapped to the mapi
// message model as [MS-OXCMAIL] describes, into the same shape the .msg reader yields:
//
//   From                      PidTagSentRepresenting{Name,EmailAddress,AddressType,SmtpAddress,EntryId}
//   Sender (else From)        PidTagSender{Name,EmailAddress,AddressType,SmtpAddress,EntryId}
//   To / Cc / Bcc             recipients of type 1 / 2 / 3 (groups give their members), and
//                             PidTagDisplayTo / DisplayCc / DisplayBcc
//   Reply-To                  PidTagReplyRecipientNames, PidTagReplyRecipientEntries
//   Subject                   PidTagSubject, SubjectPrefix, NormalizedSubject, ConversationTopic
//   Date                      PidTagClientSubmitTime (without a usable Date: the mbox separator's
//                             date, else the newest Received:, with a line in problems)
//   first (newest) Received   PidTagMessageDeliveryTime (its date after the ';'), else Date
//   Message-ID, In-Reply-To,  PidTagInternetMessageId, InReplyToId, InternetReferences
//     References
//   Importance / X-Priority   PidTagImportance (0 low, 1 normal, 2 high)
//   Priority                  PidTagPriority (-1 non-urgent, 0 normal, 1 urgent)
//   Sensitivity               PidTagSensitivity (1 personal, 2 private, 3 company-confidential)
//   the header block          PidTagTransportMessageHeaders, as received
//   text/plain                PidTagBody (converted from its charset); a message with HTML only
//                             gets the HTML's text as its plain body (html_text.h)
//   text/html                 PidTagHtml in its own charset, PidTagInternetCodepage naming it
//                             (UTF-8 when the charset has no code page)
//   other parts               attachments by value: PidTagAttachLongFilename, AttachFilename,
//                             DisplayName, AttachMimeTag, AttachExtension, AttachContentId,
//                             AttachContentLocation; parts of multipart/related that the HTML
//                             refers to by cid are hidden and flagged ATT_MHTML_REF
//   message/rfc822            an embedded message (afEmbeddedMessage), mapped the same way; below
//                             the depth a store takes (pst/messaging/embedding_limit.h) an
//                             attachment "message.eml" of the attached message's text instead
//   multipart/signed (S/MIME) IPM.Note.SMIME.MultipartSigned: the bodies of the signed content and
//                             the whole signed entity as the attachment "smime.p7m"
//   application/pkcs7-mime    IPM.Note.SMIME: the PKCS #7 object as the attachment "smime.p7m"
// Words encoded per RFC 2047 and parameters per RFC 2231 are decoded. Everything else is
// IPM.Note, marked read, with its strings in Unicode.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"

namespace velmora::mime {

struct InternetMessage {
  mapi::Message message;
  // What could not be mapped and was left out or kept in a simpler form, one line each.
  std::vector<std::string> problems;
};

// What the source tells about a message beyond its bytes.
struct MessageSource {
  // The date of the mbox separator line before it; the sent time of a message without a usable
  // Date: header.
  std::optional<std::int64_t> envelope_date;
};

// Parses and maps the message. `name` names the source in errors. Throws velmora::FormatError when
// the bytes hold no message at all (none, or no header block); damaged MIME below the headers is
// mapped as far as it goes, and what was lost is named in problems.
InternetMessage ReadInternetMessage(std::span<const std::uint8_t> bytes, const std::string& name,
                                    const MessageSource& source = {});

// Reads a .eml file. Throws std::system_error when it cannot be read, FormatError as above.
InternetMessage ReadEmlFile(const std::string& path);

// FILETIME ticks (100 ns since 1601-01-01 UTC) of an RFC 5322 date-time; nullopt when it does not parse.
std::optional<std::int64_t> ParseInternetDate(const std::string& text);

}  // namespace velmora::mime
