/*
 * Turns the update framework's callbacks into a few stored facts that two users act on: the launch
 * gate, which polls them on a timer, and installOrOpen(), which reads them when asked. The note
 * functions store a report and call changed() to tell observers; a finished cycle takes the
 * install action away again. start() has to succeed before runLaunchGate(), or the gate ends at
 * once without waiting. There are no locks, and a fact can change between two queued steps, so it
 * is tested again after an asynchronous answer.
 */
#include "selfupdate/AppAutoUpdater.h"

#include <cstdlib>

#include "base/AppVersionFormatter.h"
#include "async/MainThread.h"
#include "core/AppQuitCoordinator.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "platform/Workspace.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::selfupdate {
namespace KelmarLog = core::KelmarLog;
namespace SteamBottleProcesses = core::SteamBottleProcesses;

namespace {
constexpr std::string_view kUpdateOperation = "Kelmar app update";
constexpr std::string_view kStartOperation = "Start Kelmar app updater";
}  // namespace

// Held through a shared_ptr so that tokens can keep a weak reference and outlive the updater. Ids
// count up and are not reused, so a late token cannot erase another observer's callback.
struct AppAutoUpdater::Observers {
  int nextID = 0;
  std::map<int, std::function<void()>> callbacks;
};

// State of one gate run, shared by the timers and the idle answer that carry it from step to step.
// The deadline serves the check phase first and is then set anew for the download phase.
struct AppAutoUpdater::GateRun {
  async::Seconds checkTimeout{0};
  async::Seconds downloadTimeout{0};
  std::chrono::nanoseconds pollInterval{0};
  std::chrono::nanoseconds relaunchGrace{0};
  AsyncFlag isIdle;
  std::function<void()> completion;
  std::stop_token stop;
  async::MonoTime deadline;
};

AppAutoUpdater& AppAutoUpdater::shared() {
  // Allocated and not deleted, so the reference stays valid while other static objects are
  // destroyed at exit.
  static AppAutoUpdater& updater = *new AppAutoUpdater();
  return updater;
}

AppAutoUpdater::AppAutoUpdater()
    : observers_(std::make_shared<Observers>()), alive_(std::make_shared<bool>(true)) {
  steamIsRunning = [](std::function<void(bool)> answer) {
    SteamBottleProcesses::check(SteamBottleProcesses::steamPrefixRoot(), std::move(answer));
  };
  confirmStoppingSteam = [this] { return defaultConfirmStoppingSteam(); };
}

AppAutoUpdater::~AppAutoUpdater() = default;

// MARK: - Start

void AppAutoUpdater::start() {
  // controller_ is set only after a successful start, so a call after a failed one tries again.
  if (controller_) return;
  const auto key = platform::Bundle::main().infoString(std::string(SelfUpdate::kPublicEDKeyInfoKey));
  if (!key || key->empty()) {
    KelmarLog::info(kUpdateOperation, "this build has no public update-signing key; updates are disabled");
    return;
  }
  std::unique_ptr<SelfUpdate::Updater> controller =
      controllerFactory_ ? controllerFactory_(*this, *this)
                         : SelfUpdate::makeStandardUpdater(*this, *this, SelfUpdate::configurationFromMainBundle());
  if (!controller) return;
  // These settings come before start() because the standard updater arms its repeating timer
  // there, and only when automatic checks are already on.
  controller->setAutomaticallyChecksForUpdates(true);
  controller->setAutomaticallyDownloadsUpdates(true);
  controller->setUpdateCheckInterval(async::Seconds(3600));
  try {
    controller->start();
  } catch (...) {
    KelmarLog::failure(kStartOperation, std::current_exception());
    return;
  }
  controller_ = std::move(controller);
  // The repeating timer first fires after a full interval, here an hour; this call makes the check
  // at launch that the gate waits for.
  controller_->checkForUpdatesInBackground();
}

void AppAutoUpdater::applicationWillTerminate() {
  if (controller_) controller_->applicationWillTerminate();
}

// MARK: - Feed

