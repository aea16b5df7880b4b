// While Steam runs, a failure check every 5 s: each rebuilds the run history from
// Steam's logs, gives the in-session WineMetalGL recovery its chance and hands the
// newest records to the decision. Every check carries the sessions it started in, so
// work begun for one Steam diagnostics session never acts on a later one.
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "app/reports/PendingFailureReportFlow.h"
#include "app/reports/ReportableFailureSelection.h"
#include "core/KelmarLog.h"

namespace kelmar::app::reports {

struct CheckRun {
  bool presentWhenReady = false;
  std::function<void()> done;
  Date startedAt{};
  diagnostics::SteamDiagnosticsSession session;
  FailureScanIdentity identity;
  bool startedLive = false;
  RunRecords records;

  void finish() {
    if (auto call = std::move(done)) call();
  }
};

void PendingFailureReportFlow::updateCompatibilityFailurePolling(core::SteamGatewaySteamState state) {
  if (state != core::SteamGatewaySteamState::running) {
    cancelCompatibilityFailurePolling();
    return;
  }
  auto& task = model_.state().compatibilityFailurePollTask;
  if (task) return;
  // g++ 12 at -Og, inlining std::stop_source(), says the source may be read before it
  // is made: libstdc++ passes the object under construction to its state's constructor
  // as a tag that is never read. A false positive of that compiler, silenced for this
  // one declaration.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::stop_source source;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  task = source;
  schedulePoll(source.get_token());
}

void PendingFailureReportFlow::cancelCompatibilityFailurePolling() {
  auto& task = model_.state().compatibilityFailurePollTask;
  if (task) task->request_stop();
  task.reset();
}

bool PendingFailureReportFlow::isPolling() const { return model_.state().compatibilityFailurePollTask.has_value(); }

void PendingFailureReportFlow::schedulePoll(std::stop_token stop) {
  if (stop.stop_requested()) return;
  // The loop holds the flow weakly: it ends with the model, not only with Steam.
  std::weak_ptr<PendingFailureReportFlow> weak = weak_from_this();
  environment_.delay(kPollInterval, [weak, stop] {
    auto self = weak.lock();
    if (!self || stop.stop_requested()) return;
    self->checkLatestCompatibilityFailureForPendingReport(false, [weak, stop] {
      if (auto next = weak.lock()) next->schedulePoll(stop);
    });
  });
}

void PendingFailureReportFlow::checkLatestCompatibilityFailureForPendingReport(bool presentWhenReady,
                                                                               std::function<void()> done) {
  auto run = std::make_shared<CheckRun>();
  run->startedAt = now();
  run->presentWhenReady = presentWhenReady;
  run->done = std::move(done);
  const auto& state = model_.state();
  const auto session = steamDiagnosticsSession();
  if (state.isCreatingPendingFailureReport() || state.isRunningWineMetalGLRecovery || !session) {
    run->finish();
    return;
  }
  run->session = *session;
  run->identity = FailureScanIdentity{run->session.id, state.compatibilityRecipeAdvisoryState().steamSessionID()};
  run->startedLive = isLive(run->session);
  using Outcome = std::pair<std::optional<RunRecords>, std::exception_ptr>;
  inBackground(
      [refresh = environment_.refreshRecords, runtime = state.steamBaselineRuntime(), at = run->startedAt]() -> Outcome {
        try {
          return {refresh(runtime, at), nullptr};
        } catch (...) {
          return {std::nullopt, std::current_exception()};
        }
      },
      [run](PendingFailureReportFlow& self, Outcome outcome) {
        if (outcome.second) core::KelmarLog::failure(kRefreshOperation, outcome.second);
        self.afterRefresh(run, std::move(outcome.first));
      });
}

void PendingFailureReportFlow::afterRefresh(std::shared_ptr<CheckRun> run, std::optional<RunRecords> refreshed) {
  if (run->startedLive && !isCurrentScan(run->identity, false)) {
    run->finish();
    return;
  }
  const bool succeeded = refreshed.has_value();
  run->records = std::move(refreshed).value_or(RunRecords{});
  if (succeeded && run->session.isActive() && model_.state().steamState() == core::SteamGatewaySteamState::running &&
      run->identity.recipeSessionID && isCurrentScan(run->identity, true)) {
    std::weak_ptr<PendingFailureReportFlow> weak = weak_from_this();
    environment_.runWineMetalGLRecovery(run->records, compatibility::SteamSession{run->session.id, run->session.startedAt},
                                        *run->identity.recipeSessionID, [weak, run](bool requested) {
                                          auto self = weak.lock();
                                          if (!self) return;
                                          if (requested) self->clearFailureSignalAnsweredByRecovery(*run);
                                          self->continueCheck(run);
                                        });
    return;
  }
  continueCheck(std::move(run));
}

// A retry was asked for: the failure it answers no longer signals, unless another
// reportable failure of the session remains.
void PendingFailureReportFlow::clearFailureSignalAnsweredByRecovery(const CheckRun& run) {
  if (!signal_) return;
  const auto reportable =
      ReportableFailureSelection::reportableFailureRecords(run.records, environment_.loadBackendLaunches(), now());
  if (latestFailure(reportable, run.session)) return;
  signal_.reset();
  changed();
}

void PendingFailureReportFlow::continueCheck(std::shared_ptr<CheckRun> run) {
  if (pendingFailureReportMatches(run->session)) {
    run->finish();
    return;
  }
  inBackground(
      [load = environment_.loadBackendLaunches, records = run->records, at = now()] {
        return ReportableFailureSelection::reportableFailureRecords(records, load(), at);
      },
      [run](PendingFailureReportFlow& self, RunRecords reportable) {
        self.decide({run->records, std::move(reportable), run->session, run->identity, run->startedAt,
                     run->presentWhenReady});
        run->finish();
      });
}

}  // namespace kelmar::app::reports
