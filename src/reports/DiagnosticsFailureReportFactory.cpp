/*
 * Builds a failure report from the facts gathered about a failed Steam start, launch or game run,
 * or returns nothing when they are too weak. strongSignal first picks one trigger and a
 * confidence, and the rest of the report is shaped by that choice: title, summary and, where no
 * launch or run identifies the failure, the dedupe key. Launch facts are turned into evidence
 * lines placed ahead of the classifier's. knownDedupeKey and isUserReportableCompatibilityFailure
 * answer their questions without building a report.
 */
#include "reports/DiagnosticsFailureReportFactory.h"

#include <cmath>
#include <utility>

#include "base/Text.h"
#include "base/Uuid.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::reports {

namespace {

using Trigger = DiagnosticsFailureReportTrigger;
using Confidence = DiagnosticsFailureReportConfidence;
using diagnostics::DiagnosticsEvidence;
using history::DiagnosticsCompatibilityRunSnapshot;

// The trigger chosen for a report and how sure the choice is; both end up in the report and in its
// summary line.
struct StrongSignal {
  Trigger trigger;
  Confidence confidence;
};

// Absent text, text that names no category and the unknown category itself count alike as not
// known.
bool isKnownFailureCategory(const std::optional<std::string>& raw) {
  if (!raw) return false;
  const auto category = history::diagnosticsFailureCategoryFromRaw(*raw);
  return category && *category != DiagnosticsFailureCategory::unknown;
}

// A verdict stored with the run wins, even a false one: such a run with exit code -5 is no failure
// here. Without a verdict, an exit code below -1, one hard error in the log or a known category is
// enough. Codes -1 and 3 prove nothing by themselves.
bool canonicalFailure(const DiagnosticsCompatibilityRunSnapshot& run) {
  if (run.canonicalFailure) return *run.canonicalFailure;
  if (run.exitCode && *run.exitCode < -1) return true;
  if (run.logEvidence && run.logEvidence->hardErrorCount >= 1) return true;
  return isKnownFailureCategory(run.failureCategory);
}

// Widens canonicalFailure when the user asked for the report: exit code 3 then counts, and so does
// a run with no recorded end or duration.
bool isUserReportable(const DiagnosticsCompatibilityRunSnapshot& run, bool allowUserInitiated) {
  if (canonicalFailure(run)) return true;
  if (!allowUserInitiated) return false;
  if (run.exitCode && *run.exitCode != 0) return true;
  // Not redundant with canonicalFailure, which skips the category when the run carries a stored
  // false verdict.
  if (isKnownFailureCategory(run.failureCategory)) return true;
  if (!run.endedAt || !run.durationSeconds) return true;
  // Last resort for a main exit code of 0 or none: another process of the run may have ended below
  // -1.
  if (run.processes) {
    for (const auto& process : *run.processes) {
      if (process.exitCode && *process.exitCode < -1) return true;
    }
  }
  return false;
}

// The first match wins, so the order is the priority: launch record, runtime check, Steam failure
// kind, classified log, then the finished run. Moving a block changes the trigger of failures that
// fit more than one.
std::optional<StrongSignal> strongSignal(const DiagnosticsFailureReportFactory::Failure& f) {
  const auto& classification = f.packageResult.classification;
  if (const auto* launch = f.launchSnapshot ? &*f.launchSnapshot : nullptr) {
    const bool failed = launch->outcome == LaunchSnapshot::Outcome::failed;
    // Must come before the general failed case, which would otherwise report a missing window as a
    // launch that did not reach the game.
    if (failed && !launch->firstWindowAt && launch->failureReason == "no_window") {
      return StrongSignal{Trigger::gameExitedDuringStartup, Confidence::high};
    }
    // A failed launch with no reason recorded passes both comparisons and counts. The two excluded
    // reasons do not end the search; the later checks may still find a signal. A window seen means
    // the game did start, so what failed came after it.
    if (failed && launch->failureReason != "cancelled" && launch->failureReason != "steam_refused_launch") {
      return StrongSignal{launch->firstWindowAt ? Trigger::launchCleanupDidNotFinish : Trigger::launchDidNotReachTheGame,
                          Confidence::high};
    }
    if (!failed && !launch->outcome && launch->stage == LaunchSnapshot::Stage::interrupted) {
      return StrongSignal{Trigger::launchInterrupted, Confidence::high};
    }
  }
  // Failed runtime checks alone are not a signal; a failure message must come with them.
  if (f.doctorReport.failureCount() >= 1 && f.failureMessage) {
    return StrongSignal{Trigger::runtimeDoctorFailure, Confidence::high};
  }
  if (f.failureKind == SteamSessionFailureKind::steamLaunchTimeout) return StrongSignal{Trigger::steamLaunchTimeout, Confidence::high};
  if (f.failureKind == SteamSessionFailureKind::steamLauncherExited) return StrongSignal{Trigger::steamLauncherFailed, Confidence::high};
  if (f.failureKind == SteamSessionFailureKind::steamSetupFailed) return StrongSignal{Trigger::steamSetupFailed, Confidence::high};
  // Rests on log classification alone, hence the medium confidence, and needs a message, a known
  // category and at least one evidence line.
  if (f.failureMessage && classification.primaryCategory != DiagnosticsFailureCategory::unknown &&
      !classification.evidence.empty()) {
    return StrongSignal{Trigger::classifiedLogFailure, Confidence::medium};
  }
  if (f.compatibilityRun && isUserReportable(*f.compatibilityRun, f.allowUserInitiatedCompatibilityFailure)) {
    const auto& run = *f.compatibilityRun;
    // The limit is inclusive: a run of exactly kStartupSeconds still counts as startup. A run
    // without a duration is treated as an unexpected stop.
    const Trigger trigger = run.durationSeconds && *run.durationSeconds <= DiagnosticsFailureReportFactory::kStartupSeconds
                                ? Trigger::gameExitedDuringStartup
                                : Trigger::gameExitedUnexpectedly;
    const Confidence confidence =
        classification.primaryCategory == DiagnosticsFailureCategory::unknown ? Confidence::medium : Confidence::high;
    return StrongSignal{trigger, confidence};
  }
  return std::nullopt;
}

std::string title(Trigger trigger, const std::optional<DiagnosticsFailureReportGame>& game) {
  // Picks the wording by whether a game is known: "Foo quit during startup" for a game titled Foo,
  // "A game quit during startup" without one.
  const auto named = [&](std::string_view without, std::string_view before, std::string_view after) {
    return game ? std::string(before) + game->title + std::string(after) : std::string(without);
  };
  switch (trigger) {
    case Trigger::steamLaunchTimeout: return "Steam did not become ready";
    case Trigger::steamLauncherFailed: return "Steam launcher failed";
    case Trigger::gameExitedDuringStartup: return named("A game quit during startup", "", " quit during startup");
    case Trigger::gameExitedUnexpectedly: return named("A game stopped unexpectedly", "", " stopped unexpectedly");
    case Trigger::classifiedLogFailure: return "Setup issue detected";
    case Trigger::runtimeDoctorFailure: return "Runtime health check failed";
    case Trigger::launchDidNotReachTheGame:
      return named("Launch stopped before the game started", "Launch of ", " stopped before the game started");
    case Trigger::launchCleanupDidNotFinish:
      return named("The game started, but Kelmar could not finish tidying up", "",
                   " started, but Kelmar could not finish tidying up");
    case Trigger::launchInterrupted:
      return named("Kelmar stopped before the launch finished", "Kelmar stopped before the launch of ", " finished");
    case Trigger::steamSetupFailed: return "Windows Steam setup failed";
  }
  return "Setup issue detected";
}

// Joins the known facts into one line and leaves out the missing ones, for example "Game quit
// during startup · High confidence · Exit code: 3 · Duration: 12s" in English. The two labels are
// translated; the words "Category", "Exit code" and "Duration" are not.
std::string summary(Trigger trigger, Confidence confidence, DiagnosticsFailureCategory category,
                    const std::optional<std::string>& failureMessage, const std::optional<DiagnosticsFailureReportGame>& game) {
  std::vector<std::string> parts = {label(trigger), label(confidence)};
  if (category != DiagnosticsFailureCategory::unknown) parts.push_back("Category: " + std::string(history::rawValue(category)));
  if (game && game->exitCode) parts.push_back("Exit code: " + std::to_string(*game->exitCode));
  // Converting a double outside the range of long long is undefined, as is converting NaN or
  // infinity. The bound lies just below 2^63, about 9.22e18. Truncation turns 12.9 into "12s".
  if (game && game->durationSeconds && std::isfinite(*game->durationSeconds) && std::fabs(*game->durationSeconds) < 9.2e18) {
    parts.push_back("Duration: " + std::to_string(static_cast<long long>(std::trunc(*game->durationSeconds))) + "s");
  }
  if (failureMessage && !Text::isBlank(*failureMessage)) parts.push_back(*failureMessage);
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += " \u00B7 ";
    joined += part;
  }
  return joined;
}

