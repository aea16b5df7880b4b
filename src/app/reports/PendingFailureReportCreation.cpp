// The one entry that turns evidence of a failure into a pending failure report: it holds
// the request while another report is built, refuses stale, blocked and settled
// requests, adopts a pending report of the same failure, and otherwise builds the
// package off the main thread, makes the report, saves it and removes the package again
// when the report is not kept. Nothing here logs but a store that cannot be read.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/reports/PendingFailureReportFlow.h"
#include "core/KelmarLog.h"
#include "reports/DiagnosticsFailureReportFactory.h"
#include "ui/presentation/DisplayNames.h"

namespace kelmar::app::reports {

using gateway::RuntimeGatewayState;
namespace Factory = kelmar::reports::DiagnosticsFailureReportFactory;

// What the building task owns: the request and the model values copied at its start.
// It ends the preparing phase exactly once: through end(), or, when a task holding it
// is dropped unrun or a step throws, when the last task lets it go.
struct PendingFailureReportFlow::Creation {
  Creation() = default;
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;
  ~Creation() {
    if (ended) return;
    async::mainThread().post([flow = flow, request = std::move(request)] {
      if (auto self = flow.lock()) self->finishPendingFailureReportCreation(std::nullopt, request);
    });
  }
  void end(PendingFailureReportFlow& self, const std::optional<Report>& report) {
    if (ended) return;
    ended = true;
    // The finish may start the next build; the request is copied first.
    const PendingFailureReportCreationRequest finished = request;
    self.finishPendingFailureReportCreation(report, finished);
  }

  std::weak_ptr<PendingFailureReportFlow> flow;
  bool ended = false;
  PendingFailureReportCreationRequest request;
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  ui::SteamGatewayRuntimeOperation runtimeOperation;
  baseline::SteamBaselineRuntimeDoctorReport doctorReport;
  std::optional<graphics::plans::GraphicsBackendPlan> backendPlan;
};

void PendingFailureReportFlow::createPendingFailureReportIfNeeded(PendingFailureReportCreationRequest request) {
  request.requiresCurrentSteamSession = request.presentWhenReady && request.requiresSteamStoppedForPresentation;
  if (isCreatingPendingFailureReportNow()) {
    deferPendingFailureReportRequest(std::move(request));
    return;
  }
  if (!isPendingFailureReportRequestCurrent(request)) return;
  if (pendingFailureReport() && !request.allowReplacingDisplayedReport) return;
  const auto key = Factory::knownDedupeKey(request.compatibilityRun ? &*request.compatibilityRun : nullptr,
                                           request.launchSnapshot ? &*request.launchSnapshot : nullptr);
  if (key) {
    // While the document cannot be read no report can be saved either, so a package
    // built now would only be thrown away.
    try {
      if (environment_.store->isUploaded(*key) || environment_.store->isIgnored(*key)) return;
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kStoreCheckOperation, error);
      return;
    }
    std::optional<Report> existing;
    try {
      existing = environment_.store->pendingReport(*key);
    } catch (const std::exception&) {
    }
    if (existing) {
      adoptExistingPendingReport(*existing, request);
      return;
    }
  }
  if (!reportPresentation().beginPreparing()) return;
  model_.set(&RuntimeGatewayState::isCreatingPendingFailureReport, true);
  changed();
  startCreation(std::move(request));
}

void PendingFailureReportFlow::adoptExistingPendingReport(const Report& report,
                                                          const PendingFailureReportCreationRequest& request) {
  if (!reportPresentation().adopt(report)) return;
  publishFailureReports(report, request, std::nullopt);
}

void PendingFailureReportFlow::startCreation(PendingFailureReportCreationRequest request) {
  const auto& state = model_.state();
  auto creation = std::make_shared<Creation>();
  creation->flow = weak_from_this();
  creation->externalReport = state.externalReport();
  creation->steamBaselineRuntime = state.steamBaselineRuntime();
  creation->steamState = state.steamState();
  creation->runtimeOperation = state.runtimeOperation();
  creation->doctorReport = state.steamBaselineDoctorReport();
  creation->request = std::move(request);
  const auto& run = creation->request.compatibilityRun;
  const auto fallback = creation->request.backendPlan;
  if (!run) {
    creation->backendPlan = fallback;
    buildPackage(std::move(creation));
    return;
  }
  struct Resolved {
    std::optional<graphics::plans::GraphicsBackendPlan> plan;
    std::optional<std::string> gameName;
  };
  std::function<std::optional<std::string>(uint64_t)> name;
  if (creation->request.namesGameAsLibrary) name = environment_.libraryGameName;
  inBackground(
      [resolve = environment_.resolveBackendPlan, name = std::move(name), run = *run, fallback,
       runtime = creation->steamBaselineRuntime] {
        Resolved resolved;
        try {
          resolved.plan = resolve(run, fallback, runtime);
        } catch (const std::exception&) {
          resolved.plan = fallback;
        }
        if (name) {
          try {
            resolved.gameName = name(run.steamAppID);
          } catch (const std::exception&) {
          }
        }
        return resolved;
      },
      [creation](PendingFailureReportFlow& self, Resolved resolved) {
        creation->backendPlan = std::move(resolved.plan);
        // Before the package is built: its run snapshot names the game as the report does.
        if (resolved.gameName && !resolved.gameName->empty())
          creation->request.compatibilityRun->gameName = std::move(*resolved.gameName);
        self.buildPackage(creation);
      });
}

