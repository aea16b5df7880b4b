// The install sequence of the WebView2 install coordinator: download and check, the
// space rule, the wait while another game keeps Steam busy, stopping Steam, the
// installer, the status check, and the resumed launch, Steam's restart or the failure.
// Each step runs on the main thread; after every answer of the environment it checks
// that its transaction is still the current one before it changes anything.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "async/Cancellation.h"
#include "base/AppVersion.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "webview2/WebView2InstallCoordinatorTasks.h"
#include "webview2/WebView2LaunchSupport.h"

namespace kelmar::webview2 {

using Phase = WebView2InstallPhase;

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Everything below runs on the main thread, as members of the coordinator.
struct SequenceSteps {
  using C = WebView2InstallCoordinator;
  // One run of the sequence: what it keeps for itself while it goes.
  struct Run {
    // Held weakly, so an operation still pending does not keep the coordinator alive; once it is
    // gone, answers are dropped on the main thread.
    std::weak_ptr<WebView2InstallCoordinator> coordinator;
    // Never read here. Each pending completion owns the run, and the run owns the task, so the
    // task lives at least until the last completion is released.
    std::shared_ptr<void> taskHandle;
    std::stop_token stop;
    std::string id;
    std::filesystem::path installer;
    // Empty when the release could not be learned; `runtimeCurrent` then accepts any installed
    // version.
    std::optional<std::string> offered;
    // Set from the runtime's status in `checkStatus`, not from the installer's exit code.
    bool installed = false;
    // Kept only to be handed to `fail` in `finish`; null when the install operation reported no
    // error.
    std::exception_ptr installError;
  };
  using RunPtr = std::shared_ptr<Run>;