// Letter case is part of the key text: launch ids go in lower case, Steam session ids in upper
// case. Mixing them would give one failure two different keys.
std::string lowerUUID(const std::string& id) { return Text::asciiLowercased(id); }
std::string upperUUID(const std::string& id) { return Text::uppercased(id); }

// Prefers the most specific identity available. A key from a launch or run leaves the trigger out,
// so the same launch keeps its key if it is later judged differently; the session and message keys
// include it.
std::string dedupeKey(Trigger trigger, const DiagnosticsFailureReportFactory::Failure& f) {
  if (auto known = DiagnosticsFailureReportFactory::knownDedupeKey(f.compatibilityRun ? &*f.compatibilityRun : nullptr,
                                                                   f.launchSnapshot ? &*f.launchSnapshot : nullptr)) {
    return *known;
  }
  if (f.steamSession) return "steam-session:" + upperUUID(f.steamSession->id) + ":" + std::string(rawValue(trigger));
  // With no message the key ends in "unknown", so such failures with the same trigger share one
  // key.
  return "message:" + std::string(rawValue(trigger)) + ":" + f.failureMessage.value_or("unknown");
}

std::optional<DiagnosticsFailureReportGame> gameOf(const DiagnosticsFailureReportFactory::Failure& f) {
  if (f.compatibilityRun) {
    const auto& run = *f.compatibilityRun;
    // Positional initialisation: the values must follow the field order of
    // DiagnosticsFailureReportGame.
    return DiagnosticsFailureReportGame{run.steamAppID, run.gameName, run.executableName, run.backend, run.startedAt,
                                        run.endedAt, run.durationSeconds, run.exitCode,
                                        DiagnosticsFailureReportGame::Source::steamRun};
  }
  // Without a run, the log scope supplies the game's name and the launch record refines backend
  // and times. Duration and exit code stay empty, so the summary omits them.
  if (!f.gameLogScope) return std::nullopt;
  const auto& scope = *f.gameLogScope;
  const auto* launch = f.launchSnapshot ? &*f.launchSnapshot : nullptr;
  DiagnosticsFailureReportGame game;
  game.steamAppID = scope.steamAppID;
  game.title = scope.gameName;
  game.executableName = scope.executableNames.empty() ? std::string() : scope.executableNames.front();
  game.backend = launch ? std::string(graphics::plans::label(launch->backend)) : std::string();
  game.startedAt = launch ? launch->startedAt : scope.startedAt;
  // A launch record that has no end yet does not hide the scope's end time.
  game.endedAt = launch && launch->endedAt ? launch->endedAt : scope.endedAt;
  game.source = DiagnosticsFailureReportGame::Source::launchScope;
  return game;
}

}  // namespace

