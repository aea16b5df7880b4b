/*
 * Loads the release feed and judges its entries against the running build. loadIfNeeded() decides
 * whether what is held still serves and otherwise hands over to refresh(), which fetches off the
 * main thread and stores the outcome in the fields the getters expose. Every stored outcome ends
 * with a notification to the observers, followed by the caller's completion. Apart from the feed,
 * a marker in the user defaults records the build whose notes were seen; the constructor reads it
 * and markReleaseNotesSeen() writes it.
 */
#include "app/shell/AppUpdatesViewModel.h"

#include <filesystem>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "base/AppVersionFormatter.h"
#include "base/Error.h"
#include "core/AppPaths.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {

using account::AppRelease;

std::string title(AppUpdateReleaseStatus status) {
  switch (status) {
    case AppUpdateReleaseStatus::installed: return L10n::tr("Installed");
    case AppUpdateReleaseStatus::available: return L10n::tr("Available");
    case AppUpdateReleaseStatus::newer: return L10n::tr("Newer");
    case AppUpdateReleaseStatus::previous: return L10n::tr("Previous");
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn when a new
  // status lacks its line.
  return {};
}

// Settles the unseen flag once, from the stored marker or else from usedBefore, which is not kept.
// Defaults and clock are held by reference and must outlive the model.
AppUpdatesViewModel::AppUpdatesViewModel(std::shared_ptr<const account::AppReleaseFetching> releaseFetcher,
                                         InstalledAppVersion installedVersion, std::string channel,
                                         platform::UserDefaults& defaults, std::function<bool()> usedBefore,
                                         async::Clock& clock)
    : releaseFetcher_(std::move(releaseFetcher)),
      installedVersion_(std::move(installedVersion)),
      channel_(std::move(channel)),
      defaults_(defaults),
      clock_(clock) {
  const std::string running = installedVersion_.fullVersion();
  if (auto seen = defaults_.string(kSeenReleaseNotesVersionKey)) {
    hasUnseenReleaseNotes_ = *seen != running;
    return;
  }
  if (!usedBefore) {
    usedBefore = [] {
      std::error_code error;
      // The error_code overload reports a file system failure as false instead of throwing, so an
      // unreadable path is treated as a first start.
      return std::filesystem::exists(core::AppPaths::runtimeComponentLockURL(), error);
    };
  }
  if (usedBefore()) {
    // Used before, but never marked: the notes of this build count as unseen.
    hasUnseenReleaseNotes_ = true;
    // No marker is written on this path, so a later start asks again until markReleaseNotesSeen()
    // has stored one.
    return;
  }
  // A first start: nothing new to read about.
  defaults_.set(kSeenReleaseNotesVersionKey, running);
  hasUnseenReleaseNotes_ = false;
}

std::unique_ptr<AppUpdatesViewModel> AppUpdatesViewModel::makeDefault() {
  const auto configuration = account::KelmarServiceConfiguration::current();
  auto client = std::make_shared<account::AppUpdatesClient>(configuration.apiBaseURL,
                                                            std::make_shared<account::ServiceHTTPTransport>());
  return std::make_unique<AppUpdatesViewModel>(std::move(client),
                                               InstalledAppVersion::current(platform::Bundle::main().info()),
                                               "stable");
}

AppUpdatesViewModel::~AppUpdatesViewModel() = default;

std::string AppUpdatesViewModel::currentLocaleIdentifier() {
  // Read anew at each call, so a language changed since the last load gives another identifier,
  // and loadIfNeeded() then fetches again.
  return localization::KelmarLanguagePreference::resolvedIdentifier(
      platform::UserDefaults::standard().string("kelmar.language").value_or("system"));
}

void AppUpdatesViewModel::markReleaseNotesSeen() {
  // Written even when the flag is already false; only the notification is spared in that case.
  defaults_.set(kSeenReleaseNotesVersionKey, installedVersion_.fullVersion());
  if (!hasUnseenReleaseNotes_) return;
  hasUnseenReleaseNotes_ = false;
  observers_.notify();
}

void AppUpdatesViewModel::loadIfNeeded(std::optional<std::string> locale, std::optional<double> maxAge,
                                       async::WallTime now, std::function<void()> completion) {
  const std::string resolved = locale ? *locale : currentLocaleIdentifier();
  bool stale = false;
  if (maxAge) {
    // The limit itself is already stale: with a maximum age of 3600, a feed loaded 3599.5 seconds
    // ago still serves and one loaded 3600 seconds ago does not.
    stale = !loadedAt_ || std::chrono::duration_cast<async::Seconds>(now - *loadedAt_).count() >= *maxAge;
  }
  // hasLoaded_ is also true after a failure, but loadedLocale_ is set only by a success, so a
  // failed first load is tried again here.
  if (hasLoaded_ && loadedLocale_ == resolved && !stale) {
    if (completion) completion();
    return;
  }
  refresh(resolved, std::move(completion));
}

void AppUpdatesViewModel::refresh(std::optional<std::string> locale, std::function<void()> completion) {
  if (isLoading_) {
    // Dropped, not queued: the caller hears at once that this call is over.
    if (completion) completion();
    return;
  }
  const std::string resolved = locale ? *locale : currentLocaleIdentifier();
  isLoading_ = true;
  // Cleared before the notification, so observers never see the running request together with the
  // error of the one before.
  errorMessage_.reset();
  observers_.notify();
  // The worker gets copies of its own and does not reach into the model from another thread.
  auto fetcher = releaseFetcher_;
  const std::string channel = channel_;
  runOffMainThread<account::AppReleaseFeed>(
      alive_,
      [fetcher, channel, resolved] { return fetcher->fetchReleases("macos", channel, resolved, kReleaseLimit); },
      [this, resolved, completion = std::move(completion)](ShellOutcome<account::AppReleaseFeed> outcome) {
        if (outcome.value) {
          auto& feed = *outcome.value;
          // Holds the limit even if the service sends more: of 12 releases the first 10 stay.
          // feed.latest is a separate value and survives the cut.
          if (feed.releases.size() > static_cast<size_t>(kReleaseLimit)) feed.releases.resize(kReleaseLimit);
          releases_ = std::move(feed.releases);
          latestRelease_ = feed.latest;
          // When the feed names no latest release, its first entry takes the part. With an empty
          // feed nothing is latest, and hasAvailableUpdate() is false.
          if (!latestRelease_ && !releases_.empty()) latestRelease_ = releases_.front();
          loadedLocale_ = resolved;
          loadedAt_ = clock_.now();
        } else {
          // The releases already shown stay.
          errorMessage_ = errorMessage(outcome.error);
        }
        // Reset before observers and completion run; a refresh() called from either would
        // otherwise be dropped as a second request.
        isLoading_ = false;
        hasLoaded_ = true;
        observers_.notify();
        if (completion) completion();
      });
}

std::string AppUpdatesViewModel::errorMessage(const std::exception_ptr& error) {
  // The pointer must hold an exception, since rethrowing a null one is undefined. Handlers are
  // tried from the top, so the specific types have to stay above std::exception.
  try {
    std::rethrow_exception(error);
  } catch (const account::AppUpdatesClientError& e) {
    if (e.kase() == account::AppUpdatesClientError::Case::invalidResponse)
      return L10n::tr("Kelmar could not read the update response.");
    return L10n::format("Update check failed with HTTP %@.", {std::to_string(e.statusCode())});
  } catch (const Error& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return L10n::tr("Kelmar could not read the update response.");
  }
}

// The build number decides only between equal versions; a release without one is compared as an
// empty string.
std::strong_ordering AppUpdatesViewModel::compare(const AppRelease& release) const {
  const auto byVersion = AppVersionComparator::compare(release.version, installedVersion_.version);
  if (byVersion != 0) return byVersion;
  return AppVersionComparator::compare(release.buildNumber.value_or(""), installedVersion_.build);
}

AppUpdateReleaseStatus AppUpdatesViewModel::status(const AppRelease& release) const {
  // Tested on the exact strings before any ordering, so a release that merely compares equal but
  // is spelled differently falls through to "previous" below.
  if (release.version == installedVersion_.version && release.buildNumber.value_or("") == installedVersion_.build)
    return AppUpdateReleaseStatus::installed;
  if (compare(release) <= 0) return AppUpdateReleaseStatus::previous;
  // Only releases ahead of the running build get here, so an installed latest release is never
  // reported as available.
  return release.isLatest ? AppUpdateReleaseStatus::available : AppUpdateReleaseStatus::newer;
}

std::string AppUpdatesViewModel::title(const AppRelease& release) const {
  return "Kelmar " + AppVersionFormatter::fullVersion(release.version, release.buildNumber);
}

// Goes by the order alone and does not look at isLatest; before the first successful load there is
// no latest release and the answer is false.
bool AppUpdatesViewModel::hasAvailableUpdate() const { return latestRelease_ && compare(*latestRelease_) > 0; }

}  // namespace kelmar::app
