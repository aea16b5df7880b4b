/*
 * Turns policy identifiers into release metadata and folder names, and chooses the policy in force
 * from the component lock. The raw text is the only state of a policy: metadata is split out of it
 * again on request. Releases from the lock go through the same parser as raw texts, so both meet
 * the same checks. When the lock gives no usable release, the built-in policy takes its place.
 */
#include "nwjs/NWJSRuntimeProfile.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "base/Sha256.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeProfile {
namespace {

// Split at every "~", keeping empty fields.
std::vector<std::string_view> fields(std::string_view raw) {
  // The views point into the input, which must outlive them. "a~~b" gives "a", "" and "b", and an
  // empty text gives one empty field.
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t tilde = raw.find('~', start);
    if (tilde == std::string_view::npos) {
      out.push_back(raw.substr(start));
      return out;
    }
    out.push_back(raw.substr(start, tilde - start));
    start = tilde + 1;
  }
}

}  // namespace

std::optional<PolicyID> PolicyID::fromRawValue(std::string_view raw) {
  if (raw == kBuiltInRawValue) return nwjsSDK0112();
  const auto parts = fields(raw);
  // Exactly four fields are accepted, so a further "~" inside the version makes five and is
  // refused.
  if (parts.size() != 4 || parts[0] != kReleasePrefix) return std::nullopt;
  const components::NWJSRuntimeReleaseMetadata release{std::string(parts[1]), std::string(parts[2]),
                                                       std::string(parts[3])};
  if (!release.isValid()) return std::nullopt;
  return PolicyID{std::string(raw)};
}

std::optional<PolicyID> PolicyID::fromRelease(const std::optional<components::NWJSRuntimeReleaseMetadata>& release) {
  if (!release) return std::nullopt;
  return fromRawValue(std::string(kReleasePrefix) + "~" + release->version + "~" + release->componentTreeSHA256 + "~" +
                      release->executableSHA256);
}

PolicyID PolicyID::current() { return current(core::AppPaths::runtimeComponentLockURL()); }

PolicyID PolicyID::current(const fs::path& lockURL) {
  try {
    std::ifstream in(lockURL, std::ios::binary);
    if (!in) return nwjsSDK0112();
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto lock = components::RuntimeComponentLockCoding::decode(bytes);
    for (const auto& entry : lock.components) {
      // The first matching entry decides alone. If its metadata is missing or invalid, the
      // built-in policy is returned without looking at later entries.
      if (entry.componentID != components::RuntimeComponentID::nwjs) continue;
      return fromRelease(entry.nwjsRuntime).value_or(nwjsSDK0112());
    }
  } catch (...) {
    // An unreadable or invalid lock leaves the built-in policy in force.
  }
  return nwjsSDK0112();
}

// Checks only the prefix and the number of fields; the validity of the values is tested in
// fromRawValue.
std::optional<components::NWJSRuntimeReleaseMetadata> PolicyID::release() const {
  if (rawValue == kBuiltInRawValue) return std::nullopt;
  const auto parts = fields(rawValue);
  if (parts.size() != 4 || parts[0] != kReleasePrefix) return std::nullopt;
  return components::NWJSRuntimeReleaseMetadata{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
}

std::string PolicyID::directoryName() const {
  if (!release()) return rawValue;
  return "nwjs-" + Sha256::hexOf(rawValue);
}

std::string componentDirectoryName(const PolicyID& policy) {
  // The built-in build has a folder name of its own that differs from its raw value, so
  // directoryName() alone would not find it.
  return policy.release() ? policy.directoryName() : std::string(kBuiltInComponentDirectoryName);
}

}  // namespace kelmar::nwjs::NWJSRuntimeProfile
