#pragma once
// The one entry that writes a local diagnostic package: a new folder
// "KelmarDiagnostics-<yyyyMMddTHHmmssZ>-<uuid>" under the packages root holding the
// redacted logs the sources collect, the run's own process lines, the newest smoke
// result, the runtime manifest and rebuild record copies, the manifest, the snapshots,
// the classification, the redaction counts and the README. Every text passes the
// redactor and then the upload's checks of shape before it is written, so the folder
// holds what an upload would send; every file is written whole and atomically. A build
// that fails or is cancelled removes its folder; nothing is uploaded here.
//
// Synchronous: callers run it off the main thread (it starts child processes and walks
// the bottle). Two builds write different folders and take no lock.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "baseline/SteamBaselineRuntime.h"
#include "diagnostics/DiagnosticsClassification.h"
#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "diagnosticsources/DiagnosticsBackendPlanSnapshot.h"
#include "diagnosticsources/DiagnosticsRuntimeSnapshot.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamLaunchWatchdog.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::diagnosticsources {

// Where a package reads from and is written to, beyond the collector's folders.
struct DiagnosticsPackageLocations {
  diagnostics::DiagnosticsPackageSources sources;           // logs, the Steam bottle, the smoke root
  std::filesystem::path outputRootURL;         // package folders are made here
  std::optional<std::filesystem::path> rebuildRecordURL;
  std::filesystem::path routesStoreURL;    // graphics-routes.json
  std::filesystem::path backendPlansURL;   // backend-plans.json
  std::filesystem::path componentLockURL;  // the runtime component lock

  // The application's logs, the Steam bottle, AppPaths::diagnosticsPackagesDir, the
  // working folder's ".smoke/steam-gateway", the environment-rebuild record and the
  // application's route, plan and component lock documents.
  static DiagnosticsPackageLocations standard();
};

// Everything one package is made from.
struct DiagnosticsPackageInputs {
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  std::string steamStateLabel;  // the gateway's Steam state as the interface shows it
  bool runtimePreparing = false;
  std::optional<std::string> failureMessage;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<history::DiagnosticsCompatibilityRunSnapshot> compatibilityRun;
  std::optional<diagnostics::DiagnosticsGameLogScope> gameLogScope;
  std::optional<DiagnosticsBackendPlanSnapshot> backendPlan;
  DiagnosticsPackageLocations locations;
  diagnostics::DiagnosticsDate now{};
  diagnostics::DiagnosticsRedactor redactor{"", ""};  // callers pass DiagnosticsRedactor::forCurrentUser()
  diagnostics::DiagnosticsLogAdapterCatalog logAdapterCatalog;
  std::optional<std::string> webView2ExpectedVersion;
  std::stop_token stop;  // checked between probes and sources
};

// What the build reaches beyond its inputs, replaceable for tests.
struct DiagnosticsPackageServices {
  // Writes one whole file; AtomicFile::write. The logs' writes and redactions run on a
  // few threads at once, so both must be safe to call that way.
  std::function<void(const std::filesystem::path&, std::string_view)> write;
  // Redacts one text (JSON mode when the flag is set); the inputs' redactor.
  std::function<diagnostics::DiagnosticsRedactionResult(std::string_view text, bool json)> redact;
  // Steam's processes in the Steam bottle, awaited.
  std::function<std::optional<steam::SteamProcessSnapshot>()> processSnapshot;
  DiagnosticsPackageBuilder::RuntimeProbes runtimeProbes;
  // The recipe catalog's environment, store and verifier.
  std::function<std::string()> recipeEnvironment;
  std::function<recipes::CompatibilityRecipeCatalogStore()> recipeStore;
  std::function<recipes::CompatibilityRecipeCatalogVerifier()> recipeVerifier;

  // The real ones; unset members of a caller's services fall back to these.
  static DiagnosticsPackageServices standard();
};

namespace DiagnosticsPackageBuilder {

inline constexpr std::string_view kPackageFolderPrefix = "KelmarDiagnostics-";

// Writes one package and returns what it found. Throws the error of the step that
// failed (a write, a folder, CancellationError when `inputs.stop` is requested) after
// removing the package folder.
diagnostics::DiagnosticsPackageResult create(const DiagnosticsPackageInputs& inputs,
                                const DiagnosticsPackageServices& services = DiagnosticsPackageServices::standard());

// The README's fixed 16 lines.
std::string_view readmeText();

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
