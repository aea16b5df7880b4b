#pragma once
// The runtime that Kelmar finds unpacked on disk in the layout of a RuntimeManifest:
// <runtimeDir>/<manifest.id>/<component.unpackPath>/. It caches nothing; every call
// looks at the disk afresh, and it may be used from any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "base/Error.h"
#include "core/RuntimeManifest.h"
#include "core/WineRuntimeLocating.h"

namespace kelmar::core {

// Technical texts: they stay English.
class RuntimeLocatorError : public Error {
 public:
  enum class Case { wineBinaryNotFound, dxvkDLLsNotFound, moltenVKRuntimeNotFound };

  static RuntimeLocatorError wineBinaryNotFound(std::vector<std::string> searched);
  static RuntimeLocatorError dxvkDLLsNotFound(std::vector<std::string> searched);
  static RuntimeLocatorError moltenVKRuntimeNotFound(std::vector<std::string> searched);

  Case kase() const { return case_; }
  const std::vector<std::string>& searched() const { return searched_; }

  std::string description() const override;
  bool operator==(const RuntimeLocatorError& other) const {
    return case_ == other.case_ && searched_ == other.searched_;
  }

 private:
  RuntimeLocatorError(Case c, std::vector<std::string> searched);
  Case case_;
  std::vector<std::string> searched_;
};

class RuntimeLocator : public WineRuntimeLocating {
 public:
  // The value the Wine layer puts into KELMAR_STEAM_RUNTIME for this runtime.
  static constexpr const char* kRuntimeName = "Kelmar Managed";

  RuntimeLocator(std::filesystem::path runtimeDir, RuntimeManifest manifest);

  const std::filesystem::path& runtimeDir() const { return runtimeDir_; }
  const RuntimeManifest& manifest() const { return manifest_; }

  // Throws RuntimeLocatorError::wineBinaryNotFound.
  std::filesystem::path wineBinary() const override;
  // Throws RuntimeLocatorError::dxvkDLLsNotFound.
  std::vector<std::filesystem::path> dxvkDLLs() const override;
  // Throws RuntimeLocatorError::moltenVKRuntimeNotFound.
  MoltenVKRuntime moltenVKRuntime() const override;
  // Always {"KELMAR_STEAM_RUNTIME": "Kelmar Managed"}.
  std::map<std::string, std::string> wineEnvironmentOverrides() const override;
  std::unique_ptr<WineRuntimeLocating> clone() const override;

  // Derived folders, computed on every call.
  std::filesystem::path runtimeRoot() const;
  std::filesystem::path componentRoot(const ComponentSpec& spec) const;

  // What each search reports as searched when it finds nothing.
  std::vector<std::string> wineSearchPaths() const;
  std::vector<std::string> dxvkSearchPaths() const;
  std::vector<std::string> moltenVKSearchPaths() const;

 private:
  std::filesystem::path runtimeDir_;
  RuntimeManifest manifest_;
};

}  // namespace kelmar::core
