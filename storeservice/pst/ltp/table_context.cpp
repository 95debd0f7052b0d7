#include "storeservice/pst/ltp/table_context.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

#include "storeservice/mapi/format_error.h"
#include "storeservice/mapi/prop_type.h"
#include "storeservice/pst/ltp/bth.h"
#include "storeservice/pst/ltp/property_context.h"
#include "storeservice/pst/ndb/format.h"

namespace velmora::pst::ltp {
namespace {

using ndb::Load16;
using ndb::Load32;
using ndb::Store16;
using ndb::Store32;

bool IsHnidCell(std::uint16_t type) {
  return mapi::IsMultiValued(type) || mapi::FixedSize(type) == 0 || mapi::FixedSize(type) > 8;
}

[[noreturn]] void Fail(std::uint64_t offset, const std::string& structure, const std::string& rule) {
  throw FormatError("heap", offset, structure, rule);
}

// The row index below its header: (row id, row position) records, sorted by id. The records are
// gone once in the heap, so a big table's build holds them no longer.
void FillRowIndex(HeapBuilder& heap, Hid header, std::vector<std::pair<std::uint32_t, std::uint32_t>> ids) {
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  BthRecords index{4, 4, {}};
  index.records.reserve(ids.size());
  for (const auto& [id, pos] : ids) {
    Bytes r(8);
    Store32(r.data(), id);
    Store32(r.data() + 4, pos);
    index.records.push_back(std::move(r));
  }
  FillBth(heap, header, index);
}

} // namespace

std::uint8_t CellSize(std::uint16_t type) {
  if (IsHnidCell(type)) return 4;
  return static_cast<std::uint8_t>(mapi::FixedSize(type));
}

std::vector<TcColumn> LayoutColumns(const std::vector<std::uint32_t>& tags) {
  // The row id and version lead at offsets 0 and 4, then the cells from the widest down, each
  // column's bit following the same order.
  std::vector<TcColumn> out{{kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVer, 4, 4, 1}};
  std::uint16_t ib = 8;
  std::uint8_t bit = 2;
  for (unsigned size : {8u, 4u, 2u, 1u})
    for (std::uint32_t t : tags) {
      if (t == kTagLtpRowId || t == kTagLtpRowVer || CellSize(static_cast<std::uint16_t>(t & 0xFFFF)) != size) continue;
      if (std::any_of(out.begin(), out.end(), [&](const TcColumn& c) { return c.tag == t; })) continue;
      out.push_back({t, ib, static_cast<std::uint8_t>(size), bit++});
      ib = static_cast<std::uint16_t>(ib + size);
    }
  std::sort(out.begin(), out.end(), [](const TcColumn& a, const TcColumn& c) { return a.tag < c.tag; });
  return out;
}

std::array<std::uint16_t, 4> GroupEnds(const std::vector<TcColumn>& columns) {
  std::array<std::uint16_t, 4> ends{};
  std::uint16_t end4 = 0, end2 = 0, end1 = 0;
  for (const TcColumn& c : columns) {
    const auto e = static_cast<std::uint16_t>(c.ibData + c.cbData);
    if (c.cbData >= 4) end4 = std::max(end4, e);
    else if (c.cbData == 2) end2 = std::max(end2, e);
    else end1 = std::max(end1, e);
  }
  end2 = std::max(end2, end4);
  end1 = std::max(end1, end2);
  ends[TCI_4b] = end4;
  ends[TCI_2b] = end2;
  ends[TCI_1b] = end1;
  ends[TCI_bm] = static_cast<std::uint16_t>(end1 + (columns.size() + 7) / 8);
  return ends;
}

TableContextBuilder::TableContextBuilder(std::vector<TcColumn> columns) : columns_(std::move(columns)) {
  std::sort(columns_.begin(), columns_.end(), [](const TcColumn& a, const TcColumn& b) { return a.tag < b.tag; });
  if (columns_.size() > 255) throw std::invalid_argument("a table has at most 255 columns");
  rgib_ = GroupEnds(columns_);
  by_place_.resize(columns_.size());
  for (std::size_t i = 0; i < by_place_.size(); ++i) by_place_[i] = i;
  std::sort(by_place_.begin(), by_place_.end(), [&](std::size_t a, std::size_t b) { return columns_[a].ibData < columns_[b].ibData; });
  std::vector<bool> bytes(rgib_[TCI_1b], false), bits(columns_.size(), false);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const TcColumn& c = columns_[i];
    if (i > 0 && columns_[i - 1].tag == c.tag) throw std::invalid_argument("a column appears twice");
    if (c.cbData != CellSize(static_cast<std::uint16_t>(c.tag & 0xFFFF)))
      throw std::invalid_argument("a column's cbData does not fit its type");
    if (c.iBit >= columns_.size() || bits[c.iBit]) throw std::invalid_argument("column bits must be distinct");
    bits[c.iBit] = true;
    for (std::size_t b = c.ibData; b < std::size_t(c.ibData) + c.cbData; ++b) {
      if (bytes[b]) throw std::invalid_argument("column cells overlap");
      bytes[b] = true;
    }
  }
}