std::string AppAutoUpdater::feedAddress(const ServiceSettings& settings, const std::optional<std::string>& overrideValue) {
  if (settings.appEnvironment == "dev" && overrideValue && !overrideValue->empty()) return *overrideValue;
  std::string base = settings.apiBaseURL;
  if (base.empty()) return {};
  // The path has no leading slash, so bases ending in "api" and "api/" both give
  // "api/v1/app/appcast.xml".
  if (base.back() != '/') base.push_back('/');
  return base + std::string(kFeedPath);
}

std::string AppAutoUpdater::feedURLString() {
  std::optional<ServiceSettings> settings;
  // The provider is asked again for each cycle, so changed settings take effect at the next check.
  if (serviceSettings_) settings = serviceSettings_();
  if (!settings) {
    KelmarLog::info(kUpdateOperation, "no service configuration is wired; the update feed is unknown");
    return {};
  }
  std::optional<std::string> overrideValue;
  if (const char* env = std::getenv(kFeedOverrideVariable)) overrideValue = env;
  return feedAddress(*settings, overrideValue);
}

// MARK: - Framework reports

void AppAutoUpdater::noteFoundUpdate(std::string version) {
  foundUpdate_ = true;
  incomingVersion_ = std::move(version);
  changed();
}

void AppAutoUpdater::noteReady(std::string build, std::function<void()> installNow) {
  // Build and action are stored together before observers run, so an observer that sees the build
  // can already install it.
  readyBuild_ = std::move(build);
  installNow_ = std::move(installNow);
  changed();
}

void AppAutoUpdater::noteCycleFinished() {
  cycleFinished_ = true;
  // An ended cycle leaves nothing to install; from here installOrOpen() falls back to the web
  // address.
  installNow_ = nullptr;
  readyBuild_.reset();
  changed();
}

void AppAutoUpdater::didFindValidUpdate(const SelfUpdate::AppcastItem& item) {
  noteFoundUpdate(AppVersionFormatter::fullVersion(item.displayVersionString, item.versionString));
}

bool AppAutoUpdater::willInstallUpdateOnQuit(const SelfUpdate::AppcastItem& item,
                                             std::function<void()> installImmediately) {
  KelmarLog::info(kUpdateOperation, "update " + item.displayVersionString + " (" + item.versionString + ") ready");
  // The build is the item's versionString, not its display version; installOrOpen() compares
  // against this value.
  noteReady(item.versionString, std::move(installImmediately));
  return true;
}

void AppAutoUpdater::didFinishUpdateCycle(std::exception_ptr error) {
  // The framework keeps its reasons to itself otherwise; a refused package or an
  // unreachable feed should be findable in the log.
  if (error) KelmarLog::info(kUpdateOperation, "update cycle ended: " + localizedDescription(error));
  noteCycleFinished();
}

// Reached for an item without a package address. Logging is enough, because the updater ends the
// cycle right after this call and that report releases the gate.
void AppAutoUpdater::standardWillHandleShowingUpdate(bool, const SelfUpdate::AppcastItem& item) {
  KelmarLog::info(kUpdateOperation, "update " + item.versionString + " needs interaction; leaving it to the DMG path");
}

// MARK: - Launch gate

void AppAutoUpdater::runLaunchGate(async::Seconds checkTimeout, async::Seconds downloadTimeout,
                                   std::chrono::nanoseconds pollInterval, std::chrono::nanoseconds relaunchGrace,
                                   AsyncFlag isIdle, std::function<void()> completion, std::stop_token stop) {
  // Once per process: a second call, also one made while the first still runs, ends at once.
  if (launchGate_ != LaunchGate::checking || gateStarted_) {
    if (completion) completion();
    return;
  }
  // launchGate_ stays at checking during the whole first phase, so a separate flag is needed to
  // tell a waiting gate from one that never began.
  gateStarted_ = true;
  auto run = std::make_shared<GateRun>();
  run->checkTimeout = checkTimeout;
  run->downloadTimeout = downloadTimeout;
  run->pollInterval = pollInterval;
  run->relaunchGrace = relaunchGrace;
  // The default turns "Steam is running" into "not idle". steamIsRunning is read when the question
  // is asked, so a replacement made before then counts.
  run->isIdle = isIdle ? std::move(isIdle) : AsyncFlag([this](std::function<void(bool)> answer) {
    steamIsRunning([answer = std::move(answer)](bool running) { answer(!running); });
  });
  run->completion = std::move(completion);
  run->stop = stop;
  // Without a controller no report will come, so waiting would only delay the launch.
  if (!isRunning()) {
    setLaunchGate(LaunchGate::done);
    return endGate(run);
  }
  run->deadline = clock().monotonicNow() + std::chrono::duration_cast<async::MonoTime::duration>(checkTimeout);
  checkPhase(run);
}

