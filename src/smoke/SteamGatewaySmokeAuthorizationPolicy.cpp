/*
 * Checks the consent variables, the target environment and the build kind in a fixed order, and
 * the first check that fails supplies the reason.
 */
#include "smoke/SteamGatewaySmokeAuthorizationPolicy.h"

namespace kelmar::smoke::SteamGatewaySmokeAuthorizationPolicy {

namespace {

SteamGatewaySmokeAuthorizationAssessment denied(std::string reason) { return {false, std::move(reason)}; }
SteamGatewaySmokeAuthorizationAssessment allowed() { return {true, std::nullopt}; }

std::optional<std::string> value(const SmokeEnvironment& environment, const char* name) {
  return SmokeSettings::text(environment, name);
}

}  // namespace

SteamGatewaySmokeAuthorizationAssessment assess(const SmokeEnvironment& environment,
                                                SteamGatewaySmokeBuildKind buildKind) {
  // An unset variable compares unequal to "1", so missing consent is refused just like "0" or
  // "yes".
  if (value(environment, kAllowRealSteamVariable) != "1") return denied("real Steam authorization is missing");
  // With no target set, "dev" applies, so a release build is refused unless "prod" is requested
  // explicitly.
  const std::string target = value(environment, kEnvironmentVariable).value_or("dev");
  const bool release = buildKind == SteamGatewaySmokeBuildKind::release;
  if (target == "prod") {
    if (!release) return denied("Production smoke cannot run a Debug build");
    if (value(environment, kAllowProductionVariable) == "1") return allowed();
    return denied("Production Steam authorization is missing");
  }
  if (target == "dev") return release ? denied("Dev smoke cannot run a Release build") : allowed();
  // A misspelt target such as "staging" is refused, not treated as dev.
  return denied("invalid smoke environment: " + target);
}

}  // namespace kelmar::smoke::SteamGatewaySmokeAuthorizationPolicy
