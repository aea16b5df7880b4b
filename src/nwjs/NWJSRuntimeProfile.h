#pragma once
// The vocabulary of the managed NW.js runtime that its neighbours use: which policy is
// in force and where a policy's component folder lives in a bottle.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "components/RuntimeComponentModels.h"

namespace kelmar::nwjs::NWJSRuntimeProfile {

// The identifier of a managed NW.js runtime policy: the built-in build, or a release
// published as the "nwjs" runtime component ("nwjs-v1~<version>~<tree digest>~<nw.exe digest>").
struct PolicyID {
  std::string rawValue;

  static constexpr std::string_view kBuiltInRawValue = "nwjs_0_112_0_sdk_rpgmaker_mz_wine";
  static constexpr std::string_view kReleasePrefix = "nwjs-v1";

  // The NW.js 0.112.0 SDK build, known without component metadata.
  static PolicyID nwjsSDK0112() { return PolicyID{std::string(kBuiltInRawValue)}; }
  // Absent for a text that is neither the built-in value nor a valid release identifier.
  static std::optional<PolicyID> fromRawValue(std::string_view raw);
  // Absent without metadata or when the metadata is invalid.
  static std::optional<PolicyID> fromRelease(const std::optional<components::NWJSRuntimeReleaseMetadata>& release);
  // The policy for new managed launches, read afresh from the component lock on every
  // call: the lock's first "nwjs" entry's valid release metadata, otherwise the built-in
  // policy. Never fails.
  static PolicyID current();
  // The same from the lock file at `lockURL`.
  static PolicyID current(const std::filesystem::path& lockURL);

  // None for the built-in policy.
  std::optional<components::NWJSRuntimeReleaseMetadata> release() const;
  // The built-in raw value itself; for a release "nwjs-" and the SHA-256 of the raw value.
  std::string directoryName() const;

  bool operator==(const PolicyID&) const = default;
};

inline constexpr const char* kManagedRootSubpath = "drive_c/kelmar-managed-nwjs";
inline constexpr const char* kBuiltInComponentDirectoryName = "nwjs-win-x64-0.112.0-sdk";

// The folder that holds a policy's build inside the managed root.
std::string componentDirectoryName(const PolicyID& policy);

// The managed layout of one bottle; pure computations, no disk access.
struct Layout {
  std::filesystem::path bottleURL;

  // <bottle>/drive_c/kelmar-managed-nwjs
  std::filesystem::path rootURL() const { return bottleURL / kManagedRootSubpath; }
  // <bottle>/drive_c/kelmar-managed-nwjs/<component directory name of the policy>
  std::filesystem::path componentURL(const PolicyID& policy) const { return rootURL() / componentDirectoryName(policy); }

  bool operator==(const Layout&) const = default;
};

}  // namespace kelmar::nwjs::NWJSRuntimeProfile
