/*
 * Decides whether a managed NW.js launch may go ahead by running ordered checks over one request,
 * where the first failure is the answer. Protection, accounts and game files come first, then the
 * paths, and only then the component's digest and write permission. When all pass, the trial
 * state, the launch options for each account and the executable path are gathered into an approved
 * plan. A second entry point adds stricter conditions for a running wrapper and then uses the same
 * checks. The digest cache is shared by reference and also receives the detailed reason for a
 * component failure.
 */
#include "nwjs/NWJSRuntimeProfileDoctor.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/OutsideFile.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/LaunchProfileBinding.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

namespace {

// Both conversions search this table. A blocker without a row would turn into an empty text and
// could not be read back.
constexpr std::pair<Blocker, std::string_view> kBlockerNames[] = {
    {Blocker::gameFilesMissing, "game_files_missing"},
    {Blocker::componentUnverified, "runtime_component_unverified"},
    {Blocker::scopeUnsafe, "scope_unsafe"},
    {Blocker::launchOptionsConflict, "runtime_launch_options_conflict"},
    {Blocker::protectionUnknown, "runtime_protection_unknown"},
    {Blocker::noSteamAccounts, "runtime_no_steam_accounts"},
};

// The app root holds a package.json that is a regular file and parses as a JSON
// object or array.
bool hasUsablePackage(const fs::path& appRoot) {
  // With the error code, a path that cannot be examined counts as no directory instead of
  // throwing.
  std::error_code ec;
  if (!fs::is_directory(fs::status(appRoot, ec))) return false;
  const fs::path package = appRoot / "package.json";
  // Read without blocking (a pipe named package.json is no package) and within the bound
  // the runtime detector reads package.json with.
  const auto read = readOutsideFile(package, NWJSRuntimeDetector::kPackageJSONSizeLimit);
  if (!read) return false;
  const std::string& bytes = *read;
  // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value. A
  // bare 42 parses but is refused by the type test below.
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  return !value.is_discarded() && (value.is_object() || value.is_array());
}

bool optionalTextsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Decides whether an account's launch options may be overwritten. Without a managed policy, the
// current options must not conflict with ours. With one, they must still equal what was last
// applied, so an edit made since then blocks the launch. A running wrapper needs that equality and
// the wrapper mark. Two absent texts count as equal.
bool mayReplace(const Account& account, bool runningWrapper) {
  if (runningWrapper)
    return account.managedNWJSWrapper &&
           optionalTextsEqual(account.currentLaunchOptions, account.managedLastAppliedLaunchOptions);
  if (!account.managedRuntimePolicy) return !NWJSRuntimeProfile::conflictsWithExisting(account.currentLaunchOptions);
  return optionalTextsEqual(account.currentLaunchOptions, account.managedLastAppliedLaunchOptions);
}

}  // namespace

std::string_view rawValue(Blocker blocker) {
  for (const auto& [value, name] : kBlockerNames)
    if (value == blocker) return name;
  return {};
}

std::optional<Blocker> blockerFromRaw(std::string_view text) {
  for (const auto& [value, name] : kBlockerNames)
    if (name == text) return value;
  return std::nullopt;
}

// The plan must belong to this AppID, have a digest, carry a validation time and still be reusable
// as a cached scan. If one of these is missing, check() treats the protection as unknown.
bool describesInstall(const graphics::plans::GraphicsBackendPlan& plan, const library::SteamInstalledGame& game) {
  return plan.steamAppID == game.appID && graphics::plans::LaunchProfileBinding::digest(plan).has_value() &&
         plan.analysisValidatedAt.has_value() && graphics::plans::GraphicsBackendPlanStore::canReuseCachedScan(plan, game);
}

