#pragma once
// Which internet-mail reader a source file wants, by its name and its first bytes:
//   .eml                                       one message (RFC 5322)
//   .mbox, .mbx                                an mbox
//   a file that starts with an mbox From_ line an mbox, whatever its name; this takes Thunderbird's
//                                              local folders (extensionless files beside their
//                                              .msf index) and mutt's folders
//   an empty extensionless file beside a .msf  an empty Thunderbird folder
// .msg files and anything else are not internet mail.
#include <string>

namespace velmora::mime {

enum class InternetMailKind { kNone, kEml, kMbox };

// Reads at most a line of the file; a file that cannot be read is kNone.
InternetMailKind DetectInternetMail(const std::string& path);

}  // namespace velmora::mime
