#pragma once
// Saves follow a game onto the managed runtime: before a managed launch, each target
// profile that is still empty gets one copy of the game's existing Chromium user data
// (an earlier managed profile's, else the game's own runtime's), staged beside it and
// placed in one rename, never over data a game has meanwhile written.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

class MigrationFailure : public Error {
 public:
  enum class Case {
    unrecognizedProfile,  // the save location cannot be determined safely
    unreadable,           // the source reported a read error while it was copied
    tooSlow,              // the migration did not finish in its time limit
  };
  explicit MigrationFailure(Case c);
  Case kase() const { return case_; }
  bool operator==(const MigrationFailure& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

// Chromium caches, crash reports and single-instance locks, compared lowercased: they
// must not travel into another runtime's profile.
const std::set<std::string>& notCopied();

// Each profile gets at most this long, and never more than is left until the deadline.
inline constexpr std::chrono::seconds kProfileMigrationLimit{30};
// A staging folder older than this was left by an interrupted migration.
inline constexpr std::chrono::seconds kStaleStagingAge{300};
inline constexpr std::string_view kStagingPrefix = ".migration-";
inline constexpr std::string_view kDefaultWindowsUser = "crossover";

using SteadyDeadline = std::chrono::steady_clock::time_point;
using ProfileMigration = std::function<void(const std::filesystem::path& profile)>;

// For each profile in order, migrateSaves(into:) on a worker, waited for at most the
// profile's limit. Throws MigrationFailure::tooSlow when the limit is not above zero or
// passes (the copy goes on in the background; its placement re-checks the target), and
// the first error of a profile, which ends the loop.
void migrateSaves(const std::vector<std::filesystem::path>& profiles, const std::filesystem::path& gameRoot,
                  const std::filesystem::path& prefix, SteadyDeadline deadline);
// The same with the per-profile step given, for tests that hold a migration back.
void migrateSaves(const std::vector<std::filesystem::path>& profiles, SteadyDeadline deadline,
                  const ProfileMigration& migrate);

// One profile: nothing when it holds data or there is nothing to migrate; otherwise the
// saves are copied into a staging folder beside it and moved into place under the
// process-wide placement lock while the profile is still empty or absent.
void migrateSaves(const std::filesystem::path& profile, const std::filesystem::path& gameRoot,
                  const std::filesystem::path& prefix);

// The Chromium user-data folder (one holding `Default`) to migrate from, or none.
// Throws MigrationFailure::unrecognizedProfile when it cannot be determined safely.
std::optional<std::filesystem::path> saveSource(const std::filesystem::path& gameRoot,
                                                const std::filesystem::path& prefix,
                                                const std::filesystem::path& profile);

// Copies the tree, leaving out notCopied names, links and anything that is neither a
// folder nor a regular file; the destination must not exist yet.
void copyProfile(const std::filesystem::path& source, const std::filesystem::path& destination);

// The user folder name of `"USERPROFILE"="C:\\users\\<name>"` in the bottle's user.reg,
// else "crossover".
std::string windowsUser(const std::filesystem::path& prefix);

bool isEmptyOrAbsent(const std::filesystem::path& url);

// Whether an item is a staging folder left long enough to be removed: its creation time,
// else its modification time, lies more than kStaleStagingAge before `now`.
bool isStaleStaging(const std::filesystem::path& url, std::chrono::system_clock::time_point now);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
