#include "history/LocalCompatibilityRunSessionVerdicts.h"

#include <algorithm>
#include <limits>

#include "base/Json.h"
#include "base/Text.h"

namespace kelmar::history {

namespace {

using json = nlohmann::json;
using Facts = LocalCompatibilityRunRecordFacts;

std::optional<bool> flag(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::int64_t> integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<SteamGameLogEvidenceFacts> evidence(const json& stored) {
  auto it = stored.find("logEvidence");
  if (it == stored.end() || !it->is_object()) return std::nullopt;
  const json& object = *it;
  SteamGameLogEvidenceFacts facts;
  facts.hardErrorCount = integer(object, "hardErrorCount").value_or(0);
  facts.softErrorCount = integer(object, "softErrorCount").value_or(0);
  if (auto lines = object.find("excerpt"); lines != object.end() && lines->is_array())
    for (const auto& line : *lines)
      if (line.is_string()) facts.excerpt.push_back(line.get<std::string>());
  facts.showedWindow = flag(object, "showedWindow");
  facts.backendInitializationFailed = flag(object, "backendInitializationFailed");
  facts.wineD3DFeatureLevelUnsupported = flag(object, "wineD3DFeatureLevelUnsupported");
  facts.openGLLegacyContextOnly = flag(object, "openGLLegacyContextOnly");
  facts.rosettaHardwareBreakpointsUnsupported = flag(object, "rosettaHardwareBreakpointsUnsupported");
  facts.rosettaCpuFidelityInvalidatedBySystemUpdate = flag(object, "rosettaCpuFidelityInvalidatedBySystemUpdate");
  return facts;
}

bool atMost(const std::optional<double>& duration, double limit, bool absentCountsAsWithin) {
  return duration ? *duration <= limit : absentCountsAsWithin;
}

}  // namespace

LocalCompatibilityRunRecordFacts LocalCompatibilityRunRecordFacts::of(const LocalCompatibilityRunRecord& record) {
  Facts facts;
  const json& stored = record.stored;
  if (!stored.is_object()) return facts;
  facts.executableName = text(stored, "executableName").value_or("");
  facts.executablePath = text(stored, "executablePath").value_or("");
  facts.processID = integer(stored, "processID").value_or(0);
  if (auto ended = text(stored, "endedAt")) facts.endedAt = Json::parseISO8601(*ended);
  facts.durationSeconds = number(stored, "durationSeconds");
  if (auto code = integer(stored, "exitCode");
      code && *code >= std::numeric_limits<std::int32_t>::min() && *code <= std::numeric_limits<std::int32_t>::max())
    facts.exitCode = static_cast<std::int32_t>(*code);
  facts.failureCategory = text(stored, "failureCategory");
  facts.logEvidence = evidence(stored);
  if (auto boundary = stored.find("runBoundary"); boundary != stored.end() && boundary->is_object())
    facts.runBoundaryID = text(*boundary, "id");
  facts.unityShutdownCompleted = flag(stored, "unityShutdownCompleted");
  facts.steamRelaunchRequested = flag(stored, "steamRelaunchRequested");
  facts.failFastAfterWindowTeardown = flag(stored, "failFastAfterWindowTeardown");
  facts.metalFX = flag(stored, "metalFX");
  return facts;
}

bool LocalCompatibilityRunRecordFacts::ranTheGamesOwnExecutable() const {
  std::string path = executablePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  return Text::lowercased(path).find("/steamapps/common/") != std::string::npos;
}

namespace LocalCompatibilityRunSessionVerdicts {

namespace {

constexpr double kBackendFailureWindow = 180;
constexpr double kLegacyOpenGLWindow = 60;
constexpr double kOverlayGraceSeconds = 60;
constexpr double kQuietExitWindow = 15;
constexpr std::int32_t kFailFastExitCode = -1073740791;  // 0xC0000409

using Evidence = SteamGameLogEvidenceFacts;

bool isQuietStartupExitRecord(const Facts& facts) {
  return facts.exitCode == 0 && atMost(facts.durationSeconds, kQuietExitWindow, false) &&
         facts.evidenceDenies(&Evidence::showedWindow);
}

bool hasLegacyOpenGLStartupFailureRecord(const Record& record, const Facts& facts) {
  return record.backend == LocalCompatibilityBackend::wineBuiltin && facts.evidenceSays(&Evidence::openGLLegacyContextOnly) &&
         facts.exitCode && *facts.exitCode != 0 && atMost(facts.durationSeconds, kLegacyOpenGLWindow, true);
}

bool hasQuietLegacyOpenGLExit(const Record& record, const Facts& facts) {
  return record.backend == LocalCompatibilityBackend::wineBuiltin && facts.evidenceSays(&Evidence::openGLLegacyContextOnly) &&
         isQuietStartupExitRecord(facts);
}

bool hasWineD3DInitializationFailure(const Record& record, const Facts& facts) {
  return record.backend == LocalCompatibilityBackend::wineBuiltin &&
         facts.evidenceSays(&Evidence::wineD3DFeatureLevelUnsupported) && facts.exitCode && *facts.exitCode != 0 &&
         atMost(facts.durationSeconds, kBackendFailureWindow, true);
}

int failureRank(const Facts& facts) {
  if (facts.hasCrashExit()) return 2;
  if (facts.hasKnownFailureCategory()) return 1;
  return 0;
}

bool isEOSOverlay(const Facts& facts) {
  if (!Text::equalIgnoringASCIICase(facts.executableName, "EOSOverlayRenderer-Win64-Shipping.exe")) return false;
  std::string path = facts.executablePath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return Text::lowercased(path).find("epic games\\epic online services\\") != std::string::npos;
}

bool hasOwnFailureEvidence(const Session& session, const Record& record, const Facts& facts) {
  if (facts.hasCrashExit() || facts.hasHardErrors() || hasWineD3DInitializationFailure(record, facts)) return true;
  for (const auto& legacy : legacyOpenGLFailureRecords(session, true))
    if (legacy.id == record.id) return true;
  if (facts.hasKnownFailureCategory()) return true;
  return windowVerdict(session) == LocalCompatibilitySessionWindowVerdict::noWindow &&
         facts.evidenceDenies(&Evidence::showedWindow) && facts.exitCode != 0;
}

bool isSetAsideOverlayCrash(const Session& session, const Facts& overlay, const Record& overlayRecord) {
  if (!isEOSOverlay(overlay) || !overlay.hasCrashExit() || !overlay.endedAt) return false;
  const auto ended = *overlay.endedAt;
  const auto graceEnd =
      ended + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(kOverlayGraceSeconds));
  for (const auto& other : session.records) {
    const Facts facts = Facts::of(other);
    if (!isEOSOverlay(facts) && hasOwnFailureEvidence(session, other, facts)) return false;
  }
  bool gameKeptRunning = false;
  for (const auto& other : session.records) {
    const Facts facts = Facts::of(other);
    if (isEOSOverlay(facts) || !facts.ranTheGamesOwnExecutable()) continue;
    if (facts.endedAt && *facts.endedAt >= overlayRecord.startedAt && *facts.endedAt < graceEnd) return false;
    if (other.startedAt <= ended && (!facts.endedAt || *facts.endedAt >= graceEnd)) gameKeptRunning = true;
  }
  return gameKeptRunning;
}

}  // namespace

const Record* displayRecord(const Session& session) {
  for (const auto& record : session.records)
    if (Facts::of(record).ranTheGamesOwnExecutable()) return &record;
  return session.records.empty() ? nullptr : &session.records.front();
}

const Record* failureRecord(const Session& session) {
  struct Ranked {
    const Record* record;
    int rank;
    bool hardErrors;
  };
  std::vector<Ranked> failing;
  for (const auto& record : session.records) {
    const Facts facts = Facts::of(record);
    if (hasOwnFailureEvidence(session, record, facts) && !isSetAsideOverlayCrash(session, facts, record))
      failing.push_back({&record, failureRank(facts), facts.hasHardErrors()});
  }
  std::stable_sort(failing.begin(), failing.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.hardErrors != b.hardErrors) return a.hardErrors;
    return a.record->startedAt < b.record->startedAt;
  });
  return failing.empty() ? nullptr : failing.front().record;
}

