#include "steam/HighResolutionMode.h"

#include "core/AppPaths.h"
#include "host/Preset.h"

namespace kelmar::steam::HighResolutionMode {

std::filesystem::path steamPrefixURL() { return core::AppPaths::bottlesDir() / host::Preset::steamGateway().id; }

}  // namespace kelmar::steam::HighResolutionMode
