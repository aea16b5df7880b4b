#pragma once
// The vocabulary of the managed NW.js runtime: which policy is in force, the record
// that describes a policy's build, where the managed runtime and its profiles live in a
// bottle, and the only conversions between host locations and the guest's Windows paths.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/RuntimeComponentModels.h"

namespace kelmar::nwjs::NWJSRuntimeProfile {

// The identifier of a managed NW.js runtime policy: the built-in build, or a release
// published as the "nwjs" runtime component ("nwjs-v1~<version>~<tree digest>~<nw.exe digest>").
struct PolicyID {
  std::string rawValue;

  static constexpr std::string_view kBuiltInRawValue = "nwjs_0_112_0_sdk_rpgmaker_mz_wine";
  static constexpr std::string_view kReleasePrefix = "nwjs-v1";
  // What decoding a text that names no policy reports.
  static constexpr std::string_view kInvalidPolicyDescription = "Invalid managed runtime policy";

  // The NW.js 0.112.0 SDK build, known without component metadata.
  static PolicyID nwjsSDK0112() { return PolicyID{std::string(kBuiltInRawValue)}; }
  // Absent for a text that is neither the built-in value nor a valid release identifier.
  static std::optional<PolicyID> fromRawValue(std::string_view raw);
  // Absent without metadata or when the metadata is invalid.
  static std::optional<PolicyID> fromRelease(const std::optional<components::NWJSRuntimeReleaseMetadata>& release);
  // The JSON form's reader: the raw value, or Json::DecodingError "Invalid managed
  // runtime policy".
  static PolicyID decode(std::string_view raw);
  // The policy for new managed launches, read afresh from the component lock on every
  // call: the lock's first "nwjs" entry's valid release metadata, otherwise the built-in
  // policy. Never fails.
  static PolicyID current();
  // The same from the lock file at `lockURL`.
  static PolicyID current(const std::filesystem::path& lockURL);
  // [built-in] when the current policy is the built-in one, else [built-in, current].
  static std::vector<PolicyID> allCases();
  static std::vector<PolicyID> allCases(const std::filesystem::path& lockURL);

  // None for the built-in policy.
  std::optional<components::NWJSRuntimeReleaseMetadata> release() const;
  // The built-in raw value itself; for a release "nwjs-" and the SHA-256 of the raw value.
  std::string directoryName() const;

  bool operator==(const PolicyID&) const = default;
};

// The description of one managed NW.js build.
struct Policy {
  std::string componentDirectoryName;
  std::string executableName;
  std::string displayName;
  std::vector<std::string> flags;
  std::string componentTreeSHA256;
  std::string executableSHA256;
  bool operator==(const Policy&) const = default;
};

inline constexpr const char* kManagedRootSubpath = "drive_c/kelmar-managed-nwjs";
inline constexpr const char* kBuiltInComponentDirectoryName = "nwjs-win-x64-0.112.0-sdk";
// The guest form of the managed root.
inline constexpr std::string_view managedRootGuestPath = "C:\\kelmar-managed-nwjs";

// The built-in policy's record, or a release's: the built-in executable and switches,
// the release's folder name, version and digests. Never fails.
Policy policy(const PolicyID& id);

// The folder that holds a policy's build inside the managed root.
std::string componentDirectoryName(const PolicyID& policy);

// <profilesRoot>/<steamUserID>/<appID>/<policy's directoryName>
std::filesystem::path profileURL(const std::filesystem::path& profilesRootURL, std::uint64_t steamUserID,
                                 std::uint64_t appID, const PolicyID& policy);

// The managed layout of one bottle; pure computations, no disk access.
struct Layout {
  std::filesystem::path bottleURL;

  // <bottle>/drive_c/kelmar-managed-nwjs
  std::filesystem::path rootURL() const { return bottleURL / kManagedRootSubpath; }
  std::filesystem::path profilesRootURL() const { return rootURL() / "profiles"; }
  // <bottle>/drive_c/kelmar-managed-nwjs/<component directory name of the policy>
  std::filesystem::path componentURL(const PolicyID& policy) const { return rootURL() / componentDirectoryName(policy); }
  std::filesystem::path profileURL(std::uint64_t steamUserID, std::uint64_t appID, const PolicyID& policy) const {
    return NWJSRuntimeProfile::profileURL(profilesRootURL(), steamUserID, appID, policy);
  }
  std::filesystem::path logFileURL(std::uint64_t steamUserID, std::uint64_t appID, const PolicyID& policy) const {
    return profileURL(steamUserID, appID, policy) / "debug.log";
  }

  bool operator==(const Layout&) const = default;
};

// Why a guest path or the launch options could not be built.
enum class BuildError { pathOutsideBottle, unquotablePath, pathCarriesSubstitutionToken };

std::string_view rawValue(BuildError error);

// Thrown by the operations below that can fail; carries one BuildError case.
class BuildFailure : public std::exception {
 public:
  explicit BuildFailure(BuildError error) : error(error) {}
  const char* what() const noexcept override { return rawValue(error).data(); }
  BuildError error;
};

// The path both mappings and the containment checks compare: "." and ".." taken out by
// the text, then links resolved in the part of the path that exists (a location that
// does not exist yet keeps its remaining components as written).
std::filesystem::path resolvedPath(const std::filesystem::path& url);

// The "C:\..." path of a location inside the bottle's drive_c; "C:" for drive_c itself.
// Throws BuildFailure{pathOutsideBottle} for any other location.
std::string guestPath(const std::filesystem::path& url, const std::filesystem::path& bottleURL);
// The host location of a "C:" guest path: "/" read as "\", doubled and trailing
// separators ignored, the drive letter in either case; absent for another drive, the
// drive alone, or a "." or ".." part.
std::optional<std::filesystem::path> hostURL(std::string_view guestPath, const std::filesystem::path& bottleURL);
// As above, and also a path on the drive through which the bottle reaches the game's
// Steam library, when it lies at or inside `gameRootURL` (compared by the text).
std::optional<std::filesystem::path> hostURL(std::string_view guestPath, const std::filesystem::path& bottleURL,
                                             const std::filesystem::path& gameRootURL);
// The Windows path of the game root when the bottle reaches it through a drive other
// than C:, else absent.
std::optional<std::string> libraryDriveName(const std::filesystem::path& gameRootURL,
                                            const std::filesystem::path& bottleURL);

// Whether an account's launch options hold anything but white space and line breaks.
bool conflictsWithExisting(const std::optional<std::string>& launchOptions);

}  // namespace kelmar::nwjs::NWJSRuntimeProfile
