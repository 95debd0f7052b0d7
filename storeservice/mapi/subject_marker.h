#pragma once
// How an Outlook store keeps a message's subject prefix: not as PidTagSubjectPrefix and
// PidTagNormalizedSubject, which the store works out when asked, but inside PidTagSubject, behind
// a marker: U+0001, then one character whose value is the prefix's length plus one, then the whole
// subject, prefix included ("\x01\x05RE: Lunch" is the subject "RE: Lunch" with the prefix "RE: ";
// "\x01\x01Lunch" says there is none). A subject without the marker leaves the prefix to be worked
// out by the usual rule. Readers drop the first two characters of a marked subject.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "storeservice/mapi/message.h"

namespace velmora::mapi {

// The subject to store for these properties, marked when the prefix is known (PidTagSubjectPrefix
// that begins the subject, or the part before a PidTagNormalizedSubject that ends it) and is not
// the one a store works out from the plain subject, or when the subject itself begins with U+0001
// (so that no reader mistakes it for a marker); nothing when the subject is best stored as it is.
// Readers that show the stored value as it stands see a marker, so it is written only where it
// keeps something.
std::optional<std::u16string> MarkedSubject(const PropertySet& props);

// The length of the prefix a store works out for a subject that carries no marker: one to three
// characters that are not digits, spaces or punctuation, then a colon and a space ("RE: "); 0 for
// none ([MS-OXCMSG] 2.2.1.10).
std::size_t DefaultPrefixLength(std::u16string_view subject);

struct StoredSubject {
  std::u16string subject;             // the whole subject, without the marker
  std::optional<std::size_t> prefix;  // the length of its prefix, when the marker gives it
};
// Reads a subject as a store keeps it. A marker that claims more than the subject holds gives no
// prefix.
StoredSubject ReadStoredSubject(std::u16string_view stored);

// For a reader: a marked PidTagSubject loses its marker, and the prefix the marker gives becomes
// PidTagSubjectPrefix and PidTagNormalizedSubject (unless the object has them), as a store shows
// them to a client.
void UnmarkSubject(PropertySet& props);

}  // namespace velmora::mapi