const Record* diagnosticsRecord(const Session& session) {
  if (const Record* failure = failureRecord(session)) return failure;
  return displayRecord(session);
}

std::optional<std::int32_t> exitCode(const Session& session) {
  if (const Record* failure = failureRecord(session))
    if (auto code = Facts::of(*failure).exitCode) return code;
  const Record* display = displayRecord(session);
  return display ? Facts::of(*display).exitCode : std::nullopt;
}

LocalCompatibilitySessionWindowVerdict windowVerdict(const Session& session) {
  bool anyValue = false, anyMissing = false;
  for (const auto& record : session.records) {
    const auto facts = Facts::of(record);
    const std::optional<bool> value = facts.logEvidence ? facts.logEvidence->showedWindow : std::nullopt;
    if (value == true) return LocalCompatibilitySessionWindowVerdict::sawWindow;
    (value ? anyValue : anyMissing) = true;
  }
  if (!anyValue) return LocalCompatibilitySessionWindowVerdict::unknown;
  if (anyMissing) return LocalCompatibilitySessionWindowVerdict::partlyUnknown;
  return LocalCompatibilitySessionWindowVerdict::noWindow;
}

bool hasFailure(const Session& session) { return failureRecord(session) != nullptr; }

bool isQuietStartupExit(const Session& session) {
  if (!session.endedAt || windowVerdict(session) != LocalCompatibilitySessionWindowVerdict::noWindow) return false;
  if (!atMost(session.durationSeconds, kQuietExitWindow, false)) return false;
  return std::any_of(session.records.begin(), session.records.end(),
                     [](const Record& record) { return isQuietStartupExitRecord(Facts::of(record)); });
}

