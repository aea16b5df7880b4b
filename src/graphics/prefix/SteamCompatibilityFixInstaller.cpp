/*
 * Installs a set of runtime DLLs into a bottle's system32 and limits the matching Wine DLL
 * overrides to the executables of installed Steam games. applyKnownFixes drives it: it reads the
 * manifest of the last run, copies the payload, collects the executables, and lets registryContent
 * turn the difference between recorded and desired rows into one registry import. The manifest is
 * the memory between runs, telling which DLLs may be replaced and which registry values may be
 * taken back. It is therefore written or removed only after the import has succeeded. Without a
 * complete payload the same path runs with no desired rows and so undoes the recorded overrides.
 */
#include "graphics/prefix/SteamCompatibilityFixInstaller.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineRegistryFile.h"
#include "graphics/wiring/WinePEMarks.h"
#include "base/OutsideFile.h"

namespace kelmar::graphics::prefix::SteamCompatibilityFixInstaller {

namespace fs = std::filesystem;
using Json::json;

namespace {

constexpr const char* kSystemRelativePath = "drive_c/windows/system32";
constexpr const char* kGlobalKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
// The one global override that registryContent does not delete; if the last manifest lists it, it
// is written again as "native,builtin".
constexpr const char* kKeptGlobalValue = "concrt140";

bool nameLess(const std::string& a, const std::string& b) { return library::localizedCaseInsensitiveLess(a, b); }

// Sorted because the names end up in manifest rows, which are compared as ordered lists.
std::vector<std::string> sortedOverrideNames() {
  std::vector<std::string> names(kVC14RuntimeFamilyOverrides.begin(), kVC14RuntimeFamilyOverrides.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Wine applies overrides under AppDefaults only to the program of that file name, whatever folder
// it runs from. Two games with the same executable name therefore share one key.
std::string appDefaultsKeyPath(const std::string& executable) {
  return "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + executable + "\\DllOverrides";
}

// ---- JSON ----

std::vector<std::string> strings(const json& object, const char* key) {
  return Json::optional<std::vector<std::string>>(object, key).value_or(std::vector<std::string>{});
}

// The value must be stored as a non-negative integer: 480 passes, while -1, 480.0 and the text
// "480" throw and so reject the whole manifest.
std::uint64_t appID(const json& object) {
  const auto it = object.find("steamAppID");
  if (it == object.end() || !it->is_number_unsigned()) throw Json::DecodingError("steamAppID is no unsigned integer");
  return it->get<std::uint64_t>();
}

int schemaVersion(const json& object) {
  const auto it = object.find("schemaVersion");
  const auto version = it == object.end() ? std::nullopt : Json::integerNumber<int>(*it);
  if (!version) throw Json::DecodingError("schemaVersion is no integer");
  return *version;
}

// An absent or null list is empty unless it is required. A list of another type, a row that is no
// object, or an error from decode throws in either case, so one bad row discards the document and
// no partly read manifest is acted on.
template <class T, class Decode>
std::vector<T> rows(const json& object, const char* key, bool required, Decode decode) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
    return {};
  }
  if (!it->is_array()) throw Json::DecodingError(std::string("\"") + key + "\" is no array");
  std::vector<T> out;
  for (const auto& row : *it) {
    if (!row.is_object()) throw Json::DecodingError(std::string("a row of \"") + key + "\" is no object");
    out.push_back(decode(row));
  }
  return out;
}

// The manifest lies in the bottle, where anything may stand under its name.
std::optional<std::string> readFile(const fs::path& url) {
  constexpr std::uint64_t kLimit = std::uint64_t{16} << 20;
  return readOutsideFile(url, kLimit);
}

// ---- Files ----

// Whether the bottle's file holds exactly the payload's bytes. The bottle's side is
// outside input (a pipe or a huge file named like the DLL is simply not equal).
bool equalsPayload(const fs::path& bottleFile, const std::string& payload) {
  // The payload's size serves as the limit and is compared before any content is read, so a file
  // of another length is settled without reading it.
  const auto file = OutsideFile::open(bottleFile, payload.size());
  if (!file || file->size() != payload.size()) return false;
  return file->read(0, payload.size()) == payload;
}

// Wine's builtin or placeholder mark: a DLL that Wine, or this system standing in for
// it, put there.
bool carriesWineMark(const fs::path& bottleFile) {
  namespace Marks = wiring::GraphicsBackendRouting;
  // The mark follows the 64-byte DOS header, in bytes 64 to 95, hence the 96 bytes needed. A
  // shorter file, or one without "MZ", carries no mark and is treated as somebody else's DLL
  // unless the manifest lists it.
  const auto head = readOutsideFileHead(bottleFile, 96);
  if (!head || head->size() < 96 || !head->starts_with("MZ")) return false;
  const std::string_view mark(head->data() + 64, 32);
  const auto is = [&](const std::array<char, 32>& m) { return mark == std::string_view(m.data(), m.size()); };
  return is(Marks::builtinMark()) || is(Marks::placeholderMark());
}

// Looks at the entry itself and does not follow links, so a dangling symbolic link counts as
// present. A status error counts as absent.
bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A stored row whose name the registry writer refuses was never written and cannot be
// taken back: it is dropped as it is read, so one such row cannot stop the fix.
template <class Row>
void dropUnwritableRows(std::vector<Row>& rows) {
  std::erase_if(rows, [](Row& row) {
    if (!core::WineRegistryFile::isWritableName(row.executableName)) {
      core::KelmarLog::info("Read Steam VC14 compatibility manifest",
                            "dropped stored row whose executable name cannot name a registry key: " +
                                row.executableName);
      return true;
    }
    // A bad override name costs only itself, not the row, so a row can remain with an empty list.
    std::erase_if(row.dllOverrides, [](const std::string& name) { return !core::WineRegistryFile::isWritableName(name); });
    return false;
  });
}

std::vector<fs::path> listing(const fs::path& folder, bool& failed) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  failed = static_cast<bool>(ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while iterating ends the loop and returns the entries found so far; failed reports
    // only that the folder could not be opened. The order is the directory's own, so callers that
    // need a fixed order sort afterwards.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) continue;
    entries.push_back(it->path());
  }
  return entries;
}

// "." and ".." resolved by text, no trailing slash; links are not followed.
std::string standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Callers pass names in byte order, taken from a set or map. The stable sort keeps that order
// between names that compare equal, so the same input gives the same registry text and manifest.
void sortByName(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end(), nameLess); }

}  // namespace

