/*
 * Decides whether an NW.js launch request is taken over and, if so, builds the command and process
 * baseline for it. `prepare` checks account and authorisation, gives the launch decision three
 * callbacks that find, detect and plan the game, and turns the outcome into a `Launch` or a thrown
 * refusal. Recipe requests depend on a manifest entry, Steam's stored launch options and the
 * cached catalog, while automatic ones depend on the active account and the detector. The
 * yes-or-no checks turn errors into false, whereas `prepare` lets them out. Nothing is kept
 * between calls, so each step reads manifest and library again.
 */
#include "nwjs/NWJSRuntimeLaunchPrepare.h"

#include <algorithm>
#include <memory>

#include "base/DecimalParsing.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "base/OutsideFile.h"
#include "nwjs/NWJSRuntimeLaunchDecision.h"
#include "nwjs/NWJSRuntimeLaunchPreparation.h"
#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/SteamKeyValuesDocument.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

namespace fs = std::filesystem;
using Decision = NWJSRuntimeLaunchDecision::Decision;
using PassReason = NWJSRuntimeLaunchDecision::PassReason;
using NWJSRuntimeProfileDoctor::Blocker;

namespace {

// `install` stays empty when the install folder could not be derived from the program's path; the
// command check accepts that case.
struct Roots {
  fs::path app;
  std::optional<fs::path> install;
};

// Compares after resolving links, so two spellings of one folder are equal. A path that cannot be
// resolved equals nothing, not even itself.
bool sameResolved(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  const fs::path ra = fs::weakly_canonical(a, ea);
  const fs::path rb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ra == rb;
}

std::vector<library::SteamInstalledGame> installedGames(const fs::path& prefix) {
  return library::SteamLibraryInventoryScanner::scan(prefix);
}

// The result points into `manifest` and must not outlive it. An entry of the app and user without
// the runtime wrapper does not count.
const recipes::CompatibilityRecipeManagedEntry* wrapperEntry(const recipes::CompatibilityRecipeManagedManifest& manifest,
                                                              std::uint64_t appID, const std::string& userID) {
  for (const auto& entry : manifest.entries) {
    if (entry.appID == appID && entry.steamUserID == userID && entry.nwjsRuntimeWrapper) return &entry;
  }
  return nullptr;
}

bool hasSteamUser(const fs::path& prefix, const std::string& userID) {
  const auto users = recipes::CompatibilityRecipeExecutor::discoverSteamUsers(prefix);
  return std::any_of(users.begin(), users.end(), [&](const auto& user) { return user.id == userID; });
}

// Finds the folders from the program named in the command when it maps to a host path, and
// otherwise from the library entry of the requested app. Nothing is returned when neither way
// leads to a folder.
std::optional<Roots> automaticRoots(const Request& request, const fs::path& prefix) {
  const auto program = NWJSRuntimeLaunchWrapper::executable(request.command);
  if (!program) return std::nullopt;
  if (const auto host = NWJSRuntimeProfile::hostURL(*program, prefix)) {
    Roots roots{host->parent_path(), std::nullopt};
    const fs::path parent = roots.app.parent_path();
    // Accepts an install folder only one level above the app folder and directly below `common`.
    // For `common/Game/www/Game.exe` the app folder is `common/Game/www` and the candidate is
    // `common/Game`, which counts if the detector also picks `www` as its app root. For
    // `common/Game/Game.exe` the candidate would be `common` itself, so `install` stays empty.
    if (Text::lowercased(parent.parent_path().filename().string()) == "common" &&
        sameResolved(NWJSRuntimeDetector::appRoot(parent), roots.app)) {
      roots.install = parent;
    }
    return roots;
  }
  // A program on a Steam library drive: the game's own install folder.
  std::vector<library::SteamInstalledGame> games;
  try {
    games = installedGames(prefix);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto game = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.appID == request.appID; });
  if (game == games.end()) return std::nullopt;
  const auto install = game->installationURL();
  if (!install) return std::nullopt;
  try {
    // Called only for its exception: an install folder without a Windows path in this prefix
    // cannot be used. The path itself is not needed here.
    NWJSRuntimeLaunchOptions::gameRootGuestPath(*install, request.appID, prefix);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return Roots{NWJSRuntimeDetector::appRoot(*install), *install};
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Counts UTF-16 units without converting. Continuation bytes (10xxxxxx) add nothing, and a lead
// byte from 0xF0 adds two because its character needs a surrogate pair. The two bytes C3 A9 count
// 1, the four bytes F0 9F 98 80 count 2.
std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string replacingCommand(std::string text, const std::string& command) {
  static constexpr std::string_view token = "%command%";
  // The search goes on behind the inserted text, so a command that itself contains the token is
  // not expanded again and the loop ends.
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + command.size())) {
    text.replace(at, token.size(), command);
  }
  return text;
}

