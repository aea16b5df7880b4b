#pragma once
// The four runtime reports the gateway model publishes, gathered together away from
// the main thread: what external toolkits were found, the current baseline runtime, its
// health report and where Apple's graphics support is. The loader keeps no state and
// never fails: each locator reports absence instead of an error.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "baseline/SteamBaselineRuntimeHealth.h"
#include "host/AppleGraphicsSupport.h"
#include "host/ExternalSteamRuntimeLocator.h"

namespace kelmar::app::gateway {

struct RuntimeReportsSnapshot {
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  baseline::SteamBaselineRuntimeDoctorReport steamBaselineDoctorReport;
  host::AppleGraphicsSupportSnapshot appleGraphicsSupport;
};

namespace RuntimeGatewayRuntimeReportLoader {

// Blocking file-system work; call it from a worker. `runtimeDir` and `steamBottle`
// default to the application's runtime folder and Steam bottle.
RuntimeReportsSnapshot snapshot(const std::string& selectedGPTKAppPath,
                                const std::optional<std::filesystem::path>& runtimeDir = std::nullopt,
                                const std::optional<std::filesystem::path>& steamBottle = std::nullopt);
// The default roots, the user's chosen application tried first, and the runtime
// folder's own component roots after the default ones.
host::ExternalSteamRuntimeSearchRoots searchRoots(const std::string& selectedGPTKAppPath,
                                                  const std::filesystem::path& runtimeDir);
// <runtimeDir>/gptk-overlay-cache, <runtimeDir>/steam-baseline, then every visible
// folder of the runtime folder named "steam-baseline-*" in listing order.
std::vector<std::filesystem::path> localGPTKComponentRoots(const std::filesystem::path& runtimeDir);

}  // namespace RuntimeGatewayRuntimeReportLoader
}  // namespace kelmar::app::gateway
