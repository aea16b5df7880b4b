/*
 * Works out the report state of a game's row and takes one chosen report from the user's request
 * to its presentation. Runs and reports are matched by de-duplication key alone: the loaded sets,
 * the gateway's pending report and the active key are compared as strings. reportRun makes a key
 * active, the gateway's progress comes back through reportArrived and uploadStateChanged, and
 * presentActiveReport posts the last step, which counts only while that key is still active.
 * Closing or finishing resets this state.
 */
#include "ui/library/LibraryFailureReports.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace kelmar::ui {

std::string LibraryReportKeys::dedupeKey(const history::LocalCompatibilityRunSession& session,
                                         const std::optional<launch::LaunchSnapshot>& linkedLaunch) {
  if (linkedLaunch) {
    std::string id = linkedLaunch->id;
    // tolower is undefined for negative values, so each character goes in as unsigned char. An id
    // "AB-1" gives the key "launch:ab-1".
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return "launch:" + id;
  }
  return history::LocalCompatibilityRunSessionGrouper::reportKey(session);
}

std::optional<launch::LaunchSnapshot> LibraryReportKeys::linkedLaunch(
    const history::LocalCompatibilityRunSession& session, const std::map<std::string, launch::LaunchSnapshot>& snapshots) {
  const auto found = snapshots.find(session.id);
  // A snapshot of another app counts as no link, so dedupeKey then falls back to the session's
  // report key.
  if (found == snapshots.end() || found->second.steamAppID != session.steamAppID) return std::nullopt;
  return found->second;
}

LibraryReportKeySets LibraryReportKeySets::read(const std::filesystem::path& url) {
  reports::DiagnosticsFailureReportStore store(url, url.parent_path());
  LibraryReportKeySets sets;
  // The read comes in as a callable so that it runs, and may throw, inside the try; one failing
  // set does not stop the sets after it.
  const auto each = [](auto read, std::set<std::string>& into) {
    try {
      into = read();
    } catch (const std::exception&) {
      into.clear();
    }
  };
  each([&] { return store.pendingDedupeKeys(); }, sets.pending);
  each([&] { return store.uploadedDedupeKeys(); }, sets.uploaded);
  each([&] { return store.ignoredDedupeKeys(); }, sets.ignored);
  each([&] { return store.supersededDedupeKeys(); }, sets.superseded);
  return sets;
}

// self_ holds the only lasting strong reference to this pointer, so a weak copy expires with the
// object. Posted work uses that to notice that the object is gone.
LibraryFailureReports::LibraryFailureReports(Environment environment, Gateway gateway)
    : environment_(std::move(environment)),
      gateway_(std::move(gateway)),
      self_(std::make_shared<LibraryFailureReports*>(this)) {}

void LibraryFailureReports::changed() {
  if (onChange_) onChange_();
}

// The listener is called once, after all four sets are replaced, so it never sees new sets mixed
// with old ones.
void LibraryFailureReports::apply(const LibraryReportKeySets& sets) {
  pending_ = sets.pending;
  uploaded_ = sets.uploaded;
  ignored_ = sets.ignored;
  superseded_ = sets.superseded;
  changed();
}

std::set<std::string> LibraryFailureReports::withheldKeys() const {
  std::set<std::string> withheld = unavailable_;
  withheld.insert(superseded_.begin(), superseded_.end());
  return withheld;
}

// The first run that can still be reported decides the row at once, while "uploaded" has to wait
// until every run was looked at. With an uploaded failed run followed by an open pending one, the
// result is logsReady.
CompatibilityListReportState LibraryFailureReports::reportState(
    const CompatibilityGameSummary& game, const std::map<std::string, launch::LaunchSnapshot>& linked) const {
  const auto withheld = withheldKeys();
  bool uploaded = false;
  for (const auto& session : game.runs()) {
    const auto key = LibraryReportKeys::dedupeKey(session, LibraryReportKeys::linkedLaunch(session, linked));
    const bool open = !uploaded_.contains(key) && !ignored_.contains(key) && !withheld.contains(key);
    if (open && (pending_.contains(key) || environment_.isReportable(session))) {
      return CompatibilityListReportState::logsReady;
    }
    const bool failed = std::any_of(session.records.begin(), session.records.end(),
                                    [](const auto& record) { return record.hasFailure(); });
    // An uploaded key counts only when the run itself holds a failed record.
    if (failed && uploaded_.contains(key)) uploaded = true;
  }
  return uploaded ? CompatibilityListReportState::uploaded : CompatibilityListReportState::none;
}

