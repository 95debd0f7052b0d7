/*
 * Finds every counted difference between two messages and hands each to a callback.
 * CompareMessages makes one Differ, whose Messages method compares the properties, then the
 * recipients, then the attachments. An attachment with an embedded message on both sides leads
 * back into Messages, with a longer `where` to tell the level. All findings leave through Report,
 * so the returned count covers the nested levels too.
 */
#include "storeservice/pst/compare/message_diff.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "storeservice/mapi/codepage.h"
#include "storeservice/pst/compare/comparable.h"
#include "storeservice/pst/compare/digest.h"
#include "storeservice/pst/compare/value_text.h"

namespace velmora::pst::compare {

namespace {

class Differ {
 public:
  // Keeps a reference to the callback, not a copy, so the callback must outlive the Differ.
  explicit Differ(const std::function<void(Difference)>& report) : report_(report) {}
  std::size_t count() const { return count_; }

  void Messages(const mapi::Message& a, const mapi::Message& b, const std::string& where) {
    Properties(ObjectKind::kMessage, a.props, b.props, where);
    Parts(a.recipients, b.recipients, where, "recipient", DifferenceKind::kRecipientMissing,
          DifferenceKind::kRecipientExtra, [&](const mapi::Recipient& x, const mapi::Recipient& y, const std::string& at) {
            Properties(ObjectKind::kRecipient, x.props, y.props, at);
          });
    Parts(a.attachments, b.attachments, where, "attachment", DifferenceKind::kAttachmentMissing,
          DifferenceKind::kAttachmentExtra, [&](const mapi::Attachment& x, const mapi::Attachment& y, const std::string& at) {
            Attachments(x, y, at);
          });
  }

 private:
  void Report(Difference d) {
    ++count_;
    report_(std::move(d));
  }

  void Properties(ObjectKind kind, const mapi::PropertySet& a, const mapi::PropertySet& b, const std::string& where) {
    // Both sets stay alive to the end of the loop, because their items point into the subject
    // parts they hold.
    const ComparableSet set_a = ComparableProperties(kind, a), set_b = ComparableProperties(kind, b);
    const std::vector<ComparableProperty>& pa = set_a.items;
    const std::vector<ComparableProperty>& pb = set_b.items;
    std::size_t i = 0, j = 0;
    // A merge of two sorted lists. With keys 1, 3 in A and 1, 2 in B, the two 1s are compared,
    // then 2 is reported as absent in A, then 3 as absent in B. The type belongs to the key, so
    // one id with two different types gives two differences, one for each side.
    while (i < pa.size() || j < pb.size()) {
      const ComparableProperty* x = i < pa.size() ? &pa[i] : nullptr;
      const ComparableProperty* y = j < pb.size() ? &pb[j] : nullptr;
      if (x && y && x->key == y->key) {
        ++i, ++j;
        // Two values both worked out from the subject differ only where the subjects do, which
        // is reported once, as the subject.
        if (SameValue(kind, *x, *y) || (x->made && y->made)) continue;
      } else if (x && (!y || x->key < y->key)) {
        // Only A has this key. B's entry is dropped for this report, but j stays, so the entry is
        // looked at again in the next round.
        ++i, y = nullptr;
      } else {
        ++j, x = nullptr;
      }
      Difference d;
      d.kind = DifferenceKind::kProperty;
      d.where = where;
      d.property = PropertyText(x ? *x : *y);
      std::tie(d.value_a, d.value_b) = BriefValues(kind, x, y);
      Report(std::move(d));
    }
  }

  void Attachments(const mapi::Attachment& a, const mapi::Attachment& b, const std::string& where) {
    Properties(ObjectKind::kAttachment, a.props, b.props, where);
    const std::string inner = Join(where, "embedded message");
    // With an embedded message on both sides the comparison recurses; with one on a single side
    // the whole part is reported as one difference and its content is not listed.
    if (a.embedded && b.embedded) Messages(*a.embedded, *b.embedded, inner);
    else if (a.embedded || b.embedded) Part(inner, a.embedded ? "an embedded message" : kAbsent, b.embedded ? "an embedded message" : kAbsent);
    if (a.storage_file && b.storage_file) {
      // Two objects of equal size still get different texts, such as "100 bytes" and "100 bytes,
      // other bytes".
      if (!SameBytes(*a.storage_file, *b.storage_file))
        Part(Join(where, "OLE object"), std::to_string(a.storage_file->size()) + " bytes",
             std::to_string(b.storage_file->size()) + " bytes, other bytes");
    } else if (a.storage_file || b.storage_file) {
      Part(Join(where, "OLE object"), a.storage_file ? std::to_string(a.storage_file->size()) + " bytes" : kAbsent,
           b.storage_file ? std::to_string(b.storage_file->size()) + " bytes" : kAbsent);
    }
  }

