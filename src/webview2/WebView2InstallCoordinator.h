#pragma once
// The one WebView2 runtime install the application may have in flight: a transaction
// the user confirms, then the install sequence that downloads and checks the installer,
// stops Steam when it must, runs the installer, starts Steam again and resumes the
// game's launch.
//
// The coordinator lives on the main thread: every operation is called there and
// returns at once. The environment's asynchronous operations are started on the main
// thread and report through their completion, from any thread; the coordinator takes
// each answer back to the main thread and compares the transaction's id again before
// it changes anything, so a stale answer never touches a newer transaction. Work is
// stopped only through the stop source of the task in `work`.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "async/Clock.h"
#include "core/SteamGatewaySteamState.h"
#include "webview2/WebView2InstallBlocker.h"
#include "webview2/WebView2Requirement.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace kelmar::webview2 {

struct SequenceSteps;

using core::SteamGatewaySteamState;

// The cases of WebView2InstallPhase (outside it, so that each is complete where the
// variant needs it).
namespace WebView2InstallPhaseCases {
enum class SteamSituation { steamRunning, otherGameRunning, steamStopped };
enum class DownloadFailure { network, hash, notFound };

struct AwaitingConfirmation {
  std::optional<int64_t> sizeBytes;
  SteamSituation situation = SteamSituation::steamStopped;
  bool operator==(const AwaitingConfirmation&) const = default;
};
struct Downloading {
  int64_t bytes = 0;
  std::optional<int64_t> total;
  std::optional<double> bytesPerSecond;
  bool operator==(const Downloading&) const = default;
};
struct WaitingForOtherGames {
  std::optional<std::string> name;
  bool operator==(const WaitingForOtherGames&) const = default;
};
struct DownloadFailed {
  DownloadFailure failure = DownloadFailure::network;
  bool operator==(const DownloadFailed&) const = default;
};
struct InsufficientSpace {
  int64_t requiredBytes = 0;
  bool operator==(const InsufficientSpace&) const = default;
};
struct Verifying { bool operator==(const Verifying&) const = default; };
struct StoppingSteam { bool operator==(const StoppingSteam&) const = default; };
struct Installing { bool operator==(const Installing&) const = default; };
struct StartingSteam { bool operator==(const StartingSteam&) const = default; };
struct LaunchRequested { bool operator==(const LaunchRequested&) const = default; };
struct SteamStopFailed { bool operator==(const SteamStopFailed&) const = default; };
struct InstallFailed { bool operator==(const InstallFailed&) const = default; };
}  // namespace WebView2InstallPhaseCases

struct WebView2InstallPhase {
  using SteamSituation = WebView2InstallPhaseCases::SteamSituation;
  using Blocker = WebView2InstallBlocker::Blocker;
  using DownloadFailure = WebView2InstallPhaseCases::DownloadFailure;
  using AwaitingConfirmation = WebView2InstallPhaseCases::AwaitingConfirmation;
  using Downloading = WebView2InstallPhaseCases::Downloading;
  using WaitingForOtherGames = WebView2InstallPhaseCases::WaitingForOtherGames;
  using DownloadFailed = WebView2InstallPhaseCases::DownloadFailed;
  using InsufficientSpace = WebView2InstallPhaseCases::InsufficientSpace;
  using Verifying = WebView2InstallPhaseCases::Verifying;
  using StoppingSteam = WebView2InstallPhaseCases::StoppingSteam;
  using Installing = WebView2InstallPhaseCases::Installing;
  using StartingSteam = WebView2InstallPhaseCases::StartingSteam;
  using LaunchRequested = WebView2InstallPhaseCases::LaunchRequested;
  using SteamStopFailed = WebView2InstallPhaseCases::SteamStopFailed;
  using InstallFailed = WebView2InstallPhaseCases::InstallFailed;

  using Value = std::variant<AwaitingConfirmation, Downloading, WaitingForOtherGames, DownloadFailed,
                             InsufficientSpace, Verifying, StoppingSteam, Installing, StartingSteam, LaunchRequested,
                             SteamStopFailed, InstallFailed>;
  Value value;