// Turns an approved decision into the launch. The refusals that need no file work come first, then
// the save migration, then the command line and its checks, and the process snapshot last.
Launch launchOf(const Request& request, const fs::path& prefix, const NWJSRuntimeLaunchDecision::Managed& managed,
                SteadyDeadline deadline) {
  const auto& approved = managed.approved;
  // Only a recipe launch is stopped here by its recorded trial; no recorded state at all is no
  // obstacle.
  if (!request.automatic && approved.recordedTrialState &&
      *approved.recordedTrialState != recipes::ManagedRuntimeTrial::State::accepted) {
    throw Failure::previousFailure();
  }
  const auto* selection = std::get_if<RuntimeSelection::Managed>(&approved.runtimeSelection.value);
  // The `front()` below relies on this test for at least one target, and the executable path comes
  // from the managed selection.
  if (approved.targets.empty() || !selection) throw Refusal(Failure::component(), "runtime_selection_unmanaged");

  std::vector<fs::path> profiles;
  for (const auto& target : approved.targets) profiles.push_back(target.profileURL);
  // A failed migration does not stop the launch; it is logged and the game starts with the managed
  // profile as it is.
  try {
    migrateSaves(profiles, managed.location.appRoot, prefix, deadline);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Migrate NW.js saves; launching with a fresh managed profile", error);
  }

  // The baseline process IDs and the working directory start empty and are filled in below.
  Launch launch{managed.location.game, managed.plan, approved, selection->executablePath,
                replacingCommand(approved.targets.front().launchOptions, request.command), {}, std::nullopt};
  launch.workingDirectory =
      managedWorkingDirectory(managed.location.appRoot, managed.location.installRoot, managed.location.game.appID, prefix);
  // Measured after the replacement, because the inserted command can push short launch options
  // over the limit. The limit is in UTF-16 units, so the byte length would refuse non-ASCII paths
  // too early.
  if (utf16Units(launch.command) > NWJSRuntimeLaunchWrapper::kMaximumPathUnits) throw Failure::command();
  if (hasLineBreak(launch.command) || hasLineBreak(launch.executable) ||
      (launch.workingDirectory && hasLineBreak(*launch.workingDirectory))) {
    throw Failure::command();
  }
  // Taken after the migration, which may last a while, so that processes started in the meantime
  // also count as already running.
  for (const auto& [pid, line] : steam::SteamProcessMonitor::processCommandLines()) launch.baselineProcessIDs.insert(pid);
  return launch;
}

// An automatic launch passes through with the exact reason as detail. A recipe launch gets the
// failure that fits the kind of reason, and the last throw covers a kind outside the cases.
[[noreturn]] void refuse(const Request& request, const PassReason& reason) {
  if (request.automatic) throw Refusal(Failure::passthrough(), reason.detail());
  switch (reason.kind) {
    case PassReason::Kind::disabledForGame:
    case PassReason::Kind::configurationOwned: throw Failure::authorization();
    case PassReason::Kind::protectedGame: throw Failure::protection();
    case PassReason::Kind::commandRejected: throw Failure::command();
    case PassReason::Kind::notApplicable: throw Failure::eligibility();
  }
  throw Failure::eligibility();
}

[[noreturn]] void refuse(Blocker blocker, const NWJSRuntimeProfileDoctor::ComponentDigestCache& digests) {
  if (blocker == Blocker::protectionUnknown) throw Failure::protection();
  // The digest cache may have noted why the component check failed; that text is more precise than
  // the blocker's name and takes its place.
  if (blocker == Blocker::componentUnverified && digests.componentFailure) {
    throw Refusal(Failure::component(), *digests.componentFailure);
  }
  throw Refusal(Failure::component(), std::string(NWJSRuntimeProfileDoctor::rawValue(blocker)));
}

