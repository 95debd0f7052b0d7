#pragma once
// The strict checker of a whole Unicode .pst: the node database (ndb_checker.h), then the
// lists-tables-properties layer and the messaging layer of every node it can read.
//
//   heaps: signature, page maps (inside the page, 2-byte aligned, offsets ascending, cAlloc and
//     cFree), fill levels of HNHDR and HNBITMAPHDR;
//   BTHs: header, key and data sizes, keys ascending, index keys equal to their child's first key,
//     levels;
//   property contexts: sorted ids, HNIDs that name a heap item or a subnode, sizes that fit the
//     type, heap items within 3580 bytes, multi-valued values well formed;
//   table contexts: TCINFO groups, column descriptors sorted by tag with offsets inside their
//     group and bits unique, the row index against the row matrix, every cell readable;
//   messaging: the nodes a store needs ([MS-PST] 2.7.1), the message store's properties and the
//     folders its EntryIDs name, every folder with its three tables, hierarchy tables against the
//     folders whose parent it is (rows, names, counts, subfolder flags), contents and associated
//     contents tables against the messages, content and unread counts, the subfolder flag, table
//     columns against their template, each message's required properties and its attachment
//     table against its attachment subnodes, embedded messages' subnodes, and the name-to-id map
//     with its hash buckets.
// Layout habits the format only suggests (columns at their template place, the further internal
// nodes Outlook carries) are not judged: Outlook's own stores break them.
#include <string>

#include "storeservice/pst/check/ndb_checker.h"

namespace velmora::pst::check {

ndb::Findings CheckStore(const std::string& path);

} // namespace velmora::pst::check
