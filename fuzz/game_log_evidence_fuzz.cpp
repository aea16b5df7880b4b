// Wine session logs: any bytes give parsed lines, owners and evidence only for the
// listed processes, excerpts within their caps, and no failure.
#include <unordered_set>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "evidence/SteamGameLogEvidenceScanner.h"

namespace Scanner = kelmar::evidence::SteamGameLogEvidenceScanner;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kelmar::fuzz::text(data, size);
  const auto lines = Scanner::lines(text);
  std::unordered_set<std::int32_t> ids;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto parsed = Scanner::parse(lines[i])) {
      KELMAR_FUZZ_CHECK(!parsed->processID || *parsed->processID >= 0);
      // Every other process is listed, so both branches of the id check are taken.
      if (parsed->processID && (*parsed->processID & 1) == 0) ids.insert(*parsed->processID);
    }
    for (const auto owner : {Scanner::unhandledPageFaultOwner(i, lines), Scanner::pageFaultThreadOwner(i, lines),
                             Scanner::unhandledThreadOwner(i, lines)})
      KELMAR_FUZZ_CHECK(!owner || lines[i].starts_with("wine: Unhandled "));
  }
  const kelmar::diagnostics::DiagnosticsRedactor redactor("/home/fuzz", "fuzz");
  for (const auto& [id, evidence] : Scanner::evidence(text, ids, redactor)) {
    KELMAR_FUZZ_CHECK(ids.count(id) == 1);
    KELMAR_FUZZ_CHECK(evidence.hardErrorCount >= 0 && evidence.softErrorCount >= 0);
    KELMAR_FUZZ_CHECK(evidence.excerpt.size() <= Scanner::kExcerptLineLimit);
    for (const auto& line : evidence.excerpt)
      KELMAR_FUZZ_CHECK(kelmar::Text::characterCount(line) <= Scanner::kExcerptLineCharacters);
    KELMAR_FUZZ_CHECK(!evidence.showedWindow && !evidence.backendInitializationFailed && !evidence.scannerVersion);
  }
  (void)Scanner::backendInitializationFailures(text);
  return 0;
}