// A streaming table's state: the heap as far as it is filled (its finished pages taken out), the
// row matrix's block being filled, and the ids of what the sink has written.
struct TableContextBuilder::Streamed {
  HeapBuilder heap{bTypeTC};
  Hid hid_row_index = 0;
  Hid hid_info = 0;
  Nid matrix_nid = 0;
  Nid next_subnode = 0x400;
  std::vector<Bid> page_bids;                                 // by heap page; 0: not written
  std::vector<std::pair<std::size_t, Bytes>> finished_pages;  // taken from the heap, not written
  std::vector<Bid> matrix_bids;                               // the matrix's full blocks written
  std::vector<Bytes> finished_matrix;                         // full blocks not written yet
  Bytes matrix_tail;                                          // the rows of the last block
  struct Large {
    Nid nid;
    Bid tree;     // 0 until written
    Bytes value;  // until written
  };
  std::vector<Large> large;  // values too big for the heap, each in a subnode
  std::size_t large_written = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;  // row id, position in the matrix
  bool ids_rise = true;  // ids were added in rising order, so `index` is sorted by id too
};

TableContextBuilder::~TableContextBuilder() = default;
TableContextBuilder::TableContextBuilder(TableContextBuilder&&) noexcept = default;
TableContextBuilder& TableContextBuilder::operator=(TableContextBuilder&&) noexcept = default;

std::size_t TableContextBuilder::row_count() const { return streamed_ ? streamed_->index.size() : rows_.size(); }

bool TableContextBuilder::HasRow(std::uint32_t row_id) const {
  if (!streamed_) return index_.count(row_id) != 0;
  const auto& index = streamed_->index;
  if (streamed_->ids_rise)
    return std::binary_search(index.begin(), index.end(), std::make_pair(row_id, std::uint32_t{0}),
                              [](const auto& a, const auto& b) { return a.first < b.first; });
  return std::any_of(index.begin(), index.end(), [&](const auto& e) { return e.first == row_id; });
}

template <typename F>
void TableContextBuilder::ForEachVar(const Row& row, F&& f) const {
  for (std::size_t at = row_size(); at + 6 <= row.bytes.size();) {
    const std::uint16_t col = Load16(row.bytes.data() + at);
    const std::uint32_t n = Load32(row.bytes.data() + at + 2);
    f(col, std::span<const std::uint8_t>(row.bytes.data() + at + 6, n));
    at += 6 + n;
  }
}

