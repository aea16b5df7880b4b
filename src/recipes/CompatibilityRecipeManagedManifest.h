#pragma once
// managed-launch-options.json: what the system wrote into Steam's launch options per
// game and account, the conflicts that blocked a change, the per-game switches and the
// trials of the managed NW.js runtime; and the small values the executor shares.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipe.h"

namespace kelmar::recipes {

struct CompatibilityRecipeManagedEntry {
  std::uint64_t appID = 0;
  std::string steamUserID;
  std::vector<std::string> recipeIDs;
  std::int64_t catalogRevision = 0;
  std::optional<std::string> originalLaunchOptions;
  std::optional<std::string> lastAppliedLaunchOptions;
  std::vector<std::string> ensuredArguments;
  std::vector<std::string> removedArguments;
  std::string backupFileName;
  Date appliedAt{};
  std::optional<nwjs::NWJSRuntimeProfile::PolicyID> runtimePolicy;
  // Written only when true.
  bool inputSourceWrapper = false;
  bool nwjsRuntimeWrapper = false;

  // Its launch options run the game through a wrapper or a managed runtime profile.
  bool isWrapperEntry() const { return runtimePolicy.has_value() || inputSourceWrapper || nwjsRuntimeWrapper; }
  bool operator==(const CompatibilityRecipeManagedEntry&) const = default;
};

struct CompatibilityRecipeManagedConflict {
  std::uint64_t appID = 0;
  std::string steamUserID;
  std::vector<std::string> arguments;
  bool operator==(const CompatibilityRecipeManagedConflict&) const = default;
};

struct ManagedRuntimeTrial {
  struct Identity {
    std::uint64_t appID = 0;
    std::optional<std::string> buildID;
    std::string bundledDLLSHA256;
    std::string policyID;  // raw text, not validated on reading
    std::string componentSHA256;
    std::optional<std::string> launchFlagsSHA256;

    // SHA-256 over each flag's UTF-8 bytes followed by one zero byte, lower-case hex.
    static std::string digest(const std::vector<std::string>& flags);
    bool operator==(const Identity&) const = default;
  };
  enum class State { pending, accepted, restorePending, rejected };

  Identity identity;
  State state = State::pending;
  Date updatedAt{};
  bool recipeWrapper = false;    // written only when true
  bool automaticLaunch = false;  // written only when true
  bool operator==(const ManagedRuntimeTrial&) const = default;
};

struct ManagedRuntimeTrialIdentityHash {
  std::size_t operator()(const ManagedRuntimeTrial::Identity& identity) const;
};

struct CompatibilityRecipeManagedManifest {
  std::set<std::uint64_t> disabledAppIDs;
  std::set<std::uint64_t> nwjsDisabledAppIDs;
  std::vector<CompatibilityRecipeManagedEntry> entries;
  std::vector<CompatibilityRecipeManagedConflict> conflicts;
  std::vector<ManagedRuntimeTrial> runtimeTrials;
  bool operator==(const CompatibilityRecipeManagedManifest&) const = default;
};

// Who owns a game's launch options.
struct LaunchOptionsOwnership {
  enum class Kind { runtime, none, arguments, inputSourceWrapper, nwjsRuntimeWrapper };
  Kind kind = Kind::none;
  std::optional<nwjs::NWJSRuntimeProfile::PolicyID> policy;  // for runtime only

  static LaunchOptionsOwnership runtime(nwjs::NWJSRuntimeProfile::PolicyID policy) { return {Kind::runtime, std::move(policy)}; }
  // From a game's recipe actions: an ensured input-source marker, else an ensured NW.js
  // marker (exact text), else any ensure or remove action, else none.
  static LaunchOptionsOwnership fromActions(const std::vector<CompatibilityRecipeAction>& actions);
  bool operator==(const LaunchOptionsOwnership&) const = default;
};

inline constexpr std::string_view kInputSourceMarkerArgument = "--kelmar-input-source=abc";
inline constexpr std::string_view kNWJSRuntimeMarkerArgument = "--kelmar-runtime=nwjs";
inline constexpr std::string_view kWrapperConflictArgument = "--kelmar-wrapper-conflict";

// One Windows Steam account of the bottle.
struct CompatibilityRecipeSteamUser {
  std::string id;  // its folder name under userdata, unchanged
  std::filesystem::path localConfigURL;
  bool operator==(const CompatibilityRecipeSteamUser&) const = default;
};

struct CompatibilityRecipeApplySummary {
  std::set<std::uint64_t> appliedAppIDs;
  std::set<std::uint64_t> rolledBackAppIDs;
  std::map<std::uint64_t, std::vector<std::string>> conflicts;
  std::set<std::string> failedSteamUserIDs;
  bool isDeferred = false;
  bool operator==(const CompatibilityRecipeApplySummary&) const = default;
};

namespace CompatibilityRecipeManagedManifestCodec {
// Pretty-printed, sorted keys, whole-second ISO 8601 dates; all five top-level keys.
std::string encode(const CompatibilityRecipeManagedManifest& manifest);
// Strict reading: throws Json::DecodingError for malformed JSON, a missing required key,
// a wrong type, an unknown trial state, a bad app ID, date or runtime policy. Unknown
// keys are ignored. The invariants are not checked here.
CompatibilityRecipeManagedManifest decode(std::string_view bytes);
std::string_view stateName(ManagedRuntimeTrial::State state);
}  // namespace CompatibilityRecipeManagedManifestCodec

}  // namespace kelmar::recipes
