#include "storeservice/automation/native/message_dates.h"

#include <ctime>

#include "storeservice/mapi/civil_days.h"

namespace velmora::automation::native {

namespace {
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochInFileTimeSeconds = 11'644'473'600;

using mapi::DaysFromCivil;
} // namespace

std::optional<double> FileTimeToLocalOleDate(std::int64_t fileTime) {
  if (fileTime <= 0) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(fileTime / kTicksPerSecond - kUnixEpochInFileTimeSeconds);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return std::nullopt;
  const std::int64_t days = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                          static_cast<unsigned>(local.tm_mday)) -
                            DaysFromCivil(1899, 12, 30);
  const double dayFraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  // Before 1899-12-30 the DATE form counts the fraction forward from the negative day.
  return static_cast<double>(days) + (days >= 0 ? dayFraction : -dayFraction);
}

} // namespace velmora::automation::native
