#pragma once
// The bottle's managed-graphics manifest: the hidden record, in drive_c/windows/system32,
// of the graphics files and per-executable Wine defaults the system placed for games.
// This is its one definition of name, location, format and reader; readers tell a
// missing manifest from a damaged one through the state reader.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/plans/vocabulary/GraphicsBackend.h"

namespace kelmar::graphics::plans {

struct ManagedGraphicsManifest {
  struct AppDefault {
    std::string executableName;
    GraphicsBackend backend = GraphicsBackend::unknown;
    std::vector<std::string> dllOverrides;
    std::uint64_t steamAppID = 0;
    bool operator==(const AppDefault&) const = default;
  };

  std::int64_t schemaVersion = 1;
  std::chrono::system_clock::time_point updatedAt{};
  std::vector<std::string> managedFiles;
  std::vector<AppDefault> appDefaults;

  bool operator==(const ManagedGraphicsManifest&) const = default;
};

// All keys at both levels are required; throws Json::DecodingError otherwise.
nlohmann::json encode(const ManagedGraphicsManifest& manifest);
ManagedGraphicsManifest decodeManagedGraphicsManifest(const nlohmann::json& value);

namespace GraphicsBackendInstaller {

inline constexpr std::string_view manifestName = ".kelmar-managed-graphics.json";

struct ManagedManifestState {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  std::variant<ManagedGraphicsManifest, None, Unreadable> value;

  static ManagedManifestState present(ManagedGraphicsManifest manifest) { return {std::move(manifest)}; }
  static ManagedManifestState none() { return {None{}}; }
  static ManagedManifestState unreadable() { return {Unreadable{}}; }
  bool isPresent() const { return std::holds_alternative<ManagedGraphicsManifest>(value); }
  bool isNone() const { return std::holds_alternative<None>(value); }
  bool isUnreadable() const { return std::holds_alternative<Unreadable>(value); }
  const ManagedGraphicsManifest* manifest() const { return std::get_if<ManagedGraphicsManifest>(&value); }
  bool operator==(const ManagedManifestState&) const = default;
};

std::filesystem::path managedManifestURL(const std::filesystem::path& folder);
// Never fails and never changes the file: no file is `none`; a file that cannot be
// read or decoded (ISO 8601 dates, known backend texts) is `unreadable`.
ManagedManifestState readManagedManifestState(const std::filesystem::path& folder);
// The manifest when present; absent both for no file and for a damaged one.
std::optional<ManagedGraphicsManifest> readManagedManifest(const std::filesystem::path& folder);
// Replaces the manifest in `folder` atomically, pretty-printed with sorted keys and
// whole-second ISO 8601 dates. Throws the encoder's and the write's errors.
void writeManagedManifest(const ManagedGraphicsManifest& manifest, const std::filesystem::path& folder);

// The value written under a DLL's name in Wine's DllOverrides key for a managed
// override: "builtin,native" for winemetal (any letter case), else "native,builtin".
std::string registryOverrideValue(std::string_view dllName);

}  // namespace GraphicsBackendInstaller
}  // namespace kelmar::graphics::plans
