/*
 * Builds the parts of the failure report flow in dependency order, fills the services the caller
 * left empty and joins the parts through callbacks. The creation comes first because its entry
 * points feed the sessions and the NW.js handling; the sessions come next because the later parts
 * ask them for the current session. Callbacks to parts not yet built go through the flow and find
 * them when called. Hooks enter the model only once all parts exist, and then the flow is
 * registered and handed to the model, its only lasting owner.
 */
#include "app/reports/FailureReportReviewFlow.h"

#include <map>
#include <mutex>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "app/reports/DiagnosticsPackageBuilding.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace kelmar::app::reports {

namespace {

// Each model's flow, held weakly: the model keeps the flow, so an entry ends with it,
// and a later model at the same address finds none until it gets its own.
struct InstalledFlows {
  // Guards flows, for lookups as well as for installs.
  std::mutex mutex;
  std::map<const gateway::RuntimeGatewayModel*, std::weak_ptr<FailureReportReviewFlow>> flows;
};

InstalledFlows& installedFlows() {
  // Allocated once and never destroyed, so a lookup during static destruction still finds a live
  // mutex and map.
  static InstalledFlows& flows = *new InstalledFlows();
  return flows;
}

}  // namespace

FailureReportReviewFlow* FailureReportReviewFlow::installedIn(const gateway::RuntimeGatewayModel& model) {
  auto& installed = installedFlows();
  std::lock_guard lock(installed.mutex);
  const auto found = installed.flows.find(&model);
  if (found == installed.flows.end()) return nullptr;
  const auto flow = found->second.lock();
  if (!flow || flow->model_ != &model) return nullptr;
  // The pointer outlives the local owner only because the model keeps the flow; a caller must not
  // hold it beyond the model's life.
  return flow.get();
}

