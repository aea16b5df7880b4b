#pragma once
// The package's "steam-session.json": the Steam side at packaging time — the session
// window the package covers, the gateway's state, one sample of Steam's processes and
// window, the launch watchdog and hand-off records, the NW.js launches refused or
// passed through inside the session, the managed NW.js component and the Steam
// installer and setup evidence. Texts that could name the user are redacted (counts
// dropped). Never fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsManagedNWJS.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamLaunchWatchdog.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

struct SteamWindowDiagnosticSnapshot {
  std::optional<std::string> title;
  int width = 0;
  int height = 0;
  bool operator==(const SteamWindowDiagnosticSnapshot&) const = default;
};

struct SteamSessionSnapshot {
  std::optional<std::string> sessionID;
  std::optional<std::string> sessionOrigin;
  std::optional<diagnostics::DiagnosticsDate> sessionStartedAt;
  std::optional<diagnostics::DiagnosticsDate> sessionEndedAt;
  bool activeSession = false;
  std::optional<diagnostics::DiagnosticsDate> logWindowStart;
  std::optional<diagnostics::DiagnosticsDate> logWindowEnd;
  std::string state;
  std::string runtimeOperation;
  std::optional<std::string> failureMessage;
  std::optional<diagnostics::DiagnosticsDate> sampledAt;
  std::optional<std::int32_t> steamPID;
  std::optional<std::int32_t> webhelperPID;
  std::int64_t processCount = 0;
  std::int64_t totalResidentBytes = 0;
  std::optional<std::string> uptime;
  std::optional<SteamWindowDiagnosticSnapshot> window;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdog;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoff;
  std::optional<bool> highResolution;
  std::optional<bool> msync;
  std::vector<nwjs::NWJSRuntimeLaunchFailureLog::Entry> nwjsPreparationFailures;
  std::vector<nwjs::NWJSRuntimeLaunchFailureLog::Entry> nwjsPassThroughs;
  std::optional<nwjs::NWJSRuntimeLaunchFailureLog::Activation> nwjsAutomaticLaunch;
  std::optional<NWJSComponentState> nwjsComponent;
  std::optional<diagnostics::SteamInstallAttempt> steamInstall;
  std::optional<diagnostics::SteamSetupFailure> steamSetupFailure;
  bool operator==(const SteamSessionSnapshot&) const = default;
};

struct SteamSessionInputs {
  std::string steamStateLabel;  // the gateway state's label in the interface language
  bool runtimePreparing = false;
  std::optional<std::string> failureMessage;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  const diagnostics::SteamDiagnosticsSession* session = nullptr;
  std::optional<steam::SteamProcessSnapshot> snapshot;
  diagnostics::DiagnosticsDate now{};
  const history::DiagnosticsCompatibilityRunSnapshot* run = nullptr;
  const diagnostics::DiagnosticsGameLogScope* gameLogScope = nullptr;
  bool nwjsRun = false;
  std::optional<std::filesystem::path> steamPrefixURL;
  std::filesystem::path componentLockURL;  // AppPaths::runtimeComponentLockURL in the app
};

SteamSessionSnapshot steamSessionSnapshot(const SteamSessionInputs& inputs, const diagnostics::DiagnosticsRedactor& redactor);

// Where the session's NW.js window ends: now while it is open; for a compatibility-run
// session just below the whole second after its end; else its end.
diagnostics::DiagnosticsDate nwjsFailureWindowEnd(const diagnostics::SteamDiagnosticsSession& session, diagnostics::DiagnosticsDate now);

// The bottle's last installer attempt and setup failure, each only when at or after
// `since`: what an ending session keeps.
std::pair<std::optional<diagnostics::SteamInstallAttempt>, std::optional<diagnostics::SteamSetupFailure>> steamSetupEvidence(diagnostics::DiagnosticsDate since, const std::filesystem::path& steamPrefixURL);

nlohmann::json encode(const SteamSessionSnapshot& snapshot);
// Requires the keys always written; absent optionals stay absent. Throws
// Json::DecodingError.
SteamSessionSnapshot decodeSteamSessionSnapshot(const nlohmann::json& json);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
