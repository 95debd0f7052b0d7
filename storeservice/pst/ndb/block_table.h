#pragma once
// The writer's table of the blocks the store holds: what the BBT will list at the next commit.
//
// Block ids only grow (each new block takes the next id), so the table is a sequence in id order
// that new blocks are appended to, searched by bisection: 24 bytes a block, where a tree map took
// about a hundred. It is a deque, so that growing never holds the old and the new copy at once. A released block is marked dead and squeezed out once the dead outnumber the
// live. The blocks an internal block (an XBLOCK, XXBLOCK or SLBLOCK) refers to are kept apart,
// as few blocks have any.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ndb {

class BlockTable {
 public:
  struct Entry {
    Bid bid = 0;
    Ib ib = 0;
    std::uint16_t cb = 0;
    std::uint32_t refs = 0;  // 0: released
  };

  // A new block; its id must be above every id added before.
  void Add(Bid bid, Ib ib, std::uint16_t cb, std::vector<Bid> children) {
    if (!entries_.empty() && bid <= entries_.back().bid) throw std::logic_error("block ids must grow");
    entries_.push_back(Entry{bid, ib, cb, 1});
    ++live_;
    if (!children.empty()) children_.emplace(bid, std::move(children));
  }

  // A block of a store that was opened, with the references it has; ids must grow as for Add.
  void AddExisting(Bid bid, Ib ib, std::uint16_t cb, std::uint32_t refs) {
    if (!entries_.empty() && bid <= entries_.back().bid) throw std::logic_error("block ids must grow");
    entries_.push_back(Entry{bid, ib, cb, refs});
    ++live_;
  }
  bool HasChildren(Bid bid) const { return children_.count(bid) != 0; }
  void SetChildren(Bid bid, std::vector<Bid> children) {
    if (!children.empty()) children_[bid] = std::move(children);
  }
  const Entry* Find(Bid bid) const { return const_cast<BlockTable*>(this)->Find(bid); }
  // The live block with this id, or null.
  Entry* Find(Bid bid) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), bid,
                               [](const Entry& e, Bid b) { return e.bid < b; });
    return it != entries_.end() && it->bid == bid && it->refs != 0 ? &*it : nullptr;
  }

  // Drops one reference; when it was the last, the block is released and the blocks it referred
  // to are handed to `children` to release in turn.
  void Unref(Entry& e, std::vector<Bid>& children) {
    if (--e.refs != 0) return;
    --live_;
    if (auto it = children_.find(e.bid); it != children_.end()) {
      children.insert(children.end(), it->second.begin(), it->second.end());
      children_.erase(it);
    }
    if (entries_.size() > 1024 && live_ < entries_.size() / 2) Squeeze();
  }

  // Forgets every block from `first` on (those of a node whose writing failed).
  void ForgetFrom(Bid first) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), first,
                               [](const Entry& e, Bid b) { return e.bid < b; });
    for (auto j = it; j != entries_.end(); ++j) {
      if (j->refs != 0) --live_;
      children_.erase(j->bid);
    }
    entries_.erase(it, entries_.end());
  }

  // The live blocks in id order.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_)
      if (e.refs != 0) f(e);
  }

  std::size_t size() const { return live_; }

 private:
  void Squeeze() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.refs == 0; }),
                   entries_.end());
  }

  std::deque<Entry> entries_;
  std::size_t live_ = 0;
  std::unordered_map<Bid, std::vector<Bid>> children_;
};

} // namespace velmora::pst::ndb
