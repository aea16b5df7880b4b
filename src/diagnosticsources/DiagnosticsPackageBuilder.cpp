#include "diagnosticsources/DiagnosticsPackageBuilder.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "account/KelmarServiceConfiguration.h"
#include "async/Cancellation.h"
#include "async/ConcurrentFor.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "diagnostics/DiagnosticsClassifier.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/DiagnosticsUploadPackageReader.h"
#include "diagnostics/DiagnosticsUploadSafetyScanner.h"
#include "diagnosticsources/DiagnosticsClassifierNeighbours.h"
#include "diagnosticsources/DiagnosticsCompatibilityRunDocument.h"
#include "diagnosticsources/DiagnosticsGraphicsAPIEvidence.h"
#include "diagnosticsources/DiagnosticsLogSources.h"
#include "diagnosticsources/DiagnosticsWatchdogFacts.h"
#include "diagnosticsources/DiagnosticsManagedGraphicsSnapshot.h"
#include "diagnosticsources/DiagnosticsManagedNWJS.h"
#include "diagnosticsources/DiagnosticsPackageManifest.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "diagnosticsources/DiagnosticsRecipeCatalogSnapshot.h"
#include "diagnosticsources/DiagnosticsRunProcessLines.h"
#include "diagnosticsources/DiagnosticsSteamSessionSnapshot.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "graphics/prefix/DXMTComponentLocator.h"

namespace kelmar::diagnosticsources {

namespace fs = std::filesystem;
using nlohmann::json;

DiagnosticsPackageLocations DiagnosticsPackageLocations::standard() {
  DiagnosticsPackageLocations out;
  out.sources.kelmarLogsDir = core::AppPaths::logsDir();
  out.sources.steamPrefixURL = core::BottleManager::steamBottleURL();
  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  if (!ec) out.sources.smokeRootURL = working / ".smoke" / "steam-gateway";
  out.outputRootURL = core::AppPaths::diagnosticsPackagesDir();
  out.rebuildRecordURL = core::BottleManager::rebuildRecordURL();
  out.routesStoreURL = core::AppPaths::compatibilityGraphicsRoutesURL();
  out.backendPlansURL = core::AppPaths::compatibilityBackendPlansURL();
  out.componentLockURL = core::AppPaths::runtimeComponentLockURL();
  return out;
}

DiagnosticsPackageServices DiagnosticsPackageServices::standard() {
  DiagnosticsPackageServices services;
  // Every file of a package is written into its hidden folder, which becomes the package
  // by one rename once whole: no reader ever sees a file of it half written, so none
  // needs a temporary and a flush of its own.
  services.write = [](const fs::path& url, std::string_view bytes) { AtomicFile::writeInPlace(url, bytes); };
  services.processSnapshot = [] {
    try {
      return steam::SteamProcessMonitor::snapshotHere(core::BottleManager::steamBottleURL());
    } catch (const std::exception&) {
      return std::optional<steam::SteamProcessSnapshot>();
    }
  };
  services.runtimeProbes = DiagnosticsPackageBuilder::RuntimeProbes::standard();
  services.recipeEnvironment = [] { return account::KelmarServiceConfiguration::current().appEnvironment; };
  services.recipeStore = [] { return recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()); };
  services.recipeVerifier = [] {
    return recipes::CompatibilityRecipeCatalogVerifier::current(account::KelmarServiceConfiguration::current());
  };
  return services;
}