  WebView2InstallPhase() = default;
  template <class Case, class = std::enable_if_t<std::is_constructible_v<Value, Case>>>
  WebView2InstallPhase(Case c) : value(std::move(c)) {}  // NOLINT(google-explicit-constructor)

  template <class Case>
  bool is() const { return std::holds_alternative<Case>(value); }
  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value); }

  bool isFailure() const;
  // The case name, and for payload cases the payload's labels and values in
  // parentheses ("downloading(bytes: 5, total: 10, bytesPerSecond: nil)").
  std::string description() const;

  bool operator==(const WebView2InstallPhase&) const = default;
};

std::string rawValue(WebView2InstallPhase::DownloadFailure failure);

enum class WebView2Readiness { notRequired, ready, needsInstall, runtimeTooOld };

enum class WebView2InstallAction { confirm, cancel, cancelLaunch, retry, notNow, openDiagnostics };

// What the install reads of the runtime component's feed release (the live environment
// hands the component store's release over as this, so this folder stays below the
// component store).
struct WebView2RuntimeRelease {
  std::string version;
  int64_t sizeBytes = 0;  // of the installer download
  bool operator==(const WebView2RuntimeRelease&) const = default;
};

// What the install reads of one progress report of the component store's download.
struct WebView2DownloadProgress {
  enum class Phase { downloading, verifying, other };
  Phase phase = Phase::other;
  int64_t totalBytesWritten = 0;
  std::optional<int64_t> totalBytesExpected;
};

// The injected operations through which the coordinator reaches the rest of the system.
// An asynchronous operation is started on the main thread and must call its completion
// exactly once, from any thread; an error is given as the exception it would throw.
struct WebView2InstallEnvironment {
  using Release = WebView2RuntimeRelease;
  using Progress = WebView2DownloadProgress;
  using Done = std::function<void(std::exception_ptr error)>;
  template <class T>
  using Reply = std::function<void(std::optional<T> value, std::exception_ptr error)>;

  std::function<std::optional<std::string>()> offeredVersion;
  std::function<bool()> runtimeSupportsWebView2;
  std::function<WebView2RuntimeStatus()> runtimeStatus;
  std::function<void(std::stop_token, Reply<Release>)> release;
  // The handler may be called from any thread, also after the completion.
  std::function<void(std::stop_token, std::function<void(const Progress&)> handler, Reply<std::filesystem::path>)>
      download;
  std::function<std::optional<int64_t>()> freeBytes;
  std::function<SteamGatewaySteamState()> steamState;
  std::function<void(std::stop_token, std::function<void(std::optional<WebView2InstallPhase::Blocker>)>)>
      runningBlocker;
  std::function<void(std::stop_token, Done)> stopSteam;
  std::function<void(std::stop_token, const std::filesystem::path& installer, Reply<int32_t>)> install;
  std::function<void(std::stop_token, Done)> startSteam;
  std::function<void(std::uint64_t appID, std::function<void(bool started)>)> resumeLaunch;
  std::function<std::optional<std::string>()> context;
  std::function<async::WallTime()> now;
  // Completes with a CancellationError when the stop is requested first.
  std::function<void(double seconds, std::stop_token, Done)> sleep;

  // `now` from the system clock and `sleep` as a timer on the main thread; the other
  // operations are left for the caller. `offeredVersion` defaults to "none known".
  static WebView2InstallEnvironment withDefaults();
  // Fills `now`, `sleep` and `offeredVersion` where they are empty.
  void fillDefaults();
};

class WebView2InstallCoordinator : public std::enable_shared_from_this<WebView2InstallCoordinator> {
 public:
  struct Transaction {
    std::string id;
    std::uint64_t appID = 0;
    WebView2InstallPhase phase;
    bool launchCancelled = false;
    bool autoLaunch = true;
    bool steamWasRunning = false;
    std::optional<WebView2RuntimeRelease> release;
    std::optional<std::string> context;
    bool confirmationResolved = false;
    bool isUpdate = false;
    bool operator==(const Transaction&) const = default;
  };