  // A part of an attachment (its embedded message or OLE object) present on one side only, or other.
  void Part(const std::string& where, std::string value_a, std::string value_b) {
    // The property text stays empty here; `where` names the part that differs.
    Difference d;
    d.kind = DifferenceKind::kProperty;
    d.where = where;
    d.value_a = std::move(value_a);
    d.value_b = std::move(value_b);
    Report(std::move(d));
  }

  static std::string Join(const std::string& where, const std::string& part) {
    // Builds paths such as "attachment 1 > embedded message > recipient 0". The numbers are
    // positions in the vectors and start at 0.
    return where.empty() ? part : where + " > " + part;
  }

  static std::string Describe(const mapi::Recipient& r) {
    const auto name = r.props.Text(0x3001);
    // 0x3003 is used only where 0x39FE is absent. With both a name and an address the result is
    // the quoted name followed by the address in angle brackets.
    const auto address = r.props.Text(0x39FE) ? r.props.Text(0x39FE) : r.props.Text(0x3003);
    std::string out = name ? Quoted(*name) : std::string("(no name)");
    if (address) out += " <" + mapi::Utf16ToUtf8(*address) + ">";
    return out;
  }
  static std::optional<std::u16string> NameOf(const mapi::Attachment& a) {
    // The ids are tried in this order, and an empty text counts as no name, so a later id can
    // still supply one.
    for (mapi::PropId id : {0x3707, 0x3704, 0x3001})
      if (auto name = a.props.Text(id); name && !name->empty()) return name;
    return std::nullopt;
  }
  static std::string Describe(const mapi::Attachment& a) {
    const auto name = NameOf(a);
    std::string out = name ? Quoted(*name) : std::string("(no name)");
    if (a.embedded) out += ", an embedded message";
    if (a.storage_file) out += ", an OLE object";
    return out;
  }
  // How a pair is named in `where`: its number in A and its name, when it has one.
  static std::string Label(const mapi::Recipient& r) { return " (" + Describe(r) + ")"; }
  static std::string Label(const mapi::Attachment& a) {
    const auto name = NameOf(a);
    return name ? " (" + Quoted(*name) + ")" : std::string();
  }

  template <typename Item, typename Compare>
  void Parts(const std::vector<Item>& a, const std::vector<Item>& b, const std::string& where, const char* noun,
             DifferenceKind missing, DifferenceKind extra, Compare compare) {
    // Equal items pair first, as a multiset: each item of A takes a distinct equal item of B.
    std::multimap<Digest, std::size_t> free_b;
    // Digests stand in for full comparisons here. A multimap keeps equal items of B as separate
    // entries, so duplicates can be used up one at a time.
    for (std::size_t j = 0; j < b.size(); ++j) free_b.emplace(DigestOf(b[j]), j);
    std::vector<bool> b_taken(b.size(), false);
    std::vector<std::size_t> left_a;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto it = free_b.find(DigestOf(a[i]));
      if (it == free_b.end()) {
        left_a.push_back(i);
        continue;
      }
      // The entry is erased once used, so it cannot serve a second item of A. With A = x, x, y and
      // B = x, z, the first x pairs; the second x is then compared with z, and y is reported
      // missing.
      b_taken[it->second] = true;
      free_b.erase(it);
    }
    std::vector<std::size_t> left_b;
    for (std::size_t j = 0; j < b.size(); ++j)
      if (!b_taken[j]) left_b.push_back(j);
    // What is left pairs in order; the rest is missing on one side.
    const std::size_t pairs = std::min(left_a.size(), left_b.size());
    // A leftover pair carries A's position and name in `where`, even when B's item stands at
    // another position.
    for (std::size_t k = 0; k < pairs; ++k)
      compare(a[left_a[k]], b[left_b[k]], Join(where, std::string(noun) + " " + std::to_string(left_a[k]) + Label(a[left_a[k]])));
    // At most one of the two loops below runs, since `pairs` is the length of the shorter list.
    for (std::size_t k = pairs; k < left_a.size(); ++k) {
      Difference d;
      d.kind = missing;
      d.where = Join(where, std::string(noun) + " " + std::to_string(left_a[k]));
      d.detail = Describe(a[left_a[k]]);
      Report(std::move(d));
    }
    for (std::size_t k = pairs; k < left_b.size(); ++k) {
      Difference d;
      d.kind = extra;
      // An item found only in B has no place in A, so the number here is its position in B.
      d.where = Join(where, std::string(noun) + " " + std::to_string(left_b[k]));
      d.detail = Describe(b[left_b[k]]);
      Report(std::move(d));
    }
  }

  const std::function<void(Difference)>& report_;
  std::size_t count_ = 0;
};

} // namespace

std::size_t CompareMessages(const mapi::Message& a, const mapi::Message& b, const std::function<void(Difference)>& report) {
  // The empty `where` stands for the message itself, so top-level parts get no leading separator.
  Differ differ(report);
  differ.Messages(a, b, "");
  return differ.count();
}

} // namespace velmora::pst::compare
