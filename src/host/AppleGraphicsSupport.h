#pragma once
// Whether Apple graphics (D3DMetal) support is current: the D3DMetal version text form
// and its order, what the system sees of D3DMetal, and the seven-case state resolved
// against the service's policy. Pure computation on values.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/AppleGraphicsPolicy.h"
#include "host/ExternalSteamRuntimeLocator.h"

namespace kelmar::host {

// A parsed D3DMetal version: "2.1.3rc4", "2.1b1", "1.2".
struct AppleGraphicsVersion {
  std::vector<int64_t> core;  // major, minor, patch
  int64_t stage = 3;          // 1 beta, 2 release candidate, 3 final
  int64_t stageBuild = 0;
  std::string displayValue;

  // None for absent or unparsable text.
  static std::optional<AppleGraphicsVersion> parse(const std::optional<std::string>& text);

  bool operator==(const AppleGraphicsVersion& other) const {
    return core == other.core && stage == other.stage && stageBuild == other.stageBuild &&
           displayValue == other.displayValue;
  }
  bool operator<(const AppleGraphicsVersion& other) const;
  bool operator<=(const AppleGraphicsVersion& other) const { return !(other < *this); }
  bool operator>(const AppleGraphicsVersion& other) const { return other < *this; }
  bool operator>=(const AppleGraphicsVersion& other) const { return !(*this < other); }
};

struct AppleGraphicsSupportSnapshot {
  std::optional<ExternalGPTKComponentSource> activeSource;    // inside the active baseline runtime
  std::optional<ExternalGPTKComponentSource> cachedSource;    // gptk-overlay-cache
  std::optional<ExternalGPTKComponentSource> previousSource;  // gptk-overlay-cache-previous (not judged)
  std::vector<ExternalGPTKComponentSource> mountedSources;

  bool operator==(const AppleGraphicsSupportSnapshot&) const = default;

  static AppleGraphicsSupportSnapshot empty() { return {}; }
  // The cached source's version when it has one, else the active source's.
  std::optional<std::string> installedVersion() const;
  // The first mounted source with the highest parsable version (unparsable ones lose).
  std::optional<ExternalGPTKComponentSource> newestMountedSource() const;
};

struct AppleGraphicsPendingUpdate {
  std::string installed;
  std::string target;
  std::optional<ExternalGPTKComponentSource> candidate;
  bool operator==(const AppleGraphicsPendingUpdate&) const = default;
};

struct AppleGraphicsMountedImportPlan {
  ExternalGPTKComponentSource source;
  // After the import the Wine runtime must be prepared again even if it looks current.
  bool forceRuntimePreparation = false;
  bool operator==(const AppleGraphicsMountedImportPlan&) const = default;
};

namespace AppleGraphicsSupportCase {
struct ImportAvailable {
  std::optional<std::string> version;
  ExternalGPTKComponentSource source;
  bool operator==(const ImportAvailable&) const = default;
};
struct SourceBelowMinimum {
  std::optional<std::string> version;
  std::string minimum;
  bool operator==(const SourceBelowMinimum&) const = default;
};
struct BelowMinimum {
  std::string installed;
  std::string minimum;
  std::optional<ExternalGPTKComponentSource> candidate;
  bool operator==(const BelowMinimum&) const = default;
};
struct UpdateAvailable {
  std::string installed;
  std::string recommended;
  std::optional<ExternalGPTKComponentSource> candidate;
  bool operator==(const UpdateAvailable&) const = default;
};
struct Ready {
  std::string installed;
  bool operator==(const Ready&) const = default;
};
struct Unknown {
  std::optional<std::string> installed;
  bool operator==(const Unknown&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
}  // namespace AppleGraphicsSupportCase

struct AppleGraphicsSupportState {
  using Value = std::variant<AppleGraphicsSupportCase::ImportAvailable, AppleGraphicsSupportCase::SourceBelowMinimum,
                             AppleGraphicsSupportCase::BelowMinimum, AppleGraphicsSupportCase::UpdateAvailable,
                             AppleGraphicsSupportCase::Ready, AppleGraphicsSupportCase::Unknown,
                             AppleGraphicsSupportCase::Missing>;
  Value value;

  bool operator==(const AppleGraphicsSupportState&) const = default;

  static AppleGraphicsSupportState resolve(const AppleGraphicsSupportSnapshot& snapshot,
                                           const std::optional<AppleGraphicsPolicy>& policy);

  bool minimumSatisfied() const;
  std::optional<AppleGraphicsPendingUpdate> pendingUpdate() const;
  std::optional<AppleGraphicsMountedImportPlan> mountedImportPlan() const;
};

}  // namespace kelmar::host
