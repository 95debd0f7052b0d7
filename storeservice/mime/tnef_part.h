#pragma once
// TNEF parts of an internet message (winmail.dat: application/ms-tnef, application/vnd.ms-tnef, or
// a part named winmail.dat whose bytes begin with the TNEF signature) opened into the message, as
// Outlook opens them:
//
//   - the TNEF's attachments take the winmail.dat attachment's place, in their order; the
//     winmail.dat attachment itself is gone
//   - its message properties join the message's: what the MIME headers set (subject, sender,
//     dates, message id, ...) stays unless it is empty; PidTagMessageClass is the TNEF's (a meeting
//     request stays one); PidTagRtfCompressed is added; PidTagHtml and PidTagBody fill only what the
//     MIME parts did not give (with the TNEF's PidTagInternetCodepage for its HTML); named
//     properties the message lacks are added; its recipients only when the headers named none
//   - a winmail.dat that cannot be decoded stays an attachment, and `problems` gets a line saying why
//     (and one line for each part of a decoded one that was left out); so does one whose embedded
//     messages nest more than `max_embedding_depth` levels below the message (what a store takes
//     below it), since the store could not hold the message at all
#include <string>
#include <vector>

#include "storeservice/mapi/message.h"

namespace velmora::mime {

void OpenTnefParts(mapi::Message& message, std::vector<std::string>& problems, int max_embedding_depth);

}  // namespace velmora::mime
