#pragma once
// Mod-loader proxy DLLs: games load a DLL of one of the names below from their own
// folder before the system's, which mod loaders use to get in. Wine prefers its
// built-in copy unless a DllOverrides row says "native,builtin", so the system adds
// such a row for every proxy it finds beside a game's executables or that a recipe
// names, records the rows it added in an ownership manifest in the bottle (before it
// creates them), and takes back only rows that still hold exactly its value.
//
// The proxy names themselves (proxyNames) are header-only: the library watcher reads
// them without linking the rest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::library {
struct SteamInstalledGame;
}
namespace kelmar::library::BottleDrives {
struct Drive;
}
namespace kelmar::recipes {
struct CompatibilityRecipe;
}
namespace kelmar::graphics::plans {
struct GraphicsBackendPlan;
}

namespace kelmar::graphics::prefix::ModLoaderProxyOverrides {

// Lower-case base names without ".dll".
inline const std::set<std::string>& proxyNames() {
  static const std::set<std::string>& names = *new std::set<std::string>{"version", "winhttp", "dinput8", "winmm"};
  return names;
}

// Relative to the bottle folder.
inline constexpr std::string_view kManifestRelativePath = "drive_c/windows/system32/.kelmar-mod-loader-overrides.json";
inline constexpr std::string_view kDllOverridesKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
// The row data as written, and in its quoted form as exports and user.reg show it.
inline constexpr std::string_view kNativeFirst = "native,builtin";
inline constexpr std::string_view kQuotedNativeFirst = "\"native,builtin\"";

// One override row the system wants or owns.
struct Proxy {
  std::uint64_t appID = 0;
  // The DLL's full Windows path without ".dll" ("C:\Games\X\winmm"), case kept.
  std::string valueName;

  // valueName lower-cased: rows are matched, de-duplicated and looked up by it.
  std::string key() const;
  bool operator==(const Proxy&) const = default;
};

void to_json(nlohmann::json& j, const Proxy& proxy);
void from_json(const nlohmann::json& j, Proxy& proxy);

// The rows the system owns, in recorded order. JSON: {"proxies":[{"appID":..,"valueName":..}]}.
struct Manifest {
  std::vector<Proxy> proxies;
  bool operator==(const Manifest&) const = default;
};

using Drives = std::vector<library::BottleDrives::Drive>;
using Inventory = std::vector<library::SteamInstalledGame>;
using Plans = std::vector<plans::GraphicsBackendPlan>;
using Recipes = std::vector<recipes::CompatibilityRecipe>;

// A Windows DLL ("MZ" first) that carries neither Wine's built-in nor its placeholder
// mark at offset 64. A file too short for the mark still counts. Never throws.
bool isProxy(const std::filesystem::path& file);

// Proxies beside the installed games' executables (the install folder and each
// executable's folder, not recursive), for games with an unprotected plan, sorted by
// key; the first game to reach a DLL owns it.
std::vector<Proxy> detect(const Inventory& inventory, const Plans& plans, const Drives& drives);

// Proxies named by the recipes' native-file actions whose `enabled` flag equals
// `enabled`, in recipe order, duplicates kept. Enabled actions also need an unprotected
// plan and a regular proxy file inside the install folder after links are resolved.
std::vector<Proxy> recipeFiles(const Recipes& recipes, const Inventory& inventory, const Plans& plans,
                               const Drives& drives, bool enabled);

// The owned rows of a manifest file; empty when it is missing, and (after one info
// line) when it does not decode. Never throws.
std::vector<Proxy> loadOwned(const std::filesystem::path& manifestURL);
// Writes the manifest whole and atomically, pretty-printed with sorted keys. Throws.
void save(const std::vector<Proxy>& proxies, const std::filesystem::path& manifestURL);

// Exports a registry key as .reg text (absent when missing); imports .reg text and
// returns the exit status. Both may throw.
using ExportOperation = std::function<std::optional<std::string>(const std::string& keyPath)>;
using ImportOperation = std::function<std::int32_t(const std::string& content)>;

// Brings the DllOverrides rows and the manifest in line with what is found: adds
// "native,builtin" where no row exists, takes back owned rows no longer wanted that
// still hold exactly that value, confirms both by exporting the key again. With
// `recipes` absent (the recipe set is undetermined) or `addingOnlyFor` set, nothing is
// taken back. A proxy whose value name the registry writer refuses (a folder name
// with a line break, say) is skipped with a failure line; the rest still apply.
// Returns the proxies whose rows this call added. Throws RegistryDefaults::Failure
// (importFailed, readBackMismatch), the closures' and the snapshot's errors, and file
// errors of the manifest written before the import.
std::vector<Proxy> reconcile(const std::filesystem::path& bottleURL, const Inventory& inventory, const Plans& plans,
                             const std::optional<Recipes>& recipes, std::optional<std::uint64_t> addingOnlyFor,
                             const ExportOperation& exportKey, const ImportOperation& importer);

// reconcile through the Wine layer for the named bottle. The recipes come from the
// caller (absent while the recipe set is undetermined).
std::vector<Proxy> apply(const std::string& bottle, const std::filesystem::path& bottleURL, const Inventory& inventory,
                         const Plans& plans, const std::optional<Recipes>& recipes,
                         const core::WineRuntimeLocating& runtimeLocator, std::optional<std::uint64_t> addingOnlyFor,
                         std::stop_token stop = {});

// Per owned app: the DLL file names of its owned rows that user.reg shows as
// "native,builtin" (confirmed) and the rest (unconfirmed), each sorted.
struct ConfiguredDLLs {
  std::vector<std::string> confirmed;
  std::vector<std::string> unconfirmed;
  bool operator==(const ConfiguredDLLs&) const = default;
};
std::map<std::uint64_t, ConfiguredDLLs> configured(const std::filesystem::path& bottleURL);

// Whether every enabled native-file action's DLL is in force in user.reg and no owned
// row of a disabled action still is.
bool recipeFilesConfirmed(const Recipes& recipes, const Inventory& inventory, const Plans& plans,
                          const std::filesystem::path& bottleURL);

}  // namespace kelmar::graphics::prefix::ModLoaderProxyOverrides
