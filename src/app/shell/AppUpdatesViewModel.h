#pragma once
// The release notes behind the Updates screen and the sidebar's "New" badge: the
// service's release feed in the interface language, each release's standing against
// the running build, and which build's notes the user has seen. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/AppUpdatesClient.h"
#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"
#include "base/AppVersion.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace kelmar::app {

enum class AppUpdateReleaseStatus { installed, available, newer, previous };
// "Installed", "Available", "Newer", "Previous" in the interface language.
std::string title(AppUpdateReleaseStatus status);

class AppUpdatesViewModel {
 public:
  static constexpr const char* kSeenReleaseNotesVersionKey = "kelmar.updates.seenReleaseNotesVersion";
  static constexpr int kReleaseLimit = 10;

  // `usedBefore` is asked only when no seen marker is stored; by default, whether the
  // component lock file exists (the application has run before).
  AppUpdatesViewModel(std::shared_ptr<const account::AppReleaseFetching> releaseFetcher,
                      InstalledAppVersion installedVersion, std::string channel,
                      platform::UserDefaults& defaults = platform::UserDefaults::standard(),
                      std::function<bool()> usedBefore = {}, async::Clock& clock = async::SystemClock::shared());
  // The gateway's model: the update client on the current service configuration, the
  // main bundle's version, the channel "stable", the standard defaults.
  static std::unique_ptr<AppUpdatesViewModel> makeDefault();
  ~AppUpdatesViewModel();
  AppUpdatesViewModel(const AppUpdatesViewModel&) = delete;
  AppUpdatesViewModel& operator=(const AppUpdatesViewModel&) = delete;

  // Fetches unless the feed of this locale was loaded, and (with a maximum age, in
  // seconds) less than that long ago. An absent locale is the interface language's.
  void loadIfNeeded(std::optional<std::string> locale, std::optional<double> maxAge, async::WallTime now,
                    std::function<void()> completion = {});
  // Fetches now; while a request runs the call is dropped and its completion runs at once.
  void refresh(std::optional<std::string> locale = std::nullopt, std::function<void()> completion = {});
  void markReleaseNotesSeen();

  AppUpdateReleaseStatus status(const account::AppRelease& release) const;
  // "Kelmar 1.4.0.112"
  std::string title(const account::AppRelease& release) const;
  bool hasAvailableUpdate() const;
  bool showsNewBadge() const { return hasAvailableUpdate() || hasUnseenReleaseNotes_; }

  const std::vector<account::AppRelease>& releases() const { return releases_; }
  const std::optional<account::AppRelease>& latestRelease() const { return latestRelease_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  bool hasUnseenReleaseNotes() const { return hasUnseenReleaseNotes_; }
  bool hasLoaded() const { return hasLoaded_; }

  // The text shown for a failed feed request.
  static std::string errorMessage(const std::exception_ptr& error);

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

 private:
  std::strong_ordering compare(const account::AppRelease& release) const;
  static std::string currentLocaleIdentifier();

  std::shared_ptr<const account::AppReleaseFetching> releaseFetcher_;
  InstalledAppVersion installedVersion_;
  std::string channel_;
  platform::UserDefaults& defaults_;
  async::Clock& clock_;

  std::vector<account::AppRelease> releases_;
  std::optional<account::AppRelease> latestRelease_;
  bool isLoading_ = false;
  std::optional<std::string> errorMessage_;
  bool hasUnseenReleaseNotes_ = false;
  bool hasLoaded_ = false;
  std::optional<std::string> loadedLocale_;
  std::optional<async::WallTime> loadedAt_;

  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app
