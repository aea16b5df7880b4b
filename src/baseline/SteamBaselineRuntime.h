#pragma once
// One complete prepared baseline Wine runtime, as the locator found it: its root and
// the three files that make it usable (its layout, runtime/SteamBaselineRuntimeLayout.h).
// As a WineRuntimeLocating it gives every Wine process of the Steam bottle the
// environment of this runtime (GStreamer, D3DMetal, the graphics backend folders and,
// when one is chosen, WineMetalGL).
//
// The record is an immutable value; its description on disk is the runtime's
// manifest.json, not this type.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "core/WineRuntimeLocating.h"

namespace kelmar::baseline {

class SteamBaselineRuntime : public core::WineRuntimeLocating, public SteamBaselineRuntimeLayout {
 public:
  // What KELMAR_STEAM_RUNTIME names for this runtime.
  static constexpr const char* kRuntimeName = "Kelmar Steam Baseline";
  // The name this runtime gives when it refuses a component it does not manage.
  static constexpr const char* kSetupName = "Kelmar Steam setup";

  SteamBaselineRuntime(std::filesystem::path rootURL, std::filesystem::path wineBinaryURL,
                       std::filesystem::path d3dMetalURL, std::filesystem::path gstreamerFrameworkURL);

  std::filesystem::path wineBinary() const override;
  // Always empty: DXVK does not come through this runtime.
  std::vector<std::filesystem::path> dxvkDLLs() const override;
  // Always throws host::ExternalSteamRuntimeError::moltenVKUnsupported.
  core::MoltenVKRuntime moltenVKRuntime() const override;
  // Creates the GStreamer registry's folder (its failure is thrown), then the base
  // variables, the graphics routing variables over them and the WineMetalGL
  // variables over both.
  std::map<std::string, std::string> wineEnvironmentOverrides() const override;
  std::unique_ptr<core::WineRuntimeLocating> clone() const override;

  // The 16 variables every Wine process of this runtime gets before routing.
  std::map<std::string, std::string> baseEnvironment() const;
};

// Marks a runtime's environment as coming from the baseline flow, for requests sent
// to a running Steam.
class SteamBaselineWineRuntime : public core::WineRuntimeLocating {
 public:
  SteamBaselineWineRuntime(const core::WineRuntimeLocating& base, std::string label);
  SteamBaselineWineRuntime(const SteamBaselineWineRuntime& other);
  SteamBaselineWineRuntime& operator=(const SteamBaselineWineRuntime& other);

  const core::WineRuntimeLocating& base() const { return *base_; }
  const std::string& label() const { return label_; }

  std::filesystem::path wineBinary() const override { return base_->wineBinary(); }
  std::vector<std::filesystem::path> dxvkDLLs() const override { return base_->dxvkDLLs(); }
  core::MoltenVKRuntime moltenVKRuntime() const override { return base_->moltenVKRuntime(); }
  // The base's variables with KELMAR_STEAM_BASELINE_FLOW=1, KELMAR_STEAM_RUNTIME kept
  // (else the label) and WINEDLLOVERRIDES forced back to "mshtml=".
  std::map<std::string, std::string> wineEnvironmentOverrides() const override;
  std::unique_ptr<core::WineRuntimeLocating> clone() const override;

 private:
  std::unique_ptr<core::WineRuntimeLocating> base_;
  std::string label_;
};

}  // namespace kelmar::baseline