  struct Presentation {
    enum class Kind { confirmationCard, detailPage };
    enum class Reason { repeatPlay, confirmed, stoppingSteam };
    std::string id;
    std::uint64_t appID = 0;
    Kind kind = Kind::detailPage;
    Reason reason = Reason::repeatPlay;
    bool operator==(const Presentation&) const = default;
  };

  struct ProgressMark {
    int64_t bytes = 0;
    async::WallTime at;
  };
  struct PublishedProgress {
    int percent = 0;
    async::WallTime at;
  };

  // The coordinator is shared so that its tasks can hold it weakly.
  static std::shared_ptr<WebView2InstallCoordinator> make(WebView2InstallEnvironment environment);

  // Called on the main thread after every change of `transaction` or `presentation`.
  void setObserver(std::function<void()> observer);

  const std::optional<Transaction>& transaction() const { return transaction_; }
  const std::optional<Presentation>& presentation() const { return presentation_; }
  const std::optional<std::string>& expectedVersion() const { return expectedVersion_; }

  void request(std::uint64_t appID, bool presentsCard);
  void confirm();
  void retry();
  void cancel();
  void cancelLaunch();
  void notNow();
  void clearIntent();
  void presentationHandled(const std::string& presentationID);

  std::optional<WebView2InstallPhase> phase(std::uint64_t appID) const;
  bool launchCancelled(std::uint64_t appID) const;
  std::vector<WebView2InstallAction> actions(std::uint64_t appID) const;
  bool holdsSteam() const;
  // What the game's plan says of its WebView2 need decides; the rest is the runtime's.
  WebView2Readiness readiness(const WebView2Requirement& requirement) const;
  bool rendersThroughWebView2(const WebView2Requirement& requirement) const;

  // Any thread.
  static bool wantsInstall(const WebView2RuntimeStatus& status, const std::optional<std::string>& offered);
  static bool isOlder(const std::string& version, const std::string& than);
  // The process-wide declined updates (guarded by their own lock).
  static bool isSkipped(const std::string& version);
  static void resetSkippedUpdatesForTesting();

  // The install sequence's hand-holds on the transaction.
  bool set(const WebView2InstallPhase& phase, const std::string& id);
  void fail(const WebView2InstallPhase& phase, const std::string& id, std::exception_ptr error);
  void end(const std::string& reason);

  // One download progress report, on the main thread.
  void record(const WebView2DownloadProgress& progress, const std::string& id);
  std::optional<WebView2InstallPhase> spaceFailure() const;
  static bool isCancellation(const std::exception_ptr& error);
  // By the error's domain and case: the component store's missing component, missing
  // artifact and invalid feed are `notFound`, its checksum mismatch `hash`, every other
  // error `network`.
  static WebView2InstallPhase::DownloadFailure downloadFailure(const std::exception_ptr& error);

 private:
  explicit WebView2InstallCoordinator(WebView2InstallEnvironment environment);

  struct Task {
    std::stop_source stop;
  };
  friend struct SequenceSteps;

  void publish();
  void present(std::uint64_t appID, Presentation::Kind kind, Presentation::Reason reason);
  bool isCurrent(const std::string& id) const;
  void start();
  void startReleaseTask(const std::string& id, WebView2InstallPhase::SteamSituation situation, bool presentsCard);
  void releaseFetched(const std::shared_ptr<Task>& task, const std::string& id,
                      WebView2InstallPhase::SteamSituation situation, bool presentsCard,
                      std::optional<WebView2RuntimeRelease> release);
  void cancelWork();

  WebView2InstallEnvironment environment_;
  std::optional<Transaction> transaction_;
  std::optional<Presentation> presentation_;
  std::optional<std::string> expectedVersion_;
  std::shared_ptr<Task> work_;
  std::optional<ProgressMark> downloadBaseline_;
  std::optional<PublishedProgress> lastPublishedProgress_;
  std::function<void()> observer_;
};

}  // namespace kelmar::webview2
