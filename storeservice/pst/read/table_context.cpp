/*
 * Decodes a table stored in a heap on a node. ReadTableContext works in a fixed order: the TCINFO
 * header and column descriptors first, since they give the row size and cell offsets, then the row
 * index, then the row matrix, copying out the bytes of each present cell. RowProperties later
 * decodes one such row, pairing cells with columns by position. ReadTableRowIds takes a shorter
 * path through the header and row index alone. Faults that stop the reading go to place.Fail, the
 * milder ones to place.Note.
 */
#include "storeservice/pst/read/table_context.h"

#include <algorithm>
#include <map>
#include <set>

#include "storeservice/pst/ndb/format.h"
#include "storeservice/pst/read/property_context.h"

namespace velmora::pst::read {

using ndb::Load16;
using ndb::Load32;

// A linear search, because unsorted columns are only noted on reading. The result points into
// `columns`, so it lasts only as long as that vector is left unchanged.
const TcColumn* Table::Column(mapi::PropTag tag) const {
  for (const auto& c : columns)
    if (c.tag == tag) return &c;
  return nullptr;
}

namespace {

// Indexes into rgib. Each entry is the end offset of its group, so a group begins where the
// previous one ends.
enum { TCI_4b = 0, TCI_2b = 1, TCI_1b = 2, TCI_bm = 3 };

// The size a cell of this type takes in the row: fixed types up to 8 bytes inline, the others a
// 4-byte HNID.
unsigned CellSize(std::uint16_t type) {
  if (mapi::IsMultiValued(type)) return 4;
  const unsigned n = mapi::FixedSize(type);
  return n && n <= 8 ? n : 4;
}

// Needed beside CellSize because a width of 4 is ambiguous: it may be a 4-byte value or an HNID
// leading to the value.
bool InlineCell(std::uint16_t type) {
  if (mapi::IsMultiValued(type)) return false;
  const unsigned n = mapi::FixedSize(type);
  return n && n <= 8;
}

} // namespace

Table ReadTableContext(const NodeContent& content, const NodePlace& place, ndb::Findings* strict) {
  const Heap heap(content, place, strict);
  if (heap.client_sig() != kClientTC) place.Fail("HNHDR", "bClientSig " + HexOf(heap.client_sig()) + " is not 0x7C (a table context)");
  const auto info = heap.Item(heap.user_root());
  if (info.size() < 22) place.Fail("TCINFO", "the TCINFO item is shorter than 22 bytes");
  if (info[0] != kClientTC) place.Fail("TCINFO", "bType " + HexOf(info[0]) + " is not 0x7C");
  Table t;
  const std::size_t cCols = info[1];
  // The exact size, 46 bytes for 3 columns, lets the descriptor loop read 8 bytes per column
  // without further bounds checks.
  if (info.size() != 22 + 8 * cCols)
    place.Fail("TCINFO", "the item holds " + std::to_string(info.size()) + " bytes where " + std::to_string(cCols) +
                             " columns need " + std::to_string(22 + 8 * cCols));
  for (int i = 0; i < 4; ++i) t.rgib[i] = Load16(info.data() + 2 + 2 * i);
  const Hid hidRowIndex = Load32(info.data() + 10);
  const std::uint32_t hnidRows = Load32(info.data() + 14);
  // Ascending ends keep the subtractions below from going negative and place the bitmap after the
  // cell data.
  if (!(t.rgib[TCI_4b] <= t.rgib[TCI_2b] && t.rgib[TCI_2b] <= t.rgib[TCI_1b] && t.rgib[TCI_1b] <= t.rgib[TCI_bm]))
    place.Fail("TCINFO", "rgib group ends are not ascending");
  // The row size is a divisor and the loop step further down, so zero must stop here.
  if (t.rgib[TCI_bm] == 0 || t.rgib[TCI_bm] > kMaxBlockData) place.Fail("TCINFO", "the row size rgib[TCI_bm] is not in 1..8176");
  // One bit per column, rounded up to bytes: 9 columns need 2. A mismatch is only noted, because
  // each iBit is checked against the real bitmap size below.
  if (std::size_t(t.rgib[TCI_bm] - t.rgib[TCI_1b]) != (cCols + 7) / 8)
    place.Note(strict, "TCINFO", "the cell existence bitmap takes " + std::to_string(t.rgib[TCI_bm] - t.rgib[TCI_1b]) +
                                     " bytes where " + std::to_string(cCols) + " columns need " + std::to_string((cCols + 7) / 8));
  std::set<unsigned> bits;
  for (std::size_t i = 0; i < cCols; ++i) {
    const std::uint8_t* d = info.data() + 22 + 8 * i;
    TcColumn c{Load32(d), Load16(d + 4), d[6], d[7]};
    const std::string who = "column " + HexOf(c.tag);
    // The row loop copies ibData to ibData + cbData unchecked and relies on this test.
    if (c.ibData + c.cbData > t.rgib[TCI_1b]) place.Fail("TCOLDESC", who + ": its cell runs past the data part of the row");
    if (c.iBit >= (t.rgib[TCI_bm] - t.rgib[TCI_1b]) * 8u) place.Fail("TCOLDESC", who + ": iBit lies past the cell existence bitmap");
    if (!bits.insert(c.iBit).second) place.Note(strict, "TCOLDESC", who + ": iBit " + std::to_string(c.iBit) + " is shared with another column");
    // Equal tags are reported here as well, since the comparison is with the previous column and
    // includes equality.
    if (!t.columns.empty() && t.columns.back().tag >= c.tag)
      place.Note(strict, "TCOLDESC", who + ": column descriptors are not sorted by tag");
    if (c.cbData != CellSize(mapi::TagType(c.tag)))
      place.Note(strict, "TCOLDESC", who + ": cbData " + std::to_string(c.cbData) + " does not suit its type");
    // The cell's width picks the group it must lie in. With rgib {16, 18, 19, 20} a 2-byte cell
    // belongs in 16..18 and a 1-byte cell in 18..19.
    const unsigned group_lo = c.cbData >= 4 ? 0 : c.cbData == 2 ? t.rgib[TCI_4b] : t.rgib[TCI_2b];
    const unsigned group_hi = c.cbData >= 4 ? t.rgib[TCI_4b] : c.cbData == 2 ? t.rgib[TCI_2b] : t.rgib[TCI_1b];
    if (c.ibData < group_lo || c.ibData + c.cbData > group_hi)
      place.Note(strict, "TCOLDESC", who + ": ibData " + std::to_string(c.ibData) + " lies outside the group of " +
                                         std::to_string(c.cbData) + "-byte cells");
    t.columns.push_back(c);
  }
  if (strict) {
    const TcColumn* id = t.Column(kLtpRowId);
    const TcColumn* ver = t.Column(kLtpRowVer);
    if (!id || id->ibData != 0 || id->iBit != 0) place.Note(strict, "TCOLDESC", "the row id column 0x67F20003 is not at offset 0, bit 0");
    if (!ver || ver->ibData != 4 || ver->iBit != 1) place.Note(strict, "TCOLDESC", "the row version column 0x67F30003 is not at offset 4, bit 1");
  }

  // Row index.
  const Bth index = ReadBth(heap, hidRowIndex, strict);
  // dwRowIndex is 4 bytes in a Unicode store and 2 in an ANSI one.
  if (index.cbKey != 4 || (index.cbEnt != 4 && index.cbEnt != 2 && !index.records.empty()))
    place.Fail("TC row index", "cbKey " + std::to_string(index.cbKey) + " and cbEnt " + std::to_string(index.cbEnt) + " are not 4 and 4 (or 2)");

  // Row matrix.
  const std::size_t row_size = t.rgib[TCI_bm];
  struct Chunk {
    const std::uint8_t* data;
    std::size_t size;
    bool padded;  // a full block of a subnode: whole rows, then unused bytes
  };
  std::vector<Chunk> chunks;
  // Zero means there is no row matrix: no chunks are made and the table ends up without rows.
  if (hnidRows == 0) {
  } else if (IsHid(hnidRows)) {
    const auto item = heap.Item(hnidRows);
    chunks.push_back({item.data(), item.size(), false});
  } else {
    const NodeContent* sub = FindSubnode(content, hnidRows);
    if (!sub) place.Fail("TCINFO", "hnidRows names subnode " + HexOf(hnidRows) + ", which is not in the subnode tree");
    for (std::size_t b = 0; b < sub->blocks.size(); ++b) {
      const Bytes& blk = sub->blocks[b];
      // Only the last block may end exactly with its rows; the earlier ones can carry unused bytes
      // after their last whole row.
      const bool last = b + 1 == sub->blocks.size();
      chunks.push_back({blk.data(), blk.size(), !last});
    }
  }
  for (const Chunk& chunk : chunks) {
    const std::uint8_t* data = chunk.data;
    // Rows don't span blocks, so the tail is cut off per block: 8176 bytes of 100-byte rows give
    // 81 rows, and the last 76 bytes are skipped.
    const std::size_t size = chunk.padded ? chunk.size / row_size * row_size : chunk.size;
    if (!chunk.padded && size % row_size != 0)
      place.Note(strict, "TC row matrix", "a part of " + std::to_string(size) + " bytes is not a whole number of " +
                                              std::to_string(row_size) + "-byte rows");
    for (std::size_t off = 0; off + row_size <= size; off += row_size) {
      const std::uint8_t* r = data + off;
      TcRow row;
      // The id is taken from the start of the row, whatever offset the row id column claims.
      row.row_id = Load32(r);
      const std::uint8_t* ceb = r + t.rgib[TCI_1b];
      for (const TcColumn& c : t.columns) {
        // The most significant bit comes first: iBit 10 is in byte 1, shifted right by 5.
        const bool exists = (ceb[c.iBit / 8] >> (7 - c.iBit % 8)) & 1;
        if (!exists) {
          // An absent cell still takes its slot, so that cells[i] stays paired with columns[i].
          row.cells.emplace_back();
          continue;
        }
        const std::uint16_t type = mapi::TagType(c.tag);
        // The bytes in the row are the value itself when the type is inline, and are taken as they
        // are when the cell isn't 4 bytes wide and so can't be an HNID.
        if (InlineCell(type) || c.cbData != 4 || c.tag == kLtpRowId || c.tag == kLtpRowVer) {
          row.cells.emplace_back(Bytes(r + c.ibData, r + c.ibData + c.cbData));
          continue;
        }
        const std::uint32_t hnid = Load32(r + c.ibData);
        // A zero HNID is a value that exists but is empty, which differs from the nullopt of an
        // absent cell.
        if (hnid == 0) {
          row.cells.emplace_back(Bytes{});
        } else if (IsHid(hnid)) {
          // Checked before Item so that the error can name the row and column.
          if (!heap.Has(hnid)) place.Fail("TC row", "row " + HexOf(row.row_id) + ", column " + HexOf(c.tag) + ": HID " + HexOf(hnid) + " names no heap item");
          const auto item = heap.Item(hnid);
          row.cells.emplace_back(Bytes(item.begin(), item.end()));
        } else {
          const NodeContent* sub = FindSubnode(content, hnid);
          if (!sub) place.Fail("TC row", "row " + HexOf(row.row_id) + ", column " + HexOf(c.tag) + ": subnode " + HexOf(hnid) + " is missing");
          row.cells.emplace_back(Concat(*sub));
        }
      }
      t.rows.push_back(std::move(row));
    }
  }
  if (index.records.size() != t.rows.size())
    place.Note(strict, "TC row index", "the row index holds " + std::to_string(index.records.size()) + " rows, the row matrix " +
                                           std::to_string(t.rows.size()));
  if (strict) {
    std::set<std::uint32_t> seen;
    for (const BthRecord& r : index.records) {
      const auto id = static_cast<std::uint32_t>(r.KeyValue());
      const std::uint32_t at = index.cbEnt == 2 ? Load16(r.data.data()) : Load32(r.data.data());
      // Must come before t.rows[at] is read, as the position comes straight from the file.
      if (at >= t.rows.size()) {
        place.Note(strict, "TC row index", "row " + HexOf(id) + " points past the row matrix");
        continue;
      }
      if (t.rows[at].row_id != id) place.Note(strict, "TC row index", "row " + HexOf(id) + " points at a row with id " + HexOf(t.rows[at].row_id));
      // Remembers row positions, not ids, to catch two index records that share one row.
      if (!seen.insert(at).second) place.Note(strict, "TC row index", "two row ids point at row " + std::to_string(at));
    }
  }
  return t;
}

// The index is keyed by row id, so the matrix order has to be restored by sorting on the row
// position. Records 0x21 at 2, 0x24 at 0 and 0x2A at 1 come back as 0x24, 0x2A, 0x21.
std::vector<std::uint32_t> ReadTableRowIds(const NodeContent& content, const NodePlace& place) {
  const Heap heap(content, place);
  if (heap.client_sig() != kClientTC) place.Fail("HNHDR", "bClientSig " + HexOf(heap.client_sig()) + " is not 0x7C (a table context)");
  const auto info = heap.Item(heap.user_root());
  if (info.size() < 22 || info[0] != kClientTC) place.Fail("TCINFO", "the user root is no TCINFO");
  const Bth index = ReadBth(heap, Load32(info.data() + 10));
  // An empty index returns before the width check, so its cbKey and cbEnt don't matter.
  if (index.records.empty()) return {};
  if (index.cbKey != 4 || (index.cbEnt != 4 && index.cbEnt != 2))
    place.Fail("TC row index", "cbKey " + std::to_string(index.cbKey) + " and cbEnt " + std::to_string(index.cbEnt) + " are not 4 and 4 (or 2)");
  // The position comes first in the pair because the default sort compares it first.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;  // (row index, row id)
  at.reserve(index.records.size());
  for (const BthRecord& r : index.records)
    at.emplace_back(index.cbEnt == 2 ? Load16(r.data.data()) : Load32(r.data.data()), static_cast<std::uint32_t>(r.KeyValue()));
  std::sort(at.begin(), at.end());
  std::vector<std::uint32_t> ids;
  ids.reserve(at.size());
  for (const auto& [row, id] : at) ids.push_back(id);
  return ids;
}

mapi::PropertySet RowProperties(const Table& table, const TcRow& row, std::uint32_t codepage, const NodePlace& place) {
  mapi::PropertySet set;
  for (std::size_t i = 0; i < table.columns.size() && i < row.cells.size(); ++i) {
    const TcColumn& c = table.columns[i];
    // Absent cells give no property, while an existing empty cell still goes to DecodeValue.
    if (!row.cells[i] || c.tag == kLtpRowId || c.tag == kLtpRowVer) continue;
    mapi::Property p;
    p.id = mapi::TagId(c.tag);
    p.value = DecodeValue(mapi::TagType(c.tag), *row.cells[i], codepage, place);
    set.Add(std::move(p));
  }
  return set;
}

} // namespace velmora::pst::read
