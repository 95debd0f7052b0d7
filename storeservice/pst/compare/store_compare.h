#pragma once
// Two stores compared message by message, for those who must show that nothing was lost (a
// migration, a legal hold) and for the tests.
//
// Each store's folder tree is walked below a root (by default the top of the tree Outlook shows,
// "Top of Personal Folders"; another with CompareOptions), search folders left out. Every message
// is read once and kept as its place and a digest of its content (digest.h): memory grows with the
// number of messages, never with their size. The messages of A are then matched to those of B:
//   1. in the same folder path with the same digest: equal (two equal messages in A need two in B);
//   2. in the same folder path with the same subject, submit time and class: the pair is read again,
//      one pair at a time, and compared property by property (message_diff.h);
//   3. with the same digest in another folder: moved;
//   4. with the same subject, submit time and class in another folder: moved, and compared as in 2;
//   5. the rest of A is missing from B, the rest of B is not in A (a difference unless `subset`).
// Folders are compared by path and container class (the roots' classes excepted: they are the
// folders mapped onto each other, whatever they hold).
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "storeservice/pst/compare/difference.h"
#include "storeservice/pst/read/store_reader.h"

namespace velmora::pst::compare {

struct CompareOptions {
  // Folder names from the top of the visible tree down to the folder compared as the root of each
  // store; empty: the top itself. Maps one store's folder onto the other's (a store converted with
  // --hierarchy holds its source's tree in a folder named after the source file).
  std::vector<std::u16string> a_root, b_root;
  // Every message and folder of A must be in B; B may hold more.
  bool subset = false;
  // The roots are named from each store's root folder (node 0x122, above "Top of Personal
  // Folders" and the store's hidden folders) instead of the top of the visible tree.
  bool whole_store = false;
};

struct CompareSummary {
  std::uint64_t folders_a = 0, folders_b = 0;
  std::uint64_t messages_a = 0, messages_b = 0;  // read below the roots
  std::uint64_t equal = 0;       // matched, no difference
  std::uint64_t differing = 0;   // matched, with differences of their properties or parts
  std::uint64_t missing = 0;     // of A, not in B
  std::uint64_t extra = 0;       // of B, not in A (with `subset`: counted, not a difference)
  std::uint64_t moved = 0;       // found in another folder (its differences, if any, follow)
  std::uint64_t unreadable = 0;  // folders and messages of either store that could not be read
  std::uint64_t differences = 0; // every difference reported, unreadable items included
  // Messages in normal folders outside the compared roots: not compared, said so.
  std::uint64_t outside_a = 0, outside_b = 0;
  std::uint64_t outside_unreadable = 0;  // folders out there that could not be read (of either store)
};

// A root that names no folder of its store.
class RootNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reports each difference as it is found; throws RootNotFound, and velmora::FormatError when a
// store's folder tree cannot be read at its root.
CompareSummary CompareStores(const StoreReader& a, const StoreReader& b, const CompareOptions& options,
                             const std::function<void(const Difference&)>& report);

// "Inbox\Projects" or "Inbox/Projects" as folder names; empty for "".
std::vector<std::u16string> SplitFolderPath(std::string_view utf8);

} // namespace velmora::pst::compare