  // Two absent contexts count as equal; an absent one and a present one differ.
  static bool contextEquals(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

  // An equal or newer version passes: with "1.2.0" offered, an installed "1.2.0" or "1.3.0" is
  // current and "1.1.0" is not. Used both before the installer, to skip it, and after it, to judge
  // the result.
  static bool runtimeCurrent(const WebView2RuntimeStatus& status, const std::optional<std::string>& offered) {
    if (!status.isInstalled()) return false;
    if (!offered) return true;
    return AppVersionComparator::compare(status.version, *offered) != std::strong_ordering::less;
  }

  // Wraps a step as the completion of an asynchronous operation. The closure shares ownership of
  // the run, which is what keeps the run's state between two steps, since no step stores it
  // elsewhere.
  template <class Body>
  static auto hop(const RunPtr& run, Body body) {
    return detail::onMain(run->coordinator, [run, body = std::move(body)](C& self, auto&&... args) mutable {
      body(self, run, std::forward<decltype(args)>(args)...);
    });
  }

  static void begin(C& self, const RunPtr& run) {
    // 1. The download phase; a taken-over transaction still gets its download, which
    // the id check of step 4 then drops.
    const auto release = self.transaction_ ? self.transaction_->release : std::nullopt;
    self.set(Phase::Downloading{0, release ? std::optional<int64_t>(release->sizeBytes) : std::nullopt, std::nullopt},
             run->id);
    // Both marks belong to a single download. Left over from an earlier attempt, they would
    // distort the speed and could suppress the first report of this one.
    self.downloadBaseline_.reset();
    self.lastPublishedProgress_.reset();

    // 2. Reports come from the download's threads; each one reaches `record` on the
    // main thread.
    const std::weak_ptr<C> weak = self.weak_from_this();
    // Captures the id rather than the run, because the download may hold on to the handler after
    // completing and would otherwise keep the run and its task alive. `record` drops late reports
    // by that id.
    auto handler = [weak, id = run->id](const WebView2DownloadProgress& progress) {
      async::mainThread().post([weak, id, progress] {
        if (auto coordinator = weak.lock()) coordinator->record(progress, id);
      });
    };
    self.environment_.download(run->stop, handler,
                               hop(run, [](C& self, const RunPtr& run, std::optional<std::filesystem::path> file,
                                           std::exception_ptr error) { downloaded(self, run, std::move(file), error); }));
  }

  static void downloaded(C& self, const RunPtr& run, std::optional<std::filesystem::path> file, std::exception_ptr error) {
    // 3.
    if (error || !file) {
      // An answer with neither file nor error counts as a failure, so the code below always has an
      // exception to classify and pass on.
      if (!error) error = std::make_exception_ptr(Error(kGenericErrorDomain, 0, "no installer file"));
      // A cancelled download ends the sequence silently, without showing a failure phase. The stop
      // token is checked as well, since a stopped download may surface as some other error.
      if (run->stop.stop_requested() || C::isCancellation(error)) return;
      self.fail(Phase::DownloadFailed{C::downloadFailure(error)}, run->id, error);
      return;
    }
    // 4.
    if (run->stop.stop_requested() || !self.isCurrent(run->id)) return;
    run->installer = *file;
    // 5. The release, when the confirmation came before it was known.
    if (self.transaction_->release) return checkSpace(self, run);
    self.environment_.release(
        run->stop, hop(run, [](C& self, const RunPtr& run, std::optional<WebView2RuntimeRelease> release,
                               std::exception_ptr error) {
          // Failing to learn the release does not end the install. It goes on with less knowledge:
          // `spaceFailure` finds no size to check, and `runtimeCurrent` has no version to compare
          // with.
          if (error) release.reset();
          if (self.isCurrent(run->id)) {
            self.transaction_->release = release;
            self.publish();
          }
          if (self.transaction_ && self.transaction_->release) self.expectedVersion_ = self.transaction_->release->version;
          checkSpace(self, run);
        }));
  }

  // Space is checked before Steam is touched, so a full disk never costs the user a running Steam.
  static void checkSpace(C& self, const RunPtr& run) {
    // 6.
    if (const auto failure = self.spaceFailure()) {
      self.fail(*failure, run->id, nullptr);
      return;
    }
    // 7, 8.
    if (self.environment_.steamState() == SteamGatewaySteamState::stopped) {
      // With Steam already stopped, the blocker query and the stop are both skipped.
      // `steamWasRunning` is not set on this path. The id check matters because `prepareInstall`
      // dereferences the transaction without testing it.
      if (!self.isCurrent(run->id)) return;
      return prepareInstall(self, run);
    }
    askBlocker(self, run);
  }

  // Forms a loop with `waitForOtherGames`: ask, show the blocker, sleep, ask again. It leaves for
  // `stopSteam` at the first answer without a blocker.
  static void askBlocker(C& self, const RunPtr& run) {
    // 7.1
    self.environment_.runningBlocker(
        run->stop, hop(run, [](C& self, const RunPtr& run, std::optional<Phase::Blocker> blocker) {
          if (blocker) return waitForOtherGames(self, run, *blocker);
          stopSteam(self, run);
        }));
  }

  static void waitForOtherGames(C& self, const RunPtr& run, const Phase::Blocker& blocker) {
    // 7.2 Refreshed every two seconds, without limit, until nothing blocks.
    if (!self.isCurrent(run->id)) return;
    const Phase phase = Phase::WaitingForOtherGames{blocker.name};
    // Written again on every round, so the shown name follows when a different game becomes the
    // blocker.
    self.transaction_->phase = phase;
    self.publish();
    WebView2InstallLog::update([&](WebView2InstallLog::Entry& entry) { entry.lastPhase = phase.description(); });
    self.environment_.sleep(2.0, run->stop, hop(run, [](C& self, const RunPtr& run, std::exception_ptr error) {
                              // The only exit from the wait besides a free Steam and a replaced
                              // transaction: a requested stop makes the sleep complete with an
                              // error, and no further query is made.
                              if (error || run->stop.stop_requested()) return;
                              askBlocker(self, run);
                            }));
  }

  static void stopSteam(C& self, const RunPtr& run) {
    // 7.3
    if (!self.set(Phase::StoppingSteam{}, run->id)) return;
    // Must be set before `checkStatus` copies the transaction, because `restartSteam` decides from
    // that copy whether Steam has to be started again.
    self.transaction_->steamWasRunning = true;
    self.publish();
    self.present(self.transaction_->appID, C::Presentation::Kind::detailPage, C::Presentation::Reason::stoppingSteam);
    // 7.4
    self.environment_.stopSteam(run->stop, hop(run, [](C& self, const RunPtr& run, std::exception_ptr error) {
                                  if (error) {
                                    self.fail(Phase::SteamStopFailed{}, run->id, error);
                                    return;
                                  }
                                  // 7.5
                                  if (!self.isCurrent(run->id)) return;
                                  prepareInstall(self, run);
                                }));
  }

  static void prepareInstall(C& self, const RunPtr& run) {
    // 9. Another bottle or account: the launch is not resumed.
    if (!contextEquals(self.environment_.context(), self.transaction_->context)) self.clearIntent();
    // 10.
    run->offered = self.transaction_->release ? std::optional(self.transaction_->release->version) : std::nullopt;
    // The runtime may have become current since the install was requested, in which case the
    // installer is not run. `checkStatus` is still needed on this path, as it sets `installed`,
    // which starts out false.
    if (runtimeCurrent(self.environment_.runtimeStatus(), run->offered)) {
      // 12.
      if (!self.isCurrent(run->id)) return;
      return checkStatus(self, run);
    }
    // 11.
    self.set(Phase::Installing{}, run->id);
    self.environment_.install(run->stop, run->installer,
                              hop(run, [](C& self, const RunPtr& run, std::optional<int32_t> code, std::exception_ptr error) {
                                // Neither an error nor a nonzero exit code ends the sequence here.
                                // Both lead to `checkStatus`, so a runtime that turns out to be
                                // current counts as installed whatever the installer reported.
                                if (error) {
                                  run->installError = error;
                                } else {
                                  core::KelmarLog::info("WebView2 Runtime install",
                                                        "installer exited " + std::to_string(code.value_or(-1)));
                                }
                                if (!self.isCurrent(run->id)) return;
                                checkStatus(self, run);
                              }));
  }

  static void checkStatus(C& self, const RunPtr& run) {
    // 13.
    const auto status = self.environment_.runtimeStatus();
    run->installed = runtimeCurrent(status, run->offered);
    core::KelmarLog::info("WebView2 Runtime status", status.summary() + ", expected " + run->offered.value_or("unknown"));
    // 14.
    if (!self.transaction_) return;
    // A copy, because the later steps run after further asynchronous answers, when the transaction
    // may have ended or been replaced. They still need its app id and whether Steam was running.
    const C::Transaction copy = *self.transaction_;
    // Read again although `prepareInstall` already compared it, since the context can change while
    // the installer runs.
    const bool contextMatches = contextEquals(self.environment_.context(), copy.context);
    core::KelmarLog::notice("WebView2 resume", fmt::format("appID={} installed={} autoLaunch={} contextMatches={}",
                                                           copy.appID, flag(run->installed), flag(copy.autoLaunch),
                                                           flag(contextMatches)));
    // 15. `launchCancelled` is not read: cancelLaunch() and clearIntent() clear autoLaunch.
    if (contextMatches && run->installed && copy.autoLaunch) {
      self.set(Phase::LaunchRequested{}, run->id);
      self.environment_.resumeLaunch(copy.appID, hop(run, [copy](C& self, const RunPtr& run, bool started) {
                                       core::KelmarLog::notice("WebView2 resume", fmt::format("appID={} resumed={}",
                                                                                              copy.appID, flag(started)));
                                       // After a started launch the sequence does not start Steam
                                       // itself. If the launch was not started, it falls back to
                                       // the same path as an install without a launch.
                                       if (started) {
                                         if (self.isCurrent(run->id)) self.end("launch requested");
                                         return;
                                       }
                                       restartSteam(self, run, copy);
                                     }));
      return;
    }
    restartSteam(self, run, copy);
  }

  // Reached after a failed install too, so a Steam that was stopped for the installer is started
  // again before the failure is shown.
  static void restartSteam(C& self, const RunPtr& run, const C::Transaction& copy) {
    // 16.
    if (!copy.steamWasRunning) return finish(self, run);
    self.set(Phase::StartingSteam{}, run->id);
    self.environment_.startSteam(run->stop, hop(run, [](C& self, const RunPtr& run, std::exception_ptr error) {
                                   // Only logged: whether the transaction ends well or fails
                                   // depends on the runtime, not on Steam's restart.
                                   if (error) core::KelmarLog::failure("Restart Steam after WebView2 install", error);
                                   finish(self, run);
                                 }));
  }

  static void finish(C& self, const RunPtr& run) {
    // 17.
    if (!self.isCurrent(run->id)) return;
    // `installed` outweighs `installError`: if the installer reported an error but the status
    // check found a current runtime, the transaction ends as a success.
    if (run->installed) {
      self.end("installed without launch");
    } else {
      self.fail(Phase::InstallFailed{}, run->id, run->installError);
    }
  }
};

// Call on the main thread. The first step runs before this returns, so the download has already
// been requested by then. The coordinator must be owned by a `shared_ptr`; otherwise
// `weak_from_this` is empty and every answer would be dropped.
void proceedSequence(WebView2InstallCoordinator& coordinator, std::shared_ptr<void> task, std::stop_token stop,
                     std::string id) {
  auto run = std::make_shared<SequenceSteps::Run>();
  run->coordinator = coordinator.weak_from_this();
  run->stop = std::move(stop);
  run->taskHandle = std::move(task);
  run->id = std::move(id);
  SequenceSteps::begin(coordinator, run);
}

void WebView2InstallCoordinator::record(const WebView2DownloadProgress& progress, const std::string& id) {
  if (!isCurrent(id)) return;
  // Once the phase has moved on to verifying or to a failure, late byte counts must not bring the
  // download display back.
  if (!transaction_->phase.is<Phase::Downloading>()) return;
  if (progress.phase == WebView2DownloadProgress::Phase::verifying) {
    set(Phase::Verifying{}, id);
    return;
  }
  if (progress.phase != WebView2DownloadProgress::Phase::downloading) return;
  const auto now = environment_.now();
  // The first report sets the baseline, so bytes already present at that point do not inflate the
  // speed.
  if (!downloadBaseline_) downloadBaseline_ = ProgressMark{progress.totalBytesWritten, now};
  const double elapsed = std::chrono::duration<double>(now - downloadBaseline_->at).count();
  std::optional<double> rate;
  // The mean since the baseline, not a momentary speed: 1,000,000 bytes at the first report and
  // 5,000,000 two seconds later give 2,000,000 per second. Under one second no rate is given,
  // which also rules out a division by zero.
  if (elapsed >= 1.0) rate = static_cast<double>(progress.totalBytesWritten - downloadBaseline_->bytes) / elapsed;
  // Stands for an unknown percentage when the total is missing or below 1. Such reports compare
  // equal to each other and are thinned by time alone.
  int percent = -1;
  if (progress.totalBytesExpected && *progress.totalBytesExpected >= 1) {
    // In 128 bits, so that no byte count overflows the percentage.
    const auto scaled = static_cast<__int128>(progress.totalBytesWritten) * 100 / *progress.totalBytesExpected;
    percent = static_cast<int>(std::clamp<__int128>(scaled, INT32_MIN, INT32_MAX));
  }
  // Limits how often observers are notified. After 41 percent is published, another report at 41
  // percent 0.1 seconds later is dropped, while one at 42 percent passes at once. A dropped report
  // does not move the mark, so the 0.2 seconds run from the last published one.
  if (lastPublishedProgress_ && lastPublishedProgress_->percent == percent &&
      std::chrono::duration<double>(now - lastPublishedProgress_->at).count() < 0.2)
    return;
  lastPublishedProgress_ = PublishedProgress{percent, now};
  set(Phase::Downloading{progress.totalBytesWritten, progress.totalBytesExpected, rate}, id);
}

// An empty result means "no known obstacle", not "enough space": it is also returned when the
// transaction, its release or the free byte count is missing.
std::optional<Phase> WebView2InstallCoordinator::spaceFailure() const {
  if (!transaction_ || !transaction_->release) return std::nullopt;
  const auto free = environment_.freeBytes();
  if (!free) return std::nullopt;
  // A negative size is treated as zero, which then requires nothing.
  const int64_t size = std::max<int64_t>(transaction_->release->sizeBytes, 0);
  // Four times a size beyond a quarter of the range cannot fit any volume either.
  const int64_t required = size > INT64_MAX / 4 ? INT64_MAX : size * 4;
  // A 150,000,000 byte installer requires 600,000,000 free bytes; exactly that many is enough.
  if (*free < required) return Phase::InsufficientSpace{required};
  return std::nullopt;
}

bool WebView2InstallCoordinator::isCancellation(const std::exception_ptr& error) {
  if (kelmar::async::isCancellation(error)) return true;
  // A cancelled request of URL loading (NSURLErrorCancelled).
  const auto link = describe(error);
  return link.domain == "NSURLErrorDomain" && link.code == -999;
}

Phase::DownloadFailure WebView2InstallCoordinator::downloadFailure(const std::exception_ptr& error) {
  // The component store's errors, by their domain and case number.
  enum StoreCase : long {
    // These numbers must match the codes the store's errors carry, or a failure would be shown as
    // the wrong kind.
    missingComponent = 0,
    downloadFailed = 1,
    artifactNotFound = 2,
    checksumMismatch = 3,
    cachedComponentMissing = 4,
    invalidFeed = 5,
    authenticationRequired = 6,
  };
  const auto link = describe(error);
  // Codes have meaning only within their domain: a 3 from elsewhere is not a checksum mismatch.
  if (link.domain != "Kelmar.RuntimeComponentStoreError") return Phase::DownloadFailure::network;
  switch (link.code) {
    case missingComponent:
    case artifactNotFound:
    case invalidFeed: return Phase::DownloadFailure::notFound;
    case checksumMismatch: return Phase::DownloadFailure::hash;
    // Covers the store's remaining cases as well as any code not listed above.
    default: return Phase::DownloadFailure::network;
  }
}

}  // namespace kelmar::webview2
