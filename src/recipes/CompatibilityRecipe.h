#pragma once
// The records of the signed recipe catalog: the envelope the service signs, the
// catalog inside it, its recipes and their actions, with their JSON wire form.
// Decoding throws Json::DecodingError; one bad recipe fails the whole catalog.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/DecimalParsing.h"

namespace kelmar::recipes {

using Date = std::chrono::system_clock::time_point;

// How the catalog's app IDs and build numbers read (parseUnsignedDecimal): an optional
// plus sign, then decimal digits fitting 64 bits; a minus sign only before zero.
inline constexpr DecimalSigns kCatalogDecimalSigns{.leadingPlus = true, .negativeZero = true};
using kelmar::parseUnsignedDecimal;

struct CompatibilityRecipeAction {
  enum class ActionType { ensure, remove, appPolicy, graphicsBackend, runtimeDependency, nativeFileOverride, unsupported };
  enum class AppPolicy {
    disableVuplexAcceleratedPaint,
    rosettaSelfModifyingCodeStep,
    d3d12GeometryPipelineGuard,
    standardDisplayMode,
    rosettaCpuFidelity,
    metalShaderCacheExpand,
    metalShaderCacheOwnDirectory,
    d3dmetalReportNVIDIA,
    d3d12CompatFixes,
    d3d11VideoInterfaces,
    d3d12RootSignatureGuard,
    dxgiWideDisplayModes,
    dualStackIPv4Options,
    mediaSource2DBuffers,
    d3d12DescriptorStride32,
  };
  enum class GraphicsPreference { dxmt, d3dmetal, mesagl };
  enum class RuntimeDependency { webView2Evergreen };

  ActionType type = ActionType::unsupported;
  std::vector<std::string> arguments;
  std::vector<std::string> conflictsWith;
  std::optional<AppPolicy> policy;
  std::optional<bool> enabled;
  std::optional<GraphicsPreference> backend;
  std::optional<RuntimeDependency> dependency;
  std::optional<std::string> executablePath;
  std::optional<std::string> path;

  bool operator==(const CompatibilityRecipeAction&) const = default;
};

struct CompatibilityRecipeMatchContext {
  std::string environment;
  std::string appVersion;
  std::string appBuild;
  std::map<std::uint64_t, std::string> installedAppBuildIDs;
  Date now{};
};

struct CompatibilityRecipe {
  enum class Status { active, paused, revoked };
  enum class ApplicationPolicy { installedOnly, preinstallSafe };
  struct PreinstallApproval {
    std::string evidenceID;
    Date approvedAt{};
    std::string approvedBy;
    bool operator==(const PreinstallApproval&) const = default;
  };

  std::string id;
  std::int64_t version = 0;
  Status status = Status::active;
  std::string steamAppID;
  std::optional<std::string> appMinVersion;
  std::optional<std::string> appMinBuild;
  std::optional<std::string> appMaxVersion;
  std::optional<std::vector<std::string>> gameBuildIDs;
  std::optional<Date> expiresAt;
  ApplicationPolicy applicationPolicy = ApplicationPolicy::installedOnly;
  std::optional<PreinstallApproval> preinstallApproval;
  std::vector<CompatibilityRecipeAction> actions;

  bool operator==(const CompatibilityRecipe&) const = default;
  // Whether it applies in `context` (status, expiry, application bounds, app ID, build).
  bool matches(const CompatibilityRecipeMatchContext& context) const;
};

struct CompatibilityRecipeCatalog {
  std::int64_t schemaVersion = 0;
  std::string environment;
  std::string platform;
  std::string channel;
  std::int64_t revision = 0;
  Date issuedAt{};
  Date expiresAt{};
  std::vector<CompatibilityRecipe> recipes;

  bool operator==(const CompatibilityRecipeCatalog&) const = default;

  // The recipes matching the application and the installed builds, in catalog order;
  // none when the catalog itself is for another environment, platform or channel, or
  // has expired.
  std::vector<CompatibilityRecipe> activeRecipes(const CompatibilityRecipeMatchContext& context) const;
  // Of those, the recipes of installed games and the preinstall-safe ones.
  std::vector<CompatibilityRecipe> reconciliationRecipes(const CompatibilityRecipeMatchContext& context,
                                                         const std::set<std::uint64_t>& installedAppIDs) const;
};

struct CompatibilityRecipeCatalogEnvelope {
  std::int64_t schemaVersion = 0;
  std::int64_t revision = 0;
  std::string keyID;
  std::string payloadBase64;
  std::string signatureBase64;
  std::string payloadSHA256;
  std::string publishedAt;
  bool operator==(const CompatibilityRecipeCatalogEnvelope&) const = default;
};

// Application versions compared by their runs of digits, missing positions as 0:
// negative, zero or positive.
int compareAppVersions(std::string_view a, std::string_view b);

nlohmann::json encode(const CompatibilityRecipeAction& action);
CompatibilityRecipeAction decodeCompatibilityRecipeAction(const nlohmann::json& value);
nlohmann::json encode(const CompatibilityRecipe& recipe);
CompatibilityRecipe decodeCompatibilityRecipe(const nlohmann::json& value);
nlohmann::json encode(const CompatibilityRecipeCatalog& catalog);
CompatibilityRecipeCatalog decodeCompatibilityRecipeCatalog(const nlohmann::json& value);
nlohmann::json encode(const CompatibilityRecipeCatalogEnvelope& envelope);
CompatibilityRecipeCatalogEnvelope decodeCompatibilityRecipeCatalogEnvelope(const nlohmann::json& value);

// The fifteen app policies in their listing order, the order every walk over all of
// them takes.
const std::array<CompatibilityRecipeAction::AppPolicy, 15>& allAppPolicies();

std::string_view wireName(CompatibilityRecipeAction::ActionType type);
std::string_view wireName(CompatibilityRecipeAction::AppPolicy policy);
std::string_view wireName(CompatibilityRecipeAction::GraphicsPreference backend);
std::string_view wireName(CompatibilityRecipeAction::RuntimeDependency dependency);

}  // namespace kelmar::recipes
