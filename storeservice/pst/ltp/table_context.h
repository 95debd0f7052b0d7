#pragma once
// Table context: rows of columns in one node (layout in ltp_format.h).
//
// The column layout is fixed when the builder is made, either computed (LayoutColumns) or taken
// from a template so that every table of a kind keeps the template's offsets and bits. Rows are
// kept compactly in memory (their fixed part, plus the variable-size values) and written whole
// by Build(); variable values go to the heap, or to subnodes when they outgrow it, and the row
// matrix to the heap or, once it outgrows one allocation, to a subnode whose every block but the
// last holds as many whole rows as fit and is padded to the full block size.
//
// A table that grows without bound (a folder's contents) can instead write its rows out as they
// come (set_tree_sink): see there.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storeservice/pst/ltp/heap.h"
#include "storeservice/pst/node_content.h"

namespace velmora::pst::ltp {

inline constexpr std::uint32_t kTagLtpRowId = 0x67F20003;   // PidTagLtpRowId
inline constexpr std::uint32_t kTagLtpRowVer = 0x67F30003;  // PidTagLtpRowVer

struct TcColumn {
  std::uint32_t tag = 0;
  std::uint16_t ibData = 0;
  std::uint8_t cbData = 0;
  std::uint8_t iBit = 0;
  friend bool operator==(const TcColumn&, const TcColumn&) = default;
};

// Bytes a cell of this type takes in a row: the value for fixed types of up to 8 bytes, an HNID
// (4 bytes) for everything else.
std::uint8_t CellSize(std::uint16_t type);
// The layout for these tags: PidTagLtpRowId and PidTagLtpRowVer first (added when missing), then
// 8-byte, 4-byte, 2-byte and 1-byte cells; bits in that same order. Descriptors sorted by tag.
std::vector<TcColumn> LayoutColumns(const std::vector<std::uint32_t>& tags);
// End offsets of the four groups (rgib) for a layout.
std::array<std::uint16_t, 4> GroupEnds(const std::vector<TcColumn>& columns);

// Hands out PidTagLtpRowVer values. Outlook's are unique in the whole store and below the
// header's dwUnique, so a store passes its own counter to every table it builds.
using RowVersionSource = std::function<std::uint32_t()>;

struct TcCell {
  std::uint32_t tag;
  Bytes value;  // stored form, as for a property context
};

// Writes `data` into the store as one data tree (a single block when it fits one) that a node
// will take by its id (NodeContent::written, NodeContent::streamedTree); returns the id.
using TreeSink = std::function<Bid(std::span<const std::uint8_t> data)>;

class TableContextBuilder {
 public:
  // Columns in any order; throws std::invalid_argument when cells overlap or bits repeat.
  explicit TableContextBuilder(std::vector<TcColumn> columns);
  ~TableContextBuilder();
  TableContextBuilder(TableContextBuilder&&) noexcept;
  TableContextBuilder& operator=(TableContextBuilder&&) noexcept;

  // Without a source the table counts its own versions from 1.
  void set_row_versions(RowVersionSource source) { row_versions_ = std::move(source); }

  // With a sink, once its row matrix outgrows one heap allocation the table stops keeping its
  // rows: from then on rows can only be added (SetRow with a new id), each row's values go into
  // the heap as it comes, and every heap page, row-matrix block and large value the table has
  // finished with goes to the sink at the next WriteFinished(). What stays in memory is the
  // heap's first page, the page and the matrix block being filled, a bitmap page per 128 pages,
  // and eight bytes a row for the row index. Build() then names those blocks by id, so that the
  // table is neither held nor written whole again at each commit.
  void set_tree_sink(TreeSink sink) { sink_ = std::move(sink); }
  // Hands what the table has finished to the sink. Throws what the sink throws; what it could
  // not write stays for the next call. Build() needs everything finished written.
  void WriteFinished();
  // Whether the table writes its rows out as they come (see set_tree_sink).
  bool streaming() const { return streamed_ != nullptr; }

