#pragma once
// Installs the sealed NW.js runtime of a bottle. A sealed runtime has its files and
// folders made read-only; core/SealedFolder.h removes one.
#include <filesystem>

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::nwjs::NWJSRuntimeProfile {
struct PolicyID;
}

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

// Installs or reseals the policy's managed NW.js component in the bottle when it is
// missing or unverified; true when something was installed. Never throws. This build
// carries no managed NW.js component to install, so it logs that and answers false.
bool installIfNeeded(const core::WineRuntimeLocating& runtime, const std::filesystem::path& bottleURL,
                     const NWJSRuntimeProfile::PolicyID& policyID);

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
