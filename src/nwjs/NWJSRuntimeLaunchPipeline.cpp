#include "nwjs/NWJSRuntimeLaunchPipeline.h"

#include <exception>
#include <utility>
#include <variant>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/KelmarLog.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::nwjs {

namespace fs = std::filesystem;
namespace Prep = NWJSRuntimeLaunchPreparation;
using State = recipes::ManagedRuntimeTrial::State;

namespace {

std::string decimal(std::uint64_t value) { return std::to_string(value); }

}  // namespace

NWJSRuntimeLaunchService::Dependencies NWJSRuntimeLaunchService::Dependencies::standard() {
  Dependencies d;
  d.now = [] { return std::chrono::system_clock::now(); };
  d.supportsAutomaticLaunch = [](const fs::path& wine) { return NWJSRuntimeLaunchWrapper::supportsAutomaticLaunch(wine); };
  d.installWrapper = [](const fs::path& prefix) { launch::InputSourceLaunchWrapper::install(prefix); };
  d.ownsRequest = [](const Request& request) { return Prep::ownsRequest(request); };
  d.automaticEligibility = [](const Request& request, const fs::path& prefix) {
    return Prep::automaticEligibility(request, prefix);
  };
  d.prepare = [](const Request& request, const fs::path& prefix, const std::optional<Detection>& detection,
                 SteadyDeadline deadline) { return Prep::prepare(request, prefix, detection, deadline); };
  d.isAuthorized = [](const Request& request, const fs::path& prefix) { return Prep::isAuthorized(request, prefix); };
  d.commit = [](const Launch& launch, const Request& request, const fs::path& prefix, LaunchDate startedAt) {
    // The default recipe executor, into the application's backend-launches.json.
    Prep::commit(launch, request, prefix, startedAt);
  };
  d.observed = [](const Launch& launch, const fs::path& prefix, LaunchDate startedAt) {
    return Prep::observed(launch, prefix, startedAt);
  };
  d.recordObserved = [](const Launch& launch, const RuntimeSelection& selection, LaunchDate startedAt) {
    Prep::recordObserved(launch, selection, startedAt);
  };
  d.settleTrial = [](const recipes::ManagedRuntimeTrial::Identity& identity, State state, LaunchDate now) {
    recipes::CompatibilityRecipeExecutor().setRuntimeTrialState(identity, state, now);
  };
  return d;
}

Prep::Launch prepareLaunch(const NWJSRuntimeLaunchService::Dependencies& dependencies,
                           const NWJSRuntimeLaunchWrapper::Request& request, const fs::path& prefix,
                           const std::optional<NWJSRuntimeDetector::Detection>& initialDetection,
                           SteadyDeadline deadline) {
  std::optional<NWJSRuntimeDetector::Detection> detection;
  if (request.automatic) {
    detection = initialDetection;
    if (!detection) {
      auto eligibility = dependencies.automaticEligibility(request, prefix);
      if (std::holds_alternative<Prep::AutomaticPass>(eligibility)) throw Prep::Failure::passthrough();
      detection = std::get<NWJSRuntimeDetector::Detection>(std::move(eligibility));
    }
  }
  return dependencies.prepare(request, prefix, detection, deadline);
}

State settledTrialState(bool runtimeObserved, bool automatic) {
  if (runtimeObserved) return State::accepted;
  return automatic ? State::rejected : State::restorePending;
}

std::string okAnswer(const Prep::Launch& launch) {
  std::string text = "ok\n" + launch.executable + "\n" + launch.command + "\n";
  if (launch.workingDirectory) text += *launch.workingDirectory + "\n";
  return text;
}

template <class Work, class Then>
void NWJSRuntimeLaunchService::inBackground(bool utility, Work work, Then then) {
  std::weak_ptr<NWJSRuntimeLaunchService*> weak = self_;
  // Not bound to the run: a stopped service lets the step finish and drops its result.
  async::WorkerPool::shared().detach(utility ? async::Priority::utility : async::Priority::userInitiated,
                                     [weak, work = std::move(work), then = std::move(then)]() mutable {
                                       auto result = work();
                                       async::mainThread().post([weak, then, result = std::move(result)]() mutable {
                                         if (const auto self = weak.lock()) then(**self, std::move(result));
                                       });
                                     });
}

bool NWJSRuntimeLaunchService::isCurrent(const Run& run) const { return isCurrent(run.session, run.cancel.get_token()); }

bool NWJSRuntimeLaunchService::pastCutOff(const Run& run) const {
  if (now() - run.startedAt >= kCutOff) return true;
  std::error_code error;
  return !fs::exists(fs::symlink_status(run.file, error));
}

