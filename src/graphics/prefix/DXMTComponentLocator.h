#pragma once
// The DXMT component installed in a baseline runtime: <runtime root>/components/dxmt
// itself ("bundled") or one of its version folders, the highest version first. A copy
// is complete when both architectures' backend DLLs are Wine builtins of the right
// machine, both d3d12.dll files are the application's refusing library in its
// installed form, and the Unix side is a thin x86-64 Mach-O file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "graphics/prefix/records/DXMTComponent.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::prefix {

namespace DXMTComponentLocator {

// The five Windows libraries each architecture folder must hold as Wine builtins.
const std::vector<std::string>& backendDLLNames();
// What a snapshot lists as missing when no complete copy is found.
const std::vector<std::string>& missingFiles();

// The first complete copy in the runtime; absent without a runtime or a complete copy.
std::optional<DXMTComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime);

// The copy held by `candidate`, when complete; `root` (the components folder) is
// named "bundled", any other folder by its own name.
std::optional<DXMTComponent> component(const std::filesystem::path& candidate, const std::filesystem::path& root);

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime);

// Byte-identical to the refusing library for `machine` with Wine's builtin mark over
// bytes 64 to 95, as it sits in a Wine DLL tree.
bool isBundledStub(const std::filesystem::path& file, std::uint16_t machine);

}  // namespace DXMTComponentLocator
}  // namespace kelmar::graphics::prefix