// The account and authorisation checks come before any game lookup, so a request of an inactive
// account costs no scan. The work on the game itself is left to the callbacks below.
Launch prepareEligible(const Request& request, const fs::path& prefix,
                       const std::optional<NWJSRuntimeDetector::Detection>& initialDetection, SteadyDeadline deadline) {
  if (request.activeAccountID == 0 || request.activeAccountID != request.accountID) throw Failure::account();
  const recipes::CompatibilityRecipeExecutor executor;
  if (!request.automatic && !isAuthorized(request, prefix)) throw Failure::authorization();
  const auto manifest = executor.loadManifest();
  const std::string userID = std::to_string(request.activeAccountID);
  std::optional<std::string> launchOptions;
  if (!request.automatic) {
    const auto* entry = wrapperEntry(manifest, request.appID, userID);
    // `isAuthorized` read the manifest on its own, and this is a second read. The entry can have
    // gone in between, so it is looked up again rather than assumed.
    if (!entry) throw Failure::authorization();
    launchOptions = entry->lastAppliedLaunchOptions;
  }
  // For a recipe launch the text last written by the system is used as the account's launch
  // options; `isAuthorized` has just found Steam's stored options equal to it. An automatic launch
  // has none.
  const NWJSRuntimeProfileDoctor::Account account{request.activeAccountID, launchOptions, std::nullopt, launchOptions,
                                                  !request.automatic};
  NWJSRuntimeProfileDoctor::ComponentDigestCache digests(false);

  // Shared by the three callbacks through their reference captures. `locate` fills both, and
  // `detect` and `analysedPlan` read them, so `locate` has to succeed first: `*game` on an empty
  // optional is undefined.
  std::optional<library::SteamInstalledGame> game;
  fs::path appRoot;
  NWJSRuntimeLaunchDecision::Arguments arguments;
  arguments.appID = request.appID;
  arguments.automatic = request.automatic;
  arguments.manifest = manifest;
  arguments.accounts = {account};
  arguments.layout = NWJSRuntimeProfile::Layout{prefix};
  arguments.steamIsRunning = true;
  arguments.locate = [&]() -> NWJSRuntimeLaunchDecision::Location {
    // Needed only for automatic launches, since a recipe launch has already had its user folder
    // found in `isConfigured`.
    if (request.automatic && !hasSteamUser(prefix, std::to_string(request.accountID))) throw Failure::account();
    std::vector<library::SteamInstalledGame> games;
    try {
      games = installedGames(prefix);
    } catch (const std::exception&) {
      throw Failure::gameFiles();
    }
    const auto found = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.appID == request.appID; });
    // Steam will not start a game that waits for an update, so neither is it taken over.
    if (found == games.end() || !found->isReadyForAnalysis() || found->needsUpdateBeforeLaunch())
      throw Failure::gameFiles();
    const auto install = found->installationURL();
    if (!install) throw Failure::gameFiles();
    game = *found;
    appRoot = NWJSRuntimeDetector::appRoot(*install);
    return {*found, *install, appRoot, NWJSRuntimeLaunchWrapper::validateCommand(request, appRoot, *install, prefix)};
  };
  arguments.detect = [&]() {
    auto result = NWJSRuntimeDetector::detect(appRoot, NWJSRuntimeProfile::PolicyID::current());
    // A detection that differs from the one the launch was judged eligible by means that the
    // game's files changed in between. A result without a detection is handed on, so that the
    // decision can name its reason.
    if (initialDetection && result.detection() && *result.detection() != *initialDetection) throw Failure::gameFiles();
    return result;
  };
  arguments.analysedPlan = [&]() -> std::optional<graphics::plans::GraphicsBackendPlan> {
    // Stays null when no preferred runtime is found, and the rebuild is then run without one.
    std::shared_ptr<const baseline::SteamBaselineRuntime> runtime;
    if (auto located = baseline::SteamBaselineRuntimeLocator::preferred(core::AppPaths::runtimeDir(), std::nullopt)) {
      runtime = std::make_shared<const baseline::SteamBaselineRuntime>(std::move(*located));
    }
    // Rebuilds for this one game only. The result is still searched by app ID, and no plan for the
    // game gives an empty answer rather than an error.
    const auto plans = graphics::plans::GraphicsBackendPlanRebuild::rebuild(
        {*game}, core::AppPaths::localCompatibilityResultsURL(), runtime, false,
        core::AppPaths::compatibilityBackendPlansURL(), std::nullopt, true, std::chrono::system_clock::now());
    for (const auto& plan : plans) {
      if (plan.steamAppID == game->appID) return plan;
    }
    return std::nullopt;
  };

  // The outcomes are asked for in turn, and neither `refuse` returns. The final throw is reached
  // only by a decision that is no managed launch, no pass reason and no blocker.
  const Decision decision = NWJSRuntimeLaunchDecision::resolve(arguments, digests);
  if (const auto* managed = decision.managedLaunch()) return launchOf(request, prefix, *managed, deadline);
  if (const auto* reason = decision.passReason()) refuse(request, *reason);
  if (const auto blocker = decision.blocker()) refuse(*blocker, digests);
  throw Refusal(Failure::passthrough(), "bytecode_bound");
}

}  // namespace