const std::vector<std::string>& vc14RuntimeFamilyDLLNames() {
  static const std::vector<std::string>& names = *new std::vector<std::string>([] {
    std::vector<std::string> out;
    for (const auto name : kVC14RuntimeFamilyOverrides) out.push_back(std::string(name) + ".dll");
    return out;
  }());
  return names;
}

// ---- Manifest ----

fs::path managedManifestURL(const fs::path& system32) { return system32 / kManifestName; }

// The keys written here have to stay those decodeManagedManifest reads; a required key that is
// renamed on one side makes the stored manifest unreadable and loses the record of what was
// installed.
std::string encode(const ManagedManifest& manifest) {
  json installed = json::array();
  for (const auto& dll : manifest.installedDLLs) {
    installed.push_back({{"dllName", dll.dllName}, {"targetRelativePath", dll.targetRelativePath}});
  }
  json apps = json::array();
  for (const auto& row : manifest.appDefaults) {
    apps.push_back(
        {{"executableName", row.executableName}, {"steamAppID", row.steamAppID}, {"dllOverrides", row.dllOverrides}});
  }
  json cleanups = json::array();
  for (const auto& row : manifest.legacyCleanups) {
    cleanups.push_back({{"executableName", row.executableName}, {"dllOverrides", row.dllOverrides}});
  }
  const json document = {
      {"schemaVersion", manifest.schemaVersion},
      {"updatedAt", Json::iso8601(manifest.updatedAt)},
      {"fixID", manifest.fixID},
      {"payloadRelativeDirectory", manifest.payloadRelativeDirectory},
      {"installedDLLs", installed},
      {"globalDllOverrides", manifest.globalDllOverrides},
      {"appDefaults", apps},
      {"legacyCleanups", cleanups},
  };
  return Json::write(document, {Json::Style::pretty, false});
}

