#pragma once
// What the NW.js launch service uses of the rest of the system to answer one accepted
// request and follow a managed launch to its end: the wrapper's installation and the
// runtime's automatic-launch marker, the request's owner, the automatic eligibility, the
// preparation, the authorisation, the commit, the observed runtime and the trial
// settlement. The standard set binds the real operations; tests replace single members.
//
// The pipeline of one request (on the main thread between its background steps):
//   A (automatic only) eligibility; pass-through, or the app held (else marked duplicate)
//   B preparation (35 s deadline); automatic pass-through, cut-off, duplicate
//   C authorisation; refusals, cut-off again, commit, the "ok" answer, the observation
// From 45 s after the request's creation no launch is committed or answered ok.
#include <chrono>
#include <filesystem>
#include <functional>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>

#include "nwjs/NWJSRuntimeLaunchPrepare.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "nwjs/runtime/RuntimeSelection.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::nwjs {

using NWJSRuntimeLaunchPreparation::SteadyDeadline;

struct NWJSRuntimeLaunchService::Dependencies {
  using Request = NWJSRuntimeLaunchWrapper::Request;
  using Launch = NWJSRuntimeLaunchPreparation::Launch;
  using Detection = NWJSRuntimeDetector::Detection;

  // The wall clock that request ages, cut-offs and the observation window use.
  std::function<LaunchDate()> now;
  // Activation: the runtime's marker test and the wrapper's installation (throws).
  std::function<bool(const std::filesystem::path& wine)> supportsAutomaticLaunch;
  std::function<void(const std::filesystem::path& prefix)> installWrapper;
  // The poll's acceptance test.
  std::function<bool(const Request&)> ownsRequest;
  // The background steps of the pipeline.
  std::function<NWJSRuntimeLaunchPreparation::AutomaticEligibility(const Request&, const std::filesystem::path& prefix)>
      automaticEligibility;
  std::function<Launch(const Request&, const std::filesystem::path& prefix, const std::optional<Detection>&,
                       SteadyDeadline deadline)>
      prepare;
  std::function<bool(const Request&, const std::filesystem::path& prefix)> isAuthorized;
  // On the main thread, right before the "ok" answer; throws to refuse the launch.
  std::function<void(const Launch&, const Request&, const std::filesystem::path& prefix, LaunchDate startedAt)> commit;
  // The observation: the planned managed runtime seen running (background), and its record.
  std::function<std::optional<RuntimeSelection>(const Launch&, const std::filesystem::path& prefix,
                                                LaunchDate startedAt)>
      observed;
  std::function<void(const Launch&, const RuntimeSelection&, LaunchDate startedAt)> recordObserved;
  // The trial's new state in the recipe manifest; throws when it cannot be written.
  std::function<void(const recipes::ManagedRuntimeTrial::Identity&, recipes::ManagedRuntimeTrial::State,
                     LaunchDate now)>
      settleTrial;

  static Dependencies standard();
};

// One accepted request, from acceptance to its answer and, for a managed launch, to
// the end of its observation.
struct NWJSRuntimeLaunchService::Run {
  NWJSRuntimeLaunchWrapper::Request request;
  std::filesystem::path file;
  std::filesystem::path directory;
  Session session;
  std::string attemptID;
  LaunchDate startedAt{};
  std::stop_source cancel;

  std::optional<NWJSRuntimeDetector::Detection> detection;  // automatic requests, phase A
  bool duplicate = false;
  std::optional<NWJSRuntimeLaunchPreparation::Launch> launch;
  std::exception_ptr error;  // the preparation's, when it threw

  LaunchDate observationDeadline{};
  bool runtimeObserved = false;
};

// The background preparation entry: an automatic request without an initial detection
// gets it from the automatic eligibility (an AutomaticPass throws Failure::passthrough);
// then the preparation of the eligible launch, whose errors pass through unchanged.
NWJSRuntimeLaunchPreparation::Launch prepareLaunch(
    const NWJSRuntimeLaunchService::Dependencies& dependencies, const NWJSRuntimeLaunchWrapper::Request& request,
    const std::filesystem::path& prefix, const std::optional<NWJSRuntimeDetector::Detection>& initialDetection,
    SteadyDeadline deadline);

// The trial's state after the observation: accepted when the managed runtime was seen,
// else rejected for an automatic launch and restorePending for a recipe launch.
recipes::ManagedRuntimeTrial::State settledTrialState(bool runtimeObserved, bool automatic);

// The answer texts of the exchange.
std::string okAnswer(const NWJSRuntimeLaunchPreparation::Launch& launch);

}  // namespace kelmar::nwjs
