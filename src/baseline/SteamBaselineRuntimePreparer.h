#pragma once
// The runtime preparer's services that do not run a preparation: where the prepare
// script is, and the fingerprint the baseline runtime must carry now.
#include <filesystem>
#include <optional>

#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

namespace kelmar::components {
class RuntimeComponentStore;
}
namespace kelmar::platform {
class Bundle;
}

namespace kelmar::baseline::SteamBaselineRuntimePreparer {

inline constexpr const char* kPrepareScriptName = "prepare_steam_baseline_runtime.sh";

// KELMAR_STEAM_BASELINE_PREPARE_SCRIPT, the bundle's resources, then development
// copies below the current folder. Throws
// SteamBaselineRuntimePreparationError::prepareScriptMissing with every path tried.
std::filesystem::path bundledPrepareScriptURL(const platform::Bundle& bundle);

// From the component lock when it holds a complete set, else from the seed the
// environment names; the published Apple graphics overlay (in `runtimeDir`) fills the
// two Apple graphics fields on either road. Absent when neither road gives one.
// Never throws and changes nothing.
std::optional<SteamBaselineRuntimeFingerprint> currentRequiredFingerprint(
    const std::optional<std::filesystem::path>& scriptURL, const components::RuntimeComponentStore& componentStore,
    const std::filesystem::path& runtimeDir);
// The same with the application's component store and runtime folder.
std::optional<SteamBaselineRuntimeFingerprint> currentRequiredFingerprint(
    const std::optional<std::filesystem::path>& scriptURL);

}  // namespace kelmar::baseline::SteamBaselineRuntimePreparer