// Phase A: the cheap eligibility of an automatic request.
void NWJSRuntimeLaunchService::prepare(const std::shared_ptr<Run>& run) {
  if (!run->request.automatic) {
    phaseB(run);
    return;
  }
  const auto dependencies = dependencies_;
  inBackground(
      false,
      [dependencies, request = run->request, prefix = run->session.prefix] {
        try {
          return dependencies->automaticEligibility(request, prefix);
        } catch (const std::exception&) {
          return Prep::AutomaticEligibility(Prep::AutomaticPass{"automatic_not_applicable"});
        }
      },
      [run](NWJSRuntimeLaunchService& self, Prep::AutomaticEligibility eligibility) {
        if (!self.isCurrent(*run)) return;
        const auto& request = run->request;
        if (const auto* pass = std::get_if<Prep::AutomaticPass>(&eligibility)) {
          core::KelmarLog::info("NW.js automatic launch passed through", "appID=" + decimal(request.appID) + " reason=" +
                                                                             pass->reason + " workingDirectory=" +
                                                                             request.workingDirectory);
          self.reply("pass\n", run->file, run->directory, request.nonce);
          NWJSRuntimeLaunchFailureLog::recordPass({request.appID, run->startedAt, self.now(), pass->reason, std::nullopt});
          self.finish(run);
          return;
        }
        run->detection = std::get<NWJSRuntimeDetector::Detection>(std::move(eligibility));
        if (self.activeAppIDs_.count(request.appID)) {
          run->duplicate = true;
        } else {
          self.activeAppIDs_[request.appID] = request.nonce;
        }
        self.phaseB(run);
      });
}

// Phase B: the preparation, then the automatic pass-through, the cut-off and the
// duplicate.
void NWJSRuntimeLaunchService::phaseB(const std::shared_ptr<Run>& run) {
  const auto dependencies = dependencies_;
  // The deadline on the monotonic clock, as far from now as startedAt + 35 s is.
  const SteadyDeadline deadline = std::chrono::steady_clock::now() +
                                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      run->startedAt + kPreparationDeadline - now());
  using Result = std::pair<std::optional<Prep::Launch>, std::exception_ptr>;
  inBackground(
      false,
      [dependencies, request = run->request, prefix = run->session.prefix, detection = run->detection, deadline] {
        try {
          return Result{prepareLaunch(*dependencies, request, prefix, detection, deadline), nullptr};
        } catch (...) {
          return Result{std::nullopt, std::current_exception()};
        }
      },
      [run](NWJSRuntimeLaunchService& self, Result result) {
        if (!self.isCurrent(*run)) return;
        run->launch = std::move(result.first);
        run->error = result.second;
        const auto& request = run->request;
        if (request.automatic && run->error && Prep::isPassthrough(run->error)) {
          const std::string reason = Prep::passthroughDetail(run->error).value_or("automatic_not_applicable");
          const bool flags = reason == "bytecode_bound";
          self.reply(flags ? Prep::bundledRuntimeReply() : std::string("pass\n"), run->file, run->directory,
                     request.nonce);
          core::KelmarLog::info("NW.js automatic launch passed through",
                                "appID=" + decimal(request.appID) + " reason=" + reason +
                                    " mode=" + (flags ? "bundled_with_flags" : "bundled"));
          NWJSRuntimeLaunchFailureLog::recordPass({request.appID, run->startedAt, self.now(), reason, std::nullopt});
          self.finish(run);
          return;
        }
        if (self.pastCutOff(*run)) {
          self.fail(run, "preparation_timeout", std::nullopt);
          return;
        }
        if (run->duplicate) {
          NWJSRuntimeLaunchFailureLog::recordDuplicate(request.appID, run->startedAt);
          self.reply("no\n", run->file, run->directory, request.nonce);
          self.finish(run);
          return;
        }
        self.phaseC(run);
      });
}