namespace DiagnosticsPackageBuilder {

namespace {

constexpr std::string_view kReadme =
    "Kelmar diagnostics package\n"
    "\n"
    "This package is local-only and redacted before it is written.\n"
    "It does not upload data, include Steam credentials, include cookies,\n"
    "or include complete raw logs by default.\n"
    "\n"
    "Files:\n"
    "- manifest.json: package metadata and privacy flags\n"
    "- runtime.json: Steam Baseline runtime and local component snapshot\n"
    "- steam-session.json: current Steam process/session snapshot, including managed NW.js launches that were "
    "refused or did not start, and why\n"
    "- compatibility-run.json: selected game run metadata, when created from Compatibility details\n"
    "- backend-plan.json: selected game backend plan, PE evidence, anti-cheat evidence, and override policy, when "
    "available\n"
    "- graphics-managed.json: which graphics backend the Wine prefix actually has installed per executable\n"
    "- classification.json: rule-based local failure category and evidence\n"
    "- redaction.json: redaction rule replacement counts\n"
    "- logs/: redacted Kelmar, Steam, and session-scoped game log excerpts, plus the selected run's own Wine process "
    "lines when created from Compatibility details";

constexpr const char* kSubdirectories[] = {"logs/kelmar", "logs/steam", "logs/games", "crash", "smoke", "runtime"};

// Removes the package folder on every exit but a completed build.
class FolderGuard {
 public:
  explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard() {
    if (complete_) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);  // a failed clean-up is ignored
  }
  void complete() { complete_ = true; }

 private:
  fs::path folder_;
  bool complete_ = false;
};

constexpr std::string_view kUnfinishedSuffix = ".unfinished";

// Removes the hidden folders of builds that were killed: those last changed over a day
// before `now`. A build under way (here or in another process) changes its folder far
// more often than that.
void removeAbandonedPackages(const fs::path& root, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 2 || name[0] != '.' || !std::string_view(name).substr(1).starts_with(kPackageFolderPrefix) ||
        !name.ends_with(kUnfinishedSuffix))
      continue;
    std::error_code entryError;
    if (!it->is_directory(entryError) || it->is_symlink(entryError)) continue;
    const auto changed = fs::last_write_time(it->path(), entryError);
    if (entryError) continue;
    if (std::chrono::file_clock::to_sys(changed) > now - std::chrono::hours(24)) continue;
    fs::remove_all(it->path(), entryError);
  }
}

std::string lowercasedUuid() {
  std::string text = Uuid::random();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string numbered(std::size_t position) {
  char text[24];
  std::snprintf(text, sizeof text, "%02zu", position);
  return text;
}

// The members the caller left unset come from the standard services.
DiagnosticsPackageServices completed(const DiagnosticsPackageServices& given, const diagnostics::DiagnosticsRedactor& redactor) {
  DiagnosticsPackageServices services = given;
  const bool needsStandard = !services.write || !services.processSnapshot || !services.recipeEnvironment ||
                             !services.recipeStore || !services.recipeVerifier || !services.runtimeProbes.wineVersion;
  if (needsStandard) {
    const DiagnosticsPackageServices standard = DiagnosticsPackageServices::standard();
    if (!services.write) services.write = standard.write;
    if (!services.processSnapshot) services.processSnapshot = standard.processSnapshot;
    if (!services.recipeEnvironment) services.recipeEnvironment = standard.recipeEnvironment;
    if (!services.recipeStore) services.recipeStore = standard.recipeStore;
    if (!services.recipeVerifier) services.recipeVerifier = standard.recipeVerifier;
    if (!services.runtimeProbes.wineVersion) services.runtimeProbes = standard.runtimeProbes;
  }
  if (!services.redact)
    services.redact = [redactor](std::string_view text, bool asJSON) {
      return asJSON ? redactor.redactJSON(text) : redactor.redact(text);
    };
  return services;
}

}  // namespace

std::string_view readmeText() { return kReadme; }

