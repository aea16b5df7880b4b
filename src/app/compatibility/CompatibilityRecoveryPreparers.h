#pragma once
// The two per-game preparations the in-prefix launch-prepare service asks of the
// compatibility session while Steam runs: the WineMetalGL override set live for the
// game's target executables (what makes an in-session WineMetalGL retry take effect,
// recorded as a prepared profile), and the game's mod-loader proxy DLLs set to load
// native first. Each answers whether its change is in place; neither throws.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "baseline/SteamBaselineRuntime.h"
#include "launch/preparation/LaunchPrepareService.h"

namespace kelmar::app::compatibility::CompatibilityRecoveryPreparers {

using Preparer = launch::LaunchPrepareService::Preparer;
using Date = std::chrono::system_clock::time_point;

struct Context {
  // The model still exists and no runtime change is in progress (asked on the main
  // thread by the caller's closure). Absent: never.
  std::function<bool()> mayPrepare;
  // Each absent one is the application's own: the prepared runtime with the required
  // fingerprint, the Wine runtime its runs use (the runtime itself), the Steam bottle's
  // name, the plans and launch records, the clock.
  std::function<std::optional<baseline::SteamBaselineRuntime>()> runtime;
  std::function<std::unique_ptr<core::WineRuntimeLocating>(const baseline::SteamBaselineRuntime&)> wineRuntime;
  std::optional<std::string> bottle;
  std::optional<std::filesystem::path> plansURL;
  std::optional<std::filesystem::path> launchesURL;
  std::function<Date()> now;
};

// The context with each absent member filled with the application's own.
Context withDefaults(Context context);

Preparer makeWineMetalGLPreparer(const std::filesystem::path& prefixURL, Context context);
Preparer makeNativeFilePreparer(const std::filesystem::path& prefixURL, Context context);

}  // namespace kelmar::app::compatibility::CompatibilityRecoveryPreparers