void LibraryFailureReports::reportRun(const history::LocalCompatibilityRunSession& session,
                                      const CompatibilityGameSummary& game) {
  std::map<std::string, launch::LaunchSnapshot> snapshots;
  // Without snapshots the map stays empty, so the run is treated as unlinked and keyed by its
  // session.
  try {
    snapshots = environment_.linkedLaunchSnapshots();
  } catch (const std::exception&) {
  }
  const auto linked = LibraryReportKeys::linkedLaunch(session, snapshots);
  const std::string unresolved = LibraryReportKeys::dedupeKey(session, linked);
  std::string key = unresolved;
  // If the alias lookup throws, the unresolved key is used and the request goes on.
  try {
    key = environment_.resolvedDedupeKey(unresolved);
  } catch (const std::exception&) {
    key = unresolved;
  }
  const bool hasFailure = std::any_of(session.records.begin(), session.records.end(),
                                      [](const auto& record) { return record.hasFailure(); });
  const bool force = hasFailure && game.backendPlan() && game.backendPlan()->isProtectedGame();
  const auto pending = gateway_.pendingFailureReport();
  const bool gatewayHasIt = pending && pending->dedupeKey == key;
  // A report that the gateway holds or that is already pending passes whatever the other sets say.
  // Otherwise a run that is not reportable, ignored or unavailable is refused: its key becomes
  // unavailable, and the presentation that was active stays as it was.
  if (!gatewayHasIt && !pending_.contains(key) &&
      (!environment_.isReportable(session) || ignored_.contains(key) || unavailable_.contains(key))) {
    unavailable_.insert(key);
    changed();
    return;
  }
  activeKey_ = key;
  force_ = force;
  // The report is already prepared, so nothing is asked of the gateway and the preparing state is
  // skipped.
  if (gatewayHasIt) {
    preparingKey_.reset();
    changed();
    presentActiveReport(*pending, force);
    return;
  }
  // The active and preparing keys are set before the gateway is called, because reportArrived
  // drops a key that is not active; an answer given during the call must already find them.
  unavailable_.erase(key);
  activeReport_.reset();
  preparingKey_ = key;
  changed();
  gateway_.onReportRun(session, game, linked);
}

void LibraryFailureReports::presentActiveReport(const reports::DiagnosticsFailureReport& report,
                                                bool forceProtectedStartupBlocker) {
  // A later turn of the main thread, with the active key checked again then.
  std::weak_ptr<LibraryFailureReports*> weak = self_;
  // The report is captured by value, since the gateway's pending report may have changed by the
  // time this runs.
  environment_.mainThread->post([weak, report, forceProtectedStartupBlocker] {
    const auto self = weak.lock();
    if (!self) return;
    auto& reports = **self;
    if (!reports.activeKey_ || *reports.activeKey_ != report.dedupeKey) return;
    reports.force_ = forceProtectedStartupBlocker;
    reports.activeReport_ = report;
    reports.changed();
  });
}

void LibraryFailureReports::reportArrived(const std::optional<std::string>& dedupeKey) {
  if (!dedupeKey || !activeKey_ || *dedupeKey != *activeKey_) return;
  preparingKey_.reset();
  changed();
  if (const auto pending = gateway_.pendingFailureReport()) presentActiveReport(*pending, force_);
}

// Once the upload is no longer busy, an active key that the gateway does not hold as pending
// becomes unavailable. A key it still holds stays available, and preparation ends in both cases.
void LibraryFailureReports::uploadStateChanged(const reports::DiagnosticsFailureReportUploadState::State& state) {
  if (reports::DiagnosticsFailureReportUploadState::isBusy(state)) return;
  const auto pending = gateway_.pendingFailureReport();
  if (activeKey_ && (!pending || pending->dedupeKey != *activeKey_)) unavailable_.insert(*activeKey_);
  preparingKey_.reset();
  changed();
}

void LibraryFailureReports::uploadActiveReport() {
  if (!activeReport_) return;
  if (!reports::DiagnosticsFailureReportUploadPolicy::canUpload(*activeReport_, force_)) return;
  gateway_.onUpload(activeReport_->id);
}

void LibraryFailureReports::closeActiveReportPresentation() {
  // With a report on show, the gateway decides: a false answer or an unset callback leaves the
  // presentation open. Without one, as while preparing, it is cleared directly.
  if (!activeReport_ || (gateway_.onDismiss && gateway_.onDismiss(activeReport_->id))) clearActiveReportPresentation();
}

void LibraryFailureReports::finishActiveReport() {
  if (!activeReport_ || (gateway_.onFinish && gateway_.onFinish(activeReport_->id))) clearActiveReportPresentation();
}

void LibraryFailureReports::clearActiveReportPresentation() {
  // Resetting the active key also makes a presentation that was posted but has not run yet drop
  // its report.
  activeKey_.reset();
  activeReport_.reset();
  force_ = false;
  preparingKey_.reset();
  changed();
}

}  // namespace kelmar::ui
