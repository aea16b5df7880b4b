/*
 * Decides whether the installed build may go on, by putting a cached or fetched update policy
 * through requirement and storing the result as the phase. start takes the cached policy first: if
 * it blocks, the phase is set at once and then revalidated, otherwise a short foreground fetch
 * decides, with a longer background fetch after a failure. A 426 notification starts a separate
 * fetch that can only add a block. The fetches share one path, which also refreshes the cache, and
 * phase changes go through setPhase, which tells the observers.
 */
#include "app/shell/AppForceUpdateModel.h"

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "app/shell/ShellNotifications.h"
#include "base/AppVersionFormatter.h"
#include "base/Text.h"
#include "platform/Bundle.h"

namespace kelmar::app {

using account::AppUpdatePolicy;

namespace {

constexpr const char* kPlatform = "macos";

// Blank text counts as absent: "  " gives nothing, " 2.1 " gives "2.1".
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string text = Text::trimmed(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string AppForceUpdateRequirement::displayVersion() const {
  return AppVersionFormatter::fullVersion(releaseVersion, releaseBuild);
}

AppForceUpdateModel::AppForceUpdateModel(std::shared_ptr<const account::AppUpdatePolicyFetching> policyFetcher,
                                         account::AppUpdatePolicyCacheStore cacheStore,
                                         InstalledAppVersion installedVersion, std::string channel,
                                         async::Clock& clock, platform::NotificationCenter& center)
    : policyFetcher_(std::move(policyFetcher)),
      cacheStore_(std::move(cacheStore)),
      installedVersion_(std::move(installedVersion)),
      channel_(std::move(channel)),
      clock_(clock) {
  std::weak_ptr<int> alive = alive_;
  updateRequiredObserver_ =
      center.addObserver(ShellNotification::kelmarAppUpdateRequired, [this, alive](const platform::Notification&) {
        // The check of alive happens when react runs, not when it is posted, because the model can
        // be destroyed while a posted call still waits in the main thread's queue.
        auto react = [this, alive] {
          if (!alive.expired()) updateRequiredNotified();
        };
        if (async::mainThread().isCurrent()) {
          react();
        } else {
          async::mainThread().post(react);
        }
      });
}

std::unique_ptr<AppForceUpdateModel> AppForceUpdateModel::makeDefault() {
  const auto configuration = account::KelmarServiceConfiguration::current();
  auto client = std::make_shared<account::AppUpdatesClient>(configuration.apiBaseURL,
                                                            std::make_shared<account::ServiceHTTPTransport>());
  return std::make_unique<AppForceUpdateModel>(std::move(client), account::AppUpdatePolicyCacheStore::standard(),
                                               InstalledAppVersion::current(platform::Bundle::main().info()),
                                               "stable");
}

// Members are destroyed in reverse order of declaration, so the observer token goes first, while
// the phase and the flags still exist.
AppForceUpdateModel::~AppForceUpdateModel() = default;

std::optional<AppForceUpdateRequirement> AppForceUpdateModel::requirement(const AppUpdatePolicy& policy,
                                                                          const InstalledAppVersion& installed) {
  const auto minimum = trimmedNonEmpty(policy.minimumSupportedVersion);
  if (!minimum) return std::nullopt;
  // Without a download address the user would be blocked with no way to update, so such a policy
  // requires nothing.
  if (!policy.latest || !policy.latest->downloadURL) return std::nullopt;
  const auto versionOrder = AppVersionComparator::compare(installed.version, *minimum);
  bool below = versionOrder < 0;
  // The build counts only when the versions are equal. With minimum 2.1 and minimum build 40, an
  // installed 2.1 build 39 is blocked, 2.1 build 40 passes, and 2.2 build 10 passes without its
  // build being looked at. If the policy has no minimum build, an equal version passes.
  if (versionOrder == 0) {
    const auto minimumBuild = trimmedNonEmpty(policy.minimumSupportedBuild);
    below = minimumBuild && AppVersionComparator::compare(installed.build, *minimumBuild) < 0;
  }
  if (!below) return std::nullopt;
  return AppForceUpdateRequirement{*minimum, policy.latest->version, policy.latest->buildNumber,
                                   *policy.latest->downloadURL, policy.latest->sizeBytes};
}

void AppForceUpdateModel::setPhase(AppForceUpdatePhase phase) {
  // The comparison includes the requirement, so a newer release under the same required case still
  // reaches the observers, while a fetch that confirms the current phase does not.
  if (phase == phase_) return;
  phase_ = std::move(phase);
  observers_.notify();
}

std::optional<AppUpdatePolicy> AppForceUpdateModel::cachedPolicy() const {
  try {
    return cacheStore_.loadPolicy();
  } catch (...) {
    // An unreadable or corrupt cache is no cache.
    return std::nullopt;
  }
}

void AppForceUpdateModel::fetch(double timeout, Fetched done) {
  // Local copies keep the worker's lambda free of this; members are touched only in the second
  // lambda.
  auto fetcher = policyFetcher_;
  const std::string channel = channel_;
  runOffMainThread<AppUpdatePolicy>(
      alive_, [fetcher, channel, timeout] { return fetcher->fetchUpdatePolicy(kPlatform, channel, timeout); },
      [this, done = std::move(done)](ShellOutcome<AppUpdatePolicy> outcome) {
        if (!outcome.value) return done(std::nullopt);
        try {
          cacheStore_.savePolicy(*outcome.value, clock_.now());
        } catch (...) {
          // The fetched policy still decides; the cache only speeds up the next start.
        }
        done(std::move(outcome.value));
      });
}

// Sets the phase either way, so it can lift a block as well as set one. The background refresh and
// the 426 reaction avoid it for that reason.
void AppForceUpdateModel::apply(const AppUpdatePolicy& policy) {
  if (auto required = requirement(policy, installedVersion_)) {
    setPhase(AppForceUpdatePhase::required(std::move(*required)));
  } else {
    setPhase(AppForceUpdatePhase::passed());
  }
}

void AppForceUpdateModel::start(std::function<void()> completion) {
  // A repeated call returns here and its completion is never run.
  if (hasStarted_) return;
  hasStarted_ = true;
  if (auto cached = cachedPolicy()) {
    // The cached policy is judged again against the build now installed, so a block ends at the
    // first start after a sufficient update. A cached policy that does not block is not enough to
    // pass: the phase stays checking until the foreground fetch ends.
    if (auto required = requirement(*cached, installedVersion_)) {
      setPhase(AppForceUpdatePhase::required(std::move(*required)));
      revalidateCachedRequirement(std::move(completion));
      return;
    }
  }
  refreshForeground(std::move(completion));
}

void AppForceUpdateModel::revalidateCachedRequirement(std::function<void()> completion) {
  fetch(kDefaultTimeout, [this, completion = std::move(completion)](std::optional<AppUpdatePolicy> policy) {
    // A failure keeps the cached requirement: the window stays blocked.
    if (policy) apply(*policy);
    if (completion) completion();
  });
}

void AppForceUpdateModel::refreshForeground(std::function<void()> completion) {
  fetch(kForegroundTimeout, [this, completion = std::move(completion)](std::optional<AppUpdatePolicy> policy) {
    if (policy) {
      apply(*policy);
    } else {
      // A failure only ends the check: a block that a 426 reaction set meanwhile stays
      // until a fetched policy lifts it.
      if (phase_.kase == AppForceUpdatePhase::Case::checking) setPhase(AppForceUpdatePhase::passed());
      // Begun after the phase has settled, so the window may open after about 2 s and still become
      // blocked when this slower fetch returns.
      refreshBackground();
    }
    if (completion) completion();
  });
}

void AppForceUpdateModel::refreshBackground() {
  fetch(kDefaultTimeout, [this](std::optional<AppUpdatePolicy> policy) {
    if (!policy) return;
    // Only blocks; a passing policy leaves the phase as it is.
    if (auto required = requirement(*policy, installedVersion_)) setPhase(AppForceUpdatePhase::required(*required));
  });
}

void AppForceUpdateModel::updateRequiredNotified() {
  // Dropped, not queued, while a reaction runs: the policy endpoint answering 426 to
  // the reaction's own fetch must not start another one.
  if (phase_.requirement || isHandlingUpdateRequired_) return;
  handleUpdateRequiredResponse();
}

void AppForceUpdateModel::handleUpdateRequiredResponse() {
  if (phase_.requirement || isHandlingUpdateRequired_) return;
  // Set before the fetch begins, because that fetch can itself cause another 426 notification.
  isHandlingUpdateRequired_ = true;
  fetch(kDefaultTimeout, [this](std::optional<AppUpdatePolicy> policy) {
    // The cache may hold a policy from an earlier successful fetch. If it has none either, the
    // phase stays unchanged.
    if (!policy) policy = cachedPolicy();
    // A 426 answer on its own never blocks the window.
    if (policy) {
      if (auto required = requirement(*policy, installedVersion_)) setPhase(AppForceUpdatePhase::required(*required));
    }
    // Cleared last, on success and failure alike, or later 426 notifications would be ignored.
    // Observers called by setPhase above still see the reaction as running, and clearing the flag
    // notifies nobody.
    isHandlingUpdateRequired_ = false;
  });
}

}  // namespace kelmar::app
