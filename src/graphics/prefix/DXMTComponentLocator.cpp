/*
 * Decides which DXMT copy in a runtime can be used. snapshot calls locate, which hands component
 * to firstComplete as the check run on each candidate folder. component gives up at the first file
 * that fails, and its d3d12.dll test compares against the bundle's resource, so no copy counts as
 * complete while that resource can't be read.
 */
#include "graphics/prefix/DXMTComponentLocator.h"

#include <cstring>

#include "base/AtomicFile.h"
#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/prefix/GraphicsComponentCandidates.h"
#include "graphics/wiring/WinePEMarks.h"
#include "platform/Bundle.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::prefix {

namespace DXMTComponentLocator {
namespace {

namespace marks = wiring::GraphicsBackendRouting;

// A read that throws becomes an absent value, so one unreadable file rejects its candidate without
// ending the search.
std::optional<std::string> readWhole(const fs::path& file) {
  try {
    return AtomicFile::read(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

fs::path componentsFolder(const baseline::SteamBaselineRuntimeLayout& runtime) {
  return runtime.rootURL() / "components" / "dxmt";
}

}  // namespace

const std::vector<std::string>& backendDLLNames() {
  // The vector is allocated once and never destroyed, so the returned reference stays valid even
  // during static destruction at exit.
  static const std::vector<std::string>& names = *new std::vector<std::string>{"d3d11.dll", "dxgi.dll", "d3d10core.dll", "d3d12.dll", "winemetal.dll"};
  return names;
}

const std::vector<std::string>& missingFiles() {
  static const std::vector<std::string>& names = *new std::vector<std::string>{"d3d11.dll", "dxgi.dll", "d3d10core.dll", "winemetal.dll",
                                              "winemetal.so"};
  return names;
}

bool isBundledStub(const fs::path& file, std::uint16_t machine) {
  const auto stubURL = D3D12Unavailable::source(machine, platform::Bundle::main());
  if (!stubURL) return false;
  auto expected = readWhole(*stubURL);
  // The mark goes over offsets 64 to 95, so the buffer must reach past them; a file of exactly 96
  // bytes is refused too.
  if (!expected || expected->size() <= 96) return false;
  const auto candidate = readWhole(file);
  if (!candidate) return false;
  // Only the in-memory copy of the resource is patched. The whole files are then compared, so a
  // differing length or byte elsewhere fails.
  std::memcpy(expected->data() + 64, marks::builtinMark().data(), marks::builtinMark().size());
  return *candidate == *expected;
}

std::optional<DXMTComponent> component(const fs::path& candidate, const fs::path& root) {
  for (auto [folder, machine] : {std::pair{"x86_64-windows", marks::kMachineAMD64},
                                 std::pair{"i386-windows", marks::kMachineI386}}) {
    for (const auto& name : backendDLLNames()) {
      if (!marks::isBuiltinPE(candidate / folder / name, machine)) return std::nullopt;
    }
    // The loop above accepts d3d12.dll as any builtin of the right machine; this narrows it to the
    // bundled one.
    if (!isBundledStub(candidate / folder / D3D12Unavailable::kFileName, machine)) return std::nullopt;
  }
  if (!marks::isX86_64MachO(candidate / "x86_64-unix" / "winemetal.so")) return std::nullopt;
  return DXMTComponent::at(candidate, candidate == root ? "bundled" : candidate.filename().string());
}

std::optional<DXMTComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime) {
  if (!runtime) return std::nullopt;
  return GraphicsComponentCandidates::firstComplete(componentsFolder(*runtime), component);
}

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime) {
  return GraphicsComponentCandidates::snapshotOf(
      locate(runtime), runtime ? std::optional(componentsFolder(*runtime)) : std::nullopt, missingFiles());
}

}  // namespace DXMTComponentLocator
}  // namespace kelmar::graphics::prefix
