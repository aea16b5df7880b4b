#pragma once
// Installs and removes the sealed NW.js runtime of a bottle. A sealed runtime has its
// files and folders made read-only, so removing one first gives the owner write
// permission back.
#include <filesystem>

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::nwjs::NWJSRuntimeProfile {
struct PolicyID;
}

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

// Removes the folder tree at `path`, read-only parts included. Nothing at the path
// (a dangling link counts as nothing): returns at once. Write permission for the owner
// is added to every entry first, never following a symbolic link (a link inside the
// tree is removed as a link, its target untouched). A failure to fix permissions
// throws the file-write-no-permission error (core/CocoaFileError.h) wrapping the
// cause; a failure to remove passes on unchanged.
void removeSealed(const std::filesystem::path& path);

// Installs or reseals the policy's managed NW.js component in the bottle when it is
// missing or unverified; true when something was installed. Never throws. This build
// carries no managed NW.js component to install, so it logs that and answers false.
// (Defined in the runtime library, which builds on the core platform.)
bool installIfNeeded(const core::WineRuntimeLocating& runtime, const std::filesystem::path& bottleURL,
                     const NWJSRuntimeProfile::PolicyID& policyID);

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