// Returns nothing on any error, be it broken JSON, a missing key or a wrong type. The required
// fixID also tells the two formats apart: a document without it fails here, and applyKnownFixes
// then tries decodeLegacyManifest on the same file. The schema version is only read here; a
// differing one shows up later in managedManifestStateMatches.
std::optional<ManagedManifest> decodeManagedManifest(std::string_view text) {
  try {
    const json document = Json::parse(text);
    if (!document.is_object()) return std::nullopt;
    ManagedManifest manifest;
    manifest.schemaVersion = schemaVersion(document);
    manifest.updatedAt = Json::requiredWholeSecondDateISO(document, "updatedAt");
    manifest.fixID = Json::required<std::string>(document, "fixID");
    manifest.payloadRelativeDirectory = Json::required<std::string>(document, "payloadRelativeDirectory");
    manifest.installedDLLs = rows<ManagedManifest::InstalledDLL>(document, "installedDLLs", false, [](const json& r) {
      return ManagedManifest::InstalledDLL{Json::required<std::string>(r, "dllName"),
                                           Json::required<std::string>(r, "targetRelativePath")};
    });
    manifest.globalDllOverrides = strings(document, "globalDllOverrides");
    manifest.appDefaults = rows<AppDefault>(document, "appDefaults", false, [](const json& r) {
      return AppDefault{Json::required<std::string>(r, "executableName"), appID(r),
                        Json::required<std::vector<std::string>>(r, "dllOverrides")};
    });
    manifest.legacyCleanups =
        rows<ManagedManifest::LegacyCleanup>(document, "legacyCleanups", false, [](const json& r) {
          return ManagedManifest::LegacyCleanup{Json::required<std::string>(r, "executableName"),
                                                Json::required<std::vector<std::string>>(r, "dllOverrides")};
        });
    return manifest;
  } catch (...) {
    return std::nullopt;
  }
}

