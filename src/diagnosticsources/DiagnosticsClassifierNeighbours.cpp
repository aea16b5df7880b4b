#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"

#include <string>

#include "evidence/SteamGameLogEvidenceScanner.h"
#include "library/GraphicsModuleCatalog.h"
#include "outcomes/scan/AntiCheatDetectorPatterns.h"

namespace kelmar::diagnosticsources {

const diagnostics::DiagnosticsClassifier::Tables& standardClassifierTables() {
  static const auto& tables = *new auto(diagnostics::DiagnosticsClassifier::compile({
      library::GraphicsModuleCatalog::crashModuleRegexFragment(),
      [](std::string_view line) -> std::optional<std::int32_t> {
        const auto parsed = evidence::SteamGameLogEvidenceScanner::parse(line);
        return parsed ? parsed->processID : std::nullopt;
      },
      [](std::size_t index, const std::vector<std::string_view>& lines) {
        return evidence::SteamGameLogEvidenceScanner::unhandledPageFaultOwner(index, lines);
      },
      [](std::string_view line) { return outcomes::AntiCheatDetector::protectedLogComponentMatch(line).has_value(); },
      // A component counts only when its name ends in a program's or driver's extension
      // (or is Tencent's "TenProtect..."), so a line without one is not searched for the
      // providers' names.
      {".exe", ".dll", ".sys", ".des", ".xem", "tenprotect"},
  }));
  return *tables;
}

}  // namespace kelmar::diagnosticsources
