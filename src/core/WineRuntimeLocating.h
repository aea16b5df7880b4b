#pragma once
// The one question every Wine operation asks of a runtime: where is `wine`, which
// DXVK DLLs and which MoltenVK does it carry, and which variables must a Wine child
// of this runtime get. Conformers live across subsystems (the unpacked runtime of
// core/RuntimeLocator.h, the prepared baseline runtime, the host runtimes); the Wine
// layer only ever sees this interface.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelmar::core {

// The MoltenVK library and its Vulkan installable-client-driver description.
struct MoltenVKRuntime {
  std::filesystem::path libraryURL;  // libMoltenVK.dylib
  std::filesystem::path icdJSONURL;  // MoltenVK_icd.json

  bool operator==(const MoltenVKRuntime&) const = default;
};

// A runtime is a value: conformers hold no mutable state, so the owner may copy it
// with clone() and call it from any thread. Every operation may throw the
// conformer's own error.
class WineRuntimeLocating {
 public:
  virtual ~WineRuntimeLocating() = default;

  // The absolute path of an executable `wine`. A failure means the runtime is unusable.
  virtual std::filesystem::path wineBinary() const = 0;
  // Absolute paths of 64-bit DXVK DLLs in a stable order; may be empty. Asked only
  // when DXVK is wanted for a run.
  virtual std::vector<std::filesystem::path> dxvkDLLs() const = 0;
  // Asked only when DXVK is wanted for a run (VK_ICD_FILENAMES = icdJSONURL).
  virtual MoltenVKRuntime moltenVKRuntime() const = 0;
  // Variables added to every Wine child's environment.
  virtual std::map<std::string, std::string> wineEnvironmentOverrides() const = 0;

  // An owned copy of this runtime, for callers that keep one.
  virtual std::unique_ptr<WineRuntimeLocating> clone() const = 0;
};

}  // namespace kelmar::core
