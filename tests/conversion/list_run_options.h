#pragma once
// Run options for tests: a list of source paths and the page's options as plain fields.
#include <cstddef>
#include <string>
#include <vector>

#include "conversion/run_interfaces.h"

namespace velmora::testing {

struct ListRunOptions : conversion::RunOptions {
  std::vector<std::u16string> files;
  bool hierarchy = false;
  bool dateSelected = false;
  conversion::DateRangeMode mode = conversion::DateRangeMode::None;
  conversion::DateRangeList ranges;
  std::size_t SourceCount() override { return files.size(); }
  std::u16string SourcePath(std::size_t row) override { return files.at(row); }
  bool SaveInFolderHierarchy() override { return hierarchy; }
  bool DateRangeSelected() override { return dateSelected; }
  conversion::DateRangeMode Mode() override { return mode; }
  const conversion::DateRangeList& Ranges() override { return ranges; }
};

} // namespace velmora::testing