// Takes no trigger, so a key can be worked out before a report exists. A launch takes precedence
// over a run, and a run's stored key over one derived from its source record. Null for both gives
// nullopt.
std::optional<std::string> DiagnosticsFailureReportFactory::knownDedupeKey(
    const DiagnosticsCompatibilityRunSnapshot* compatibilityRun, const LaunchSnapshot* launchSnapshot) {
  if (launchSnapshot) return "launch:" + lowerUUID(launchSnapshot->id);
  if (!compatibilityRun) return std::nullopt;
  if (compatibilityRun->reportKey) return *compatibilityRun->reportKey;
  return history::LocalCompatibilityRunSessionGrouper::stableReportKey("compatibility:" + compatibilityRun->sourceRecordID);
}

// Wider than a plain failure: an overlay crash that was set aside still counts, and so does a
// nonzero exit code. A session with no exit code and neither verdict is not reportable.
bool DiagnosticsFailureReportFactory::isUserReportableCompatibilityFailure(
    const history::LocalCompatibilityRunSession& session) {
  namespace Verdicts = history::LocalCompatibilityRunSessionVerdicts;
  if (Verdicts::hasFailure(session) || Verdicts::hasSetAsideOverlayCrash(session)) return true;
  const auto code = Verdicts::exitCode(session);
  return code && *code != 0;
}

