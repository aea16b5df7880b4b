// The launch-prepare decision and its host preparers. Inside a window of 60 s from
// the request's creation the decision waits until Steam is done with the game's files
// and the game's plan exists, then may defer the start (the WebView2 runtime must come
// first), gives three optional preparations a bounded chance, and hands the route
// choice to the answer. Every failure answers "pass": only an explicit "defer" holds a
// game back.
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendPlanRefreshQueue.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "webview2/WebView2CompositingPolicy.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
namespace BottleDrives = kelmar::library::BottleDrives;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kDecisionLog = "Launch preparation";
// Upper limit for each preparer on its own, not for the three together; the time left in the
// decision window can lower it further.
constexpr std::chrono::duration<double> kPreparationCap{20.0};
// With less time than this a preparer is not started at all, because it would most likely be told
// to stop before it achieved anything.
constexpr std::chrono::duration<double> kSmallestBudget{3.0};

// Dotted numeric versions compared piece by piece; a missing piece counts as 0.
int compareDottedVersions(const std::string& a, const std::string& b) {
  // For "1.10" and "1.9" the second pass compares 10 with 9 and returns 1, where a text comparison
  // would say the opposite. For "1.2" and "1.2.0" the third pass compares 0 with 0, the fourth
  // finds both sides used up, and the result is 0.
  std::istringstream left(a), right(b);
  for (;;) {
    std::string x, y;
    const bool moreLeft = static_cast<bool>(std::getline(left, x, '.'));
    const bool moreRight = static_cast<bool>(std::getline(right, y, '.'));
    if (!moreLeft && !moreRight) return 0;
    unsigned long long vx = 0, vy = 0;
    try {
      vx = x.empty() ? 0 : std::stoull(x);
      vy = y.empty() ? 0 : std::stoull(y);
    } catch (...) {
      // A piece that does not start with a number, or is too large for the type, makes stoull
      // throw. The text order of that one piece then settles the whole comparison.
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (vx != vy) return vx < vy ? -1 : 1;
  }
}

// A wait that ends early when `stop` is asked.
void stoppableWait(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nobody notifies this condition variable and the predicate stays false, so only the timeout or
  // the stop token ends the wait. The `_any` variant is needed because std::condition_variable has
  // no wait that takes a stop token.
  cv.wait_for(lock, stop, duration, [] { return false; });
}

webview2::WebView2CompositingPolicy::PlanFacts webView2Facts(const graphics::plans::GraphicsBackendPlan& plan) {
  webview2::WebView2CompositingPolicy::PlanFacts facts;
  facts.steamAppID = plan.steamAppID;
  facts.requirement = plan.webView2Requirement();
  if (plan.analysis.webView2Host) facts.hostExecutable = plan.analysis.webView2Host->hostExecutable;
  return facts;
}

}  // namespace

// ---- host preparers

bool LaunchPrepareService::race(const Preparer& prepare, const Plan& plan, std::chrono::duration<double> budget) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool result = false;
  };
  auto shared = std::make_shared<Shared>();
  std::stop_source stop;
  // The thread gets its own copies of the callable and the plan, and shares only the result cell.
  // An empty `prepare` would throw inside the try below and count as a failure.
  std::thread operation([shared, prepare, copy = plan, token = stop.get_token()] {
    bool result = false;
    try {
      // An exception leaving a thread function would terminate the process, so anything thrown
      // here becomes a plain false.
      result = prepare(copy, token);
    } catch (...) {
      result = false;
    }
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->result = result;
    shared->cv.notify_all();
  });
  bool outcome = false;
  {
    std::unique_lock lock(shared->mutex);
    // The predicate covers an operation that finished before the wait began, whose notification
    // would otherwise be missed, as well as spurious wake-ups.
    const bool finished = shared->cv.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(budget),
                                              [&] { return shared->done; });
    // Settled before the stop request, so late success does not count: with a budget of 5 s, an
    // operation that succeeds after 6 s is still reported as false, although its changes may be in
    // the prefix.
    outcome = finished && shared->result;
  }
  // The budget holds only as far as the operation honours the request to stop; it is
  // waited for either way, so nothing of it outlives the preparer.
  stop.request_stop();
  operation.join();
  return outcome;
}

