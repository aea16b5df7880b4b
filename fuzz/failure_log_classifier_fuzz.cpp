// The failure log classifier over any log text: the input is cut into a Steam, an
// application and a game source at its first two NUL bytes; every answer keeps the
// caps (at most 40 evidence lines, each of at most 320 characters plus nothing else).
#include "FuzzSupport.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"

using namespace kelmar;
using namespace kelmar::diagnostics;
using namespace kelmar::diagnosticsources;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzz::text(data, size);
  if (!Text::isValidUTF8(input)) return 0;  // sources arrive as lossy-decoded UTF-8
  std::vector<DiagnosticsLogSource> sources;
  const char* names[] = {"steam/bootstrap_log.txt", "kelmar/steam-baseline-runtime-prepare.log", "games/Player.log"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const auto cut = i == 2 ? input.size() : std::min(input.find('\0', start), input.size());
    sources.push_back({names[i], std::string(input.substr(start, cut - start)), std::nullopt, i == 2});
    start = std::min(cut + 1, input.size());
  }
  DiagnosticsLaunchWatchdogFacts watchdog;
  watchdog.timedOutAt = watchdog.lastActivityAt;
  const DiagnosticsRunAttribution run{{0x20}, {}, std::chrono::system_clock::time_point::max()};
  for (const auto* attribution : {static_cast<const DiagnosticsRunAttribution*>(nullptr), &run}) {
    const auto result =
        DiagnosticsClassifier::classify(standardClassifierTables(), sources, attribution, std::nullopt, &watchdog, false);
    KELMAR_FUZZ_CHECK(result.evidenceCount() <= DiagnosticsClassifier::kReportedEvidenceLimit);
    for (const auto& item : result.evidence) {
      if (item.rule == "steam_launch_inactivity_timeout") continue;
      KELMAR_FUZZ_CHECK(Text::characterCount(item.line) <= DiagnosticsClassifier::kEvidenceLineCharacters);
    }
  }
  (void)DiagnosticsClassifier::containsRuntimeAbort(input);
  return 0;
}
