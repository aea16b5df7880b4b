/*
 * Builds the environment one Steam start gives its Wine processes and attaches it to a Wine
 * runtime. The token and the session's findings go into SteamLaunchServices, and make turns them
 * into a map of names and values. SteamLaunchEnvironmentRuntime then lays that map over whatever
 * overrides its base runtime reports.
 */
#include "steam/flow/SteamLaunchEnvironment.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

#include "base/Sha256.h"

namespace kelmar::steam {

namespace SteamLaunchEnvironmentBuilder {

std::string tokenFromSecret(const unsigned char (&secret)[32]) {
  Sha256 digest;
  digest.update(std::string_view("app.kelmar.input-source-grant.v1"));
  digest.update(std::string_view(Sha256::toHex(secret, sizeof(secret))));
  return digest.finishHex();
}

std::string makeInputSourceToken() {
  unsigned char secret[32];
  if (RAND_bytes(secret, sizeof(secret)) != 1) throw std::runtime_error("the system's random generator failed");
  std::string token = tokenFromSecret(secret);
  // A plain memset on a buffer about to go out of scope may be optimised away; OPENSSL_cleanse is
  // not.
  OPENSSL_cleanse(secret, sizeof(secret));
  return token;
}

SteamLaunchEnvironment make(const SteamLaunchServices& services) {
  namespace V = SteamLaunchEnvironmentVariables;
  SteamLaunchEnvironment environment;
  environment[V::kNWJSAuto] = services.nwjsAutoActive ? "1" : "0";
  environment[V::kD3D12On7Guard] = services.d3d12On7GuardActive ? "1" : "0";
  environment[V::kLaunchPrepare] = services.launchPrepareActive ? "1" : "0";
  // Without the condition the variable is absent, not "0". With launchPrepareActive false and
  // launchPrepareCanCancel true, the prepare flag is "0" and no cancel flag is set.
  if (services.launchPrepareActive && services.launchPrepareCanCancel) environment[V::kLaunchPrepareCancel] = "1";
  if (services.foreignWindowSurfaces) environment[V::kForeignWindowSurface] = "1";
  environment[V::kInputSourceGrant] = services.inputSourceToken;
  return environment;
}

}  // namespace SteamLaunchEnvironmentBuilder

SteamLaunchEnvironmentRuntime::SteamLaunchEnvironmentRuntime(const core::WineRuntimeLocating& base,
                                                             SteamLaunchEnvironment environment)
    : base_(base.clone()), environment_(std::move(environment)) {}

SteamLaunchEnvironmentRuntime::SteamLaunchEnvironmentRuntime(const SteamLaunchEnvironmentRuntime& other)
    : base_(other.base_->clone()), environment_(other.environment_) {}

std::map<std::string, std::string> SteamLaunchEnvironmentRuntime::wineEnvironmentOverrides() const {
  auto overrides = base_->wineEnvironmentOverrides();
  // Assignment replaces a base value of the same name; a name missing from environment_ keeps what
  // the base gave.
  for (const auto& [name, value] : environment_) overrides[name] = value;
  return overrides;
}

std::unique_ptr<core::WineRuntimeLocating> SteamLaunchEnvironmentRuntime::clone() const {
  return std::make_unique<SteamLaunchEnvironmentRuntime>(*this);
}

}  // namespace kelmar::steam