// Phase C: the authorisation, the refusals, the cut-off again, the commit and the
// answer.
void NWJSRuntimeLaunchService::phaseC(const std::shared_ptr<Run>& run) {
  const auto dependencies = dependencies_;
  inBackground(
      false,
      [dependencies, request = run->request, prefix = run->session.prefix] {
        try {
          return dependencies->isAuthorized(request, prefix);
        } catch (const std::exception&) {
          return false;
        }
      },
      [run](NWJSRuntimeLaunchService& self, bool authorized) {
        if (!self.isCurrent(*run)) return;
        if (run->error) {
          std::string reason = "preparation_failed";
          std::optional<std::string> detail;
          try {
            std::rethrow_exception(run->error);
          } catch (const Prep::Refusal& refusal) {
            reason = std::string(refusal.failure().rawValue());
            detail = refusal.detail();
          } catch (const Prep::Failure& failure) {
            reason = std::string(failure.rawValue());
          } catch (...) {
          }
          self.fail(run, reason, detail);
          return;
        }
        if (!run->launch || !authorized) {
          self.fail(run, "preparation_failed", std::nullopt);
          return;
        }
        if (self.pastCutOff(*run)) {
          self.fail(run, "preparation_timeout", std::nullopt);
          return;
        }
        self.commitAndAnswer(run);
      });
}

void NWJSRuntimeLaunchService::commitAndAnswer(const std::shared_ptr<Run>& run) {
  const auto& request = run->request;
  try {
    dependencies_->commit(*run->launch, request, run->session.prefix, run->startedAt);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Commit NW.js launch preparation", error);
    const auto* failure = dynamic_cast<const Prep::Failure*>(&error);
    fail(run, failure ? std::string(failure->rawValue()) : std::string("profile_unavailable"), std::nullopt);
    return;
  }
  if (!reply(okAnswer(*run->launch), run->file, run->directory, request.nonce)) {
    postFailure(request, run->session, run->attemptID, run->startedAt, "reply_failed", std::nullopt,
                run->cancel.get_token());
    finish(run);
    return;
  }
  observe(run);
}

void NWJSRuntimeLaunchService::fail(const std::shared_ptr<Run>& run, const std::string& reason,
                                    const std::optional<std::string>& detail) {
  if (!isCurrent(*run)) return;
  reply("no\n", run->file, run->directory, run->request.nonce);
  postFailure(run->request, run->session, run->attemptID, run->startedAt, reason, detail, run->cancel.get_token());
  finish(run);
}

// The observation of a managed launch: for up to 120 s, the planned runtime seen in
// Steam's process log or the wrapper's completion file, whichever comes first.
void NWJSRuntimeLaunchService::observe(const std::shared_ptr<Run>& run) {
  run->observationDeadline = now() + kObservationWindow;
  run->runtimeObserved = false;
  observeCycle(run);
}

void NWJSRuntimeLaunchService::observeCycle(const std::shared_ptr<Run>& run) {
  if (!isCurrent(*run)) return;
  if (now() >= run->observationDeadline) {
    settle(run);
    return;
  }
  const auto dependencies = dependencies_;
  inBackground(
      true,
      [dependencies, launch = *run->launch, prefix = run->session.prefix, startedAt = run->startedAt] {
        try {
          return dependencies->observed(launch, prefix, startedAt);
        } catch (const std::exception&) {
          return std::optional<RuntimeSelection>();
        }
      },
      [run](NWJSRuntimeLaunchService& self, std::optional<RuntimeSelection> selection) {
        // A session that ended or changed meanwhile leaves the trial and the completion
        // file as they are; the next Steam start reverts the trial.
        if (!self.isCurrent(*run)) return;
        if (selection) {
          try {
            self.dependencies_->recordObserved(*run->launch, *selection, run->startedAt);
          } catch (const std::exception& error) {
            core::KelmarLog::failure("Record the observed NW.js runtime", error);
          }
          run->runtimeObserved = true;
          self.settle(run);
          return;
        }
        const fs::path done = run->directory / (run->request.nonce + ".done");
        if (const auto completion = readCompletion(done, run->session.token, run->request.nonce)) {
          if (!completion->started) {
            self.postFailure(run->request, run->session, run->attemptID, run->startedAt, "child_creation_failed",
                             std::nullopt, run->cancel.get_token());
          }
          self.settle(run);
          return;
        }
        std::weak_ptr<NWJSRuntimeLaunchService*> weak = self.self_;
        async::mainThread().postAfter(kObservationPause, [weak, run] {
          if (const auto service = weak.lock()) (*service)->observeCycle(run);
        });
      });
}

void NWJSRuntimeLaunchService::settle(const std::shared_ptr<Run>& run) {
  if (!isCurrent(*run)) return;
  if (const auto& trial = run->launch->approved.trialToStart) {
    try {
      dependencies_->settleTrial(*trial, settledTrialState(run->runtimeObserved, run->request.automatic), now());
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Settle NW.js wrapper trial", error);
    }
  }
  std::error_code ignored;
  fs::remove(run->directory / (run->request.nonce + ".done"), ignored);
  finish(run);
}

}  // namespace kelmar::nwjs
