/*
 * Converts the manifest of managed graphics files to and from JSON and keeps it in a folder under
 * a fixed name. Reading tells three cases apart: no file, a file that cannot be read or decoded,
 * and a decoded manifest; the shorter reader folds the first two into an empty result. Separately,
 * it picks the Wine load order to register for a DLL.
 */
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"

#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "graphics/plans/vocabulary/PlanJson.h"

namespace kelmar::graphics::plans {

using json = nlohmann::json;
using PlanJson::Reader;

// The keys must match those decodeManagedGraphicsManifest asks for; renaming one on a single side
// makes written manifests unreadable.
json encode(const ManagedGraphicsManifest& manifest) {
  json out = json::object();
  out["schemaVersion"] = manifest.schemaVersion;
  out["updatedAt"] = PlanJson::encodeDate(manifest.updatedAt);
  out["managedFiles"] = manifest.managedFiles;
  json rows = json::array();
  for (const auto& row : manifest.appDefaults) {
    rows.push_back({{"executableName", row.executableName},
                    {"backend", std::string(rawValue(row.backend))},
                    {"dllOverrides", row.dllOverrides},
                    {"steamAppID", row.steamAppID}});
  }
  out["appDefaults"] = std::move(rows);
  return out;
}

ManagedGraphicsManifest decodeManagedGraphicsManifest(const json& value) {
  Reader r(value, "manifest");
  ManagedGraphicsManifest manifest;
  manifest.schemaVersion = r.int64("schemaVersion");
  manifest.updatedAt = r.date("updatedAt");
  manifest.managedFiles = r.strings("managedFiles");
  const json& rows = r.requiredValue("appDefaults");
  // Checked before the loop because nlohmann gives a null size 0, which would pass as an empty
  // list, and a number size 1, which would then be indexed.
  if (!rows.is_array()) PlanJson::fail("manifest.appDefaults", "expected an array");
  for (size_t i = 0; i < rows.size(); ++i) {
    // The index goes into the reader's path, so an error in the second row names
    // manifest.appDefaults[1].
    Reader row(rows[i], "manifest.appDefaults[" + std::to_string(i) + "]");
    ManagedGraphicsManifest::AppDefault entry;
    entry.executableName = row.string("executableName");
    entry.backend = row.enumeration("backend", graphicsBackendFromRaw);
    entry.dllOverrides = row.strings("dllOverrides");
    entry.steamAppID = row.uint64("steamAppID");
    manifest.appDefaults.push_back(std::move(entry));
  }
  return manifest;
}

namespace GraphicsBackendInstaller {

std::filesystem::path managedManifestURL(const std::filesystem::path& folder) { return folder / manifestName; }

ManagedManifestState readManagedManifestState(const std::filesystem::path& folder) {
  const auto url = managedManifestURL(folder);
  std::error_code ec;
  // Existence follows links: a dangling link names no file.
  if (!std::filesystem::exists(url, ec)) return ManagedManifestState::none();
  // The manifest lies in the bottle: read without blocking and within a bound no
  // manifest of ours comes near.
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
  // The limit is 4 × 1,048,576 = 4,194,304 bytes. The file was found a moment ago, so getting no
  // bytes means unreadable, not none.
  const auto bytes = readOutsideFile(url, kLimit);
  if (!bytes) return ManagedManifestState::unreadable();
  // Malformed JSON and well-formed JSON of the wrong shape end alike, as unreadable; neither
  // exception reaches the caller.
  try {
    return ManagedManifestState::present(decodeManagedGraphicsManifest(Json::parse(*bytes)));
  } catch (const std::exception&) {
    return ManagedManifestState::unreadable();
  }
}

std::optional<ManagedGraphicsManifest> readManagedManifest(const std::filesystem::path& folder) {
  // The state is held in a local so that the manifest it gives access to is still there when
  // copied out.
  auto state = readManagedManifestState(folder);
  if (const auto* manifest = state.manifest()) return *manifest;
  return std::nullopt;
}

void writeManagedManifest(const ManagedGraphicsManifest& manifest, const std::filesystem::path& folder) {
  AtomicFile::write(managedManifestURL(folder), Json::write(encode(manifest), {Json::Style::pretty}));
}

// Case is folded for ASCII only, independent of the locale. "WineMetal" gives "builtin,native",
// which tries Wine's own DLL first; "d3d11" gives "native,builtin". The name is compared whole, so
// it is expected without ".dll".
std::string registryOverrideValue(std::string_view dllName) {
  std::string lower(dllName);
  for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return lower == "winemetal" ? "builtin,native" : "native,builtin";
}

}  // namespace GraphicsBackendInstaller
}  // namespace kelmar::graphics::plans
