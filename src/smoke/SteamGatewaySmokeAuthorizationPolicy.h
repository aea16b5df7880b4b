#pragma once
// Whether this build may run the smoke mode against real Steam in the requested
// environment. Pure.
#include <optional>
#include <string>

#include "base/BuildConfiguration.h"
#include "smoke/SmokeConfig.h"

namespace kelmar::smoke {

enum class SteamGatewaySmokeBuildKind { debug, release };

namespace SteamGatewaySmokeBuildKinds {
// A development build is the debug kind; everything else is the distributed one.
inline constexpr SteamGatewaySmokeBuildKind current =
    BuildConfiguration::developmentBuild ? SteamGatewaySmokeBuildKind::debug : SteamGatewaySmokeBuildKind::release;
}

struct SteamGatewaySmokeAuthorizationAssessment {
  bool isAllowed = false;
  std::optional<std::string> reason;  // absent when allowed
  bool operator==(const SteamGatewaySmokeAuthorizationAssessment&) const = default;
};

namespace SteamGatewaySmokeAuthorizationPolicy {

inline constexpr const char* kEnableVariable = "KELMAR_ENABLE_STEAM_GATEWAY_SMOKE";
inline constexpr const char* kAllowRealSteamVariable = "KELMAR_ALLOW_REAL_STEAM_SMOKE";
inline constexpr const char* kEnvironmentVariable = "KELMAR_SMOKE_ENV";
inline constexpr const char* kAllowProductionVariable = "KELMAR_ALLOW_PROD_STEAM_SMOKE";

SteamGatewaySmokeAuthorizationAssessment assess(const SmokeEnvironment& environment,
                                                SteamGatewaySmokeBuildKind buildKind);

}  // namespace SteamGatewaySmokeAuthorizationPolicy
}  // namespace kelmar::smoke