void PendingFailureReportFlow::buildPackage(std::shared_ptr<Creation> creation) {
  const auto& request = creation->request;
  FailureReportPackageInputs inputs{creation->externalReport,     creation->steamBaselineRuntime,
                                    creation->steamState,         creation->runtimeOperation,
                                    request.failureMessage,       request.launchWatchdogEvidence,
                                    request.launchHandoffEvidence, request.steamSession,
                                    request.compatibilityRun,     request.gameLogScope,
                                    creation->backendPlan,        now()};
  std::weak_ptr<PendingFailureReportFlow> weak = weak_from_this();
  environment_.runInBackground([weak, build = environment_.buildPackage, remove = environment_.removePackage,
                                inputs = std::move(inputs), creation = std::move(creation)]() mutable {
    std::optional<diagnostics::DiagnosticsPackageResult> package;
    if (build) {
      try {
        package = build(inputs);
      } catch (const std::exception&) {
      }
    }
    async::mainThread().post([weak, remove, creation, package = std::move(package)]() mutable {
      if (auto self = weak.lock()) {
        self->finishCreation(std::move(creation), std::move(package));
      } else if (package && remove) {
        remove(package->packageURL);  // nobody is left to keep it
      }
    });
  });
}

void PendingFailureReportFlow::finishCreation(std::shared_ptr<Creation> creation,
                                              std::optional<diagnostics::DiagnosticsPackageResult> package) {
  const auto& request = creation->request;
  if (!package) {
    creation->end(*this, std::nullopt);
    return;
  }
  const auto removePackage = [this, url = package->packageURL] { environment_.removePackage(url); };
  std::optional<Report> report;
  try {
    Factory::Failure failure{*package,          request.failureMessage,  request.failureKind,
                             request.steamSession, request.compatibilityRun, creation->doctorReport,
                             request.allowUserInitiatedCompatibilityFailure, request.launchSnapshot,
                             request.gameLogScope, now()};
    report = Factory::makeReportIfStrongFailure(failure);
  } catch (const std::exception&) {
  }
  if (report) {
    // The game's name comes from outside (a manifest, a run record): the report, its
    // review and the receipt show it on one line and with nothing that can change how
    // the text around it reads.
    report->title = ui::DisplayNames::singleLine(report->title);
    if (report->game) report->game->title = ui::DisplayNames::singleLine(report->game->title);
  }
  if (!report) {
    removePackage();
    creation->end(*this, std::nullopt);
    return;
  }
  bool kept = false;
  try {
    kept = environment_.store->savePendingReport(*report);
  } catch (const std::exception&) {
    removePackage();
    creation->end(*this, std::nullopt);
    return;
  }
  if (!kept) removePackage();
  creation->end(*this, kept ? report : std::nullopt);
}

void PendingFailureReportFlow::finishPendingFailureReportCreation(const std::optional<Report>& report,
                                                                  const PendingFailureReportCreationRequest& request) {
  model_.set(&RuntimeGatewayState::isCreatingPendingFailureReport, false);
  if (!report) {
    reportPresentation().finishPreparing(std::nullopt);
    changed();
    drainDeferredPendingFailureReportRequest();
    return;
  }
  std::vector<Report> loaded;
  try {
    loaded = environment_.store->loadPendingReports();
  } catch (const std::exception&) {
    loaded = {*report};
  }
  std::optional<Report> selection;
  if (shouldSelectPendingFailureReport(*report, request)) {
    selection = report;
  } else if (!pendingFailureReport()) {
    selection = std::nullopt;
  } else if (std::any_of(loaded.begin(), loaded.end(),
                         [&](const Report& r) { return r.id == pendingFailureReport()->id; })) {
    selection = std::nullopt;
  } else if (auto home = homePendingSessionScopedReport()) {
    selection = std::move(home);
  } else if (!loaded.empty()) {
    selection = loaded.front();
  }
  if (reportPresentation().finishPreparing(std::move(selection))) {
    publishFailureReports(*report, request, loaded);
  } else {
    changed();
  }
  drainDeferredPendingFailureReportRequest();
}

void PendingFailureReportFlow::drainDeferredPendingFailureReportRequest() {
  if (!deferred_) return;
  PendingFailureReportRequest request = std::move(*deferred_);
  deferred_.reset();
  if (auto* create = std::get_if<PendingFailureReportCreationRequest>(&request)) {
    if (isPendingFailureReportRequestCurrent(*create)) createPendingFailureReportIfNeeded(std::move(*create));
    return;
  }
  auto& evaluation = std::get<PendingCompatibilityFailureEvaluationRequest>(request);
  if (!isPendingFailureReportRequestCurrent(evaluation.steamSession, evaluation.requiresCurrentSteamSession)) return;
  evaluateLatestCompatibilityFailureForPendingReport(evaluation.records, evaluation.steamSession,
                                                     evaluation.presentWhenReady,
                                                     evaluation.allowReplacingDisplayedReport);
}

}  // namespace kelmar::app::reports
