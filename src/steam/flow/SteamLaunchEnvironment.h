#pragma once
// The variables every Wine process of one Steam start carries: which in-prefix request
// services answer during the session, whether the runtime may use foreign window
// surfaces, and the session's input-source token.
#include <map>
#include <memory>
#include <string>

#include "core/WineRuntimeLocating.h"

namespace kelmar::steam {

using SteamLaunchEnvironment = std::map<std::string, std::string>;

namespace SteamLaunchEnvironmentVariables {
inline constexpr const char* kNWJSAuto = "KELMAR_NWJS_AUTO_V1";
inline constexpr const char* kD3D12On7Guard = "KELMAR_D3D12ON7_GUARD_V1";
inline constexpr const char* kLaunchPrepare = "KELMAR_LAUNCH_PREPARE_V1";
inline constexpr const char* kLaunchPrepareCancel = "KELMAR_LAUNCH_PREPARE_CANCEL_V1";
inline constexpr const char* kForeignWindowSurface = "KELMAR_FOREIGN_WINDOW_SURFACE";
inline constexpr const char* kInputSourceGrant = "KELMAR_INPUT_SOURCE_GRANT";
}  // namespace SteamLaunchEnvironmentVariables

// What the session model found when it activated the services of a session.
struct SteamLaunchServices {
  bool nwjsAutoActive = false;
  bool d3d12On7GuardActive = false;
  bool launchPrepareActive = false;
  bool launchPrepareCanCancel = false;   // counts only with launchPrepareActive
  bool foreignWindowSurfaces = false;    // the session's Wine binary is known and supports them
  std::string inputSourceToken;          // makeInputSourceToken()
};

namespace SteamLaunchEnvironmentBuilder {
// A fresh token: tokenFromSecret of 32 random bytes from the system's generator, so no
// token tells anything about another. Throws std::runtime_error when the generator
// fails; a launch is then refused rather than started with a weaker token.
std::string makeInputSourceToken();
// The lower-case hex SHA-256 of a fixed label followed by the secret written as 64
// lower-case hex characters.
std::string tokenFromSecret(const unsigned char (&secret)[32]);
// The six variables: the three flags always ("1"/"0"), the cancel flag and the surface
// flag only when they hold, the token always.
SteamLaunchEnvironment make(const SteamLaunchServices& services);
}  // namespace SteamLaunchEnvironmentBuilder

// A runtime whose Wine children also get the launch environment.
class SteamLaunchEnvironmentRuntime : public core::WineRuntimeLocating {
 public:
  SteamLaunchEnvironmentRuntime(const core::WineRuntimeLocating& base, SteamLaunchEnvironment environment);
  SteamLaunchEnvironmentRuntime(const SteamLaunchEnvironmentRuntime& other);

  const core::WineRuntimeLocating& base() const { return *base_; }
  const SteamLaunchEnvironment& environment() const { return environment_; }

  std::filesystem::path wineBinary() const override { return base_->wineBinary(); }
  std::vector<std::filesystem::path> dxvkDLLs() const override { return base_->dxvkDLLs(); }
  core::MoltenVKRuntime moltenVKRuntime() const override { return base_->moltenVKRuntime(); }
  // The base's overrides with every launch variable set over them.
  std::map<std::string, std::string> wineEnvironmentOverrides() const override;
  std::unique_ptr<core::WineRuntimeLocating> clone() const override;

 private:
  std::unique_ptr<core::WineRuntimeLocating> base_;
  SteamLaunchEnvironment environment_;
};

}  // namespace kelmar::steam