Outcome check(const Request& request, const std::optional<NWJSRuntimeProfile::Policy>& expectedPolicy,
              bool runningWrapper, ComponentDigestCache& componentDigests) {
  // 1, 2: protection.
  if (!request.plan || !describesInstall(*request.plan, request.game)) return Blocker::protectionUnknown;
  // Tested before accounts and files, so a protected game is reported as protected even when it
  // has no accounts or its files are missing.
  if (request.plan->protectionReport().isProtected) return ProtectedGame{};
  // 3: accounts.
  if (request.accounts.empty()) return Blocker::noSteamAccounts;
  // 4: game files.
  const auto install = request.game.installationURL();
  if (!install) return Blocker::gameFilesMissing;
  const fs::path appRoot = NWJSRuntimeDetector::appRoot(*install);
  if (!hasUsablePackage(appRoot)) return Blocker::gameFilesMissing;
  // 5, 6: policy and folders.
  const NWJSRuntimeProfile::PolicyID& policyID = request.detection.policyID;
  // An expected policy replaces the digests, flags and names to check against. The folders and the
  // trial identity still use the detected policy ID.
  const NWJSRuntimeProfile::Policy policy = expectedPolicy ? *expectedPolicy : NWJSRuntimeProfile::policy(policyID);
  const auto& layout = request.layout;
  const fs::path drive = layout.bottleURL / "drive_c";
  const fs::path root = layout.rootURL();
  const fs::path component = layout.componentURL(policyID);
  std::vector<Account> accounts = request.accounts;
  // Sorting a copy gives the targets a fixed order by user ID, whatever order the request had.
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const Account& a, const Account& b) { return a.steamUserID < b.steamUserID; });
  // Stays parallel to the sorted accounts: profiles[i] belongs to accounts[i] when the targets are
  // built.
  std::vector<fs::path> profiles;
  for (const auto& account : accounts)
    profiles.push_back(layout.profileURL(account.steamUserID, request.game.appID, policyID));
  // 7: scope.
  if (!isContained(drive, layout.bottleURL) || !isContained(root, drive) || mentionsSteamApps(root) ||
      !isContained(component, root) || isContained(appRoot, root))
    return Blocker::scopeUnsafe;
  // One profile outside the managed root blocks the launch for all accounts.
  for (const auto& profile : profiles)
    if (!isContained(profile, root) || mentionsSteamApps(profile)) return Blocker::scopeUnsafe;
  // 8: component.
  const auto digest = componentDigests.digest(component);
  if (!digest || *digest != policy.componentTreeSHA256) {
    std::error_code ec;
    // The blocker is the same for both cases, so the cache carries the finer reason. A folder that
    // exists but yields no digest is also reported as a mismatch.
    componentDigests.componentFailure = fs::exists(component, ec) ? "component_digest_mismatch" : "component_missing";
    return Blocker::componentUnverified;
  }
  // A matching digest is not enough: a component that can still be written to could change after
  // it was hashed.
  if (NWJSRuntimeComponentInstaller::hasWritePermission(component)) {
    componentDigests.componentFailure = "component_unsealed";
    return Blocker::componentUnverified;
  }
  // 9: trial.
  recipes::ManagedRuntimeTrial::Identity identity{request.game.appID,
                                                  request.game.buildID,
                                                  request.detection.bundledDLLSHA256,
                                                  policyID.rawValue,
                                                  policy.componentTreeSHA256,
                                                  recipes::ManagedRuntimeTrial::Identity::digest(policy.flags)};
  // Starts as the full identity and is cleared only by an accepted trial. A trial in another state
  // is reported in recordedState and still leaves a trial to start. Since the build ID is part of
  // the identity, a game update makes an earlier acceptance no longer match.
  std::optional<recipes::ManagedRuntimeTrial::Identity> trialToStart = identity;
  std::optional<recipes::ManagedRuntimeTrial::State> recordedState;
  for (const auto& trial : request.trials) {
    if (trial.identity != identity) continue;
    recordedState = trial.state;
    if (trial.state == recipes::ManagedRuntimeTrial::State::accepted) trialToStart.reset();
    // The first trial with this identity decides; later duplicates are not looked at.
    break;
  }
  // 10: targets.
  std::vector<ApprovedPlan::Target> targets;
  for (size_t i = 0; i < accounts.size(); ++i) {
    std::string options;
    try {
      options = NWJSRuntimeLaunchOptions::launchOptions(policyID, layout, accounts[i].steamUserID, request.game.appID, appRoot);
    } catch (...) {
      return Blocker::scopeUnsafe;
    }
    // A conflict on one account returns at once, so no plan ever covers only some of the accounts.
    if (!mayReplace(accounts[i], runningWrapper)) return Blocker::launchOptionsConflict;
    targets.push_back({std::to_string(accounts[i].steamUserID), profiles[i], std::move(options)});
  }
  // 11: runtime selection.
  std::string executablePath;
  try {
    executablePath = NWJSRuntimeProfile::guestPath(component / policy.executableName, layout.bottleURL);
  } catch (...) {
    return Blocker::scopeUnsafe;
  }
  RuntimeSelection selection{RuntimeSelection::Managed{policyID.rawValue, policy.componentDirectoryName,
                                                       policyID.rawValue, executablePath, policy.executableSHA256}};
  // 12.
  return ApprovedPlan{request.game.appID, policyID,        trialToStart,       recordedState,
                      request.detection,  std::move(targets), std::move(selection)};
}

Outcome checkRunningWrapper(const Request& request, const std::optional<NWJSRuntimeProfile::Policy>& expectedPolicy,
                            ComponentDigestCache& componentDigests) {
  if (!request.steamIsRunning || request.accounts.size() != 1) return Blocker::launchOptionsConflict;
  const Account& account = request.accounts.front();
  // Both texts are tested for presence before they are dereferenced. This is stricter than
  // mayReplace(), which would accept two absent texts as equal.
  if (!account.managedNWJSWrapper || !account.currentLaunchOptions || !account.managedLastAppliedLaunchOptions ||
      *account.currentLaunchOptions != *account.managedLastAppliedLaunchOptions)
    return Blocker::launchOptionsConflict;
  return check(request, expectedPolicy, true, componentDigests);
}

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