// The first line tells what the launch did to the settings; fallback, restoration and the other
// facts follow as separate lines. A null snapshot gives an empty list.
std::vector<std::string> DiagnosticsFailureReportFactory::launchEvidenceLines(const LaunchSnapshot* snapshot) {
  std::vector<std::string> lines;
  if (!snapshot) return lines;
  const std::string id = lowerUUID(snapshot->id);
  const std::string backend(graphics::plans::label(snapshot->backend));
  using Cleanup = LaunchSnapshot::Cleanup;
  switch (snapshot->cleanup) {
    case Cleanup::pending:
      lines.push_back(L10n::format("Launch with Kelmar %@ ended without confirming whether its settings were applied", {id}));
      break;
    case Cleanup::notApplied:
      // A failed NW.js preparation gets no "before it changed anything" line; an absent reason
      // does.
      if (!(snapshot->failureReason && snapshot->failureReason->starts_with("NW.js launch preparation failed:"))) {
        lines.push_back(L10n::format("Launch with Kelmar %@ ended before it changed anything", {id}));
      }
      break;
    case Cleanup::committed:
      // Numbered placeholders let a translation put the backend before the id.
      lines.push_back(L10n::format("Launch with Kelmar %1$@ applied %2$@", {id, backend}));
      break;
    case Cleanup::restored:
    case Cleanup::failed:
      // Restored and failed share this line because both changed settings; the checks further down
      // add how the undoing went.
      lines.push_back(L10n::format("Launch with Kelmar %1$@ changed settings for %2$@ while preparing", {id, backend}));
      break;
  }
  if (snapshot->fallbackUsed && snapshot->fallbackBackend) {
    lines.push_back(L10n::format("Fell back to %@ once", {std::string(graphics::plans::label(*snapshot->fallbackBackend))}));
  }
  if (snapshot->cleanup == Cleanup::restored) lines.push_back(L10n::tr("Previous settings restored"));
  if (snapshot->cleanup == Cleanup::failed) lines.push_back(L10n::tr("Previous settings were not restored"));
  if (snapshot->environmentArchivedAt) lines.push_back(L10n::tr("Its Windows Steam environment was later replaced by a new one"));
  if (!snapshot->firstWindowAt) lines.push_back(L10n::tr("No window was ever observed for this launch"));
  if (snapshot->stage == LaunchSnapshot::Stage::interrupted) lines.push_back(L10n::tr("Kelmar stopped before this launch finished"));
  return lines;
}

std::optional<DiagnosticsFailureReport> DiagnosticsFailureReportFactory::makeReportIfStrongFailure(const Failure& f) {
  const auto signal = strongSignal(f);
  if (!signal) return std::nullopt;
  // A report the user asked for needs something to show: with neither a launch record nor an
  // included log, even a strong signal gives no report.
  if (f.allowUserInitiatedCompatibilityFailure && !f.launchSnapshot && f.packageResult.includedLogCount == 0) {
    return std::nullopt;
  }
  const auto& classification = f.packageResult.classification;
  DiagnosticsFailureReport report;
  report.schemaVersion = 1;
  // Both ids are new on each call, so two reports of one failure differ in id and are matched by
  // dedupeKey instead.
  report.id = Uuid::random();
  report.uploadIdempotencyKey = Uuid::random();
  report.createdAt = f.now;
  // Set before the title and summary, which read the game from the report.
  report.game = gameOf(f);
  std::vector<DiagnosticsEvidence> evidence;
  // Launch lines go in first, so the limit below cuts classifier lines before them. They take on
  // the classifier's main category, which may be unknown.
  for (auto& line : launchEvidenceLines(f.launchSnapshot ? &*f.launchSnapshot : nullptr)) {
    evidence.push_back({classification.primaryCategory, "kelmar.launch", "Launch with Kelmar", std::move(line)});
  }
  evidence.insert(evidence.end(), classification.evidence.begin(), classification.evidence.end());
  for (std::size_t i = 0; i < evidence.size() && i < kEvidenceLimit; ++i) {
    report.evidence.push_back(DiagnosticsFailureReportEvidence::of(i, evidence[i]));
  }
  report.dedupeKey = dedupeKey(signal->trigger, f);
  report.title = title(signal->trigger, report.game);
  report.summary = summary(signal->trigger, signal->confidence, classification.primaryCategory, f.failureMessage, report.game);
  report.trigger = signal->trigger;
  report.confidence = signal->confidence;
  report.failureCategory = classification.primaryCategory;
  // Without a Steam session the three session fields stay empty and are left out of the JSON.
  if (f.steamSession) {
    report.steamSessionID = upperUUID(f.steamSession->id);
    report.sessionStartedAt = f.steamSession->startedAt;
    report.sessionEndedAt = f.steamSession->endedAt;
  }
  // Read later by the upload policy, where true blocks sending and false still leaves the category
  // and evidence to be checked.
  report.protectedStartupBlocker = f.packageResult.protectedStartupBlocker;
  report.packagePath = f.packageResult.packageURL.string();
  report.includedLogCount = f.packageResult.includedLogCount;
  report.redactionReplacementCount = f.packageResult.redactionSummary.totalReplacementCount();
  report.launchSnapshot = f.launchSnapshot;
  return report;
}

}  // namespace kelmar::reports