bool LaunchPrepareService::prepareWebView2Host(const Plan& plan, std::string_view executable,
                                               std::string_view gameDirectory, const fs::path& prefix,
                                               std::chrono::duration<double> budget,
                                               const std::function<webview2::WebView2RuntimeStatus()>& runtime,
                                               const Preparer& prepare, HostAttempts& attempts) {
  // The checks run from cheap to costly, and each one that fails means there is nothing to do. The
  // attempt is entered last, so a start turned away by an earlier check does not use it up. An
  // exception in any check counts as a no.
  try {
    if (!prepare || budget < kSmallestBudget) return false;
    if (!LaunchPrepare::isWebView2Host(plan, executable, gameDirectory)) return false;
    if (!runtime || !runtime().isInstalled()) return false;
    if (webview2::WebView2CompositingPolicy::hostConfigured(webView2Facts(plan), prefix)) return false;
    if (!attempts.insert(plan.steamAppID)) return false;
  } catch (...) {
    return false;
  }
  // Runs outside the try block, after the attempt has been entered. A failed or timed-out run
  // therefore leaves that entry in place.
  const bool prepared = race(prepare, plan, budget);
  const std::string appID = std::to_string(plan.steamAppID);
  core::KelmarLog::info(kDecisionLog,
                        "appID=" + appID + " WebView2 host " + (prepared ? "prepared" : "not prepared; launching as is"));
  if (!prepared) {
    webview2::WebView2InstallLog::update(
        [&](webview2::WebView2InstallLog::Entry& entry) { entry.lastError = "host preparation failed for appID " + appID; });
  }
  return prepared;
}

void LaunchPrepareService::prepareWineMetalGLExecutables(const Plan& plan, const fs::path& prefix,
                                                         std::chrono::duration<double> budget,
                                                         const Preparer& prepare) {
  namespace WineMetalGL = graphics::installers::WineMetalGLPrefix;
  // `owned` holds what the prefix manifest lists, `wanted` this game's targets, and `others` the
  // game's remaining executables. The first two are compared below to see whether the prefix
  // already fits the plan.
  std::set<std::string> owned;
  std::set<std::string> wanted;
  std::set<std::string> others;
  try {
    const auto manifest = WineMetalGL::loadManifest(WineMetalGL::manifestURL(prefix));
    for (const auto& name : manifest.executables.value_or(std::vector<std::string>{})) owned.insert(name);
  } catch (...) {
    // A missing or unreadable manifest owns nothing.
  }
  try {
    for (const auto& name : WineMetalGL::targets(plan, Clock::now())) wanted.insert(Text::lowercased(name));
  } catch (...) {
    // Without the targets there is nothing to compare the manifest with, so the prefix stays as it
    // is.
    return;
  }
  for (const auto& name : plan.analysis.executableNames) {
    const std::string folded = Text::lowercased(name);
    if (!wanted.count(folded)) others.insert(folded);
  }
  if (!prepare || budget < kSmallestBudget) return;
  // Wired means that every wanted name is owned and none of the game's other executables is. With
  // owned {a.exe, b.exe}, wanted {a.exe} and others {c.exe} it holds, as b.exe is not this game's
  // concern. If c.exe were owned too, the preparer would run to take it out. With nothing wanted,
  // only an owned name from `others` triggers a run. std::includes needs sorted input, which the
  // sets provide.
  const bool wired = std::includes(owned.begin(), owned.end(), wanted.begin(), wanted.end()) &&
                     std::none_of(owned.begin(), owned.end(), [&](const std::string& name) { return others.count(name); });
  if (wired) return;
  const bool on = race(prepare, plan, budget);
  core::KelmarLog::info(kDecisionLog,
                        "appID=" + std::to_string(plan.steamAppID) + " WineMetalGL " + (on ? "on" : "off"));
}