  const std::vector<TcColumn>& columns() const { return columns_; }
  std::size_t row_count() const;
  std::uint16_t row_size() const { return rgib_[TCI_bm]; }

  // Adds the row, or replaces the row with this id. Cells for tags the table has no column for
  // are left out; PidTagLtpRowId is set to the row id and PidTagLtpRowVer, unless given, to the
  // next row version. Throws std::logic_error for a row id a streaming table already has.
  void SetRow(std::uint32_t row_id, const std::vector<TcCell>& cells);
  // Both throw std::logic_error on a streaming table.
  bool RemoveRow(std::uint32_t row_id);
  // The cells of a row as they were set (for updating a few of them).
  std::vector<TcCell> RowCells(std::uint32_t row_id) const;
  bool HasRow(std::uint32_t row_id) const;

  // Where a cell lies in what Build() made: in a block of the table's own node (subnode 0) or of
  // its row matrix's subnode, at a byte offset.
  struct CellPlace {
    Nid subnode = 0;
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
  };
  // With `row_versions`, also where each row's PidTagLtpRowVer cell lies, in the order the rows
  // were first set, for a caller that numbers the rows only once the table is built (not for a
  // streaming table). Throws std::logic_error when a streaming table has blocks not yet written.
  NodeContent Build(std::vector<CellPlace>* row_versions = nullptr) const;

 private:
  // One buffer a row, as a folder's contents table holds a row for every message: the row_size
  // fixed bytes (HNID cells still zero), then each variable value as its column index (2 bytes),
  // its size (4 bytes) and its bytes.
  struct Row {
    std::uint32_t id;
    Bytes bytes;
  };
  struct Streamed;
  template <typename F>
  void ForEachVar(const Row& row, F&& f) const;
  void WriteInfo(HeapBuilder& heap, Hid info, Hid row_index, Hnid rows) const;
  void StartStreaming();
  void Append(const Row& row);
  NodeContent BuildStreamed() const;
  std::vector<TcColumn> columns_;  // sorted by tag
  std::vector<std::size_t> by_place_;  // column indexes in the order of their cells in a row
  std::array<std::uint16_t, 4> rgib_{};
  std::vector<Row> rows_;
  std::unordered_map<std::uint32_t, std::size_t> index_;
  std::uint32_t row_version_ = 0;
  RowVersionSource row_versions_;
  TreeSink sink_;
  std::unique_ptr<Streamed> streamed_;
};

// A table read back: columns sorted by tag, rows in row-matrix order, one optional value per column.
struct TableData {
  std::vector<TcColumn> columns;
  std::array<std::uint16_t, 4> rgib{};
  struct Row {
    std::uint32_t id;
    std::vector<std::optional<Bytes>> cells;
  };
  std::vector<Row> rows;
  // Row id -> row index as the row index BTH records it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> row_index;
  int ColumnOf(std::uint32_t tag) const;
};

// Throws velmora::FormatError.
TableData ReadTableContext(const NodeContent& node);
// The same row by row: `table` gets the columns and the row index, `each` every row in
// row-matrix order (its `rows` stay empty).
void ReadTableRows(const NodeContent& node, TableData& table, const std::function<void(TableData::Row&&)>& each);
// A table read from its parts as they are needed, so that a table of any size is walked without
// being held: its heap (the node's data blocks) whole, its subnodes (the row matrix, large cells)
// block by block. `each_block` hands over the data blocks of a subnode in order and returns false
// when the node has no subnode of that nid.
struct TableParts {
  const std::vector<Bytes>* heap = nullptr;
  std::function<bool(Nid, const std::function<void(const Bytes&)>&)> each_block;
};
void ReadTableRows(const TableParts& parts, TableData& table, const std::function<void(TableData::Row&&)>& each);

} // namespace velmora::pst::ltp
