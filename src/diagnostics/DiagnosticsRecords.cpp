#include "diagnostics/DiagnosticsRecords.h"

#include <array>
#include <utility>

namespace kelmar::diagnostics {

namespace {

constexpr std::array<std::pair<LogTimeCoverage, std::string_view>, 3> kCoverageNames = {{
    {LogTimeCoverage::unscoped, "unscoped"},
    {LogTimeCoverage::fileModificationTime, "fileModificationTime"},
    {LogTimeCoverage::lineTimestamps, "lineTimestamps"},
}};

}  // namespace

std::string_view rawValue(LogTimeCoverage coverage) {
  for (const auto& [value, name] : kCoverageNames) {
    if (value == coverage) return name;
  }
  return "unscoped";
}

std::optional<LogTimeCoverage> logTimeCoverage(std::string_view raw) {
  for (const auto& [value, name] : kCoverageNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

}  // namespace kelmar::diagnostics
