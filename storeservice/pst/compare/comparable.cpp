/*
 * Turns an object's properties into a sorted list that two stores can be compared by, and decides
 * when two values count as equal. ComparableProperties drops what the store owns, adds the subject
 * parts a message lacks and gives each entry a key free of store-given ids. The digest and the
 * property-by-property comparison both start from that list, so a rule changed here changes both.
 * SameValue expects two entries of equal key and has to agree with what digest.cpp hashes.
 */
#include "storeservice/pst/compare/comparable.h"

#include <algorithm>
#include <cstring>

#include "storeservice/mapi/subject_marker.h"

namespace velmora::pst::compare {

namespace {

// The multi-value flag is kept, so a list of 8-bit strings gets the type of a list of Unicode
// strings: 0x101E becomes 0x101F, as 0x001E becomes 0x001F.
std::uint16_t NormalType(std::uint16_t type) {
  if (mapi::BaseType(type) == mapi::PT_STRING8)
    return static_cast<std::uint16_t>((type & mapi::MV_FLAG) | mapi::PT_UNICODE);
  return type;
}

// One element (or the single value) of a property, against its counterpart.
bool SameScalar(const mapi::PropValue& a, const mapi::PropValue& b) {
  const auto ta = mapi::BaseType(a.type()), tb = mapi::BaseType(b.type());
  const bool text_a = ta == mapi::PT_STRING8 || ta == mapi::PT_UNICODE;
  const bool text_b = tb == mapi::PT_STRING8 || tb == mapi::PT_UNICODE;
  if (text_a || text_b) {
    if (!(text_a && text_b)) return false;
    if (ta == mapi::PT_UNICODE && tb == mapi::PT_UNICODE) return *a.get<std::u16string>() == *b.get<std::u16string>();
    return a.AsUtf16() == b.AsUtf16();
  }
  if (ta != tb) return false;
  if (const auto* x = a.get<mapi::Blob>()) {
    const auto* y = b.get<mapi::Blob>();
    return y && SameBytes(*x, *y);
  }
  // Compared by bits, not with ==: a NaN equals the same NaN, while 0.0 and -0.0 differ. The
  // digest hashes the same bits.
  if (const auto* x = a.get<double>()) {
    const auto* y = b.get<double>();
    return y && std::memcmp(x, y, sizeof *x) == 0;
  }
  if (const auto* x = a.get<float>()) {
    const auto* y = b.get<float>();
    return y && std::memcmp(x, y, sizeof *x) == 0;
  }
  return a.storage() == b.storage();
}

constexpr mapi::PropId kSubject = 0x0037, kSubjectPrefix = 0x003D, kNormalizedSubject = 0x0E1D;

// PidTagSubjectPrefix and PidTagNormalizedSubject where the message has a subject but not them.
void AddSubjectParts(const mapi::PropertySet& set, std::deque<mapi::Property>& made) {
  const auto subject = set.Text(kSubject);
  if (!subject) return;
  const auto prefix = set.Text(kSubjectPrefix);
  const auto normalized = set.Text(kNormalizedSubject);
  if (prefix && normalized) return;
  // The split point comes from whichever part is stored. Subject "RE: Budget" with normalized
  // subject "Budget" gives 10 - 6 = 4, so the prefix made is "RE: ". A stored part that does not
  // fit the subject leaves the length at 0.
  std::size_t length = 0;
  if (prefix && subject->starts_with(*prefix)) length = prefix->size();
  else if (normalized && subject->ends_with(*normalized)) length = subject->size() - normalized->size();
  else if (!prefix && !normalized) length = mapi::DefaultPrefixLength(*subject);
  auto add = [&](mapi::PropId id, std::u16string text) {
    made.push_back({id, std::nullopt, mapi::PROPATTR_READABLE, mapi::PropValue(mapi::PT_UNICODE, std::move(text))});
  };
  if (!prefix) add(kSubjectPrefix, subject->substr(0, length));
  if (!normalized) add(kNormalizedSubject, subject->substr(length));
}

} // namespace

bool SameBytes(const mapi::Blob& a, const mapi::Blob& b) {
  if (a.size() != b.size()) return false;
  const auto pa = a.pieces(), pb = b.pieces();
  std::size_t ia = 0, ib = 0, oa = 0, ob = 0;
  // Each round compares the longest run that stays inside one piece on both sides. Pieces of 3 and
  // 5 bytes against 4 and 4 are compared as runs of 3, 1 and 4. An empty piece gives a run of 0
  // and is stepped over.
  while (ia < pa.size() && ib < pb.size()) {
    const std::size_t n = std::min(pa[ia].size() - oa, pb[ib].size() - ob);
    if (std::memcmp(pa[ia].data() + oa, pb[ib].data() + ob, n) != 0) return false;
    oa += n;
    ob += n;
    if (oa == pa[ia].size()) ++ia, oa = 0;
    if (ob == pb[ib].size()) ++ib, ob = 0;
  }
  return true;
}

ComparableSet ComparableProperties(ObjectKind kind, const mapi::PropertySet& set) {
  ComparableSet result;
  if (kind == ObjectKind::kMessage) AddSubjectParts(set, result.made);
  std::vector<ComparableProperty>& out = result.items;
  out.reserve(set.all().size() + result.made.size());
  auto take = [&](const mapi::Property& p, bool made) {
    if (IsStoreOwned(kind, p)) return;
    ComparableProperty c;
    // Points into the caller's set or into result.made, so the set must outlive the result.
    c.property = &p;
    c.made = made;
    c.key.type = NormalType(p.type());
    if (p.named) {
      c.key.named = true;
      c.key.name = *p.named;
    } else {
      c.key.id = p.id;
    }
    out.push_back(std::move(c));
  };
  for (const mapi::Property& p : set.all()) take(p, false);
  for (const mapi::Property& p : result.made) take(p, true);
  // Callers walk two lists in step, which needs this order. Being stable, it leaves entries whose
  // keys became equal, such as one id in both string forms, in the order of the set.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
  return result;
}

bool IsMessageFlags(ObjectKind kind, const ComparableProperty& p) {
  return kind == ObjectKind::kMessage && !p.key.named && p.key.id == kPidTagMessageFlags &&
         p.key.type == mapi::PT_LONG;
}

std::int64_t MaskedFlags(ObjectKind kind, const ComparableProperty& p) {
  const std::int64_t v = p.property->value.AsInt64();
  // The mask is widened before it is inverted, so its upper 32 bits are ones and just the store's
  // bits are cleared.
  return IsMessageFlags(kind, p) ? (v & ~std::int64_t{kStoreOwnedMessageFlags}) : v;
}

bool SameValue(ObjectKind kind, const ComparableProperty& a, const ComparableProperty& b) {
  if (IsMessageFlags(kind, a) && IsMessageFlags(kind, b)) return MaskedFlags(kind, a) == MaskedFlags(kind, b);
  const mapi::PropValue& va = a.property->value;
  const mapi::PropValue& vb = b.property->value;
  const auto* la = va.get<std::vector<mapi::PropValue>>();
  const auto* lb = vb.get<std::vector<mapi::PropValue>>();
  // Lists are equal only with the same number of elements in the same order.
  if (la || lb) {
    if (!la || !lb || la->size() != lb->size()) return false;
    for (std::size_t i = 0; i < la->size(); ++i)
      if (!SameScalar((*la)[i], (*lb)[i])) return false;
    return true;
  }
  return SameScalar(va, vb);
}

} // namespace velmora::pst::compare
