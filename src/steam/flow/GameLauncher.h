#pragma once
// The one entry through which the system starts and stops Windows Steam: it picks the
// bottle through the built-in presets (moving the earlier layout's bottle to its
// current name), the runtime policy, the preferences and the default providers and
// graphics steps, and hands over to the start flow or its stop road. Stateless;
// blocking, on a worker thread.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "steam/flow/SteamBaselineFlow.h"

namespace kelmar::steam::GameLauncher {

enum class SteamRuntimePolicy { automatic };

struct SteamCallbacks {
  SteamBaselineFlow::BaselineRuntimeProvider baselineRuntimeProvider;  // empty: the default provider
  SteamBaselineFlow::BeforeStartingSteam beforeStartingSteam;
  SteamBaselineFlow::Progress progress;
  SteamBaselineFlow::FontProgress fontProgress;
};

// The prepared baseline runtime under AppPaths::runtimeDir() carrying the fingerprint
// the current components and prepare script require, else none.
std::optional<baseline::SteamBaselineRuntime> defaultBaselineRuntime();

// Reports preparingContainer, moves "olden-era" to "steam" when only the former exists,
// and starts Steam in the Steam preset's bottle. Returns Steam's exit status.
int32_t launchSteam(const std::optional<SteamLaunchEnvironment>& launchEnvironment, const SteamCallbacks& callbacks,
                    std::stop_token stop = {});

struct LaunchOptions {
  host::Preset preset;
  std::optional<SteamLaunchEnvironment> launchEnvironment;
  std::filesystem::path runtimeDir;
  core::RuntimeManifest manifest;
  std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator;
  SteamRuntimePolicy steamRuntimePolicy = SteamRuntimePolicy::automatic;
  SteamBaselineFlow::ExternalRuntimeProvider externalSteamRuntimeProvider;  // empty: none
  SteamBaselineFlow::BaselineRuntimeProvider baselineRuntimeProvider;
  SteamBaselineFlow::Progress progress;
  SteamBaselineFlow::FontProgress fontProgress;
  SteamBaselineFlow::BeforeStartingSteam beforeStartingSteam;
  // Empty: SteamBaselineFlow::installMissingGraphicsComponents and prepareGraphicsBackends.
  SteamBaselineFlow::InstallGraphicsComponents installGraphicsComponents;
  SteamBaselineFlow::PrepareGraphics prepareGraphics;
};
int32_t launch(const LaunchOptions& options, std::stop_token stop = {});

// Stops Steam in the active preset's bottle ("steam", else "olden-era"); never moves it.
int32_t stopSteam(const SteamBaselineFlow::BaselineRuntimeProvider& baselineRuntimeProvider = {});

struct StopOptions {
  host::Preset preset;
  std::filesystem::path runtimeDir;
  core::RuntimeManifest manifest;
  std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator;
  SteamRuntimePolicy steamRuntimePolicy = SteamRuntimePolicy::automatic;
  SteamBaselineFlow::ExternalRuntimeProvider externalSteamRuntimeProvider;
  SteamBaselineFlow::BaselineRuntimeProvider baselineRuntimeProvider;
};
int32_t stop(const StopOptions& options);

// requireBaseline for the application's own runtime folder and manifest without a
// given locator, else allowManagedRuntime.
SteamBaselineFlow::RuntimePolicy steamBaselineRuntimePolicy(const std::filesystem::path& runtimeDir,
                                                            const core::RuntimeManifest& manifest,
                                                            const core::WineRuntimeLocating* runtimeLocator,
                                                            SteamRuntimePolicy steamRuntimePolicy);
// "steam" when that bottle exists, else "olden-era".
const host::Preset& activeSteamPreset();

}  // namespace kelmar::steam::GameLauncher
