#pragma once
// The package's "runtime.json": the prepared Wine runtime that runs Steam (its folders,
// what its wine prints for --version, D3DMetal, GStreamer, Wine Mono), the DXMT and
// DXVK components, the host runtimes found, the bottle's DirectX redistributable, the
// default sound output, memory and the free space of the bottles' volume; and the
// redacted copy of the runtime's own manifest. Every probe is best-effort: one that
// cannot answer only leaves its key out (or false). Child processes (wine, pactl) run
// through the process watch's bounded tool runner.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "baseline/SteamBaselineRuntime.h"
#include "diagnostics/DiagnosticsRedactor.h"
#include "graphics/installers/DirectXRedistInstaller.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "steam/SystemResources.h"

namespace kelmar::diagnosticsources {

// The default output device in four-character codes.
struct DiagnosticsAudioOutput {
  std::string transportType;
  std::optional<std::vector<std::string>> dataSources;
  bool operator==(const DiagnosticsAudioOutput&) const = default;

  // The host's default sink through pactl (each call bounded by the tool runner);
  // absent without a sound server, pactl or default sink.
  static std::optional<DiagnosticsAudioOutput> current();
  // The four bytes, most significant first, when all are printable ASCII (32 to 126);
  // else "0x%08x".
  static std::string fourCC(std::uint32_t value);
};

namespace DiagnosticsPackageBuilder {

struct RuntimeSnapshot {
  bool steamBaselineReady = false;
  std::optional<std::string> steamBaselineRoot;
  std::optional<std::string> wineBinary;
  std::optional<std::string> wineVersion;
  std::optional<std::string> d3dMetalPath;
  std::optional<std::string> gstreamerPath;
  bool dxmtComponentAvailable = false;
  std::optional<std::string> dxmtComponentVersion;
  std::optional<std::string> dxmtComponentRoot;
  std::vector<std::string> dxmtMissingFiles;
  bool dxvkComponentAvailable = false;
  std::optional<std::string> dxvkComponentVersion;
  std::optional<std::string> dxvkComponentRoot;
  std::vector<std::string> dxvkMissingFiles;
  bool gptkReady = false;
  std::optional<std::string> gptkVersion;
  std::optional<std::string> gptkD3DMetalVersion;
  bool crossoverReady = false;
  bool runtimeManifestPresent = false;
  std::optional<graphics::installers::DirectXRedistInstaller::DiagnosticsSnapshot> directXRedist;
  std::optional<std::string> wineMonoComponentVersion;
  std::optional<std::string> wineMonoExpectedVersion;
  std::optional<bool> wineMonoLinked;
  std::optional<std::string> d3dMetalVersion;
  std::optional<DiagnosticsAudioOutput> defaultAudioOutput;
  std::optional<steam::SystemMemorySnapshot> systemAtPackage;
  std::optional<std::int64_t> bottleVolumeAvailableBytes;
  bool operator==(const RuntimeSnapshot&) const = default;
};

// The probes that reach the host, injectable for tests.
struct RuntimeProbes {
  std::function<std::optional<std::string>(const std::filesystem::path& wine)> wineVersion;
  std::function<std::optional<DiagnosticsAudioOutput>()> audioOutput;
  std::function<std::optional<steam::SystemMemorySnapshot>()> memory;
  std::function<std::optional<std::int64_t>()> bottleVolumeAvailableBytes;
  // wine --version through the tool runner, DiagnosticsAudioOutput::current,
  // SystemMemorySnapshot::current, statvfs of the bottles folder.
  static RuntimeProbes standard();
};

// `directXRedist` is left absent; the builder sets it. Never throws.
RuntimeSnapshot runtimeSnapshot(const baseline::SteamBaselineRuntime* runtime,
                                const host::ExternalSteamRuntimeReport& externalReport,
                                const diagnostics::DiagnosticsRedactor& redactor,
                                const RuntimeProbes& probes = RuntimeProbes::standard());

// <root>/manifest.json, else <root>/runtime-wow64/manifest.json, the first that exists.
std::optional<std::filesystem::path> runtimeManifestURL(const baseline::SteamBaselineRuntimeLayout& runtime);

// Writes "runtime/runtime-manifest.redacted.json" (JSON redaction); nothing without a
// manifest readable as UTF-8 text. Throws only the write's error.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRuntimeManifest(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                               const std::filesystem::path& packageURL,
                                                               const diagnostics::DiagnosticsRedactor& redactor);
// The same through the build's redaction and writer.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRuntimeManifest(
    const baseline::SteamBaselineRuntimeLayout& runtime, const std::filesystem::path& packageURL,
    const std::function<diagnostics::DiagnosticsRedactionResult(std::string_view, bool)>& redact,
    const std::function<void(const std::filesystem::path&, std::string_view)>& write);

// Free bytes for an unprivileged writer on the volume of `url` (f_bavail × f_frsize).
std::optional<std::int64_t> availableBytes(const std::filesystem::path& url);

nlohmann::json encode(const RuntimeSnapshot& snapshot);
// Requires the always-written keys; unknown keys ignored. Throws Json::DecodingError.
RuntimeSnapshot decodeRuntimeSnapshot(const nlohmann::json& json);

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