void LaunchPrepareService::prepareRecipeNativeFiles(const Plan& plan, const Inventory& inventory,
                                                    const fs::path& prefix, std::chrono::duration<double> budget,
                                                    const Preparer& prepare, const RecipeLoader& loadRecipes) {
  try {
    if (!prepare || budget < kSmallestBudget) return;
    std::optional<std::vector<recipes::CompatibilityRecipe>> loaded;
    // A loader passed in takes the place of the cached catalog, so the preparer can run without
    // one.
    if (loadRecipes) {
      loaded = loadRecipes(inventory);
    } else {
      loaded = nativeFileRecipes(inventory, Clock::now());
    }
    const std::string appID = std::to_string(plan.steamAppID);
    std::vector<recipes::CompatibilityRecipe> recipes;
    // An absent list is treated like an empty one, because this preparer only adds rows and an
    // unknown set gives it nothing to add. Recipes carry their app ID as text, hence the
    // comparison with the converted number.
    for (const auto& recipe : loaded.value_or(std::vector<recipes::CompatibilityRecipe>{})) {
      if (recipe.steamAppID == appID) recipes.push_back(recipe);
    }
    if (recipes.empty()) return;
    const auto files = graphics::prefix::ModLoaderProxyOverrides::recipeFiles(recipes, inventory, {plan},
                                                                      BottleDrives::drives(prefix), true);
    if (files.empty()) return;
    // The hive lies in the bottle: read without blocking, regular files only, within the
    // bound every reader of a bottle's hive keeps. An unreadable hive holds no rows.
    constexpr std::uint64_t kHiveLimit = std::uint64_t{256} << 20;
    const std::string userRegistry = readOutsideFile(prefix / "user.reg", kHiveLimit).value_or(std::string());
    bool missing = false;
    for (const auto& file : files) {
      // Only the presence of a value counts, not its data, so a row that already exists with a
      // different setting does not start the preparer. A hive that could not be read is an empty
      // string here, which makes the first file count as missing.
      if (!graphics::prefix::RegistryDefaults::data(userRegistry, graphics::prefix::ModLoaderProxyOverrides::kDllOverridesKeyPath,
                                                    file.valueName)) {
        missing = true;
        break;
      }
    }
    if (!missing) return;
    // The preparer is given the plan and not the list of missing files, so it has to work out for
    // itself what to add.
    const bool added = race(prepare, plan, budget);
    core::KelmarLog::info(kDecisionLog, "appID=" + appID + " recipe native files " +
                                            (added ? "added" : "nothing added; launching as is"));
  } catch (...) {
    // A preparer never fails the start.
  }
}

// ---- the decision

namespace {
// A function-local static is set up on first use, so installing a source works even during the
// start-up of other static objects.
std::mutex& offeredSourceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<std::optional<std::string>()>& offeredSource() {
  static std::function<std::optional<std::string>()>& source = *new std::function<std::optional<std::string>()>();
  return source;
}
}  // namespace

void LaunchPrepareService::installOfferedWebView2Version(std::function<std::optional<std::string>()> source) {
  // The same mutex is held while the source is being called, so a replacement waits until a
  // running call has finished.
  std::lock_guard lock(offeredSourceMutex());
  offeredSource() = std::move(source);
}