void TableContextBuilder::SetRow(std::uint32_t row_id, const std::vector<TcCell>& cells) {
  if (streamed_ && HasRow(row_id)) throw std::logic_error("a row of a table written as it grows cannot be replaced");
  Row row{row_id, Bytes(row_size(), 0)};
  const std::uint16_t ceb = rgib_[TCI_1b];
  auto put = [&](std::size_t col, const Bytes& v) {
    const TcColumn& c = columns_[col];
    const auto type = static_cast<std::uint16_t>(c.tag & 0xFFFF);
    if (IsHnidCell(type)) {
      std::uint8_t head[6];
      Store16(head, static_cast<std::uint16_t>(col));
      Store32(head + 2, static_cast<std::uint32_t>(v.size()));
      row.bytes.insert(row.bytes.end(), head, head + 6);
      row.bytes.insert(row.bytes.end(), v.begin(), v.end());
    } else {
      if (v.size() != c.cbData) throw std::invalid_argument("a fixed cell needs a value of its own size");
      std::copy(v.begin(), v.end(), row.bytes.begin() + c.ibData);
    }
    row.bytes[ceb + c.iBit / 8] |= static_cast<std::uint8_t>(0x80 >> (c.iBit % 8));
  };
  Bytes id(4), version(4);
  Store32(id.data(), row_id);
  const bool given = std::any_of(cells.begin(), cells.end(), [](const TcCell& c) { return c.tag == kTagLtpRowVer; });
  if (!given) Store32(version.data(), row_versions_ ? row_versions_() : ++row_version_);
  // Cells in the order of their places in the row, so that the heap holds a row's values in that
  // order too, as in Outlook's tables.
  for (const std::size_t col : by_place_) {
    if (columns_[col].tag == kTagLtpRowId) {
      put(col, id);
      continue;
    }
    // Each row set gets the next version, as Outlook counts changes to rows.
    if (columns_[col].tag == kTagLtpRowVer && !given) {
      put(col, version);
      continue;
    }
    for (const TcCell& cell : cells)
      if (cell.tag == columns_[col].tag) {
        put(col, cell.value);
        break;
      }
  }
  if (!streamed_ && sink_ && index_.count(row_id) == 0 && (rows_.size() + 1) * row_size() > kMaxHeapValue)
    StartStreaming();
  if (streamed_) {
    Append(row);
    return;
  }
  row.bytes.shrink_to_fit();
  auto it = index_.find(row_id);
  if (it != index_.end()) {
    rows_[it->second] = std::move(row);
  } else {
    index_.emplace(row_id, rows_.size());
    rows_.push_back(std::move(row));
  }
}

bool TableContextBuilder::RemoveRow(std::uint32_t row_id) {
  if (streamed_) throw std::logic_error("a table written as it grows only gains rows");
  auto it = index_.find(row_id);
  if (it == index_.end()) return false;
  const std::size_t pos = it->second;
  index_.erase(it);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(pos));
  for (auto& [id, p] : index_)
    if (p > pos) --p;
  return true;
}

std::vector<TcCell> TableContextBuilder::RowCells(std::uint32_t row_id) const {
  if (streamed_) throw std::logic_error("a table written as it grows keeps no rows");
  auto it = index_.find(row_id);
  if (it == index_.end()) return {};
  const Row& row = rows_[it->second];
  const std::uint16_t ceb = rgib_[TCI_1b];
  std::vector<TcCell> out;
  for (std::size_t col = 0; col < columns_.size(); ++col) {
    const TcColumn& c = columns_[col];
    if (!(row.bytes[ceb + c.iBit / 8] & (0x80 >> (c.iBit % 8)))) continue;
    if (IsHnidCell(static_cast<std::uint16_t>(c.tag & 0xFFFF))) {
      ForEachVar(row, [&](std::uint16_t vc, std::span<const std::uint8_t> v) {
        if (vc == col) out.push_back({c.tag, Bytes(v.begin(), v.end())});
      });
    } else {
      out.push_back({c.tag, Bytes(row.bytes.begin() + c.ibData, row.bytes.begin() + c.ibData + c.cbData)});
    }
  }
  return out;
}

