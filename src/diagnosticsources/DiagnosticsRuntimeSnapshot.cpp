/*
 * Gathers what is known about the Wine runtime and the host into one RuntimeSnapshot, and converts
 * that snapshot to and from JSON. runtimeSnapshot() asks the component locators directly and
 * reaches the sound output, memory, disk space and wine's version through RuntimeProbes, so a
 * caller can replace those. Paths and missing parts are handled on the way in: folder paths pass
 * through the redactor before they are stored, and encode() writes the stored values as they are.
 * The manifest copy is a separate path that shares only runtimeManifestURL() with the snapshot.
 */
#include "diagnosticsources/DiagnosticsRuntimeSnapshot.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <limits>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "core/AppPaths.h"
#include "diagnosticsources/DiagnosticsPackageWriting.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "platform/AudioOutput.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::diagnosticsources {

namespace fs = std::filesystem;
using nlohmann::json;

// Walks the bytes from the highest to the lowest: 0x68646d69 gives "hdmi". One unprintable byte
// discards the letters collected so far and the whole value is printed in hex, so 1 gives
// "0x00000001".
std::string DiagnosticsAudioOutput::fourCC(std::uint32_t value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((value >> shift) & 0xFF);
    if (byte < 32 || byte > 126) {
      // Ten characters and the terminating zero fill this buffer exactly.
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08x", value);
      return hex;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

// The device lookup gets a callback that runs pactl with the arguments it asks for, so this method
// only supplies the tool and translates the numeric codes of the result.
std::optional<DiagnosticsAudioOutput> DiagnosticsAudioOutput::current() {
  const auto pactl = platform::AudioOutput::pactlPath();
  if (!pactl) return std::nullopt;
  const auto device = platform::AudioOutput::defaultOutput(
      [&](const std::vector<std::string>& arguments) { return steam::SteamProcessMonitor::processOutput(*pactl, arguments); });
  if (!device) return std::nullopt;
  DiagnosticsAudioOutput out{fourCC(device->transportType), std::nullopt};
  if (device->dataSources) {
    // The list is created before the loop so that a device reporting an empty list stays distinct
    // from one reporting none: the first is written as an empty array, the second leaves the key
    // out.
    out.dataSources.emplace();
    for (const std::uint32_t source : *device->dataSources) out.dataSources->push_back(fourCC(source));
  }
  return out;
}

namespace DiagnosticsPackageBuilder {

namespace {

std::string redactedPath(const diagnostics::DiagnosticsRedactor& redactor, const fs::path& path) {
  return redactor.redact(path.string()).text;
}

// An absent path stays absent instead of turning into an empty redacted string.
std::optional<std::string> redactedPath(const diagnostics::DiagnosticsRedactor& redactor, const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  return redactor.redact(*path).text;
}

// True only when the data directory entry is a symbolic link whose stored target equals the
// component's normalized root. The target is compared as text and not resolved, so a relative link
// to an absolute root counts as not linked even if it leads to the same folder.
bool wineMonoLinked(const fs::path& wineRoot, const std::optional<baseline::WineMonoComponent>& component) {
  if (!component) return false;
  std::error_code ec;
  const fs::path link = baseline::WineMonoComponentLocator::dataDirectoryLinkURL(wineRoot);
  // symlink_status looks at the link itself, so a link whose target is gone still gets as far as
  // the comparison.
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return false;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  return target == component->rootURL.lexically_normal();
}

}  // namespace

// Nothing is measured here: each probe runs when runtimeSnapshot() calls it, so the values belong
// to the moment of packaging. The version call passes its own time and output limits, since it
// starts a wine binary.
RuntimeProbes RuntimeProbes::standard() {
  RuntimeProbes probes;
  probes.wineVersion = [](const fs::path& wine) {
    return steam::SteamProcessMonitor::processOutput(wine, {"--version"}, steam::SteamProcessMonitor::kToolTimeLimitSeconds,
                                                     steam::SteamProcessMonitor::kVersionOutputByteLimit);
  };
  probes.audioOutput = [] { return DiagnosticsAudioOutput::current(); };
  probes.memory = [] { return steam::SystemMemorySnapshot::current(); };
  probes.bottleVolumeAvailableBytes = [] { return availableBytes(core::AppPaths::bottlesDir()); };
  return probes;
}

// A failed statvfs, for example on a folder that does not exist, gives no value rather than zero,
// which would read as a full disk.
std::optional<std::int64_t> availableBytes(const fs::path& url) {
  struct statvfs volume {};
  if (::statvfs(url.c_str(), &volume) != 0) return std::nullopt;
  // The product is formed in 128 bits because two 64-bit factors can overflow; 1000 blocks of 4096
  // bytes give 4096000. A result beyond the signed 64-bit range is capped at its maximum before
  // the cast.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize;
  if (bytes > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bytes);
}

// A null runtime leaves the baseline fields at their defaults, while the DXMT and DXVK locators
// are still asked and receive the null pointer. The host report and the probes do not depend on
// the runtime at all.
RuntimeSnapshot runtimeSnapshot(const baseline::SteamBaselineRuntime* runtime,
                                const host::ExternalSteamRuntimeReport& externalReport,
                                const diagnostics::DiagnosticsRedactor& redactor, const RuntimeProbes& probes) {
  RuntimeSnapshot out;
  if (runtime) {
    out.steamBaselineReady = true;
    out.steamBaselineRoot = redactedPath(redactor, runtime->rootURL());
    out.wineBinary = redactedPath(redactor, runtime->wineBinaryURL());
    // An unset probe or one without an answer leaves the version absent. Trimming removes the line
    // break that a command line tool prints after its text.
    if (probes.wineVersion)
      if (const auto printed = probes.wineVersion(runtime->wineBinaryURL())) out.wineVersion = Text::trimmed(*printed);
    out.d3dMetalPath = redactedPath(redactor, runtime->d3dMetalURL());
    out.gstreamerPath = redactedPath(redactor, runtime->gstreamerFrameworkURL());
    // The version is read through the real path; the redacted text stored above is for display and
    // may no longer name a folder.
    out.d3dMetalVersion = host::ExternalSteamRuntimeLocator::frameworkVersion(runtime->d3dMetalURL());
    // The root is two levels above the binary: /r/wine/bin/wine gives /r/wine.
    const fs::path wineRoot = runtime->wineBinaryURL().parent_path().parent_path();
    const auto mono = baseline::WineMonoComponentLocator::installed(runtime);
    if (mono) out.wineMonoComponentVersion = mono->version;
    out.wineMonoExpectedVersion = baseline::WineMonoComponentLocator::expectedVersion(wineRoot);
    // With a runtime but no installed component this is false; it is absent only when there is no
    // runtime, so the two cases can be told apart in the output.
    out.wineMonoLinked = wineMonoLinked(wineRoot, mono);
    out.runtimeManifestPresent = runtimeManifestURL(*runtime).has_value();
  }
  const auto dxmt = graphics::prefix::DXMTComponentLocator::snapshot(runtime);
  out.dxmtComponentAvailable = dxmt.available;
  out.dxmtComponentVersion = dxmt.version;
  out.dxmtComponentRoot = redactedPath(redactor, dxmt.rootPath);
  out.dxmtMissingFiles = dxmt.missingFiles;
  const auto dxvk = graphics::prefix::DXVKComponentLocator::snapshot(runtime);
  out.dxvkComponentAvailable = dxvk.available;
  out.dxvkComponentVersion = dxvk.version;
  out.dxvkComponentRoot = redactedPath(redactor, dxvk.rootPath);
  out.dxvkMissingFiles = dxvk.missingFiles;
  out.gptkReady = externalReport.isGPTKReady();
  if (externalReport.gptkRuntime) {
    out.gptkVersion = externalReport.gptkRuntime->version;
    out.gptkD3DMetalVersion = externalReport.gptkRuntime->d3dMetalVersion;
  }
  out.crossoverReady = externalReport.crossoverRuntime.has_value();
  // Each probe is tested first because calling an empty std::function throws.
  if (probes.audioOutput) out.defaultAudioOutput = probes.audioOutput();
  if (probes.memory) out.systemAtPackage = probes.memory();
  if (probes.bottleVolumeAvailableBytes) out.bottleVolumeAvailableBytes = probes.bottleVolumeAvailableBytes();
  return out;
}

// The order of the list is the priority: when both files exist, the one directly in the root wins.
// The error code overload makes a path that cannot be examined count as missing instead of
// throwing.
std::optional<fs::path> runtimeManifestURL(const baseline::SteamBaselineRuntimeLayout& runtime) {
  for (const char* relative : {"manifest.json", "runtime-wow64/manifest.json"}) {
    const fs::path candidate = runtime.rootURL() / relative;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Binds the general overload to this redactor and to an atomic file write. The flag passed by the
// copy step chooses between the JSON redaction and the plain text one.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRuntimeManifest(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                               const fs::path& packageURL,
                                                               const diagnostics::DiagnosticsRedactor& redactor) {
  return copyRuntimeManifest(
      runtime, packageURL,
      [&](std::string_view text, bool asJSON) { return asJSON ? redactor.redactJSON(text) : redactor.redact(text); },
      [](const fs::path& url, std::string_view bytes) { AtomicFile::write(url, bytes); });
}

// The copy has the same name in the package whichever of the two manifest locations supplied it,
// so a reader cannot tell from the name which one was used.
std::optional<diagnostics::DiagnosticsRedactionSummary> copyRuntimeManifest(
    const baseline::SteamBaselineRuntimeLayout& runtime, const fs::path& packageURL,
    const std::function<diagnostics::DiagnosticsRedactionResult(std::string_view, bool)>& redact,
    const std::function<void(const fs::path&, std::string_view)>& write) {
  const auto url = runtimeManifestURL(runtime);
  if (!url) return std::nullopt;
  return copyRedactedJSON(*url, packageURL / "runtime" / "runtime-manifest.redacted.json", redact, write);
}

// The eight keys set here are written even when false or empty, and decodeRuntimeSnapshot()
// requires exactly these. A key added here as mandatory must be matched there, and then packages
// written before it no longer decode.
json encode(const RuntimeSnapshot& s) {
  json out = {{"steamBaselineReady", s.steamBaselineReady},
              {"dxmtComponentAvailable", s.dxmtComponentAvailable},
              {"dxmtMissingFiles", s.dxmtMissingFiles},
              {"dxvkComponentAvailable", s.dxvkComponentAvailable},
              {"dxvkMissingFiles", s.dxvkMissingFiles},
              {"gptkReady", s.gptkReady},
              {"crossoverReady", s.crossoverReady},
              {"runtimeManifestPresent", s.runtimeManifestPresent}};
  Json::setOptional(out, "steamBaselineRoot", s.steamBaselineRoot);
  Json::setOptional(out, "wineBinary", s.wineBinary);
  Json::setOptional(out, "wineVersion", s.wineVersion);
  Json::setOptional(out, "d3dMetalPath", s.d3dMetalPath);
  Json::setOptional(out, "gstreamerPath", s.gstreamerPath);
  Json::setOptional(out, "dxmtComponentVersion", s.dxmtComponentVersion);
  Json::setOptional(out, "dxmtComponentRoot", s.dxmtComponentRoot);
  Json::setOptional(out, "dxvkComponentVersion", s.dxvkComponentVersion);
  Json::setOptional(out, "dxvkComponentRoot", s.dxvkComponentRoot);
  Json::setOptional(out, "gptkVersion", s.gptkVersion);
  Json::setOptional(out, "gptkD3DMetalVersion", s.gptkD3DMetalVersion);
  // Present only if the caller filled it in after runtimeSnapshot(), which does not set it.
  if (s.directXRedist) out["directXRedist"] = graphics::installers::DirectXRedistInstaller::encode(*s.directXRedist);
  Json::setOptional(out, "wineMonoComponentVersion", s.wineMonoComponentVersion);
  Json::setOptional(out, "wineMonoExpectedVersion", s.wineMonoExpectedVersion);
  Json::setOptional(out, "wineMonoLinked", s.wineMonoLinked);
  Json::setOptional(out, "d3dMetalVersion", s.d3dMetalVersion);
  if (s.defaultAudioOutput) {
    // Built as a nested object so that its own optional list can be left out without losing the
    // transport type.
    json audio = {{"transportType", s.defaultAudioOutput->transportType}};
    Json::setOptional(audio, "dataSources", s.defaultAudioOutput->dataSources);
    out["defaultAudioOutput"] = std::move(audio);
  }
  if (s.systemAtPackage) out["systemAtPackage"] = s.systemAtPackage->toJSON();
  Json::setOptional(out, "bottleVolumeAvailableBytes", s.bottleVolumeAvailableBytes);
  return out;
}

// Mirror of encode(): an absent optional key leaves the field empty, so a missing answer survives
// the round trip and does not become false or zero.
RuntimeSnapshot decodeRuntimeSnapshot(const json& in) {
  RuntimeSnapshot s;
  s.steamBaselineReady = Json::required<bool>(in, "steamBaselineReady");
  s.steamBaselineRoot = Json::optional<std::string>(in, "steamBaselineRoot");
  s.wineBinary = Json::optional<std::string>(in, "wineBinary");
  s.wineVersion = Json::optional<std::string>(in, "wineVersion");
  s.d3dMetalPath = Json::optional<std::string>(in, "d3dMetalPath");
  s.gstreamerPath = Json::optional<std::string>(in, "gstreamerPath");
  s.dxmtComponentAvailable = Json::required<bool>(in, "dxmtComponentAvailable");
  s.dxmtComponentVersion = Json::optional<std::string>(in, "dxmtComponentVersion");
  s.dxmtComponentRoot = Json::optional<std::string>(in, "dxmtComponentRoot");
  s.dxmtMissingFiles = Json::required<std::vector<std::string>>(in, "dxmtMissingFiles");
  s.dxvkComponentAvailable = Json::required<bool>(in, "dxvkComponentAvailable");
  s.dxvkComponentVersion = Json::optional<std::string>(in, "dxvkComponentVersion");
  s.dxvkComponentRoot = Json::optional<std::string>(in, "dxvkComponentRoot");
  s.dxvkMissingFiles = Json::required<std::vector<std::string>>(in, "dxvkMissingFiles");
  s.gptkReady = Json::required<bool>(in, "gptkReady");
  s.gptkVersion = Json::optional<std::string>(in, "gptkVersion");
  s.gptkD3DMetalVersion = Json::optional<std::string>(in, "gptkD3DMetalVersion");
  s.crossoverReady = Json::required<bool>(in, "crossoverReady");
  s.runtimeManifestPresent = Json::required<bool>(in, "runtimeManifestPresent");
  // Nested objects are fetched as raw JSON and handed to the decoder of their own type.
  if (const auto redist = Json::optional<json>(in, "directXRedist"))
    s.directXRedist = graphics::installers::DirectXRedistInstaller::decodeDiagnosticsSnapshot(*redist);
  s.wineMonoComponentVersion = Json::optional<std::string>(in, "wineMonoComponentVersion");
  s.wineMonoExpectedVersion = Json::optional<std::string>(in, "wineMonoExpectedVersion");
  s.wineMonoLinked = Json::optional<bool>(in, "wineMonoLinked");
  s.d3dMetalVersion = Json::optional<std::string>(in, "d3dMetalVersion");
  // The sound output as a whole may be absent, but once the object is there its transport type is
  // required.
  if (const auto audio = Json::optional<json>(in, "defaultAudioOutput"))
    s.defaultAudioOutput = DiagnosticsAudioOutput{Json::required<std::string>(*audio, "transportType"),
                                                  Json::optional<std::vector<std::string>>(*audio, "dataSources")};
  if (const auto memory = Json::optional<json>(in, "systemAtPackage"))
    s.systemAtPackage = steam::SystemMemorySnapshot::fromJSON(*memory);
  s.bottleVolumeAvailableBytes = Json::optional<std::int64_t>(in, "bottleVolumeAvailableBytes");
  return s;
}

}  // namespace DiagnosticsPackageBuilder

}  // namespace kelmar::diagnosticsources