// Stricter about rows than the managed decoder: appDefaults must be present, and each row needs a
// "reason", which encode does not write. Unknown keys are not looked at.
std::optional<LegacyManifest> decodeLegacyManifest(std::string_view text) {
  try {
    const json document = Json::parse(text);
    if (!document.is_object()) return std::nullopt;
    LegacyManifest manifest;
    manifest.schemaVersion = schemaVersion(document);
    manifest.updatedAt = Json::requiredWholeSecondDateISO(document, "updatedAt");
    manifest.appDefaults = rows<LegacyManifest::AppDefault>(document, "appDefaults", true, [](const json& r) {
      return LegacyManifest::AppDefault{Json::required<std::string>(r, "executableName"), appID(r),
                                        Json::required<std::string>(r, "reason"),
                                        Json::required<std::vector<std::string>>(r, "dllOverrides")};
    });
    return manifest;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<ManagedManifest> readManagedManifest(const fs::path& system32) {
  const auto text = readFile(managedManifestURL(system32));
  auto manifest = text ? decodeManagedManifest(*text) : std::nullopt;
  // Names are filtered before they reach registryContent, which passes stored names on to the
  // registry writer as they are.
  if (manifest) {
    dropUnwritableRows(manifest->appDefaults);
    dropUnwritableRows(manifest->legacyCleanups);
    std::erase_if(manifest->globalDllOverrides, [](const std::string& name) { return !core::WineRegistryFile::isWritableName(name); });
  }
  return manifest;
}

std::optional<LegacyManifest> readLegacyManagedManifest(const fs::path& system32) {
  const auto text = readFile(managedManifestURL(system32));
  auto manifest = text ? decodeLegacyManifest(*text) : std::nullopt;
  if (manifest) dropUnwritableRows(manifest->appDefaults);
  return manifest;
}

// Leaves updatedAt out, since it takes the time of the run and would make each comparison fail.
// The lists compare in order, so the desired side must be sorted the same way on each run.
bool managedManifestStateMatches(const std::optional<ManagedManifest>& stored, const ManagedManifest& desired) {
  if (!stored) return false;
  return stored->schemaVersion == desired.schemaVersion && stored->fixID == desired.fixID &&
         stored->payloadRelativeDirectory == desired.payloadRelativeDirectory &&
         stored->installedDLLs == desired.installedDLLs && stored->globalDllOverrides == desired.globalDllOverrides &&
         stored->appDefaults == desired.appDefaults && stored->legacyCleanups == desired.legacyCleanups;
}

// ---- Which executables ----

std::optional<std::vector<std::string>> relativePathComponents(const fs::path& url, const fs::path& folder) {
  const std::string path = standardized(url);
  const std::string base = standardized(folder);
  // The added slash keeps "/g/ab" from counting as inside "/g/a", and makes the folder itself give
  // no result. With folder "/g/a", "/g/a/Binaries/Win64/x.exe" gives Binaries, Win64 and x.exe.
  // Both paths are compared as text and with case, so they must share one form, both absolute or
  // both relative.
  const std::string prefix = base == "/" ? base : base + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::vector<std::string> parts;
  std::string current;
  for (char c : std::string_view(path).substr(prefix.size())) {
    if (c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Keeps the overrides away from Steam's own programs. The test is broad, a "steam" prefix or "cef"
// anywhere in the name, so steamwebhelper.exe is covered without being listed.
bool isProtectedExecutableName(std::string_view name) {
  const std::string lower = Text::lowercased(name);
  return lower.starts_with("steam") || lower.find("cef") != std::string::npos || lower == "gameoverlayui.exe" ||
         lower == "html5app_steam.exe";
}

bool shouldApplyVC14Override(const fs::path& entry, const fs::path& installation) {
  if (!Text::equalIgnoringASCIICase(entry.extension().string(), ".exe")) return false;
  if (isProtectedExecutableName(entry.filename().string())) return false;
  const auto parts = relativePathComponents(entry, installation);
  if (!parts || parts->empty()) return false;
  // One component means the executable lies directly in the installation folder, where it is
  // accepted without a look at folder names.
  if (parts->size() == 1) return true;
  // Looks for two neighbouring folders at any depth: Game/Binaries/Win64/x.exe is accepted,
  // Game/Tools/x.exe is not. The i + 1 bound keeps the pair inside the list.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string here = Text::lowercased((*parts)[i]);
    const std::string next = Text::lowercased((*parts)[i + 1]);
    if (here == "binaries" && (next == "win64" || next == "wingdk")) return true;
  }
  return false;
}

std::vector<fs::path> orderedUnique(const std::vector<fs::path>& urls) {
  std::set<std::string> seen;
  std::vector<fs::path> out;
  for (const auto& url : urls) {
    // Two spellings of one folder count as the same; the first one met is kept, in its own
    // spelling and place.
    if (seen.insert(standardized(url)).second) out.push_back(url);
  }
  return out;
}

std::vector<fs::path> immediateSubdirectories(const fs::path& folder) {
  bool failed = false;
  std::vector<fs::path> out;
  for (const auto& entry : listing(folder, failed)) {
    std::error_code ec;
    // Follows links, so a linked folder counts as a subdirectory.
    if (fs::is_directory(entry, ec) && !ec) out.push_back(entry);
  }
  return out;
}

std::vector<fs::path> scopedExecutableDirectories(const fs::path& installation) {
  std::vector<fs::path> result = {installation};
  // Binaries is looked for in the installation and one level below it. For "/g/a" that can give
  // "/g/a", "/g/a/Binaries/Win64" and "/g/a/Shooter/Binaries/Win64", but nothing from deeper
  // folders, which bounds the scan of a large game.
  std::vector<fs::path> candidates = {installation};
  for (auto& sub : immediateSubdirectories(installation)) candidates.push_back(std::move(sub));
  for (const auto& candidate : candidates) {
    for (const char* suffix : {"Win64", "WinGDK"}) {
      const fs::path folder = candidate / "Binaries" / suffix;
      std::error_code ec;
      if (fs::is_directory(folder, ec) && !ec) result.push_back(folder);
    }
  }
  return orderedUnique(result);
}

std::vector<std::string> scopedGameExecutableNames(const fs::path& installation) {
  // The set merges one name found in several folders. Spellings that differ in case stay apart
  // here and are merged in desiredVC14AppDefaults.
  std::set<std::string> names;
  for (const auto& folder : scopedExecutableDirectories(installation)) {
    bool failed = false;
    for (const auto& entry : listing(folder, failed)) {
      if (shouldApplyVC14Override(entry, installation)) names.insert(entry.filename().string());
    }
  }
  std::vector<std::string> out(names.begin(), names.end());
  sortByName(out);
  return out;
}

std::vector<AppDefault> desiredVC14AppDefaults(const std::vector<library::SteamInstalledGame>& inventory) {
  std::vector<const library::SteamInstalledGame*> games;
  for (const auto& game : inventory) games.push_back(&game);
  // The order decides who owns a shared name, because try_emplace below keeps the first row. If
  // apps 100 and 200 both ship game.exe, the row carries 100, however the inventory was ordered.
  std::stable_sort(games.begin(), games.end(), [](const auto* a, const auto* b) {
    if (a->appID != b->appID) return a->appID < b->appID;
    return nameLess(a->name, b->name);
  });
  const auto overrides = sortedOverrideNames();
  std::map<std::string, AppDefault> byName;
  for (const auto* game : games) {
    const auto installation = game->installationURL();
    // Games without an install folder on disk add no rows, so the overrides of a removed game
    // become stale and are taken back by registryContent.
    if (!game->installDir || game->installDir->empty() || !installation || !existsAt(*installation)) continue;
    for (const auto& name : scopedGameExecutableNames(*installation)) {
      if (!core::WineRegistryFile::isWritableName(name)) {
        core::KelmarLog::info("Scope Steam VC14 app defaults",
                              "skipped executable name that cannot name a registry key: " + name);
        continue;
      }
      byName.try_emplace(Text::lowercased(name), AppDefault{name, game->appID, overrides});
    }
  }
  std::vector<AppDefault> out;
  for (auto& [key, row] : byName) out.push_back(std::move(row));
  std::stable_sort(out.begin(), out.end(),
                   [](const AppDefault& a, const AppDefault& b) { return nameLess(a.executableName, b.executableName); });
  return out;
}

// ---- Registry text ----

std::string registryContent(const std::optional<ManagedManifest>& previous,
                            const std::optional<LegacyManifest>& legacyPrevious,
                            const std::vector<AppDefault>& desiredAppDefaults) {
  using core::WineRegistryValue;
  std::vector<core::WineRegistryFile::Section> sections;
  std::set<std::string> wanted;
  // Lower-cased because registry keys ignore case: a stored Game.exe and a desired game.exe are
  // the same key and must not be deleted as stale.
  for (const auto& row : desiredAppDefaults) wanted.insert(Text::lowercased(row.executableName));

  const std::vector<std::string> previousGlobal = previous ? previous->globalDllOverrides : std::vector<std::string>{};
  // A legacy manifest has no list of global overrides, so its mere presence leads to deleting the
  // whole family. With a managed manifest, the global key is touched only if global names were
  // recorded.
  if (!previousGlobal.empty() || legacyPrevious) {
    std::set<std::string> names(kVC14RuntimeFamilyOverrides.begin(), kVC14RuntimeFamilyOverrides.end());
    names.insert(previousGlobal.begin(), previousGlobal.end());
    names.erase(kKeptGlobalValue);
    std::vector<WineRegistryValue> values;
    for (const auto& name : names) values.push_back(WineRegistryValue::deleting(name));
    if (std::find(previousGlobal.begin(), previousGlobal.end(), kKeptGlobalValue) != previousGlobal.end()) {
      values.emplace_back(kKeptGlobalValue, "native,builtin");
    }
    sections.push_back({kGlobalKeyPath, std::move(values)});
  }

  const std::vector<AppDefault> previousRows = previous ? previous->appDefaults : std::vector<AppDefault>{};
  // Rows whose names differ only in case are joined, since they describe one registry key.
  std::map<std::string, std::set<std::string>> oldByLowerName;
  for (const auto& row : previousRows) {
    oldByLowerName[Text::lowercased(row.executableName)].insert(row.dllOverrides.begin(), row.dllOverrides.end());
  }
  for (const auto& row : desiredAppDefaults) {
    const std::set<std::string> desired(row.dllOverrides.begin(), row.dllOverrides.end());
    const auto old = oldByLowerName.find(Text::lowercased(row.executableName));
    // An executable with no stored row counts as having no overrides. Compared as sets, so stored
    // a, b against desired b, a writes nothing; an unchanged bottle thus needs no import.
    if (desired == (old == oldByLowerName.end() ? std::set<std::string>{} : old->second)) continue;
    std::vector<WineRegistryValue> values;
    for (const auto& name : desired) values.emplace_back(name, "native");
    sections.push_back({appDefaultsKeyPath(row.executableName), std::move(values)});
  }

  // Deletes the recorded values of executables that are no longer wanted, one by one and not the
  // key as a whole, so values the user added under the same key stay. The section uses the stored
  // spelling; only the test against wanted ignores case.
  const auto deleteStale = [&](const std::map<std::string, std::set<std::string>>& byStoredName) {
    std::vector<std::string> names;
    for (const auto& [name, overrides] : byStoredName) names.push_back(name);
    sortByName(names);
    for (const auto& name : names) {
      if (wanted.contains(Text::lowercased(name))) continue;
      std::vector<WineRegistryValue> values;
      for (const auto& value : byStoredName.at(name)) values.push_back(WineRegistryValue::deleting(value));
      sections.push_back({appDefaultsKeyPath(name), std::move(values)});
    }
  };
  std::map<std::string, std::set<std::string>> stale;
  for (const auto& row : previousRows) stale[row.executableName].insert(row.dllOverrides.begin(), row.dllOverrides.end());
  deleteStale(stale);
  std::map<std::string, std::set<std::string>> legacyStale;
  // Legacy rows are not part of oldByLowerName, so an executable that is still wanted is written
  // above even if the legacy manifest lists the same overrides. Only the unwanted ones are deleted
  // here.
  if (legacyPrevious) {
    for (const auto& row : legacyPrevious->appDefaults) {
      legacyStale[row.executableName].insert(row.dllOverrides.begin(), row.dllOverrides.end());
    }
  }
  deleteStale(legacyStale);

  const std::string text = core::WineRegistryFile::content(sections);
  // With no sections the text is just the header. Returning an empty string lets applyKnownFixes
  // see that there is nothing to import.
  return text == "REGEDIT4\n\n" ? std::string() : text;
}

// ---- The fix ----

SteamCompatibilityFixError::SteamCompatibilityFixError(std::vector<std::string> overrideNames, std::int32_t exitCode)
    : Error("Kelmar.SteamCompatibilityFixError", 0), overrideNames_(std::move(overrideNames)), exitCode_(exitCode) {}

SteamCompatibilityFixError SteamCompatibilityFixError::registryImportFailed(std::vector<std::string> overrideNames,
                                                                           std::int32_t exitCode) {
  return {std::move(overrideNames), exitCode};
}

// A technical text: it stays English, as the Wine layer's own do.
std::string SteamCompatibilityFixError::description() const {
  std::string names;
  for (const auto& name : overrideNames_) names += (names.empty() ? "" : ", ") + name;
  return "Failed to apply Steam compatibility overrides for " + names + ", exit code: " + std::to_string(exitCode_);
}

// All or nothing: one absent DLL makes the payload unavailable, so a bottle does not get a mixed
// set from two sources. The order is that of vc14RuntimeFamilyDLLNames.
std::optional<std::vector<fs::path>> completeVC14PayloadDLLs(const fs::path& payloadFolder) {
  std::vector<fs::path> urls;
  for (const auto& name : vc14RuntimeFamilyDLLNames()) urls.push_back(payloadFolder / name);
  for (const auto& url : urls) {
    if (!existsAt(url)) return std::nullopt;
  }
  return urls;
}

// Lists in installed each DLL that now equals the payload, and in copied those written by this
// call. A differing DLL is replaced only if the last manifest lists it or it carries a Wine mark;
// any other is the user's, is left in place and appears in neither list. The next manifest then
// omits it, so later runs do not claim it either.
PayloadInstall installPayloadDLLs(const std::vector<fs::path>& payload, const fs::path& target,
                                  const std::optional<ManagedManifest>& previous) {
  fs::create_directories(target);
  std::set<std::string> listed;
  if (previous) {
    for (const auto& dll : previous->installedDLLs) listed.insert(Text::lowercased(dll.dllName));
  }
  PayloadInstall result;
  for (const auto& source : payload) {
    const std::string name = source.filename().string();
    // The entry on disk may be spelled in another case, such as A.DLL for a.dll. Writing beside it
    // would leave two files that are one name to Windows programs.
    const fs::path destination = Text::entryIgnoringCase(target, name).value_or(target / name);
    if (existsAt(destination)) {
      if (equalsPayload(destination, AtomicFile::read(source))) {
        result.installed.push_back(name);
        continue;
      }
      if (!listed.contains(Text::lowercased(name)) && !carriesWineMark(destination)) {
        core::KelmarLog::info("Keep prefix graphics DLL", destination.string());
        continue;
      }
      // Needed before the copy, because copy_file without options fails on an existing target. For
      // a symbolic link this removes the link and not the file it points to.
      fs::remove(destination);
    }
    fs::copy_file(source, target / name);
    result.copied.push_back(name);
    result.installed.push_back(name);
  }
  return result;
}

// shouldContinue is asked before each registry import and, with a payload, also after the DLLs are
// copied. A refusal returns the result gathered so far and leaves the manifest as it was.
ApplyResult applyKnownFixes(const std::optional<fs::path>& runtimeRoot, const fs::path& bottleURL,
                            const std::optional<std::vector<library::SteamInstalledGame>>& inventory,
                            const RegistryDefaults::Importer& importer, Date now,
                            const std::function<bool()>& shouldContinue) {
  const auto goOn = [&] { return !shouldContinue || shouldContinue(); };
  const fs::path system32 = bottleURL / kSystemRelativePath;
  ApplyResult result;
  result.manifestURL = managedManifestURL(system32);
  const auto previous = readManagedManifest(system32);
  // Both decoders read the same path, and the legacy one is tried only if the managed one gave
  // nothing. At most one of the two is set.
  const auto legacyPrevious = previous ? std::nullopt : readLegacyManagedManifest(system32);

  const auto import = [&](const std::string& content) {
    const std::int32_t status = importer(content);
    // Throws before the manifest is changed, so the old record survives and the next run computes
    // the missing changes again.
    if (status != 0) throw SteamCompatibilityFixError::registryImportFailed(sortedOverrideNames(), status);
  };

  std::optional<std::vector<fs::path>> payload;
  if (runtimeRoot) payload = completeVC14PayloadDLLs(*runtimeRoot / kVC14PayloadRelativeDirectory);
  if (!payload) {
    // Without the whole payload nothing the manifests record may stay in the registry.
    const std::string cleanup = registryContent(previous, legacyPrevious, {});
    if (!cleanup.empty()) {
      // Returns with the manifest still in place; deleting it first would lose the list of values
      // that remain to be taken back.
      if (!goOn()) return result;
      core::KelmarLog::info("Apply Steam VC14 compatibility cleanup", "removing stale registry overrides");
      import(cleanup);
    }
    if (existsAt(result.manifestURL)) {
      fs::remove(result.manifestURL);
      core::KelmarLog::info("Apply Steam VC14 compatibility cleanup",
                            "removed stale managed manifest because payload is unavailable");
    }
    return result;
  }

  result.payloadAvailable = true;
  fs::create_directories(system32);
  // The DLLs come before the registry, because a "native" override makes Wine load the file from
  // disk and gives no builtin to fall back on.
  const auto installed = installPayloadDLLs(*payload, system32, previous);
  if (!installed.copied.empty()) {
    core::KelmarLog::info("Install Steam VC14 compatibility payload",
                          "copied " + std::to_string(installed.copied.size()) + " DLLs");
  }
  result.copiedDLLNames = installed.copied;
  std::sort(result.copiedDLLNames.begin(), result.copiedDLLNames.end());
  result.installedDLLNames = installed.installed;
  std::sort(result.installedDLLNames.begin(), result.installedDLLNames.end());
  // The copied DLLs are not recorded yet at this point. The next run finds them equal to the
  // payload and lists them as installed without copying again.
  if (!goOn()) return result;

  std::vector<library::SteamInstalledGame> games;
  // A given inventory is used as it is, even if empty; only an absent one starts a scan. A scan
  // that throws counts as no games, which makes the recorded rows stale.
  if (inventory) {
    games = *inventory;
  } else {
    try {
      games = library::SteamLibraryInventoryScanner::scan(bottleURL);
    } catch (...) {
      games.clear();
    }
  }
  const auto desired = desiredVC14AppDefaults(games);
  if (!goOn()) return result;
  const std::string content = registryContent(previous, legacyPrevious, desired);
  if (!content.empty()) {
    core::KelmarLog::info("Apply Steam VC14 compatibility registry", "importing scoped registry changes");
    import(content);
  }

  ManagedManifest manifest;
  manifest.updatedAt = now;
  for (const auto& name : installed.installed) {
    manifest.installedDLLs.push_back({name, std::string(kSystemRelativePath) + "/" + name});
  }
  std::stable_sort(manifest.installedDLLs.begin(), manifest.installedDLLs.end(),
                   [](const auto& a, const auto& b) { return nameLess(a.dllName, b.dllName); });
  manifest.appDefaults = desired;
  // The list is filled only on the run that still finds a legacy manifest. The file written below
  // replaces it, so the next run builds this list empty.
  if (legacyPrevious) {
    for (const auto& row : legacyPrevious->appDefaults) {
      auto overrides = row.dllOverrides;
      std::sort(overrides.begin(), overrides.end());
      manifest.legacyCleanups.push_back({row.executableName, std::move(overrides)});
    }
    std::stable_sort(manifest.legacyCleanups.begin(), manifest.legacyCleanups.end(),
                     [](const auto& a, const auto& b) { return nameLess(a.executableName, b.executableName); });
  }
  // A run that copied nothing, imported nothing and matches the stored state leaves the file and
  // its updatedAt untouched.
  if (!installed.copied.empty() || !content.empty() || !managedManifestStateMatches(previous, manifest)) {
    AtomicFile::write(result.manifestURL, encode(manifest));
  }

  // Reports the overrides in force, so the names are given even when the registry already held
  // them and no import was made.
  if (!desired.empty()) result.appliedOverrideNames = sortedOverrideNames();
  for (const auto& row : desired) result.appliedExecutableNames.push_back(row.executableName);
  return result;
}

}  // namespace kelmar::graphics::prefix::SteamCompatibilityFixInstaller
