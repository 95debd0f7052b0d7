#pragma once
// The strict checker of the node database of a Unicode .pst. It tests every rule of [MS-PST]
// section 2.2.2 that can be tested from the file alone, on the store as its last commit left it
// (the header, and what lies below ROOT.ibFileEof):
//   header: magic, versions, sentinel, both CRCs, encoding, ROOT (committed end inside the file
//     and on an AMap interval, last AMap, free bytes, AMap state), bidNextB/bidNextP above every
//     BID in use, rgnid above every nid index;
//   pages: trailer type, repeat, signature, CRC and BID of every map page, the density list
//     (most free space first, page numbers and free counts as the AMaps have them) and every
//     B-tree page; B-tree levels, entry sizes and counts, keys ascending in and across pages and
//     inside the ranges their parents give;
//   blocks: alignment, size, place inside the store, trailer cb/signature/CRC/BID, zero padding,
//     no overlap with each other or with pages; XBLOCK/XXBLOCK and SLBLOCK/SIBLOCK shapes,
//     lcbTotal, every data block but the last of a tree full, subnode nids ascending;
//   references: every BID named exists, cRef = references + 1 (Outlook's convention);
//   allocation: every allocated byte marked in its AMap, cbAMapFree agreeing with the AMaps.
// Notes, which do not fail a store: bytes past the committed end (a run that did not close the
// store), and maps marked INVALID_AMAP (a write stopped mid-commit; readers rebuild them, so they
// are not judged). Space marked but unused, and blocks nothing refers to, are Outlook's habit and
// cost only space: not reported. An ANSI store (wVer 14/15) is one finding saying so.
// Each finding names the file offset, the structure and the rule.
#include <string>

#include "storeservice/pst/ndb/finding.h"

namespace velmora::pst::check {

ndb::Findings CheckNdb(const std::string& path);

// Errors only, for callers that want a verdict.
inline bool HasErrors(const ndb::Findings& f) {
  for (const auto& x : f)
    if (x.severity == ndb::Severity::kError) return true;
  return false;
}

std::string FormatFinding(const ndb::Finding& f);

// Whether the file is an ANSI (Outlook 97-2002) store, which this version does not check.
bool IsAnsiStore(const std::string& path);

} // namespace velmora::pst::check
