#include "storeservice/pst/messaging/store_format.h"

#include <algorithm>

namespace velmora::pst::messaging {

using ltp::TcColumn;

const std::vector<TcColumn>& HierarchyTemplate() {
  static const std::vector<TcColumn> t{
      {0x0E300102, 20, 4, 6}, {0x0E330014, 24, 8, 7}, {0x0E340102, 32, 4, 8}, {0x0E380003, 36, 4, 9},
      {0x3001001F, 8, 4, 2},  {0x36020003, 12, 4, 3}, {0x36030003, 16, 4, 4}, {0x360A000B, 52, 1, 5},
      {0x3613001F, 40, 4, 10}, {0x66350003, 44, 4, 11}, {0x66360003, 48, 4, 12}, {0x67F20003, 0, 4, 0},
      {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& ContentsTemplate() {
  static const std::vector<TcColumn> t{
      {0x00170003, 20, 4, 5},   {0x001A001F, 12, 4, 3},   {0x00360003, 60, 4, 15},  {0x0037001F, 28, 4, 7},
      {0x00390040, 40, 8, 9},   {0x0042001F, 24, 4, 6},   {0x0057000B, 120, 1, 13}, {0x0058000B, 121, 1, 14},
      {0x0070001F, 68, 4, 17},  {0x00710102, 72, 4, 18},  {0x0E03001F, 56, 4, 12},  {0x0E04001F, 52, 4, 11},
      {0x0E060040, 32, 8, 8},   {0x0E070003, 16, 4, 4},   {0x0E080003, 48, 4, 10},  {0x0E170003, 8, 4, 2},
      {0x0E300102, 92, 4, 22},  {0x0E330014, 96, 8, 23},  {0x0E340102, 104, 4, 24}, {0x0E380003, 116, 4, 27},
      {0x0E3C0102, 112, 4, 26}, {0x0E3D0102, 108, 4, 25}, {0x10970003, 64, 4, 16},  {0x30080040, 84, 8, 21},
      {0x30130102, 80, 4, 20},  {0x65C60003, 76, 4, 19},  {0x67F20003, 0, 4, 0},    {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& AssocContentsTemplate() {
  static const std::vector<TcColumn> t{
      {0x001A001F, 12, 4, 3},  {0x0E070003, 16, 4, 4},  {0x0E170003, 8, 4, 2},   {0x3001001F, 20, 4, 5},
      {0x67F20003, 0, 4, 0},   {0x67F30003, 4, 4, 1},   {0x6800001F, 44, 4, 11}, {0x6803000B, 56, 1, 12},
      {0x68051003, 48, 4, 13}, {0x682F001F, 52, 4, 14}, {0x70030003, 24, 4, 6},  {0x70040102, 28, 4, 7},
      {0x70050102, 32, 4, 8},  {0x7006001F, 36, 4, 9},  {0x70070003, 40, 4, 10}};
  return t;
}

const std::vector<TcColumn>& SearchContentsTemplate() {
  static const std::vector<TcColumn> t{
      {0x00170003, 28, 4, 7},  {0x001A001F, 20, 4, 5},  {0x00360003, 60, 4, 16}, {0x0037001F, 36, 4, 9},
      {0x0042001F, 32, 4, 8},  {0x0057000B, 72, 1, 14}, {0x0058000B, 73, 1, 15}, {0x0E03001F, 56, 4, 13},
      {0x0E04001F, 52, 4, 12}, {0x0E05001F, 12, 4, 3},  {0x0E060040, 40, 8, 10}, {0x0E070003, 24, 4, 6},
      {0x0E080003, 48, 4, 11}, {0x0E170003, 16, 4, 4},  {0x0E2A000B, 74, 1, 17}, {0x30080040, 64, 8, 18},
      {0x67F10003, 8, 4, 2},   {0x67F20003, 0, 4, 0},   {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& RecipientTemplate() {
  static const std::vector<TcColumn> t{
      {0x0C150003, 24, 4, 7}, {0x0E0F000B, 48, 1, 2},  {0x0FF90102, 32, 4, 9},  {0x0FFE0003, 36, 4, 10},
      {0x0FFF0102, 16, 4, 5}, {0x3001001F, 20, 4, 6},  {0x3002001F, 8, 4, 3},   {0x3003001F, 12, 4, 4},
      {0x300B0102, 28, 4, 8}, {0x39000003, 40, 4, 11}, {0x39FF001F, 44, 4, 13}, {0x3A40000B, 49, 1, 12},
      {0x67F20003, 0, 4, 0},  {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& AttachmentTemplate() {
  static const std::vector<TcColumn> t{{0x0E200003, 12, 4, 3}, {0x3704001F, 20, 4, 5}, {0x37050003, 16, 4, 4},
                                       {0x370B0003, 8, 4, 2},  {0x67F20003, 0, 4, 0},  {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& FolderContentsColumns() {
  static const std::vector<TcColumn> t = ExtendColumns(ContentsTemplate(), {ptag::SearchKey});
  return t;
}

const std::vector<TcColumn>& MessageAttachmentColumns() {
  static const std::vector<TcColumn> t{
      {0x0E200003, 12, 4, 3},   {0x3001001F, 48, 4, 12},  {0x3703001F, 44, 4, 11},  {0x3704001F, 20, 4, 5},
      {0x37050003, 16, 4, 4},   {0x3707001F, 40, 4, 10},  {0x3708001F, 36, 4, 9},   {0x370A0102, 28, 4, 7},
      {0x370B0003, 8, 4, 2},    {0x370D001F, 32, 4, 8},   {0x370E001F, 68, 4, 17},  {0x370F0102, 52, 4, 13},
      {0x3711001F, 56, 4, 14},  {0x3712001F, 64, 4, 16},  {0x3713001F, 60, 4, 15},  {0x37140003, 24, 4, 6},
      {0x3719001F, 108, 4, 26}, {0x371A001F, 112, 4, 27}, {0x67F20003, 0, 4, 0},    {0x67F30003, 4, 4, 1},
      {0x69090003, 72, 4, 18},  {0x7FF90040, 100, 8, 25}, {0x7FFA0003, 96, 4, 22},  {0x7FFB0040, 80, 8, 20},
      {0x7FFC0040, 88, 8, 21},  {0x7FFD0003, 76, 4, 19},  {0x7FFE000B, 116, 1, 23}, {0x7FFF000B, 117, 1, 24}};
  return t;
}

const std::vector<TcColumn>& ReceiveFolderColumns() {
  static const std::vector<TcColumn> t{
      {0x001A001F, 12, 4, 3}, {0x66050003, 8, 4, 2}, {0x67F20003, 0, 4, 0}, {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& OutgoingQueueColumns() {
  static const std::vector<TcColumn> t{
      {0x00390040, 16, 8, 4}, {0x0E100003, 12, 4, 3}, {0x0E140003, 8, 4, 2}, {0x67F20003, 0, 4, 0}, {0x67F30003, 4, 4, 1}};
  return t;
}

const std::vector<TcColumn>& ChangeTrackingTables(Nid nid) {
  static const std::vector<TcColumn> t6b6{
      {0x0E330014, 8, 8, 2}, {0x0E370102, 16, 4, 3}, {0x0E380003, 20, 4, 4}, {0x67F20003, 0, 4, 0}, {0x67F30003, 4, 4, 1}};
  static const std::vector<TcColumn> t6d7{
      {0x001A001F, 36, 4, 8}, {0x0E300102, 16, 4, 4}, {0x0E310102, 12, 4, 3}, {0x0E330014, 28, 8, 7},
      {0x0E340102, 24, 4, 6}, {0x0E380003, 20, 4, 5}, {0x0E3E0102, 8, 4, 2},  {0x67F20003, 0, 4, 0},
      {0x67F30003, 4, 4, 1}};
  static const std::vector<TcColumn> t6f8{
      {0x0E330014, 16, 8, 3}, {0x30070040, 8, 8, 2}, {0x67F20003, 0, 4, 0}, {0x67F30003, 4, 4, 1}};
  switch (nid) {
    case 0x6B6: return t6b6;
    case 0x6D7: return t6d7;
    default: return t6f8;
  }
}

std::vector<TcColumn> ExtendColumns(const std::vector<TcColumn>& base, const std::vector<std::uint32_t>& extra) {
  std::vector<std::uint32_t> add;
  // A table has at most 255 columns (TCINFO.cCols is one byte); tags past that are left out.
  for (std::uint32_t t : extra) {
    if (base.size() + add.size() >= 255) break;
    const bool known = std::any_of(base.begin(), base.end(), [&](const TcColumn& c) { return c.tag == t; }) ||
                       std::find(add.begin(), add.end(), t) != add.end();
    if (!known) add.push_back(t);
  }
  if (add.empty()) return base;
  const auto ends = ltp::GroupEnds(base);
  std::vector<TcColumn> out;
  std::uint16_t ib = ends[ltp::TCI_4b];
  std::uint8_t bit = static_cast<std::uint8_t>(base.size());
  std::vector<TcColumn> wide, two, one;
  for (const TcColumn& c : base) (c.cbData >= 4 ? wide : c.cbData == 2 ? two : one).push_back(c);
  std::sort(two.begin(), two.end(), [](auto& a, auto& b) { return a.ibData < b.ibData; });
  std::sort(one.begin(), one.end(), [](auto& a, auto& b) { return a.ibData < b.ibData; });
  for (unsigned size : {8u, 4u})
    for (std::uint32_t t : add)
      if (ltp::CellSize(static_cast<std::uint16_t>(t & 0xFFFF)) == size) {
        wide.push_back({t, ib, static_cast<std::uint8_t>(size), bit++});
        ib = static_cast<std::uint16_t>(ib + size);
      }
  for (std::uint32_t t : add)
    if (ltp::CellSize(static_cast<std::uint16_t>(t & 0xFFFF)) == 2) two.push_back({t, 0, 2, bit++});
  for (std::uint32_t t : add)
    if (ltp::CellSize(static_cast<std::uint16_t>(t & 0xFFFF)) == 1) one.push_back({t, 0, 1, bit++});
  // Re-place the narrow groups behind the widened first group, keeping their order.
  out = wide;
  for (auto* group : {&two, &one})
    for (TcColumn c : *group) {
      c.ibData = ib;
      ib = static_cast<std::uint16_t>(ib + c.cbData);
      out.push_back(c);
    }
  std::sort(out.begin(), out.end(), [](const TcColumn& a, const TcColumn& b) { return a.tag < b.tag; });
  return out;
}

} // namespace velmora::pst::messaging
