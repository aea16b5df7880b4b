// Steam's gameprocess_log.txt and console logs: any bytes give records that keep the
// importer's own invariants, the file and the text import alike (nothing for bytes that
// are not UTF-8), and the console lines answer a relaunch question without failing.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Text.h"
#include "history/SteamCompatibilityLogImporter.h"
#include "history/SteamGameActionLog.h"

namespace Importer = kelmar::history::SteamCompatibilityLogImporter;
namespace ActionLog = kelmar::history::SteamGameActionLog;
using kelmar::history::LocalCompatibilityBackend;
using kelmar::history::LocalCompatibilityRunRecord;
using kelmar::history::LocalCompatibilityWarningCategory;
using kelmar::history::DiagnosticsFailureCategory;
using Date = Importer::Date;

namespace {

// Log times are local; a fixed zone with daylight saving keeps the repeated and the
// skipped hour reachable.
const bool kZone = [] {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  return true;
}();

std::vector<LocalCompatibilityRunRecord> importText(std::string_view text) {
  return Importer::importRunsFromText(
      text, [](std::uint64_t, const std::string&, Date) { return LocalCompatibilityBackend::wineBuiltin; }, std::nullopt,
      "14.5", "arm64", Date{});
}

void checkRecord(const LocalCompatibilityRunRecord& r) {
  KELMAR_FUZZ_CHECK(r.id == Importer::recordID(r.steamAppID, r.processID, r.startedAt));
  KELMAR_FUZZ_CHECK(!Importer::isHelperProcess(r.executablePath));
  KELMAR_FUZZ_CHECK(r.executableName == Importer::executableName(r.executablePath));
  KELMAR_FUZZ_CHECK(r.backend == LocalCompatibilityBackend::wineBuiltin);
  KELMAR_FUZZ_CHECK(r.endedAt.has_value() == r.durationSeconds.has_value());
  KELMAR_FUZZ_CHECK(!r.durationSeconds || *r.durationSeconds >= 0);
  KELMAR_FUZZ_CHECK(!r.exitCode || r.endedAt);
  KELMAR_FUZZ_CHECK(!r.endedAt || *r.endedAt >= r.startedAt);
  const bool crash = r.exitCode && *r.exitCode <= -2;
  KELMAR_FUZZ_CHECK(crash == (r.failureCategory == DiagnosticsFailureCategory::unknown));
  KELMAR_FUZZ_CHECK(!crash || !r.warningCategory);
  if (r.warningCategory == LocalCompatibilityWarningCategory::retriedAfterEarlyExit)
    KELMAR_FUZZ_CHECK(r.exitCode && *r.exitCode != 0 && r.durationSeconds && *r.durationSeconds <= 180);
  // A run belongs to the client session in force by line order; Steam's local times can
  // go back (the repeated hour, a clock change), so its boundary may carry a later time.
  if (r.runBoundary) KELMAR_FUZZ_CHECK(r.runBoundary->clientStartedAt || r.runBoundary->endedAt);
  KELMAR_FUZZ_CHECK(!r.logEvidence && !r.steamRelaunchRequested && !r.metalFX && !r.highResolution);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kZone;
  const std::string_view text = kelmar::fuzz::text(data, size);
  const auto records = importText(text);
  for (const auto& record : records) checkRecord(record);
  KELMAR_FUZZ_CHECK(std::is_sorted(records.begin(), records.end(),
                                   [](const auto& a, const auto& b) { return a.startedAt > b.startedAt; }));
  // The same lines give the same records, whatever else happened in between.
  KELMAR_FUZZ_CHECK(importText(text) == records);

  // Read from a file, streamed in pieces: the same records, and none at all for bytes
  // that are not UTF-8 (but for a sequence the end cuts, which belongs to the line still
  // being written), with the offset of the first bad one.
  const auto file = kelmar::fuzz::scratchFile("gameprocess_log.txt", text);
  std::optional<std::uint64_t> invalidAt;
  const auto fromFile = Importer::importRuns(
      file, [](std::uint64_t, const std::string&, Date) { return LocalCompatibilityBackend::wineBuiltin; }, std::nullopt,
      "14.5", "arm64", Date{}, &invalidAt);
  KELMAR_FUZZ_CHECK(fromFile == records);
  std::string_view written = text;
  for (std::size_t k = 1; k <= 3 && k <= text.size(); ++k) {
    if (kelmar::Text::utf8Sequence(text.substr(text.size() - k)).isCutShort(k)) {
      written = text.substr(0, text.size() - k);
      break;
    }
  }
  KELMAR_FUZZ_CHECK(invalidAt.has_value() == !kelmar::Text::isValidUTF8(written));
  if (invalidAt) {
    KELMAR_FUZZ_CHECK(records.empty() && *invalidAt < text.size());
    KELMAR_FUZZ_CHECK(kelmar::Text::isValidUTF8(text.substr(0, *invalidAt)));
  }

  // Re-imported over themselves, the records keep their ids.
  KELMAR_FUZZ_CHECK(Importer::keepingStoredIdentities(records, records) == records);

  if (!records.empty()) {
    const auto& first = records.back();
    const auto found = Importer::mainProcessStart(text, first.steamAppID, first.startedAt, first.startedAt);
    KELMAR_FUZZ_CHECK(found && found->startedAt == first.startedAt && !Importer::isHelperProcess(found->executablePath));
  }

  // The same bytes as console log lines.
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  for (const auto& record : records) {
    const auto endedAt = record.endedAt.value_or(record.startedAt);
    (void)ActionLog::relaunchRequested(lines, record.steamAppID, record.processID, record.startedAt, endedAt);
  }
  (void)ActionLog::relaunchRequested(lines, 220, 100, Date{} + std::chrono::seconds(1797336000),
                                     Date{} + std::chrono::seconds(1797336005));
  return 0;
}