LaunchPrepareService::DecisionServices LaunchPrepareService::DecisionServices::standard() {
  DecisionServices services;
  services.runtime = []() -> RuntimeRef {
    const auto fingerprint = baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt);
    auto found = baseline::SteamBaselineRuntimeLocator::preferred(core::AppPaths::runtimeDir(), fingerprint);
    if (!found) return nullptr;
    // Held by shared_ptr because the background plan refresh receives the same reference and may
    // still need it after the decision has returned.
    return std::make_shared<const baseline::SteamBaselineRuntime>(std::move(*found));
  };
  services.scan = [](const fs::path& prefix) { return library::SteamLibraryInventoryScanner::scan(prefix); };
  services.plans = [](const Inventory& games, const baseline::SteamBaselineRuntime* runtime, Date now) {
    return graphics::plans::GraphicsBackendPlanStore::launchPreparation(
               games, runtime, graphics::plans::GraphicsBackendPlanStore::ObservedBackends(),
               core::AppPaths::compatibilityBackendPlansURL(), now)
        .plans;
  };
  services.refreshPlan = [](const library::SteamInstalledGame& game, const RuntimeRef& runtime) {
    history::LocalCompatibilityRunRecord::StoredList records;
    try {
      records = history::LocalCompatibilityStore::load(core::AppPaths::localCompatibilityResultsURL());
    } catch (...) {
      // An unreadable history does not stop the refresh; the plan is then scheduled with no run
      // records.
      records.clear();
    }
    graphics::plans::GraphicsBackendPlanRefreshScheduler::schedule({game}, std::move(records), runtime);
  };
  services.offeredWebView2Version = [] {
    std::lock_guard lock(offeredSourceMutex());
    // The source runs with the mutex held, so it must not call installOfferedWebView2Version
    // itself: std::mutex is not recursive. Without a source there is no offer, and decide() then
    // never defers.
    return offeredSource() ? offeredSource()() : std::nullopt;
  };
  services.webView2Status = [](const fs::path& prefix) { return webview2::WebView2RuntimeStatus::detect(prefix); };
  // The runtime is wanted first when it is missing or broken, or older than the
  // version the feed offers now.
  services.wantsInstall = [](const webview2::WebView2RuntimeStatus& status, const std::string& offered) {
    if (!status.isInstalled()) return true;
    // An offer equal to or older than the installed version gives 0 or 1 and wants no install.
    return compareDottedVersions(status.version, offered) < 0;
  };
  services.routeAnswer = [](const Plan& plan, const LaunchPrepare::Request& request, const fs::path& prefix,
                            Date received, const Inventory& inventory, const baseline::SteamBaselineRuntime* runtime) {
    return answer(plan, request, prefix, received, inventory, runtime, core::AppPaths::compatibilityGraphicsRoutesURL(),
                  core::AppPaths::compatibilityBackendPlansURL());
  };
  services.now = [] { return Clock::now(); };
  services.wait = stoppableWait;
  return services;
}