void TableContextBuilder::WriteInfo(HeapBuilder& heap, Hid info_hid, Hid row_index, Hnid rows) const {
  auto info = heap.At(info_hid);
  info[0] = bTypeTC;
  info[1] = static_cast<std::uint8_t>(columns_.size());
  for (int i = 0; i < 4; ++i) Store16(info.data() + 2 + 2 * i, rgib_[i]);
  Store32(info.data() + 10, row_index);
  Store32(info.data() + 14, rows);
  Store32(info.data() + 18, 0);
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    std::uint8_t* d = info.data() + kTcInfoSize + kTcolDescSize * i;
    Store32(d, columns_[i].tag);
    Store16(d + 4, columns_[i].ibData);
    d[6] = columns_[i].cbData;
    d[7] = columns_[i].iBit;
  }
  heap.SetUserRoot(info_hid);
}

NodeContent TableContextBuilder::Build(std::vector<CellPlace>* row_versions) const {
  if (streamed_) {
    if (row_versions) throw std::logic_error("a table written as it grows gives no cell places");
    return BuildStreamed();
  }
  HeapBuilder heap(bTypeTC);
  NodeContent node;
  Nid next = 0x400;
  // Outlook's layout: the row index's BTHHEADER at the heap's first HID, TCINFO at the second,
  // the row index records, the row matrix, and then the variable-size cell values.
  const Hid hidRowIndex = AllocateBthHeader(heap, 4, 4);
  const Hid hidInfo = heap.Allocate(Bytes(kTcInfoSize + kTcolDescSize * columns_.size(), 0));

  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  ids.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) ids.emplace_back(rows_[i].id, static_cast<std::uint32_t>(i));
  FillRowIndex(heap, hidRowIndex, std::move(ids));

  const std::size_t size = row_size();
  const std::size_t matrix_size = rows_.size() * size;
  Hnid hnidRows = 0;
  if (matrix_size != 0 && matrix_size <= kMaxHeapValue) hnidRows = heap.Allocate(Bytes(matrix_size, 0));

  // Row matrix with the variable cells resolved: in the heap when it is small, else straight into
  // the blocks of its subnode (rows never straddle a block; a block before the last is padded).
  const bool inHeap = hnidRows != 0;
  const std::size_t per_block = size == 0 ? 1 : kMaxBlockData / size;
  Bytes matrix;
  std::vector<Bytes> matrixBlocks;
  if (inHeap) matrix.reserve(matrix_size);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if (!inHeap && r % per_block == 0) {
      if (!matrixBlocks.empty()) matrixBlocks.back().resize(kMaxBlockData, 0);
      const std::size_t n = std::min(per_block, rows_.size() - r);
      matrixBlocks.emplace_back().reserve(r + n < rows_.size() ? kMaxBlockData : n * size);
    }
    Bytes& out = inHeap ? matrix : matrixBlocks.back();
    const std::size_t at = out.size();
    out.insert(out.end(), row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    ForEachVar(row, [&](std::uint16_t col, std::span<const std::uint8_t> v) {
      Hnid hnid = 0;  // an empty value (an empty string too) has no heap item
      if (v.empty()) {
      } else if (v.size() <= kMaxHeapValue) {
        hnid = heap.Allocate(v);
      } else {
        NodeContent::Subnode s{(next++ << 5) | NID_TYPE_LTP, {}};
        s.content.blocks = CutIntoBlocks(v.data(), v.size());
        hnid = s.nid;
        node.subnodes.push_back(std::move(s));
      }
      Store32(out.data() + at + columns_[col].ibData, hnid);
    });
  }
  if (inHeap) {
    auto dst = heap.At(hnidRows);
    std::copy(matrix.begin(), matrix.end(), dst.begin());
  } else if (!matrixBlocks.empty() && matrix_size != 0) {
    NodeContent::Subnode s{(next++ << 5) | NID_TYPE_LTP, {}};
    s.content.blocks = std::move(matrixBlocks);
    hnidRows = s.nid;
    node.subnodes.push_back(std::move(s));
  }
  if (row_versions && matrix_size != 0) {
    const auto ver = std::find_if(columns_.begin(), columns_.end(), [](const TcColumn& c) { return c.tag == kTagLtpRowVer; });
    if (ver == columns_.end()) throw std::logic_error("a table without PidTagLtpRowVer");
    const std::size_t base = inHeap ? heap.OffsetInBlock(hnidRows) : 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      CellPlace place;
      if (inHeap) {
        place.block = HidBlock(hnidRows);
        place.offset = static_cast<std::uint32_t>(base + r * size + ver->ibData);
      } else {
        place.subnode = hnidRows;
        place.block = static_cast<std::uint32_t>(r / per_block);
        place.offset = static_cast<std::uint32_t>(r % per_block * size + ver->ibData);
      }
      row_versions->push_back(place);
    }
  }

  WriteInfo(heap, hidInfo, hidRowIndex, hnidRows);
  node.blocks = heap.Build();
  std::sort(node.subnodes.begin(), node.subnodes.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  return node;
}

