#include "core/KelmarLog.h"
#include "core/WineRuntimeLocating.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeProfile.h"

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

bool installIfNeeded(const core::WineRuntimeLocating&, const std::filesystem::path& bottleURL,
                     const NWJSRuntimeProfile::PolicyID& policyID) {
  // No managed NW.js component reaches this build yet: say so rather than pretend.
  core::KelmarLog::info("Install the managed NW.js runtime",
                        "nothing installed: no managed NW.js component is available for " + policyID.rawValue +
                            " (bottle " + bottleURL.string() + ")");
  return false;
}

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