diagnostics::DiagnosticsPackageResult create(const DiagnosticsPackageInputs& in, const DiagnosticsPackageServices& given) {
  const DiagnosticsPackageServices services = completed(given, in.redactor);
  const diagnostics::DiagnosticsRedactor& redactor = in.redactor;
  const auto* session = in.steamSession ? &*in.steamSession : nullptr;
  const auto* run = in.compatibilityRun ? &*in.compatibilityRun : nullptr;
  const auto* scope = in.gameLogScope ? &*in.gameLogScope : nullptr;
  const auto* plan = in.backendPlan ? &*in.backendPlan : nullptr;
  const auto* runtime = in.steamBaselineRuntime ? &*in.steamBaselineRuntime : nullptr;
  const diagnostics::DiagnosticsPackageSources& sources = in.locations.sources;

  // 1-2: the folder, removed again unless the build completes.
  async::throwIfCancelled(in.stop);
  // Built in a hidden folder beside it and renamed to its name when complete, so a build
  // that fails or is killed never leaves a folder that reads as a package.
  const std::string name = std::string(kPackageFolderPrefix) + compactTimestamp(in.now) + "-" + lowercasedUuid();
  const fs::path finished = in.locations.outputRootURL / name;
  const fs::path package = in.locations.outputRootURL / ("." + name + std::string(kUnfinishedSuffix));
  fs::create_directories(package);
  removeAbandonedPackages(in.locations.outputRootURL, in.now);
  FolderGuard guard(package);
  // The upload's last check judges by shape what no rule of the redactor names (a run
  // with a secret's variety, a split web token, the user's facts in any case or
  // encoding). The package takes it too when it writes, so the user's own folder holds
  // the text an upload would send. What it takes from a source counts with the source's
  // redaction; from a document, nowhere, as the snapshots' own redactions.
  namespace Scanner = diagnostics::DiagnosticsUploadSafetyScanner;
  const Scanner::KnownFacts facts{redactor.username(), redactor.homeDirectory(), redactor.hostName()};
  const TextRedaction redact = [&](std::string_view text, bool asJSON) {
    diagnostics::DiagnosticsRedactionResult result = services.redact(text, asJSON);
    for (const auto& [rule, n] :
         Scanner::redactShapes(result.text, asJSON, facts, diagnostics::DiagnosticsUploadPackageReader::kMaxFileBytes))
      result.summary.replacements[rule] += n;
    return result;
  };
  auto writeText = [&](const fs::path& relative, std::string_view text) { services.write(package / relative, text); };
  auto writeDocument = [&](const char* name, const json& value) {
    std::string text = Json::write(value, {Json::Style::pretty, false});
    // The summary holds rule names and counts alone, as the upload reads it.
    if (std::string_view(name) != "redaction.json")
      (void)Scanner::redactShapes(text, true, facts, diagnostics::DiagnosticsUploadPackageReader::kMaxFileBytes);
    writeText(name, text);
  };

  // 3: Steam's processes, for the session snapshot.
  async::throwIfCancelled(in.stop);
  const std::optional<steam::SteamProcessSnapshot> processes = services.processSnapshot();

  // 4-5: the sources and the six folders.
  async::throwIfCancelled(in.stop);
  const diagnostics::CollectedLogSources collected =
      collectLogSources(sources, session, run, scope, in.logAdapterCatalog, in.now, kPackageVisitBudget);
  std::map<std::string, std::int64_t> counts;
  std::vector<diagnostics::IncludedLogRead> includedReads = collected.metadata.includedReads;
  for (const char* folder : kSubdirectories) fs::create_directories(package / folder);

  // 6: each source, redacted, under its number. The sources are independent, so a few
  // threads share them; what they give back is taken in the sources' order.
  // A source's name is a path in the bottle (under Wine the Windows user folder is the
  // login name): it is redacted like the text before it names a file.
  // The run's graphics API findings read the same unredacted sources: the first piece of
  // the same threads' work, so that no thread waits alone for them later.
  std::vector<diagnostics::DiagnosticsRedactionResult> redactedSources(collected.sources.size());
  std::vector<diagnostics::DiagnosticsRedactionResult> redactedNames(collected.sources.size());
  std::vector<DiagnosticsGraphicsAPIEvidence> runGraphicsAPIEvidence;
  const std::size_t firstSource = run ? 1 : 0;
  async::concurrentFor(firstSource + collected.sources.size(), [&](std::size_t piece) {
    async::throwIfCancelled(in.stop);
    if (piece < firstSource) {
      runGraphicsAPIEvidence = graphicsAPIEvidence(collected.sources, *run, in.now);
      return;
    }
    const std::size_t index = piece - firstSource;
    const diagnostics::CollectedLogSource& source = collected.sources[index];
    diagnostics::DiagnosticsRedactionResult& redacted = redactedSources[index];
    const bool asJSON = Text::asciiLowercased(source.extensionHint) == "json";
    redacted = redact(source.text, asJSON);
    // Placeholders can be longer than what they replace, and a JSON document comes back
    // pretty-printed: each source is bounded after its last rewrite.
    redacted.text = asJSON ? diagnostics::DiagnosticsLogReads::boundedJSON(std::move(redacted.text),
                                                                           diagnostics::DiagnosticsLogReads::kPerFileByteLimit)
                           : diagnostics::DiagnosticsLogReads::boundedTail(std::move(redacted.text),
                                                                           diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
    redactedNames[index] = redact(source.displayName, false);
    writeText(fs::path(source.destinationSubdirectory) / (numbered(index + 1) + "-" + safeFileName(redactedNames[index].text) +
                                                          ".redacted." + source.extensionHint),
              redacted.text);
  });
  std::vector<diagnostics::DiagnosticsLogSource> classifierInputs;
  for (std::size_t index = 0; index < collected.sources.size(); ++index) {
    const diagnostics::CollectedLogSource& source = collected.sources[index];
    diagnostics::DiagnosticsRedactionResult& redacted = redactedSources[index];
    if (source.readMetadata) includedReads.push_back({static_cast<std::int64_t>(index + 1), *source.readMetadata});
    merge(redacted.summary.replacements, counts);
    merge(redactedNames[index].summary.replacements, counts);
    classifierInputs.push_back(
        {std::move(redactedNames[index].text), std::move(redacted.text), source.capturedAt, source.runLinesOnly});
  }
  redactedSources.clear();

  // 7: the run's own Wine process lines.
  async::throwIfCancelled(in.stop);
  if (const auto lines = runProcessLines(run, sources.kelmarLogsDir)) {
    diagnostics::DiagnosticsRedactionResult redacted = redact(*lines, false);
    redacted.text = diagnostics::DiagnosticsLogReads::boundedTail(std::move(redacted.text),
                                                                  diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
    merge(redacted.summary.replacements, counts);
    writeText(fs::path("logs/kelmar") / (numbered(collected.sources.size() + 1) + "-kelmar_game-process-lines.redacted.log"),
              redacted.text);
  }

  // 8: the newest smoke result.
  if (const auto smoke = latestSmokeResultSource(sources)) {
    diagnostics::DiagnosticsRedactionResult redacted = redact(smoke->text, true);
    redacted.text = diagnostics::DiagnosticsLogReads::boundedJSON(std::move(redacted.text),
                                                                  diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
    merge(redacted.summary.replacements, counts);
    writeText("smoke/latest-result.redacted.json", redacted.text);
    classifierInputs.push_back({smoke->displayName, redacted.text, smoke->capturedAt, false});
  }

  // 9: a protected game's findings, for the classifier only.
  if (plan && plan->isProtectedGame) {
    const diagnostics::DiagnosticsRedactionResult redacted = redact(protectedBackendPlanSummary(*plan), false);
    merge(redacted.summary.replacements, counts);
    classifierInputs.push_back({"compatibility/protection", redacted.text, in.now, false});
  }

  // 10-11: the runtime's manifest and the rebuild record.
  async::throwIfCancelled(in.stop);
  if (runtime)
    if (const auto copied = copyRuntimeManifest(*runtime, package, redact, services.write))
      merge(copied->replacements, counts);
  if (const auto copied = copyRebuildRecord(in.locations.rebuildRecordURL, package, redact, services.write))
    merge(copied->replacements, counts);

  // 12: the runtime snapshot (its probes start wine and pactl).
  async::throwIfCancelled(in.stop);
  RuntimeSnapshot runtimeFacts = runtimeSnapshot(runtime, in.externalReport, redactor, services.runtimeProbes);
  async::throwIfCancelled(in.stop);
  runtimeFacts.directXRedist = graphics::installers::DirectXRedistInstaller::diagnosticsSnapshot(sources.steamPrefixURL);

  // 13-14: the classification.
  std::optional<diagnostics::DiagnosticsRunAttribution> attribution;
  if (run) attribution = diagnostics::DiagnosticsRunAttribution::of(*run, in.now);
  std::optional<diagnostics::DiagnosticsSessionWindow> sessionWindow;
  if (session)
    sessionWindow = diagnostics::DiagnosticsSessionWindow{session->logWindowStart(),
                                             std::max(session->logWindowStart(), session->logWindowEnd(in.now))};
  std::optional<diagnostics::DiagnosticsLaunchWatchdogFacts> watchdog;
  if (in.launchWatchdogEvidence) watchdog = watchdogFacts(*in.launchWatchdogEvidence);
  async::throwIfCancelled(in.stop);
  const diagnostics::DiagnosticsClassification classification =
      diagnostics::DiagnosticsClassifier::classify(standardClassifierTables(), classifierInputs, attribution ? &*attribution : nullptr,
                                      sessionWindow, watchdog ? &*watchdog : nullptr, scope != nullptr);

  // 15-19: the manifest and the documents every package holds.
  const diagnostics::DiagnosticsRedactionSummary summary{counts};
  diagnostics::LogCollectionMetadata collection = collected.metadata;
  collection.includedReads = includedReads;
  writeDocument("manifest.json", encode(manifest(in.now, session, run, plan, summary, collected.scanTruncated, collection,
                                                 collected.unattributedCrashDumps, redactor)));
  writeDocument("runtime.json", encode(runtimeFacts));
  async::throwIfCancelled(in.stop);
  SteamSessionInputs steamInputs;
  steamInputs.steamStateLabel = in.steamStateLabel;
  steamInputs.runtimePreparing = in.runtimePreparing;
  steamInputs.failureMessage = in.failureMessage;
  steamInputs.launchWatchdogEvidence = in.launchWatchdogEvidence;
  steamInputs.launchHandoffEvidence = in.launchHandoffEvidence;
  steamInputs.session = session;
  steamInputs.snapshot = processes;
  steamInputs.now = in.now;
  steamInputs.run = run;
  steamInputs.gameLogScope = scope;
  steamInputs.nwjsRun = isNWJSRun(run, sources.steamPrefixURL);
  steamInputs.steamPrefixURL = sources.steamPrefixURL;
  steamInputs.componentLockURL = in.locations.componentLockURL;
  writeDocument("steam-session.json", encode(steamSessionSnapshot(steamInputs, redactor)));
  writeDocument("classification.json", json(classification));
  writeDocument("redaction.json", encode(summary));

  // 20: the run, with the graphics API findings of the unredacted sources.
  if (run) {
    DiagnosticsCompatibilityRunDocument document{*run, std::move(runGraphicsAPIEvidence), std::nullopt};
    writeDocument("compatibility-run.json", encode(redactedCompatibilityRun(document, redactor, in.now)));
  }

  // 21: the plan.
  if (plan) writeDocument("backend-plan.json", encode(redactedBackendPlan(*plan, redactor)));

  // 22: the managed graphics state of the bottle.
  async::throwIfCancelled(in.stop);
  std::optional<fs::path> runtimeBinary;
  if (runtime) runtimeBinary = runtime->wineBinaryURL();
  writeDocument("graphics-managed.json",
                encode(DiagnosticsManagedGraphicsSnapshot::capture(sources.steamPrefixURL, in.locations.routesStoreURL,
                                                                   runtimeBinary, in.webView2ExpectedVersion,
                                                                   in.locations.backendPlansURL,
                                                                   graphics::prefix::DXMTComponentLocator::locate(runtime))));

  // 23: the recipe catalog, read without changing its trust store.
  async::throwIfCancelled(in.stop);
  const std::string environment = services.recipeEnvironment();
  writeDocument("recipe-catalog.json",
                encode(DiagnosticsRecipeCatalogSnapshot::capture(environment, services.recipeStore(),
                                                                 services.recipeVerifier(), in.now)));

  // 24-25: the README last; then the folder is the caller's.
  writeText("README.txt", kReadme);
  fs::rename(package, finished);
  guard.complete();
  return diagnostics::DiagnosticsPackageResult{finished, classification, summary, static_cast<std::int64_t>(classifierInputs.size()),
                                  plan != nullptr && plan->isProtectedGame};
}

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