// The heap starts as a built table's does (the row index's BTHHEADER, then TCINFO); the row
// values follow in the order rows come, and the row index's records go after them at each
// Build(), into a copy of the heap's last pages. The row matrix lives in a subnode from the start.
void TableContextBuilder::StartStreaming() {
  auto s = std::make_unique<Streamed>();
  s->hid_row_index = AllocateBthHeader(s->heap, 4, 4);
  s->hid_info = s->heap.Allocate(Bytes(kTcInfoSize + kTcolDescSize * columns_.size(), 0));
  s->matrix_nid = (s->next_subnode++ << 5) | NID_TYPE_LTP;
  s->matrix_tail.reserve(kMaxBlockData);
  streamed_ = std::move(s);
  for (const Row& row : rows_) Append(row);
  rows_ = {};
  index_ = {};
}

void TableContextBuilder::Append(const Row& row) {
  Streamed& s = *streamed_;
  const std::size_t size = row_size();
  // The values first: what fails here leaves the matrix and the index as they were (a heap item
  // allocated before the failure stays behind unreferenced, which readers pass over).
  std::vector<std::pair<std::uint16_t, Hnid>> cells;
  const std::size_t large_before = s.large.size();
  const Nid next_before = s.next_subnode;
  try {
    ForEachVar(row, [&](std::uint16_t col, std::span<const std::uint8_t> v) {
      Hnid hnid = 0;  // an empty value (an empty string too) has no heap item
      if (v.empty()) {
      } else if (v.size() <= kMaxHeapValue) {
        hnid = s.heap.Allocate(v);
      } else {
        hnid = (s.next_subnode++ << 5) | NID_TYPE_LTP;
        s.large.push_back({hnid, 0, Bytes(v.begin(), v.end())});
      }
      cells.emplace_back(col, hnid);
    });
  } catch (...) {
    s.large.resize(large_before);
    s.next_subnode = next_before;
    throw;
  }
  // Rows never straddle a block: a full block is padded and set aside once the next row comes.
  if (s.matrix_tail.size() + size > kMaxBlockData) {
    s.matrix_tail.resize(kMaxBlockData, 0);
    s.finished_matrix.push_back(std::move(s.matrix_tail));
    s.matrix_tail = Bytes();
    s.matrix_tail.reserve(kMaxBlockData);
  }
  const std::size_t at = s.matrix_tail.size();
  s.matrix_tail.insert(s.matrix_tail.end(), row.bytes.begin(), row.bytes.begin() + static_cast<std::ptrdiff_t>(size));
  for (const auto& [col, hnid] : cells) Store32(s.matrix_tail.data() + at + columns_[col].ibData, hnid);
  for (auto& page : s.heap.TakeFinishedPages()) s.finished_pages.push_back(std::move(page));
  if (!s.index.empty() && row.id <= s.index.back().first) s.ids_rise = false;
  s.index.emplace_back(row.id, static_cast<std::uint32_t>(s.index.size()));
}

