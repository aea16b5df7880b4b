/*
 * Builds the row that shows how a game's NW.js runtime is managed, and undoes that management on
 * request. Data flows one way: each Steam user's stored launch options and manifest entry become
 * an AccountState, the states fold into one Ownership, and presentation combines that with the
 * detector's result and a launch decision to choose the row's state. An empty result means no row,
 * which is also how an unreadable manifest ends. Nothing is remembered between calls, so each
 * evaluation reads the manifest and the accounts again. Rollback goes through the recipe executor
 * and shares no state with the evaluation.
 */
#include "app/compatibility/CompatibilityRuntimeProfileViewModel.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/DecimalParsing.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/AppPaths.h"
#include "nwjs/NWJSRuntimeComponentDigestCache.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"
#include "recipes/SteamKeyValuesDocument.h"

namespace kelmar::app::compatibility {
namespace CompatibilityRuntimeProfileViewModel {
namespace {

using recipes::CompatibilityRecipeExecutor;
using recipes::SteamKeyValuesDocument;
using Blocker = nwjs::NWJSRuntimeProfileDoctor::Blocker;
using PresentationState = CompatibilityRuntimeProfilePresentation::State;
using PresentationKind = CompatibilityRuntimeProfilePresentation::Kind;

// Every account's launch options are the text last applied to it.
bool launchOptionsAsApplied(const AccountState& state) {
  // An entry without recorded applied text fails this test just like text edited since, and either
  // one makes ownership answer mixed instead of profile or wrapper.
  return state.launchOptions.readable && state.launchOptions.text && state.managedEntry &&
         state.managedEntry->lastAppliedLaunchOptions &&
         *state.launchOptions.text == *state.managedEntry->lastAppliedLaunchOptions;
}

// A value outside the listed cases gives nullopt; decisionState then has no state to report and
// the row uses its fallback.
std::optional<RuntimeProfileBlocker> rowBlocker(Blocker blocker) {
  switch (blocker) {
    case Blocker::gameFilesMissing: return RuntimeProfileBlocker::gameFilesMissing;
    case Blocker::componentUnverified: return RuntimeProfileBlocker::componentUnverified;
    case Blocker::scopeUnsafe: return RuntimeProfileBlocker::scopeUnsafe;
    case Blocker::launchOptionsConflict: return RuntimeProfileBlocker::launchOptionsConflict;
    case Blocker::protectionUnknown: return RuntimeProfileBlocker::protectionUnknown;
    case Blocker::noSteamAccounts: return RuntimeProfileBlocker::noSteamAccounts;
  }
  return std::nullopt;
}

}  // namespace

// A missing value comes back as readable without text, while an unread file, invalid UTF-8 or a
// parse error comes back as unreadable. Ownership relies on that difference: the first can still
// be unmanaged, the second stops it from naming an owner.
AccountLaunchOptions readLaunchOptions(const std::filesystem::path& localConfig, uint64_t appID) {
  const auto text = readOutsideFile(localConfig, SteamKeyValuesDocument::kMaximumFileBytes);
  if (!text || !Text::isValidUTF8(*text)) return AccountLaunchOptions::unreadable();
  try {
    const SteamKeyValuesDocument document(*text);
    return AccountLaunchOptions::of(document.string(CompatibilityRecipeExecutor::launchOptionsPath(appID)));
  } catch (const SteamKeyValuesDocument::ParseError&) {
    return AccountLaunchOptions::unreadable();
  }
}

// Having an entry is not enough: one with neither a runtime policy nor the wrapper leaves the
// account unmanaged.
bool AccountState::isManaged() const {
  return managedEntry && (managedEntry->runtimePolicy.has_value() || managedEntry->nwjsRuntimeWrapper);
}

// Gives one state per user, in the order of the users, including users without an entry, so
// ownership can compare the managed count with the total.
std::vector<AccountState> accountStates(const std::vector<recipes::CompatibilityRecipeSteamUser>& users,
                                        uint64_t appID, const recipes::CompatibilityRecipeManagedManifest& manifest) {
  std::vector<AccountState> states;
  for (const auto& user : users) {
    AccountState state{user, readLaunchOptions(user.localConfigURL, appID), std::nullopt};
    for (const auto& entry : manifest.entries) {
      // Both the game and the user must match, and the first such entry counts; later duplicates
      // are ignored.
      if (entry.appID == appID && entry.steamUserID == user.id) {
        state.managedEntry = entry;
        break;
      }
    }
    states.push_back(std::move(state));
  }
  return states;
}

// The order of the tests is the priority: unreadable, none, partly managed, wrapper, then profile.
// Three accounts of which two are managed give 2 < 3, so mixed. An empty list leaves the managed
// count at 0 and returns none, so the front() call at the end always has an account to read.
Ownership ownership(const std::vector<AccountState>& states) {
  size_t managed = 0;
  bool wrapper = false;
  for (const auto& state : states) {
    // One unreadable account decides for the whole game, since its launch options might be
    // anyone's.
    if (!state.launchOptions.readable) return {Ownership::Kind::unreadable, std::nullopt};
    if (state.isManaged()) ++managed;
    if (state.managedEntry && state.managedEntry->nwjsRuntimeWrapper) wrapper = true;
  }
  if (managed == 0) return {Ownership::Kind::none, std::nullopt};
  if (managed < states.size()) return {Ownership::Kind::mixed, std::nullopt};
  bool asApplied = true;
  for (const auto& state : states) asApplied = asApplied && launchOptionsAsApplied(state);
  // A single wrapper entry is enough to take this branch; the policies of the other accounts are
  // not compared then.
  if (wrapper) return {asApplied ? Ownership::Kind::wrapper : Ownership::Kind::mixed, std::nullopt};
  std::set<std::string> policies;
  for (const auto& state : states) {
    // Keeps the dereference on the next line valid, whatever isManaged accepts as managed.
    if (!state.managedEntry->runtimePolicy) return {Ownership::Kind::mixed, std::nullopt};
    policies.insert(state.managedEntry->runtimePolicy->rawValue);
  }
  // The set folds equal policies together: two accounts on the same policy leave size 1 and give
  // profile, two on different policies leave size 2 and give mixed.
  if (!asApplied || policies.size() != 1) return {Ownership::Kind::mixed, std::nullopt};
  return {Ownership::Kind::profile, states.front().managedEntry->runtimePolicy};
}

// The result can be shorter than the input, so its positions must not be matched against those of
// the states.
std::vector<nwjs::NWJSRuntimeProfileDoctor::Account> doctorAccounts(const std::vector<AccountState>& states) {
  std::vector<nwjs::NWJSRuntimeProfileDoctor::Account> accounts;
  for (const auto& state : states) {
    const auto userID = parseUnsignedDecimal(state.user.id);
    if (!userID || !state.launchOptions.readable) continue;
    nwjs::NWJSRuntimeProfileDoctor::Account account;
    account.steamUserID = *userID;
    account.currentLaunchOptions = state.launchOptions.text;
    if (state.managedEntry) {
      account.managedRuntimePolicy = state.managedEntry->runtimePolicy;
      account.managedLastAppliedLaunchOptions = state.managedEntry->lastAppliedLaunchOptions;
      account.managedNWJSWrapper = state.managedEntry->nwjsRuntimeWrapper;
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

// A launch that can go ahead wins over any reason against it. Of the pass reasons only a rejected
// command becomes a state; the others return nullopt, which sends presentation to its fallback.
std::optional<PresentationState> decisionState(const nwjs::NWJSRuntimeLaunchDecision::Decision& decision,
                                               bool mixedOwnership) {
  std::optional<PresentationState> state;
  if (decision.managedLaunch() || decision.isBundledWithFlags()) {
    state = PresentationState::of(PresentationKind::available);
  } else if (const auto* reason = decision.passReason()) {
    if (reason->kind == nwjs::NWJSRuntimeLaunchDecision::PassReason::Kind::commandRejected)
      state = PresentationState::blocked(RuntimeProfileBlocker::launchOptionsConflict);
  } else if (const auto blocker = decision.blocker()) {
    if (const auto row = rowBlocker(*blocker)) state = PresentationState::blocked(*row);
  }
  // Replaces only a state that was found. Turning nullopt into mixed here would show a row for
  // decisions that are meant to have none.
  if (state && mixedOwnership) state = PresentationState::of(PresentationKind::mixed);
  return state;
}

// Both functions look things up when called, not when the seams are built, so a baseline runtime
// that appears later is noticed. Without a runtime, automatic launch counts as unsupported.
EvaluationSeams EvaluationSeams::standard() {
  return {[](const std::filesystem::path& appRoot) {
            return nwjs::NWJSRuntimeDetector::detect(appRoot, nwjs::NWJSRuntimeProfile::PolicyID::current());
          },
          [] {
            const auto runtime = baseline::SteamBaselineRuntimeLocator::preferred(core::AppPaths::runtimeDir(), std::nullopt);
            return runtime && nwjs::NWJSRuntimeLaunchWrapper::supportsAutomaticLaunch(runtime->wineBinaryURL());
          }};
}

// Each step may end the evaluation, so their order sets which fact wins. Detection runs before an
// applied profile is reported because that row, too, carries the native-module warning.
std::optional<CompatibilityRuntimeProfilePresentation> presentation(
    const library::SteamInstalledGame& game, const std::optional<graphics::plans::GraphicsBackendPlan>& plan,
    bool steamMayBeUsingPrefix, const std::filesystem::path& steamPrefixURL, const CompatibilityRecipeExecutor& executor,
    std::optional<bool> automaticNWJSLaunchEnabled, const EvaluationSeams& seams) {
  namespace Decision = nwjs::NWJSRuntimeLaunchDecision;
  const uint64_t appID = game.appID;
  // 1 to 4.
  recipes::CompatibilityRecipeManagedManifest manifest;
  try {
    manifest = executor.loadManifest();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto states = accountStates(CompatibilityRecipeExecutor::discoverSteamUsers(steamPrefixURL), appID, manifest);
  const Ownership owner = ownership(states);
  // The caller's value wins, even when it is false; the seam is asked only when there is none, and
  // an empty seam counts as unsupported.
  const bool automaticPossible =
      automaticNWJSLaunchEnabled ? *automaticNWJSLaunchEnabled : (seams.automaticLaunchSupported && seams.automaticLaunchSupported());
  std::vector<AccountState> candidates;
  if (automaticPossible) {
    for (const auto& state : states) {
      // Keeps the accounts whose automatic configuration the manifest leaves free. From here on,
      // an empty candidate list means the decision is made from the accounts' present launch
      // options instead.
      if (nwjs::NWJSRuntimeLaunchPreparation::automaticConfigurationIsFree(appID, state.user.id, manifest))
        candidates.push_back(state);
    }
  }
  // 5.
  if (owner.kind == Ownership::Kind::wrapper) return std::nullopt;
  // 6, 7.
  const auto installRoot = game.installationURL();
  const auto detected = installRoot ? seams.detect(nwjs::NWJSRuntimeDetector::appRoot(*installRoot))
                                    : nwjs::NWJSRuntimeDetector::Result::notApplicable(
                                          nwjs::NWJSRuntimeDetector::NotApplicable::unreadable);
  const auto* detection = detected.detection();
  const bool warns = detection && !detection->bytecodeBound &&
                     (detection->nativeModules == nwjs::NWJSRuntimeDetector::NativeModuleEvidence::legacyABI ||
                      detection->nativeModules == nwjs::NWJSRuntimeDetector::NativeModuleEvidence::unknown);
  // The second value is inverted: it is true only while Steam cannot be using the prefix.
  auto make = [&](PresentationState state, std::optional<bool> automatic) {
    return CompatibilityRuntimeProfilePresentation{state, !steamMayBeUsingPrefix, warns, automatic};
  };
  // 8.
  std::optional<CompatibilityRuntimeProfilePresentation> fallback;
  if (owner.kind == Ownership::Kind::profile) return make(PresentationState::of(PresentationKind::applied), std::nullopt);
  if (owner.kind == Ownership::Kind::mixed &&
      std::ranges::any_of(states, [](const AccountState& state) { return state.isManaged(); })) {
    // Kept in reserve while free candidates remain. The later steps still read as mixed, but they
    // can add the automatic switch's value, which this row lacks.
    fallback = make(PresentationState::of(PresentationKind::mixed), std::nullopt);
    if (candidates.empty()) return fallback;
  }
  // 9, 10.
  if (!detection || !installRoot) return fallback;
  const std::filesystem::path appRoot = nwjs::NWJSRuntimeDetector::appRoot(*installRoot);
  const bool automaticRoute = !candidates.empty();
  // An app bound to bytecode goes on only by the automatic route.
  if (detection->bytecodeBound && !automaticRoute) return fallback;
  std::optional<bool> automaticEnabled;
  if (automaticRoute) {
    // The switch reads as on unless the game is listed as disabled. Unreadable launch options
    // block only the other route, below.
    automaticEnabled = !manifest.nwjsDisabledAppIDs.contains(appID);
  } else if (owner.kind == Ownership::Kind::unreadable) {
    return make(PresentationState::blocked(RuntimeProfileBlocker::accountUnreadable), std::nullopt);
  }
  // 11. The automatic decisions show what automatic launch would do if it were on.
  nwjs::NWJSRuntimeProfileDoctor::ComponentDigestCache digests(true);
  auto enabledManifest = manifest;
  // Works on a copy, so the real manifest keeps its setting. For a disabled game, automaticEnabled
  // is false while the decision is still made as if it were on, so the row can say available with
  // the switch off.
  enabledManifest.nwjsDisabledAppIDs.erase(appID);
  // The automatic mode passes bare account IDs and checks the launch options in locate; the other
  // mode passes the full account details from doctorAccounts and does no check there.
  const auto decide = [&](const std::vector<AccountState>& accounts, bool automatic,
                          const recipes::CompatibilityRecipeManagedManifest& decisionManifest) {
    Decision::Arguments arguments;
    arguments.appID = appID;
    arguments.automatic = automatic;
    arguments.manifest = decisionManifest;
    if (automatic) {
      for (const auto& state : accounts) {
        if (const auto userID = parseUnsignedDecimal(state.user.id)) {
          nwjs::NWJSRuntimeProfileDoctor::Account account;
          account.steamUserID = *userID;
          arguments.accounts.push_back(account);
        }
      }
    } else {
      arguments.accounts = doctorAccounts(accounts);
    }
    arguments.layout = nwjs::NWJSRuntimeProfile::Layout{steamPrefixURL};
    // Asks what would happen with Steam stopped; whether Steam may be using the prefix reaches the
    // row separately, through make.
    arguments.steamIsRunning = false;
    arguments.locate = [&] {
      bool accepted = true;
      if (automatic) {
        for (const auto& state : accounts) {
          // Missing or unreadable launch options leave the command accepted; only text that the
          // wrapper refuses turns it down.
          if (state.launchOptions.readable && state.launchOptions.text &&
              !nwjs::NWJSRuntimeLaunchWrapper::acceptsArguments(*state.launchOptions.text))
            accepted = false;
        }
      }
      return Decision::Location{game, *installRoot, appRoot, accepted};
    };
    // Hands back the result found above, so trying several candidates does not run the detector
    // again.
    arguments.detect = [&] { return detected; };
    arguments.analysedPlan = [&] { return plan; };
    return Decision::resolve(arguments, digests);
  };
  // 12.
  std::optional<Decision::Decision> chosen;
  if (!automaticRoute) {
    chosen = decide(states, false, manifest);
  } else {
    // The first candidate that can launch ends the search; otherwise the first candidate's
    // decision stands. With results blocked, rejected, launchable the third is chosen; with only
    // the first two, the blocked one. The list is not empty here, so a decision is always set
    // before it is read below.
    for (const auto& candidate : candidates) {
      auto decision = decide({candidate}, true, enabledManifest);
      if (decision.managedLaunch() || decision.isBundledWithFlags()) {
        chosen = std::move(decision);
        break;
      }
      if (!chosen) chosen = std::move(decision);
    }
  }
  // 13.
  const auto state = decisionState(*chosen, owner.kind == Ownership::Kind::mixed);
  if (!state) return fallback;
  return make(*state, automaticEnabled);
}

recipes::CompatibilityRecipeApplySummary rollback(uint64_t appID, const std::filesystem::path& steamPrefixURL,
                                                  const CompatibilityRecipeExecutor& executor) {
  // The executor takes the recipe lock for all accounts, then again for the switch.
  auto summary = executor.rollbackRuntimeProfile(appID, steamPrefixURL);
  // Reached only if the rollback did not throw, so a failed rollback leaves the automatic setting
  // as it was.
  executor.setNWJSAutomaticDisabled(true, appID);
  return summary;
}

}  // namespace CompatibilityRuntimeProfileViewModel

}  // namespace kelmar::app::compatibility