FailureReportReviewFlow& FailureReportReviewFlow::install(gateway::RuntimeGatewayModel& model, Services services) {
  std::shared_ptr<FailureReportReviewFlow> flow(new FailureReportReviewFlow());
  // Callbacks stored in the flow's own parts capture this plain pointer. A shared pointer there
  // would make the flow own itself and never end.
  FailureReportReviewFlow* self = flow.get();

  // One store for the creation and the review.
  if (!services.review.store) services.review.store = services.creation.store;
  // The review's store counts first, then the creation's, then a new one, and the creation takes
  // the result if it has none. The two differ only if the caller passed two different stores.
  if (!services.review.store) services.review.store = std::make_shared<::kelmar::reports::DiagnosticsFailureReportStore>();
  if (!services.creation.store) services.creation.store = services.review.store;
  if (!services.creation.buildPackage) services.creation.buildPackage = buildFailureReportPackage;
  // One published state: the report the creation selects is the one the review shows.
  if (!services.review.published) services.review.published = services.creation.published;
  // Filled in the same order as the store, and before either part is built, since each part takes
  // its published state at construction.
  if (!services.review.published) services.review.published = std::make_shared<PublishedFailureReports>();
  if (!services.creation.published) services.creation.published = services.review.published;
  services.creation.onChange = [weak = std::weak_ptr<FailureReportReviewFlow>(flow),
                                 next = std::move(services.creation.onChange)] {
    // The caller's own hook runs first. The flow is held weakly because it owns the creation, and
    // review_ is still null while the parts are being built.
    if (next) next();
    if (const auto owner = weak.lock(); owner && owner->review_) owner->review_->publishedStateChanged();
  };
  if (!services.buildPackage) services.buildPackage = buildSupportPackage;
  // The one source of the current session: the sessions'.
  if (!services.creation.steamDiagnosticsSession)
    services.creation.steamDiagnosticsSession = [self] { return self->sessions_->steamDiagnosticsSession(); };
  // A failure found in the live session brings its launch-failure advisories.
  if (!services.creation.presentLaunchFailureAdvisories)
    services.creation.presentLaunchFailureAdvisories = [self](uint64_t appID, const FailureScanIdentity& identity,
                                                              const RunSession& failedRun) {
      // The advisories are built last, so a failure reported before then finds none and is passed
      // over.
      if (self->advisories_) self->advisories_->presentCompatibilityLaunchFailureAdvisories(appID, identity, failedRun);
    };
  // The default session source reads sessions_ without a check, and sessions_ is made further
  // down. Nothing may ask the creation for its session before that.
  self->creation_ = PendingFailureReportFlow::install(model, std::move(services.creation));
  // The creation's entry points are taken as a whole set only when the caller gave neither of
  // these two. A caller who gave one keeps that set as it is, apart from the clearing hook filled
  // in below.
  if (!services.reports.createPendingFailureReport && !services.reports.evaluateLatestCompatibilityFailure)
    services.reports = self->creation_->entryPoints();
  // The creation holds the one failure signal; the sessions clear it at both ends.
  if (!services.reports.clearCurrentSteamSessionFailureSignal)
    services.reports.clearCurrentSteamSessionFailureSignal = self->creation_->entryPoints().clearCurrentSteamSessionFailureSignal;

  services.sessions.reports = services.reports;
  self->sessions_ = std::make_unique<SteamDiagnosticsSessions>(model, std::move(services.sessions));
  // The callbacks below capture the sessions object itself, not this local name. They stay valid
  // because the members are destroyed in reverse order: advisories, NW.js handling, package and
  // review all go before the sessions.
  SteamDiagnosticsSessions& sessions = *self->sessions_;
  auto currentSession = [&sessions] { return sessions.steamDiagnosticsSession(); };
  auto activeSessionID = [&sessions]() -> std::optional<std::string> {
    const auto& session = sessions.steamDiagnosticsSession();
    // An ended session counts as none here, while currentSession still hands it out.
    if (!session || !session->isActive()) return std::nullopt;
    return session->id;
  };

  // The review's own client wins over the flow's; the real one is built only when both are empty.
  if (!services.review.uploadClient) services.review.uploadClient = services.uploadClient;
  if (!services.review.uploadClient) {
    services.review.uploadClient = std::make_shared<diagnosticsupload::DiagnosticsUploadClient>(
        account::KelmarServiceConfiguration::current().apiBaseURL, std::make_shared<account::ServiceHTTPTransport>());
  }
  self->review_ = std::make_unique<FailureReportReview>(model, std::move(services.review));

  if (!services.package.buildPackage) services.package.buildPackage = services.buildPackage;
  // Set without looking at what the caller passed, as are the session sources of the two parts
  // below, so that all of them follow the same sessions object.
  services.package.sessionForPackage = [&sessions] { return sessions.diagnosticsSessionForPackage(); };
  self->package_ = std::make_unique<DiagnosticsPackageAction>(model, std::move(services.package));

  services.nwjs.diagnosticsSession = currentSession;
  if (!services.nwjs.reports.createPendingFailureReport) services.nwjs.reports = services.reports;
  self->nwjs_ = std::make_unique<NWJSRuntimeLaunchFailureHandling>(model, std::move(services.nwjs));

  services.advisories.diagnosticsSessionID = activeSessionID;
  // The advisories call into the NW.js handling by reference, so it must be built before them.
  NWJSRuntimeLaunchFailureHandling& nwjs = *self->nwjs_;
  services.advisories.presentNWJSRuntimeChildFailureAdvisory =
      [&nwjs](std::uint64_t appID, const LaunchFailureAdvisories::Identity& identity, const std::string& recipeSessionID,
              std::function<void(bool)> done) {
        nwjs.presentNWJSRuntimeChildFailureAdvisory(appID, identity, recipeSessionID, std::move(done));
      };
  self->advisories_ = std::make_unique<LaunchFailureAdvisories>(model, std::move(services.advisories));

  sessions.installInto(model);
  self->review_->installInto(model);
  self->nwjs_->installInto(model);
  self->advisories_->installInto(model);
  // The two operations below are assigned after the parts' own installs, so they replace any
  // earlier hook of the same name.
  auto& operations = model.operations();
  operations.beginSteamDiagnosticsSession = [&sessions](gateway::Date at) {
    sessions.beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::userLaunch, at);
  };
  FailureReportReview& review = *self->review_;
  operations.presentPendingFailureReportIfAvailable = [&sessions, &review](const std::optional<std::string>& endedID) {
    std::optional<SteamDiagnosticsSession> ended;
    // The ended session is passed on only if the sessions still hold it. If s1 ended but s2 is now
    // current, none is passed, and the review reloads its list without opening the panel.
    if (const auto& session = sessions.steamDiagnosticsSession(); endedID && session && session->id == *endedID)
      ended = session;
    review.presentPendingFailureReportIfAvailable(ended);
  };
  // Set before the flow is registered, because installedIn answers none unless this matches the
  // model asked for.
  self->model_ = &model;
  {
    auto& installed = installedFlows();
    std::lock_guard lock(installed.mutex);
    // Drops the entries of ended models. An entry left at this model's address is overwritten by
    // the assignment that follows.
    std::erase_if(installed.flows, [](const auto& entry) { return entry.second.expired(); });
    installed.flows[&model] = flow;
  }
  // The map holds the flow only weakly and the local owner ends on return, so without this the
  // returned reference would dangle.
  model.keepFeature(flow);
  return *self;
}

}  // namespace kelmar::app::reports
