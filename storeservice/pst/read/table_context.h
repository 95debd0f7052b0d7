#pragma once
// The table context ([MS-PST] 2.3.4): a heap whose client signature is 0x7C and whose user root
// is TCINFO {bType 0x7C, cCols, rgib[4] (ends of the 4/8-byte, 2-byte and 1-byte groups and of
// the cell existence bitmap = the row size), hidRowIndex, hnidRows, hidIndex,
// TCOLDESC[cCols] {tag(4), ibData(2), cbData(1), iBit(1)}}.
//
// The row index is a BTH of dwRowID (4) to dwRowIndex (4). The row matrix sits in a heap item
// or, when larger, in a subnode whose blocks each hold as many whole rows as fit in 8176 bytes.
// A cell exists when bit iBit of the row's cell existence bitmap is set (most significant bit
// first); a variable-size value is a HNID into the heap or the subnodes.
#include <cstdint>
#include <optional>
#include <vector>

#include "storeservice/mapi/message.h"
#include "storeservice/pst/read/bth.h"

namespace velmora::pst::read {

struct TcColumn {
  mapi::PropTag tag = 0;
  std::uint16_t ibData = 0;
  std::uint8_t cbData = 0;
  std::uint8_t iBit = 0;
};

struct TcRow {
  std::uint32_t row_id = 0;            // dwRowID (the nid of the object the row stands for)
  std::vector<std::optional<Bytes>> cells;  // per column: the value bytes, nullopt when absent
};

struct Table {
  std::vector<TcColumn> columns;
  std::uint16_t rgib[4] = {};
  std::vector<TcRow> rows;  // in row-matrix order
  const TcColumn* Column(mapi::PropTag tag) const;
};

inline constexpr mapi::PropTag kLtpRowId = 0x67F20003, kLtpRowVer = 0x67F30003;

// Reads a whole table. Faults that stop the reading raise FormatError; rules a reader can live
// without (columns sorted by tag, offsets inside their group, row index against row matrix) go
// to `strict`.
Table ReadTableContext(const NodeContent& content, const NodePlace& place, ndb::Findings* strict = nullptr);

// The row ids of a table in row-matrix order, from the TCINFO and the row index alone: a folder of
// 100,000 messages lists them without reading its row matrix. `content` need not hold the node's
// subnodes.
std::vector<std::uint32_t> ReadTableRowIds(const NodeContent& content, const NodePlace& place);

// The cells of a row as properties (absent cells left out; row id and version columns too).
mapi::PropertySet RowProperties(const Table& table, const TcRow& row, std::uint32_t codepage, const NodePlace& place);

} // namespace velmora::pst::read