bool ownsRequest(const Request& request) { return ownsRequest(request, recipes::CompatibilityRecipeExecutor()); }

// An automatic request is judged by its account alone, without reading the manifest. For a recipe
// request the account active now plays no part yet; `prepareEligible` compares it later. An
// unreadable manifest means that the request is not owned.
bool ownsRequest(const Request& request, const recipes::CompatibilityRecipeExecutor& executor) {
  if (request.automatic) return request.activeAccountID != 0 && request.activeAccountID == request.accountID;
  try {
    return wrapperEntry(executor.loadManifest(), request.appID, std::to_string(request.accountID)) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

bool isConfigured(const Request& request, const fs::path& prefix, const recipes::CompatibilityRecipeExecutor& executor) {
  try {
    if (request.automatic) {
      // Called for its exceptions only: any refusal or error it throws becomes false below.
      automaticAccount(request, prefix, executor);
      return true;
    }
    const auto manifest = executor.loadManifest();
    const std::string userID = std::to_string(request.accountID);
    // A game disabled in the manifest or with a recorded conflict for this user is ruled out
    // before Steam's own file is read.
    if (manifest.disabledAppIDs.count(request.appID)) return false;
    for (const auto& conflict : manifest.conflicts) {
      if (conflict.appID == request.appID && conflict.steamUserID == userID) return false;
    }
    const auto* entry = wrapperEntry(manifest, request.appID, userID);
    if (!entry) return false;
    const auto users = recipes::CompatibilityRecipeExecutor::discoverSteamUsers(prefix);
    const auto user = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.id == userID; });
    if (user == users.end()) return false;
    // The limit is 64 MiB. A file that cannot be read or is not valid UTF-8 counts as not
    // configured, and is never handed to the parser.
    const auto text = readOutsideFile(user->localConfigURL, 64ULL * 1024 * 1024);
    if (!text || !Text::isValidUTF8(*text)) return false;
    const recipes::SteamKeyValuesDocument document(*text);
    const auto options = document.string(
        {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", std::to_string(request.appID), "LaunchOptions"});
    // Compares the whole text, so launch options that were edited in Steam after the system wrote
    // them end the authorisation until both agree again.
    return options == entry->lastAppliedLaunchOptions;
  } catch (const std::exception&) {
    return false;
  }
}

bool isAuthorized(const Request& request, const fs::path& prefix) {
  return isAuthorized(request, prefix, recipes::CompatibilityRecipeExecutor(), core::AppPaths::compatibilityRecipesDir());
}

// Adds the catalog to the configuration test: a recipe launch also needs a recipe active now that
// asks for the runtime wrapper for this app.
bool isAuthorized(const Request& request, const fs::path& prefix, const recipes::CompatibilityRecipeExecutor& executor,
                  const fs::path& recipesDir) {
  if (!isConfigured(request, prefix, executor)) return false;
  // An automatic launch has no recipe behind it, so the catalog has no say.
  if (request.automatic) return true;
  std::vector<library::SteamInstalledGame> games;
  try {
    // A failed scan leaves the list empty, and the catalog is then matched without any installed
    // game.
    games = installedGames(prefix);
  } catch (const std::exception&) {
  }
  try {
    const auto verifier = recipes::CompatibilityRecipeCatalogVerifier::current();
    const auto now = std::chrono::system_clock::now();
    const recipes::CompatibilityRecipeCatalogStore store(recipesDir);
    std::optional<recipes::CompatibilityRecipeCatalog> catalog;
    // A load error is logged and refuses the launch, while a catalog that was simply never cached
    // refuses it without a log entry.
    try {
      catalog = store.loadCached(verifier, now);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Load compatibility recipe catalog", error);
      return false;
    }
    if (!catalog) return false;
    namespace Coordinator = recipes::CompatibilityRecipeLaunchCoordinator;
    const auto active =
        catalog->reconciliationRecipes(Coordinator::matchContext(verifier, games, now), Coordinator::installedAppIDs(games));
    // One active recipe is enough, if its app ID equals the request's and one of its `ensure`
    // actions carries the marker argument. The ID is text in the catalog; one that is not a plain
    // decimal number matches no app.
    return std::any_of(active.begin(), active.end(), [&](const recipes::CompatibilityRecipe& recipe) {
      const auto appID = parseUnsignedDecimal(recipe.steamAppID);
      if (!appID || *appID != request.appID) return false;
      return std::any_of(recipe.actions.begin(), recipe.actions.end(), [](const recipes::CompatibilityRecipeAction& action) {
        return action.type == recipes::CompatibilityRecipeAction::ActionType::ensure &&
               std::find(action.arguments.begin(), action.arguments.end(), recipes::kNWJSRuntimeMarkerArgument) !=
                   action.arguments.end();
      });
    });
  } catch (const std::exception&) {
    return false;
  }
}

Launch prepare(const Request& request, const fs::path& prefix,
               const std::optional<NWJSRuntimeDetector::Detection>& initialDetection, SteadyDeadline deadline) {
  return prepareEligible(request, prefix, initialDetection, deadline);
}

// Runs the cheaper tests first: folders, then the command, then the detector. Nothing is thrown;
// an unexpected error from any of the three steps, the detector included, is reported as
// `game_root_unresolved`.
AutomaticEligibility automaticEligibility(const Request& request, const fs::path& prefix) {
  try {
    const auto roots = automaticRoots(request, prefix);
    if (!roots) return AutomaticPass{"game_root_unresolved"};
    if (!NWJSRuntimeLaunchWrapper::validateCommand(request, roots->app, roots->install, prefix)) {
      return AutomaticPass{"command_rejected"};
    }
    const auto result = NWJSRuntimeDetector::detect(roots->app, NWJSRuntimeProfile::PolicyID::current());
    if (const auto reason = result.reason()) return AutomaticPass{std::string(NWJSRuntimeDetector::rawValue(*reason))};
    // A result without a reason has a detection, which makes this dereference valid.
    return *result.detection();
  } catch (const std::exception&) {
    return AutomaticPass{"game_root_unresolved"};
  }
}

// The order decides which refusal is seen: a disabled game of an account without a user folder is
// passed through, not reported as an account failure.
NWJSRuntimeProfileDoctor::Account automaticAccount(const Request& request, const fs::path& prefix,
                                                   const recipes::CompatibilityRecipeExecutor& executor) {
  if (request.activeAccountID == 0 || request.activeAccountID != request.accountID) throw Failure::account();
  const auto manifest = executor.loadManifest();
  const std::string userID = std::to_string(request.accountID);
  if (const auto reason = NWJSRuntimeLaunchDecision::automaticPass(request.appID, userID, manifest)) {
    throw Refusal(Failure::passthrough(), reason->detail());
  }
  if (!hasSteamUser(prefix, userID)) throw Failure::account();
  return NWJSRuntimeProfileDoctor::Account{request.accountID, std::nullopt, std::nullopt, std::nullopt, false};
}

std::string bundledRuntimeReply() {
  const auto policy = NWJSRuntimeProfile::policy(NWJSRuntimeProfile::PolicyID::current());
  std::string flags;
  // The blank goes before every flag but the first. Flags `--a` and `--b` give `flags\n--a --b\n`,
  // and an empty list still gives both lines, the second one empty.
  for (const auto& flag : policy.flags) flags += (flags.empty() ? "" : " ") + flag;
  return "flags\n" + flags + "\n";
}

std::optional<std::string> managedWorkingDirectory(const fs::path& appRoot, const fs::path& installRoot,
                                                   std::uint64_t appID, const fs::path& prefix) {
  // Normalising keeps a trailing slash, which leaves the file name empty; the parent path then
  // drops it, so `/g/app/` and `/g/app` are equal. A bare root stays as it is. Only the text is
  // compared, and links are not resolved.
  const auto standardized = [](const fs::path& url) {
    fs::path normal = url.lexically_normal();
    return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
  };
  if (standardized(appRoot).string() == standardized(installRoot).string()) return std::nullopt;
  try {
    return NWJSRuntimeLaunchOptions::gameRootGuestPath(appRoot, appID, prefix);
  } catch (const std::exception&) {
    throw Failure::command();
  }
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

bool supportsAutomaticLaunch(const std::optional<baseline::SteamBaselineRuntime>& runtime) {
  // The inner call goes to an overload that takes the path of `wine`, and it is not reached
  // without a runtime.
  return runtime && supportsAutomaticLaunch(runtime->wineBinaryURL());
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