bool lostRosettaCpuFidelity(const Session& session) {
  const Record* failure = failureRecord(session);
  return failure && Facts::of(*failure).evidenceSays(&Evidence::rosettaCpuFidelityInvalidatedBySystemUpdate);
}

bool hitUnsupportedHardwareBreakpoints(const Session& session) {
  const Record* failure = failureRecord(session);
  if (failure && Facts::of(*failure).evidenceSays(&Evidence::rosettaHardwareBreakpointsUnsupported)) return true;
  return lostRosettaCpuFidelity(session);
}

bool failedOnSteamRestart(const Session& session) {
  const Record* record = diagnosticsRecord(session);
  if (!record) return false;
  const Facts facts = Facts::of(*record);
  return !facts.hasCrashExit() && facts.steamRelaunchRequested == true;
}

bool failedAfterUnityShutdown(const Session& session) {
  const Record* failure = failureRecord(session);
  if (!failure) return false;
  const Facts facts = Facts::of(*failure);
  return facts.unityShutdownCompleted == true && facts.hasCrashExit() && !facts.evidenceDenies(&Evidence::showedWindow);
}

bool failedAfterWindowTeardown(const Session& session) {
  const Record* failure = failureRecord(session);
  if (!failure) return false;
  const Facts facts = Facts::of(*failure);
  if (facts.failFastAfterWindowTeardown != true || facts.exitCode != kFailFastExitCode) return false;
  if (!facts.logEvidence) return true;
  if (facts.evidenceDenies(&Evidence::showedWindow)) return false;
  return !facts.evidenceSays(&Evidence::backendInitializationFailed);
}

bool failedAfterNormalQuit(const Session& session) {
  return failedAfterUnityShutdown(session) || failedAfterWindowTeardown(session);
}

bool hasBackendFailure(const Session& session) {
  return hasFailure(session) && atMost(session.durationSeconds, kBackendFailureWindow, true) &&
         !hitUnsupportedHardwareBreakpoints(session) && !failedAfterNormalQuit(session) && !failedOnSteamRestart(session);
}

bool backendInitializationFailed(const Session& session) {
  return std::any_of(session.records.begin(), session.records.end(), [](const Record& record) {
    return Facts::of(record).evidenceSays(&Evidence::backendInitializationFailed);
  });
}

bool backendInitializationConfirmed(const Session& session) {
  const Record* record = diagnosticsRecord(session);
  if (!record) return true;
  const auto backend = record->backend;
  const bool reports = backend == LocalCompatibilityBackend::d3DMetal || backend == LocalCompatibilityBackend::dxmt ||
                       backend == LocalCompatibilityBackend::dxvk;
  if (!reports) return true;
  return std::any_of(session.records.begin(), session.records.end(), [&](const Record& other) {
    return other.backend == backend && Facts::of(other).evidenceDenies(&Evidence::backendInitializationFailed);
  });
}

bool isQuietLegacyOpenGLFailure(const Session& session) {
  bool quietLegacy = false;
  for (const auto& record : session.records) {
    const Facts facts = Facts::of(record);
    if (record.backend != LocalCompatibilityBackend::wineBuiltin) return false;
    if (facts.exitCode && *facts.exitCode != 0) return false;
    if (hasQuietLegacyOpenGLExit(record, facts)) quietLegacy = true;
  }
  return quietLegacy && isQuietStartupExit(session);
}

std::vector<Record> legacyOpenGLFailureRecords(const Session& session, bool includingQuietExit) {
  const bool quietSession = includingQuietExit && isQuietLegacyOpenGLFailure(session);
  std::vector<Record> out;
  for (const auto& record : session.records) {
    const Facts facts = Facts::of(record);
    if (hasLegacyOpenGLStartupFailureRecord(record, facts) || (quietSession && hasQuietLegacyOpenGLExit(record, facts)))
      out.push_back(record);
  }
  return out;
}

bool isLegacyOpenGLStartupFailure(const Session& session, bool includingQuietExit) {
  return hasBackendFailure(session) && !legacyOpenGLFailureRecords(session, includingQuietExit).empty();
}

bool hasWineD3DInitializationFailure(const Record& record) {
  return hasWineD3DInitializationFailure(record, Facts::of(record));
}

namespace {

using core::HighResolutionRunMode;

std::optional<HighResolutionRunMode> runMode(const Record& record, const char* key) {
  if (!record.stored.is_object()) return std::nullopt;
  auto it = record.stored.find(key);
  if (it == record.stored.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return HighResolutionRunMode::unknown;
  const auto& value = it->get_ref<const std::string&>();
  if (value == "on") return HighResolutionRunMode::on;
  if (value == "off") return HighResolutionRunMode::off;
  return HighResolutionRunMode::unknown;
}

}  // namespace

std::optional<HighResolutionRunMode> highResolutionMode(const Record& record) { return runMode(record, "highResolution"); }
std::optional<HighResolutionRunMode> msyncMode(const Record& record) { return runMode(record, "msync"); }

}  // namespace LocalCompatibilityRunSessionVerdicts
}  // namespace kelmar::history