void AppAutoUpdater::checkPhase(const std::shared_ptr<GateRun>& run) {
  // A ready package or an ended cycle settles the matter, so both are tested before foundUpdate_,
  // which stays set once an update was seen.
  if (installNow_ || cycleFinished_) return decide(run);
  if (foundUpdate_) return startDownloadPhase(run);
  // With 3 s and a 100 ms poll this allows about 30 rounds. When time runs out with nothing found,
  // decide() sees no install action and closes the gate.
  if (run->stop.stop_requested() || clock().monotonicNow() >= run->deadline) return leaveCheckPhase(run);
  after(run->pollInterval, [this, run] { checkPhase(run); });
}

void AppAutoUpdater::leaveCheckPhase(const std::shared_ptr<GateRun>& run) {
  if (foundUpdate_ && !installNow_ && !cycleFinished_) return startDownloadPhase(run);
  decide(run);
}

void AppAutoUpdater::startDownloadPhase(const std::shared_ptr<GateRun>& run) {
  setLaunchGate(LaunchGate::downloading);
  // The download time counts from here, not from the start of the gate: with 3 s and 30 s, an
  // update found after 2 s may hold the gate until about 32 s.
  run->deadline = clock().monotonicNow() + std::chrono::duration_cast<async::MonoTime::duration>(run->downloadTimeout);
  downloadPhase(run);
}

void AppAutoUpdater::downloadPhase(const std::shared_ptr<GateRun>& run) {
  // Running out of time ends the wait, not the download. A package that arrives later can still be
  // installed through installOrOpen() or at quit.
  if (!installNow_ && !cycleFinished_ && !run->stop.stop_requested() && clock().monotonicNow() < run->deadline) {
    after(run->pollInterval, [this, run] { downloadPhase(run); });
    return;
  }
  decide(run);
}

void AppAutoUpdater::decide(const std::shared_ptr<GateRun>& run) {
  if (!installNow_ || run->stop.stop_requested()) {
    setLaunchGate(LaunchGate::done);
    return endGate(run);
  }
  // The answer does not pass through after(), so it needs its own check that the updater still
  // exists.
  std::weak_ptr<bool> alive = alive_;
  run->isIdle([this, alive, run](bool idle) {
    if (alive.expired()) return;
    // The cycle may have ended while the question was out.
    if (!installNow_) {
      setLaunchGate(LaunchGate::done);
      return endGate(run);
    }
    if (!idle) {
      KelmarLog::info(kUpdateOperation, "update ready but Kelmar's Steam is running; installing at quit");
      setLaunchGate(LaunchGate::done);
      return endGate(run);
    }
    KelmarLog::info(kUpdateOperation, "installing the downloaded update at launch");
    setLaunchGate(LaunchGate::restarting);
    // Called through a copy, because a cycle that ends during the call clears installNow_ and
    // would destroy the function while it runs.
    auto installNow = installNow_;
    installNow();
    // A successful installation relaunches the application before the grace ends.
    after(run->relaunchGrace, [this, run] {
      setLaunchGate(LaunchGate::done);
      endGate(run);
    });
  });
}

void AppAutoUpdater::endGate(const std::shared_ptr<GateRun>& run) {
  // Moved out before the call, so the completion runs at most once even if it leads back here.
  auto completion = std::move(run->completion);
  run->completion = nullptr;
  if (completion) completion();
}

void AppAutoUpdater::setLaunchGate(LaunchGate gate) {
  // The gate only moves forward.
  if (gate <= launchGate_) return;
  launchGate_ = gate;
  changed();
}