void TableContextBuilder::WriteFinished() {
  if (!streamed_) return;
  Streamed& s = *streamed_;
  // Each list loses what was written even when a later write throws.
  const auto write_each = [](auto& pending, const auto& write) {
    std::size_t done = 0;
    try {
      for (; done < pending.size(); ++done) write(pending[done]);
    } catch (...) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
      throw;
    }
    pending.clear();
  };
  write_each(s.finished_pages, [&](const std::pair<std::size_t, Bytes>& page) {
    const Bid bid = sink_(page.second);
    if (s.page_bids.size() <= page.first) s.page_bids.resize(page.first + 1, 0);
    s.page_bids[page.first] = bid;
  });
  write_each(s.finished_matrix, [&](const Bytes& block) { s.matrix_bids.push_back(sink_(block)); });
  for (; s.large_written < s.large.size(); ++s.large_written) {
    Streamed::Large& v = s.large[s.large_written];
    v.tree = sink_(v.value);
    v.value = Bytes();
  }
}

NodeContent TableContextBuilder::BuildStreamed() const {
  const Streamed& s = *streamed_;
  if (!s.finished_pages.empty() || !s.finished_matrix.empty() || s.large_written != s.large.size())
    throw std::logic_error("a table written as it grows is built only once what it finished is written");
  HeapBuilder heap = s.heap;
  FillRowIndex(heap, s.hid_row_index, s.index);  // into a copy: the next rows go where it lies now
  WriteInfo(heap, s.hid_info, s.hid_row_index, s.matrix_nid);
  std::vector<Bytes> pages = heap.Build();
  NodeContent node;
  node.written.assign(pages.size(), 0);
  for (std::size_t b = 0; b < pages.size(); ++b) {
    if (b < s.page_bids.size() && s.page_bids[b] != 0) node.written[b] = s.page_bids[b];
    else node.blocks.push_back(std::move(pages[b]));
  }
  NodeContent::Subnode matrix{s.matrix_nid, {}};
  matrix.content.written = s.matrix_bids;
  matrix.content.written.push_back(0);
  matrix.content.blocks.push_back(s.matrix_tail);
  node.subnodes.push_back(std::move(matrix));
  for (const Streamed::Large& v : s.large) {
    NodeContent::Subnode sub{v.nid, {}};
    sub.content.streamedTree = v.tree;
    node.subnodes.push_back(std::move(sub));
  }
  std::sort(node.subnodes.begin(), node.subnodes.end(), [](const auto& a, const auto& b) { return a.nid < b.nid; });
  return node;
}

int TableData::ColumnOf(std::uint32_t tag) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].tag == tag) return static_cast<int>(i);
  return -1;
}

TableData ReadTableContext(const NodeContent& node) {
  TableData t;
  ReadTableRows(node, t, [&t](TableData::Row&& row) { t.rows.push_back(std::move(row)); });
  return t;
}

void ReadTableRows(const NodeContent& node, TableData& t, const std::function<void(TableData::Row&&)>& each) {
  TableParts parts;
  parts.heap = &node.blocks;
  parts.each_block = [&node](Nid nid, const std::function<void(const Bytes&)>& sink) {
    const NodeContent* sub = FindSubnode(node, nid);
    if (!sub) return false;
    for (const Bytes& b : sub->blocks) sink(b);
    return true;
  };
  ReadTableRows(parts, t, each);
}

