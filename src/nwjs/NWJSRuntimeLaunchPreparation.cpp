#include "nwjs/NWJSRuntimeLaunchPreparation.h"

#include <algorithm>

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

bool hasFailedTrial(std::uint64_t appID, const std::filesystem::path& prefix,
                    const recipes::CompatibilityRecipeManagedManifest& manifest) {
  return std::any_of(manifest.runtimeTrials.begin(), manifest.runtimeTrials.end(), [&](const auto& trial) {
    return trial.identity.appID == appID && trial.state != recipes::ManagedRuntimeTrial::State::accepted;
  });
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