// MARK: - Install or open

void AppAutoUpdater::installOrOpen(std::optional<std::string> url, std::optional<std::string> build,
                                   std::function<void()> completion) {
  auto finish = [completion = std::move(completion)] {
    if (completion) completion();
  };
  auto openAddress = [url] {
    if (url) platform::Workspace::shared().openWebPage(*url);
  };
  // Installs just the build the caller named: with "412" ready, a request for "411" or for no
  // build opens the address instead.
  if (installNow_ && build && readyBuild_ == *build) {
    std::weak_ptr<bool> alive = alive_;
    steamIsRunning([this, alive, build, openAddress, finish](bool running) {
      // The completion belongs to the caller and runs even when the updater is gone.
      if (alive.expired()) return finish();
      // The question is put only while Steam runs; a refusal neither installs nor opens the
      // address.
      if (running && !confirmStoppingSteam()) return finish();
      if (installNow_ && readyBuild_ == *build) {
        auto installNow = installNow_;
        installNow();
      } else {
        // The ready build went away while Steam was checked: the address still gets the user there.
        openAddress();
      }
      finish();
    });
    return;
  }
  openAddress();
  finish();
}

AppAutoUpdater::ModalAlert AppAutoUpdater::stoppingSteamAlert() {
  // The button order carries meaning: "Update" comes first and answers 1000, the one code
  // defaultConfirmStoppingSteam() takes as yes.
  return ModalAlert{L10n::tr("Updating will stop Steam and any running games. Continue?"),
                    {L10n::tr("Update"), L10n::tr("Cancel")}};
}

bool AppAutoUpdater::defaultConfirmStoppingSteam() {
  if (!alertRunner_) {
    KelmarLog::info(kUpdateOperation, "no alert can be shown; not stopping Steam for the update");
    return false;
  }
  return alertRunner_(stoppingSteamAlert()) == kAlertFirstButtonReturn;
}

// MARK: - Wiring and observation

void AppAutoUpdater::setServiceSettingsProvider(ServiceSettingsProvider provider) { serviceSettings_ = std::move(provider); }
void AppAutoUpdater::setModalAlertRunner(ModalAlertRunner runner) { alertRunner_ = std::move(runner); }
void AppAutoUpdater::setControllerFactoryForTesting(ControllerFactory factory) { controllerFactory_ = std::move(factory); }

// The clock is not owned and must outlive its use here; null brings back the system clock.
void AppAutoUpdater::setTimingForTesting(async::Clock* clock, Delay delay) {
  clock_ = clock;
  delay_ = std::move(delay);
}

async::Clock& AppAutoUpdater::clock() const { return clock_ ? *clock_ : async::SystemClock::shared(); }

void AppAutoUpdater::after(std::chrono::nanoseconds duration, std::function<void()> next) {
  // Every timed step goes through this guard, which is why the gate's continuations may capture a
  // bare this. The bool's value is not read; only its lifetime counts.
  std::weak_ptr<bool> alive = alive_;
  auto guarded = [alive, next = std::move(next)] {
    if (!alive.expired()) next();
  };
  if (delay_) return delay_(std::chrono::duration_cast<async::Seconds>(duration), std::move(guarded));
  // Rounded up, so 1.5 ms waits 2 ms and a short positive wait does not become zero.
  async::mainThread().postAfter(std::chrono::ceil<std::chrono::milliseconds>(duration), std::move(guarded));
}

platform::NotificationCenter::Token AppAutoUpdater::observe(std::function<void()> onChange) {
  const int id = observers_->nextID++;
  observers_->callbacks[id] = std::move(onChange);
  std::weak_ptr<Observers> weak = observers_;
  return platform::NotificationCenter::Token([weak, id] {
    if (auto observers = weak.lock()) observers->callbacks.erase(id);
  });
}

void AppAutoUpdater::changed() {
  // Copy: an observer may remove itself.
  auto callbacks = observers_->callbacks;
  // An observer removed by another during this round is still called once from the copy; one added
  // now waits for the next change.
  for (auto& [id, callback] : callbacks) {
    if (callback) callback();
  }
}

}  // namespace kelmar::selfupdate
