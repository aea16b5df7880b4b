#pragma once
// The forced-update gate: whether the running build is older than the oldest one the
// service still supports. It decides once at start-up (the cached policy first, then the
// service within 2 s) and again whenever the service answers HTTP 426; while an update
// is required the window stays blocked. Main thread only; writes no log and shows no
// error of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/AppUpdatePolicyCache.h"
#include "account/AppUpdatesClient.h"
#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"
#include "base/AppVersion.h"
#include "net/URL.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app {

struct AppForceUpdateRequirement {
  std::string minimumSupportedVersion;  // trimmed; also when the build rule triggered
  std::string releaseVersion;
  std::optional<std::string> releaseBuild;
  net::URL downloadURL;
  std::optional<int64_t> sizeBytes;

  // AppVersionFormatter::fullVersion of the release's version and build.
  std::string displayVersion() const;
  bool operator==(const AppForceUpdateRequirement&) const = default;
};

struct AppForceUpdatePhase {
  enum class Case { checking, required, passed };
  Case kase = Case::checking;
  std::optional<AppForceUpdateRequirement> requirement;  // only with `required`

  static AppForceUpdatePhase checking() { return {}; }
  static AppForceUpdatePhase required(AppForceUpdateRequirement r) { return {Case::required, std::move(r)}; }
  static AppForceUpdatePhase passed() { return {Case::passed, std::nullopt}; }
  bool operator==(const AppForceUpdatePhase&) const = default;
};

// One reaction to HTTP 426 runs at a time; a 426 that arrives meanwhile is dropped, not
// queued, so the policy endpoint answering 426 to the reaction's own fetch cannot loop.
class AppForceUpdateModel {
 public:
  static constexpr double kForegroundTimeout = 2;
  static constexpr double kDefaultTimeout = 15;

  // Subscribes to the service's 426 notification on `center` for the model's lifetime.
  AppForceUpdateModel(std::shared_ptr<const account::AppUpdatePolicyFetching> policyFetcher,
                      account::AppUpdatePolicyCacheStore cacheStore, InstalledAppVersion installedVersion,
                      std::string channel, async::Clock& clock = async::SystemClock::shared(),
                      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  // The gate the root view makes: the update client on the current service
  // configuration over the service transport, the standard policy cache, the main
  // bundle's version and the channel "stable".
  static std::unique_ptr<AppForceUpdateModel> makeDefault();
  ~AppForceUpdateModel();
  AppForceUpdateModel(const AppForceUpdateModel&) = delete;
  AppForceUpdateModel& operator=(const AppForceUpdateModel&) = delete;

  // The start-up decision; only the first call does anything. `completion` runs on the
  // main thread when start-up has settled (the background refresh after a failed
  // foreground fetch is not waited for).
  void start(std::function<void()> completion = {});

  // The decision rule: a requirement when the installed version is below the policy's
  // minimum (or equal to it with a build below the minimum build), and only when the
  // policy's latest release carries a download address.
  static std::optional<AppForceUpdateRequirement> requirement(const account::AppUpdatePolicy& policy,
                                                              const InstalledAppVersion& installedVersion);

  const AppForceUpdatePhase& phase() const { return phase_; }
  std::optional<AppForceUpdateRequirement> requiredUpdate() const { return phase_.requirement; }
  // True while a reaction to HTTP 426 runs.
  bool isHandlingUpdateRequired() const { return isHandlingUpdateRequired_; }

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

 private:
  using Fetched = std::function<void(std::optional<account::AppUpdatePolicy>)>;
  // Fetches off the main thread; `done` gets the policy (after writing the cache), or
  // nothing on any failure.
  void fetch(double timeout, Fetched done);
  std::optional<account::AppUpdatePolicy> cachedPolicy() const;
  void setPhase(AppForceUpdatePhase phase);
  void apply(const account::AppUpdatePolicy& policy);
  void revalidateCachedRequirement(std::function<void()> completion);
  void refreshForeground(std::function<void()> completion);
  void refreshBackground();
  void updateRequiredNotified();
  void handleUpdateRequiredResponse();

  std::shared_ptr<const account::AppUpdatePolicyFetching> policyFetcher_;
  account::AppUpdatePolicyCacheStore cacheStore_;
  InstalledAppVersion installedVersion_;
  std::string channel_;
  async::Clock& clock_;

  AppForceUpdatePhase phase_;
  bool hasStarted_ = false;
  bool isHandlingUpdateRequired_ = false;

  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  platform::NotificationCenter::Token updateRequiredObserver_;
};

}  // namespace kelmar::app
