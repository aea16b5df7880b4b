#include "nwjs/NWJSRuntimeLaunchDecision.h"

#include "nwjs/NWJSRuntimeLaunchPreparation.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchDecision {

using NWJSRuntimeProfileDoctor::Blocker;

std::string PassReason::detail() const {
  switch (kind) {
    case Kind::notApplicable: return std::string(NWJSRuntimeDetector::rawValue(notApplicable));
    case Kind::disabledForGame: return "automatic_disabled_for_game";
    case Kind::configurationOwned: return "launch_configuration_owned";
    case Kind::commandRejected: return "command_rejected";
    case Kind::protectedGame: return "protected_game";
  }
  return "unreadable";
}

std::optional<Blocker> Decision::blocker() const {
  if (const auto* blocker = std::get_if<Blocker>(&value)) return *blocker;
  return std::nullopt;
}

bool Decision::startsGame() const {
  return std::holds_alternative<Managed>(value) || std::holds_alternative<BundledWithFlags>(value);
}

std::optional<PassReason> automaticPass(std::uint64_t appID, const std::string& steamUserID,
                                        const recipes::CompatibilityRecipeManagedManifest& manifest) {
  if (manifest.nwjsDisabledAppIDs.count(appID)) return PassReason::of(PassReason::Kind::disabledForGame);
  if (!NWJSRuntimeLaunchPreparation::automaticConfigurationIsFree(appID, steamUserID, manifest)) {
    return PassReason::of(PassReason::Kind::configurationOwned);
  }
  return std::nullopt;
}

Decision resolve(const Arguments& arguments, NWJSRuntimeProfileDoctor::ComponentDigestCache& componentDigests) {
  if (arguments.automatic) {
    for (const auto& account : arguments.accounts) {
      if (auto reason = automaticPass(arguments.appID, std::to_string(account.steamUserID), arguments.manifest)) {
        return Decision::notTakenOver(*reason);
      }
    }
  }

  Location location = arguments.locate();
  if (!location.commandAccepted) return Decision::notTakenOver(PassReason::of(PassReason::Kind::commandRejected));

  const NWJSRuntimeDetector::Result detected = arguments.detect();
  if (const auto reason = detected.reason()) return Decision::notTakenOver(PassReason::of(*reason));
  const NWJSRuntimeDetector::Detection detection = *detected.detection();

  const auto plan = arguments.analysedPlan();
  if (!plan || !NWJSRuntimeProfileDoctor::describesInstall(*plan, location.game)) {
    return Decision::blocked(Blocker::protectionUnknown);
  }
  if (plan->isProtectedGame()) return Decision::notTakenOver(PassReason::of(PassReason::Kind::protectedGame));
  if (arguments.automatic && detection.bytecodeBound) return Decision::bundledWithFlags();

  NWJSRuntimeProfileDoctor::Request request{location.game,      detection, arguments.layout, arguments.accounts,
                                            arguments.manifest.runtimeTrials, arguments.steamIsRunning, plan};
  NWJSRuntimeProfileDoctor::Outcome outcome;
  if (!arguments.steamIsRunning) {
    outcome = NWJSRuntimeProfileDoctor::check(request, std::nullopt, false, componentDigests);
  } else if (arguments.automatic) {
    // An automatic launch is served for the one account that launches, and only while
    // nothing else owns that account's launch options.
    if (arguments.accounts.size() != 1) return Decision::blocked(Blocker::launchOptionsConflict);
    const auto& account = arguments.accounts.front();
    if (account.managedRuntimePolicy || account.managedNWJSWrapper || account.currentLaunchOptions) {
      return Decision::blocked(Blocker::launchOptionsConflict);
    }
    outcome = NWJSRuntimeProfileDoctor::check(request, std::nullopt, false, componentDigests);
  } else {
    outcome = NWJSRuntimeProfileDoctor::checkRunningWrapper(request, std::nullopt, componentDigests);
  }

  if (const auto* approved = std::get_if<NWJSRuntimeProfileDoctor::ApprovedPlan>(&outcome)) {
    return Decision::managed(Managed{*approved, std::move(location), *plan});
  }
  if (const auto* blocker = std::get_if<Blocker>(&outcome)) return Decision::blocked(*blocker);
  return Decision::notTakenOver(PassReason::of(PassReason::Kind::protectedGame));
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchDecision
