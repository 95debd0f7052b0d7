#pragma once
// How a store service says, when Disconnect could not finish a store, how much of it is on disk:
// its failure reason ends with "(messages kept: 12)", meaning the file holds the first 12 messages
// saved into it and none after. The run reads the number back to report every file whose message
// the store does not hold.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::automation {

inline std::string KeptMessagesNote(std::size_t kept) {
  return "(messages kept: " + std::to_string(kept) + ")";
}

inline std::optional<std::size_t> ParseKeptMessages(std::string_view reason) {
  constexpr std::string_view kLead = "(messages kept: ";
  const std::size_t at = reason.rfind(kLead);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = 0, i = at + kLead.size();
  const std::size_t digitsFrom = i;
  for (; i < reason.size() && reason[i] >= '0' && reason[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::size_t>(reason[i] - '0');
  if (i == digitsFrom || i >= reason.size() || reason[i] != ')') return std::nullopt;
  return value;
}

} // namespace velmora::automation
