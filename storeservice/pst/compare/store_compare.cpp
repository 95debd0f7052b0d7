/*
 * Compares two stores folder by folder and message by message, reporting each difference as it is
 * found and returning the totals. A Walker goes through each store and fills its Side with folder
 * paths and one small Entry for each message it could read, so whole messages are not held in
 * memory. CompareStores then compares folders by path and matches messages in four passes, from
 * strictest to loosest. Pairs whose digests did not match are read again and passed to
 * CompareMessages. Both walks have to be complete before the matching starts.
 */
#include "storeservice/pst/compare/store_compare.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "storeservice/mapi/codepage.h"
#include "storeservice/mapi/format_error.h"
#include "storeservice/pst/compare/digest.h"
#include "storeservice/pst/compare/message_diff.h"

namespace velmora::pst::compare {

namespace {

// Together with the set of visited folders this bounds the recursion if folder tables refer back
// to each other.
constexpr int kMaxFolderDepth = 256;
// Limits only the text shown in a report; matching uses the whole subject.
constexpr std::size_t kSubjectShown = 120;

// What is kept of a message between the walk and the comparison.
struct Entry {
  std::uint32_t folder = 0;  // index into Side::folders
  Nid nid = 0;
  Digest digest{};
  std::uint64_t likeness = 0;  // subject, submit time and class: which message this is meant to be
  std::string subject;
  std::int64_t submit_time = 0;
};

struct FolderEntry {
  std::string path;
  std::u16string container_class;
};

struct Side {
  const StoreReader* store = nullptr;
  char name = 'A';
  std::vector<FolderEntry> folders;
  std::vector<Entry> messages;
  // Messages in folders outside the compared tree: counted, but not read.
  std::uint64_t outside = 0;
};

std::u16string SubjectOf(const mapi::Message& m) {
  // A message without a subject counts as having an empty one. Dropping the two leading marker
  // units lets a store that writes them and one that does not produce the same likeness.
  std::u16string s = m.props.Text(0x0037).value_or(u"");
  // A subject with a prefix is stored as 0x01, the prefix's length, then the text ([MS-PST] 2.5.3.1.1.1).
  if (s.size() >= 2 && s[0] == 0x01) s.erase(0, 2);
  return s;
}

std::uint64_t Fnv(std::uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  // One FNV-1a step for each byte, wrapping at 64 bits. The state comes in and goes out, so
  // several fields can be chained into one hash.
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

std::uint64_t Likeness(const std::u16string& subject, std::int64_t submit, const std::u16string& cls) {
  // A cheap hash to propose pairs, not proof that two messages are equal. It lives only for one
  // run, so hashing the raw memory of the values is enough.
  std::uint64_t h = 0xCBF29CE484222325ull;
  h = Fnv(h, subject.data(), subject.size() * 2);
  h = Fnv(h, "\0", 1);
  h = Fnv(h, &submit, sizeof submit);
  return Fnv(h, cls.data(), cls.size() * 2);
}

std::string Cut(const std::u16string& s) {
  // Counts UTF-16 units: a subject of 120 is kept whole, one of 121 becomes its first 120 and
  // "...".
  return mapi::Utf16ToUtf8(s.size() > kSubjectShown ? s.substr(0, kSubjectShown) + u"..." : s);
}

std::string JoinPath(const std::string& parent, const std::u16string& name) {
  const std::string n = mapi::Utf16ToUtf8(name);
  // The compared root has the empty path, so its child "Inbox" is just "Inbox" and a child of that
  // is "Inbox\Work".
  return parent.empty() ? n : parent + "\\" + n;
}

class Walker {
 public:
  Walker(Side& side, CompareSummary& summary, const std::function<void(const Difference&)>& report)
      : side_(side), summary_(summary), report_(report) {}

  // Walks the whole store from its root folder; the folders below `root` are compared, named by
  // their path below it, the messages of the others only counted.
  void Walk(Nid root) {
    // Set before the recursion starts, because Folder recognises the compared root by it. When the
    // compared root is the store's own root folder, the walk is inside from the first step.
    root_ = root;
    Folder(side_.store->RootFolder(), "", 0, side_.store->RootFolder() == root);
  }

 private:
  void Unreadable(const std::string& folder, Nid nid, const std::string& why) {
    Difference d;
    d.kind = DifferenceKind::kUnreadable;
    d.store = side_.name;
    d.folder = folder;
    // A nid of 0 means the trouble concerns the folder itself, so no message place is filled in.
    if (nid) (side_.name == 'A' ? d.a : d.b) = MessagePlace{folder, "", 0, nid};
    d.detail = why;
    ++summary_.unreadable;
    // The walk runs before `emit` exists, so the total is kept up here: something unreadable
    // inside the compared tree counts as a difference.
    ++summary_.differences;
    report_(d);
  }

  // A folder outside the compared trees that cannot be read is counted, not reported: nothing of
  // it is compared either way.
  void Trouble(bool inside, const std::string& path, const std::string& why) {
    if (inside) Unreadable(path, 0, why);
    else ++summary_.outside_unreadable;
  }

  void Folder(Nid folder, const std::string& path, int depth, bool inside) {
    // A folder already visited is skipped, so its messages enter the lists once even if two tables
    // name it.
    if (!seen_.insert(folder).second || depth > kMaxFolderDepth) return;
    const StoreReader& s = *side_.store;
    std::vector<Nid> messages;
    try {
      // Row ids only: a folder of 100,000 messages is not read as a table of their columns.
      messages = s.TableRowIds(WithType(folder, kNidTypeContentsTable));
    } catch (const std::exception& e) {
      // The message list stays empty and the walk goes on, so the subfolders are still compared.
      Trouble(inside, path, std::string("the folder's contents cannot be read: ") + e.what());
    }
    if (inside) {
      std::u16string cls;
      try {
        cls = s.Folder(folder).container_class;
      } catch (const std::exception& e) {
        // The class stays empty after a failure, but the folder is still listed and its messages
        // are still read.
        Unreadable(path, 0, std::string("the folder's properties cannot be read: ") + e.what());
      }
      // Taken before the push, so it is the position the new folder gets; each Entry refers to its
      // folder by this number.
      const auto index = static_cast<std::uint32_t>(side_.folders.size());
      side_.folders.push_back({path, cls});
      for (Nid nid : messages) Message(index, path, nid);
    } else {
      side_.outside += messages.size();
    }
    std::vector<Nid> children;
    try {
      children = s.TableRowIds(WithType(folder, kNidTypeHierarchyTable));
    } catch (const std::exception& e) {
      Trouble(inside, path, std::string("the folder's subfolders cannot be read: ") + e.what());
      return;
    }
    for (Nid child : children) {
      // The low five bits of a node id hold its type.
      if ((child & 0x1F) == kNidTypeSearchFolder) continue;  // its messages are others' messages
      std::u16string name;
      try {
        name = s.Folder(child).name;
      } catch (const std::exception& e) {
        Trouble(inside, path, "subfolder " + read::HexOf(child) + " cannot be read: " + e.what());
        continue;
      }
      // Once inside, all folders further down are inside too. The compared root restarts the path
      // at "", which makes paths comparable even where the two roots have different names or
      // depths.
      const bool child_inside = inside || child == root_;
      Folder(child, child == root_ ? std::string() : inside ? JoinPath(path, name) : std::string(), depth + 1,
             child_inside);
    }
  }

  void Message(std::uint32_t folder, const std::string& path, Nid nid) {
    Entry e;
    e.folder = folder;
    e.nid = nid;
    try {
      // The message is read in full, reduced to its digest and a few fields, and released at the
      // end of the block.
      const mapi::Message m = side_.store->ReadMessage(nid);
      e.digest = DigestOf(m);
      const std::u16string subject = SubjectOf(m);
      e.submit_time = m.props.Int(mapi::tag::ClientSubmitTime).value_or(0);
      e.likeness = Likeness(subject, e.submit_time, m.props.Text(0x001A).value_or(u""));
      e.subject = Cut(subject);
    } catch (const std::exception& ex) {
      Unreadable(path, nid, std::string("the message cannot be read: ") + ex.what());
      return;
    }
    // Reached only when everything above succeeded, so an unreadable message is not among the
    // messages that are counted and matched.
    side_.messages.push_back(std::move(e));
  }

  Side& side_;
  CompareSummary& summary_;
  const std::function<void(const Difference&)>& report_;
  Nid root_ = 0;
  std::set<Nid> seen_;
};

Nid FindRoot(const StoreReader& s, const std::vector<std::u16string>& path, bool whole_store, char which) {
  // Starts at the IPM subtree if the store names one and the node exists, else at the root folder.
  // An empty path returns this start.
  Nid at = !whole_store && s.IpmSubtree() && s.file().HasNode(s.IpmSubtree()) ? s.IpmSubtree() : s.RootFolder();
  std::string walked;
  for (const std::u16string& name : path) {
    Nid found = 0;
    // Names must match exactly, and the first matching child is taken.
    for (Nid child : s.ChildFolders(at))
      if ((child & 0x1F) != kNidTypeSearchFolder && s.Folder(child).name == name) {
        found = child;
        break;
      }
    // Extended before the check, so the error shows the path down to and including the name that
    // was not found.
    walked = JoinPath(walked, name);
    if (!found)
      throw RootNotFound(std::string("store ") + which + " (" + s.file().path() + ") has no folder \"" + walked +
                         (whole_store ? "\" below its root folder" : "\" below the top of its folder tree"));
    at = found;
  }
  return at;
}

MessagePlace PlaceOf(const Side& side, const Entry& e) {
  return {side.folders[e.folder].path, e.subject, e.submit_time, e.nid};
}

// What two messages must share to be matched, and which message of its side this is.
struct MatchKey {
  // The order of the fields is the sort order: path, then bytes, then index. Entries of equal key
  // therefore stand together, in the order of the walk.
  std::uint32_t path = 0;
  Digest bytes{};
  std::uint32_t index = 0;

  static MatchKey Of(std::uint32_t path, const Digest& bytes) { return {path, bytes, 0}; }
  // Adds the message's index, which SameKey leaves out of account.
  MatchKey At(std::uint32_t i) const { return {path, bytes, i}; }
  bool SameKey(const MatchKey& o) const { return path == o.path && bytes == o.bytes; }
  friend auto operator<=>(const MatchKey&, const MatchKey&) = default;
};

} // namespace

std::vector<std::u16string> SplitFolderPath(std::string_view utf8) {
  std::vector<std::u16string> out;
  std::size_t start = 0;
  // Both slashes separate, and empty parts are dropped, so "\Inbox//Work\" gives "Inbox" and
  // "Work". At the end of the text `start` becomes size + 1, which ends the loop.
  while (start <= utf8.size()) {
    std::size_t end = utf8.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = utf8.size();
    const std::string_view part = utf8.substr(start, end - start);
    if (!part.empty())
      out.push_back(mapi::ToUtf16({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}, 65001));
    start = end + 1;
  }
  return out;
}

CompareSummary CompareStores(const StoreReader& a, const StoreReader& b, const CompareOptions& options,
                             const std::function<void(const Difference&)>& report) {
  CompareSummary summary;
  Side sa, sb;
  sa.store = &a;
  sb.store = &b;
  sb.name = 'B';
  // Both roots are looked up before either walk, so a path that does not exist throws before
  // anything is reported.
  const Nid root_a = FindRoot(a, options.a_root, options.whole_store, 'A');
  const Nid root_b = FindRoot(b, options.b_root, options.whole_store, 'B');
  Walker(sa, summary, report).Walk(root_a);
  Walker(sb, summary, report).Walk(root_b);
  summary.folders_a = sa.folders.size();
  summary.folders_b = sb.folders.size();
  summary.messages_a = sa.messages.size();
  summary.messages_b = sb.messages.size();
  summary.outside_a = sa.outside;
  summary.outside_b = sb.outside;

  // Everything reported after the walks goes through here, which keeps the total in step with the
  // calls to `report`.
  auto emit = [&](Difference d) {
    ++summary.differences;
    report(d);
  };

  // Folders, by path.
  std::map<std::string, std::size_t> folders_b;
  // If two folders of B share a path, emplace keeps the first, and that one's class is compared.
  for (std::size_t j = 0; j < sb.folders.size(); ++j) folders_b.emplace(sb.folders[j].path, j);
  std::set<std::string> folders_a;
  for (const FolderEntry& f : sa.folders) {
    folders_a.insert(f.path);
    auto it = folders_b.find(f.path);
    Difference d;
    d.folder = f.path;
    if (it == folders_b.end()) {
      d.kind = DifferenceKind::kFolderMissing;
      emit(d);
    } else if (!f.path.empty() && sb.folders[it->second].container_class != f.container_class) {
      // (The two roots are the folders the comparison maps onto each other, whatever they are.)
      d.kind = DifferenceKind::kFolderClass;
      d.value_a = mapi::Utf16ToUtf8(f.container_class);
      d.value_b = mapi::Utf16ToUtf8(sb.folders[it->second].container_class);
      emit(d);
    }
  }
  // With `subset` set, B may hold more than A, so its additional folders are not looked for.
  if (!options.subset)
    for (const FolderEntry& f : sb.folders)
      if (!folders_a.count(f.path)) {
        Difference d;
        d.kind = DifferenceKind::kFolderExtra;
        d.folder = f.path;
        emit(d);
      }

  // Messages. What became of each message of A, and which of B are taken.
  enum class Fate : std::uint8_t { kOpen, kEqual, kPaired, kMoved, kMovedChanged };
  std::vector<Fate> fate(sa.messages.size(), Fate::kOpen);
  // Has a meaning only where the fate is no longer kOpen; the 0 it starts with is not a match.
  std::vector<std::uint32_t> partner(sa.messages.size(), 0);
  std::vector<bool> taken(sb.messages.size(), false);
  // Folder paths as numbers both sides share, so that a key is a few fixed bytes.
  std::map<std::string, std::uint32_t> path_ids;
  // A new path gets the current size of the map as its number, and a path already present keeps
  // its own. Equal paths in A and B thus share a number.
  for (const Side* side : {&sa, &sb})
    for (const FolderEntry& f : side->folders) path_ids.emplace(f.path, static_cast<std::uint32_t>(path_ids.size()));
  std::vector<std::uint32_t> path_a, path_b;
  for (const FolderEntry& f : sa.folders) path_a.push_back(path_ids.at(f.path));
  for (const FolderEntry& f : sb.folders) path_b.push_back(path_ids.at(f.path));
  path_ids.clear();

  // Pairs the open messages of A with open messages of B of the same key: both lists sorted by
  // key and then by their place in the walk, the n-th of A with a key takes the n-th of B.
  using KeyOf = std::function<MatchKey(const Entry&, const std::vector<std::uint32_t>&)>;
  auto match = [&](const KeyOf& key_of, Fate as) {
    std::vector<MatchKey> open_a, open_b;
    // Only messages left open by earlier passes take part, so a match once made is not undone.
    for (std::uint32_t i = 0; i < sa.messages.size(); ++i)
      if (fate[i] == Fate::kOpen) open_a.push_back(key_of(sa.messages[i], path_a).At(i));
    for (std::uint32_t j = 0; j < sb.messages.size(); ++j)
      if (!taken[j]) open_b.push_back(key_of(sb.messages[j], path_b).At(j));
    std::sort(open_a.begin(), open_a.end());
    std::sort(open_b.begin(), open_b.end());
    // Both lists are walked in step. With keys k1, k1, k2 in A and k1, k2 in B, the first k1
    // pairs, the second is passed over and stays open, and k2 pairs with k2.
    for (std::size_t x = 0, y = 0; x < open_a.size() && y < open_b.size();) {
      if (open_a[x].SameKey(open_b[y])) {
        partner[open_a[x].index] = open_b[y].index;
        taken[open_b[y].index] = true;
        fate[open_a[x].index] = as;
        ++x, ++y;
      } else if (open_a[x] < open_b[y]) {
        ++x;
      } else {
        ++y;
      }
    }
  };
  // The order of the passes matters. Identical messages in the same folder go first, so that a
  // merely similar message cannot take the partner of an identical one.
  match([](const Entry& e, const std::vector<std::uint32_t>& paths) { return MatchKey::Of(paths[e.folder], e.digest); },
        Fate::kEqual);
  // Same folder and same likeness, but another digest: taken as one message that was changed. The
  // 8 bytes of likeness sit at the front of a zeroed digest, so the same key type serves all
  // passes.
  match([](const Entry& e, const std::vector<std::uint32_t>& paths) {
          Digest likeness{};
          std::memcpy(likeness.data(), &e.likeness, sizeof e.likeness);
          return MatchKey::Of(paths[e.folder], likeness);
        },
        Fate::kPaired);
  // The constant 0 in place of the folder's number lets messages match across folders. Identical
  // ones in the same folder are already used up, so what matches here lies in another folder.
  match([](const Entry& e, const std::vector<std::uint32_t>&) { return MatchKey::Of(0, e.digest); }, Fate::kMoved);
  // The loosest pass, on likeness alone and in whatever folder, for messages that were both moved
  // and changed.
  match([](const Entry& e, const std::vector<std::uint32_t>&) {
          Digest likeness{};
          std::memcpy(likeness.data(), &e.likeness, sizeof e.likeness);
          return MatchKey::Of(0, likeness);
        },
        Fate::kMovedChanged);

  // A pair read again and compared property by property; the number of differences, or nothing
  // when one of the two could not be read (that is reported).
  auto compare_pair = [&](const Entry& ea, const Entry& eb, const Difference& places) -> std::optional<std::size_t> {
    Difference d = places;
    mapi::Message ma, mb;
    // A is read first; if that fails, B is not read and a single report is made for the pair.
    for (const char which : {'A', 'B'}) {
      try {
        (which == 'A' ? ma : mb) = (which == 'A' ? a : b).ReadMessage(which == 'A' ? ea.nid : eb.nid);
      } catch (const std::exception& e) {
        // The report keeps both places, and its folder is the one on the side that could not be
        // read.
        d.kind = DifferenceKind::kUnreadable, d.store = which, d.folder = (which == 'A' ? d.a : d.b)->folder;
        d.detail = e.what();
        ++summary.unreadable;
        emit(d);
        return std::nullopt;
      }
    }
    return CompareMessages(ma, mb, [&](Difference part) {
      // CompareMessages knows nothing of folders or nodes, so the places of the pair are added to
      // each difference here.
      part.a = d.a;
      part.b = d.b;
      emit(std::move(part));
    });
  };

  for (std::uint32_t i = 0; i < sa.messages.size(); ++i) {
    const Entry& ea = sa.messages[i];
    Difference d;
    d.a = PlaceOf(sa, ea);
    switch (fate[i]) {
      case Fate::kEqual:
        // Equal digests settle it; the messages are not read again and nothing is reported.
        ++summary.equal;
        break;
      case Fate::kOpen:
        ++summary.missing;
        d.kind = DifferenceKind::kMessageMissing;
        emit(d);
        break;
      case Fate::kMoved:
      case Fate::kMovedChanged:
        ++summary.moved;
        d.kind = DifferenceKind::kMessageMoved;
        d.b = PlaceOf(sb, sb.messages[partner[i]]);
        emit(d);
        // The move is reported first and the property differences after it. The returned number is
        // not used, because the message already counts as moved.
        if (fate[i] == Fate::kMovedChanged) compare_pair(ea, sb.messages[partner[i]], d);
        break;
      case Fate::kPaired: {
        d.b = PlaceOf(sb, sb.messages[partner[i]]);
        // Zero differences count as equal even though the digests did not match. A pair that could
        // not be read counts as neither equal nor differing.
        if (const auto found = compare_pair(ea, sb.messages[partner[i]], d)) ++(*found ? summary.differing : summary.equal);
        break;
      }
    }
  }
  for (std::uint32_t j = 0; j < sb.messages.size(); ++j) {
    if (taken[j]) continue;
    // Counted even with `subset` set, but then neither reported nor added to the total of
    // differences.
    ++summary.extra;
    if (options.subset) continue;
    Difference d;
    d.kind = DifferenceKind::kMessageExtra;
    d.b = PlaceOf(sb, sb.messages[j]);
    emit(d);
  }
  return summary;
}

const char* KindName(DifferenceKind kind) {
  // There is no default case, so a new DifferenceKind needs its own line here or it prints as "?".
  switch (kind) {
    case DifferenceKind::kFolderMissing: return "folder missing";
    case DifferenceKind::kFolderExtra: return "folder only in B";
    case DifferenceKind::kFolderClass: return "folder class";
    case DifferenceKind::kMessageMissing: return "message missing";
    case DifferenceKind::kMessageExtra: return "message only in B";
    case DifferenceKind::kMessageMoved: return "message moved";
    case DifferenceKind::kProperty: return "property";
    case DifferenceKind::kRecipientMissing: return "recipient missing";
    case DifferenceKind::kRecipientExtra: return "recipient only in B";
    case DifferenceKind::kAttachmentMissing: return "attachment missing";
    case DifferenceKind::kAttachmentExtra: return "attachment only in B";
    case DifferenceKind::kUnreadable: return "unreadable";
  }
  return "?";
}

} // namespace velmora::pst::compare