void ReadTableRows(const TableParts& parts, TableData& t, const std::function<void(TableData::Row&&)>& each) {
  const HeapReader heap(*parts.heap);
  if (heap.client_sig() != bTypeTC) Fail(3, "HNHDR", "bClientSig is not bTypeTC (0x7C)");
  const auto info = heap.Get(heap.user_root());
  if (info.size() < kTcInfoSize || info[0] != bTypeTC) Fail(heap.user_root(), "TCINFO", "bType is not 0x7C");
  t = TableData{};
  const std::size_t cCols = info[1];
  if (info.size() != kTcInfoSize + kTcolDescSize * cCols) Fail(heap.user_root(), "TCINFO", "size does not match cCols");
  for (int i = 0; i < 4; ++i) t.rgib[i] = Load16(info.data() + 2 + 2 * i);
  for (std::size_t i = 0; i < cCols; ++i) {
    const std::uint8_t* d = info.data() + kTcInfoSize + kTcolDescSize * i;
    t.columns.push_back({Load32(d), Load16(d + 4), d[6], d[7]});
    if (i > 0 && t.columns[i - 1].tag >= t.columns[i].tag) Fail(heap.user_root(), "TCOLDESC", "columns are not sorted by tag");
    if (t.columns[i].ibData + t.columns[i].cbData > t.rgib[TCI_1b] || t.columns[i].iBit >= cCols)
      Fail(heap.user_root(), "TCOLDESC", "a cell lies outside the row's data groups");
  }
  const std::size_t size = t.rgib[TCI_bm];
  if (size < t.rgib[TCI_1b] + (cCols + 7) / 8) Fail(heap.user_root(), "TCINFO", "rgib[TCI_bm] leaves no room for the bitmap");
  const BthRecords idx = ReadBth(heap, Load32(info.data() + 10));
  for (const Bytes& r : idx.records) t.row_index.emplace_back(Load32(r.data()), Load32(r.data() + 4));
  const Hnid hnidRows = Load32(info.data() + 14);
  auto joined = [&](Hnid h, const char* where) {
    Bytes out;
    if (!parts.each_block(h, [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }))
      Fail(h, where, "names no subnode");
    return out;
  };
  std::size_t rows = 0;
  bool short_block = false;  // a block that ends in part of a row: padding, unless it is the last
  auto take = [&](std::span<const std::uint8_t> c) {
    short_block = c.size() % size != 0;
    const std::size_t n = c.size() / size;
    for (std::size_t r = 0; r < n; ++r) {
      const std::uint8_t* row = c.data() + r * size;
      TableData::Row out{Load32(row), {}};
      out.cells.reserve(t.columns.size());
      for (const TcColumn& col : t.columns) {
        if (!(row[t.rgib[TCI_1b] + col.iBit / 8] & (0x80 >> (col.iBit % 8)))) {
          out.cells.emplace_back();
          continue;
        }
        const auto type = static_cast<std::uint16_t>(col.tag & 0xFFFF);
        if (!IsHnidCell(type)) {
          out.cells.emplace_back(Bytes(row + col.ibData, row + col.ibData + col.cbData));
          continue;
        }
        const Hnid h = Load32(row + col.ibData);
        if (h == 0) {
          out.cells.emplace_back(Bytes());
        } else if (IsHid(h)) {
          const auto a = heap.Get(h);
          out.cells.emplace_back(Bytes(a.begin(), a.end()));
        } else {
          out.cells.emplace_back(joined(h, "row matrix cell"));
        }
      }
      each(std::move(out));
      ++rows;
    }
  };
  if (hnidRows == 0) {
  } else if (IsHid(hnidRows)) {
    take(heap.Get(hnidRows));
  } else if (!parts.each_block(hnidRows, [&](const Bytes& b) { take({b.data(), b.size()}); })) {
    Fail(hnidRows, "TCINFO", "hnidRows names no subnode");
  }
  if (short_block) Fail(hnidRows, "row matrix", "last block holds part of a row");
  if (rows != t.row_index.size()) Fail(hnidRows, "row index", "the row index and the row matrix disagree on the row count");
}

} // namespace velmora::pst::ltp