// Each pass of the loop scans the library again, checks that the request belongs to the game, and
// runs the rest as one job on the preparation queue. The loop repeats in just two cases, an
// unfinished game and a missing plan; every other outcome returns.
LaunchPrepareService::Decision LaunchPrepareService::decide(const LaunchPrepare::Request& request,
                                                            const fs::path& prefix, Date received, bool canDefer,
                                                            const Preparers& preparers,
                                                            const std::shared_ptr<HostAttempts>& hostAttempts,
                                                            std::stop_token stop, const DecisionServices& services) {
  const Decision pass{LaunchPrepare::Answer::pass(), std::nullopt};
  const auto remaining = [&]() -> std::chrono::duration<double> {
    // Measured from `received` on every call, so queueing and waiting use up the window too. After
    // 45 s it gives 15 s, and past the end it turns negative.
    return std::chrono::duration<double>(kDecisionWindow) - (services.now() - received);
  };
  RuntimeRef runtime;
  try {
    runtime = services.runtime ? services.runtime() : nullptr;
  } catch (...) {
    runtime = nullptr;
  }
  const auto drives = BottleDrives::drives(prefix);
  bool refreshStarted = false;
  // Used when the caller keeps no record of its own; it then limits host attempts within this one
  // decision only.
  HostAttempts fallbackAttempts;
  HostAttempts& attempts = hostAttempts ? *hostAttempts : fallbackAttempts;

  for (;;) {
    if (!(remaining().count() > 0) || stop.stop_requested()) {
      core::KelmarLog::info(kDecisionLog,
                            "appID=" + std::to_string(request.appID) + " plan not ready in time; launching as is");
      return pass;
    }
    Inventory inventory;
    try {
      // Scanned again on each pass because the waits below exist precisely to let Steam change
      // what the scan finds.
      inventory = services.scan(prefix);
    } catch (...) {
      return pass;
    }
    const library::SteamInstalledGame* game = nullptr;
    for (const auto& candidate : inventory) {
      if (candidate.appID == request.appID) {
        game = &candidate;
        break;
      }
    }
    if (!game) return pass;
    const auto installation = game->installationURL();
    if (!installation) return pass;
    const auto gameDirectory = BottleDrives::windowsDirectory(*installation, drives);
    if (!gameDirectory) return pass;
    // The added separator makes this a test for the folder and not just for its name: with the
    // directory C:\Games\Foo, an executable in C:\Games\FooBar does not match. Both sides are
    // lowercased because Windows paths ignore case.
    if (!Text::lowercased(request.executable).starts_with(Text::lowercased(*gameDirectory) + "\\")) return pass;
    // Not ready for analysis: Steam has not finished installing the game, or is
    // changing its files.
    if (!game->isReadyForAnalysis()) {
      services.wait(1000ms, stop);
      continue;
    }

    std::optional<Decision> result;
    bool planMissing = false;
    // A copy, so that the job and the background refresh get a value of their own and not a
    // pointer into this pass's inventory.
    const library::SteamInstalledGame current = *game;
    try {
      // Sharing the queue with the full preparation keeps the preparers from changing the prefix
      // while another job does. If `stop` is requested before the turn comes, the job is skipped,
      // both outcome variables keep their initial values, and the code below answers with a pass.
      GraphicsBackendSteamLaunchCoordinator::preparationQueue().run(
          [&] {
            std::vector<Plan> plans;
            try {
              plans = services.plans({current}, runtime.get(), services.now());
            } catch (...) {
              // A failed plan lookup is final, unlike a plan that does not exist yet, which sets
              // planMissing and is tried again.
              result = pass;
              return;
            }
            const Plan* plan = nullptr;
            for (const auto& candidate : plans) {
              if (candidate.steamAppID == request.appID) {
                plan = &candidate;
                break;
              }
            }
            if (!plan) {
              planMissing = true;
              return;
            }
            if (canDefer && services.offeredWebView2Version) {
              if (const auto offered = services.offeredWebView2Version()) {
                // The runtime status is looked up only after the executable proves to be the
                // plan's WebView2 host, so other games skip that work. Deferring comes before the
                // preparers, which would otherwise spend their time on a start that is put off
                // anyway.
                if (LaunchPrepare::isWebView2Host(*plan, request.executable, *gameDirectory) &&
                    services.wantsInstall(services.webView2Status(prefix), *offered)) {
                  result = Decision{LaunchPrepare::Answer::deferred(), *plan};
                  return;
                }
              }
            }
            // Evaluated anew for each preparer. With 50 s left the first gets 20 s; if it and the
            // second use all of theirs, the third gets the remaining 10 s.
            const auto budget = [&] { return std::min(remaining(), kPreparationCap); };
            prepareWebView2Host(
                *plan, request.executable, *gameDirectory, prefix, budget(),
                [&] { return services.webView2Status(prefix); }, preparers.host, attempts);
            prepareWineMetalGLExecutables(*plan, prefix, budget(), preparers.wineMetalGL);
            prepareRecipeNativeFiles(*plan, inventory, prefix, budget(), preparers.nativeFiles,
                                     services.nativeFileRecipes);
            // Comes after the preparers, so the route is chosen for the prefix as they left it. If
            // this call throws, `result` is still empty and the game starts unchanged.
            result = Decision{services.routeAnswer(*plan, request, prefix, received, inventory, runtime.get()), *plan};
          },
          stop);
    } catch (...) {
      // The cell and the flag tell what happened.
    }
    if (result) return *result;
    if (planMissing) {
      if (!refreshStarted) {
        // Set before the call, so a scheduler that throws is not asked again on every pass.
        refreshStarted = true;
        try {
          if (services.refreshPlan) services.refreshPlan(current, runtime);
        } catch (...) {
        }
      }
      // Waits outside the queue, so other jobs can run between two looks at the plans.
      services.wait(500ms, stop);
      continue;
    }
    return pass;
  }
}

}  // namespace kelmar::launch
