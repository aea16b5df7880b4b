#pragma once
// manifest.json at the top of an Apple graphics overlay folder: where the copy came
// from and the digest of what it holds, so that the copy's identity need not hash the
// whole D3DMetal framework each time it is asked for.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::graphics::wiring {

struct AppleGraphicsOverlayManifest {
  static constexpr std::int64_t kSchemaVersion = 3;
  static constexpr const char* kFileName = "manifest.json";
  static constexpr const char* kMountedSourceKind = "mounted-evaluation-environment";
  static constexpr const char* kLocalSourceKind = "local-install";

  std::string id;
  std::int64_t schemaVersion = kSchemaVersion;
  std::string source;
  std::string sourceKind;
  std::optional<std::string> d3dMetalVersion;
  std::string sourceFingerprintSHA256;
  std::chrono::system_clock::time_point importedAt{};

  bool operator==(const AppleGraphicsOverlayManifest&) const = default;

  // Schema 3 or later, the published cache's id and a lower-case SHA-256 hex digest.
  bool trusted() const;

  // A plain text-prefix test on "/Volumes", where the platform mounts disk images;
  // "/VolumesData/x" counts as mounted too.
  static std::string sourceKindOf(std::string_view sourcePath);

  // Pretty-printed with sorted keys, dates as whole-second ISO 8601 UTC; the version
  // key is left out when absent.
  std::string encoded() const;
  // Throws Json::DecodingError (or a parse error) for anything but a JSON object with
  // the six required keys of the right types and an ISO 8601 "importedAt".
  static AppleGraphicsOverlayManifest decode(std::string_view text);

  // The manifest of `folder`, absent when it is missing, unreadable or undecodable.
  static std::optional<AppleGraphicsOverlayManifest> read(const std::filesystem::path& folder);
  // Writes `folder`/manifest.json atomically; throws the write's error.
  void write(const std::filesystem::path& folder) const;
};

}  // namespace kelmar::graphics::wiring
