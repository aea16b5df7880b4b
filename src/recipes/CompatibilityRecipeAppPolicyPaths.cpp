/*
 * Turns app-policy actions that name an executable path into the image-path table, its registry
 * bytes and the JSON record of what was applied. desiredPathPolicies places each action through
 * imagePath and settles images that several games share; writtenPathTable then drops unavailable
 * policies and enforces the size limit, and pathTableData encodes the rest. pathPoliciesSupported
 * searches the runtime's files for the marker that shows they read the table. The functions share
 * no state in memory: what lasts between passes is the PathRecord, where `claimed` marks a write
 * whose outcome is not yet known.
 */
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"

#include <algorithm>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/digests/FileContentSearch.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "library/BottleDrives.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

namespace {

using Action = CompatibilityRecipeAction;
namespace BottleDrives = kelmar::library::BottleDrives;

constexpr std::string_view kPathRecordFileName = ".kelmar-app-policy-paths.json";
// The record lists executables' names; anything far larger is not one.
constexpr std::uint64_t kRecordFileLimit = 16 * 1024 * 1024;

// Composing comes first, so an "e" followed by a combining accent matches the single accented
// letter. The result serves comparison only and never ends up in an image path.
std::string foldedForMatching(std::string_view text) { return Text::lowercased(Text::composed(text)); }

// `enabled` is not looked at: a disabled path action still counts here and still places its image,
// only without adding a policy.
bool isPathAction(const Action& action) { return action.type == Action::ActionType::appPolicy && action.executablePath; }

// Dereferences the policy, so the caller must have checked that the action has one.
std::string pathLabel(const CompatibilityRecipe& recipe, const Action& action) {
  return recipe.id + " " + std::string(wireName(*action.policy));
}

// The table carries an image as UTF-16 on a line of its own, and the record as a JSON
// key: bytes that are not well-formed UTF-8 would name another path (or fail the
// record's write for every game), and a line break or NUL would cut the line.
bool fitsTheTable(std::string_view image) {
  // The explicit length of 3 keeps the NUL in the searched set; built from the bare literal, the
  // view would stop after CR and LF.
  return Text::isValidUTF8(image) && image.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool fileCarries(const fs::path& file, std::string_view needle) {
  return baseline::FileContentSearch::contains(file, needle);
}

}  // namespace

// A set iterates in enum order, so the names are sorted to give equal tables equal lists. An
// unclaimed record holds no value instead of false, because writePathRecord leaves the key out and
// a record read back must compare equal.
PathRecord PathRecord::of(const PathTable& table, bool claimed) {
  std::map<std::string, std::vector<std::string>> applied;
  for (const auto& [image, policies] : table) {
    std::vector<std::string> names;
    for (const auto policy : policies) names.push_back(valueName(policy));
    std::sort(names.begin(), names.end());
    applied[image] = std::move(names);
  }
  return PathRecord(std::move(applied), claimed ? std::optional<bool>(true) : std::nullopt);
}

// Names that no policy has are skipped, but their image stays, if need be with an empty set.
PathTable PathRecord::appliedTable() const {
  PathTable table;
  for (const auto& [image, names] : applied) {
    PolicySet policies;
    for (const auto& name : names)
      if (const auto policy = policyOfValueName(name)) policies.insert(*policy);
    table[image] = std::move(policies);
  }
  return table;
}

// An unconfirmed write may or may not have reached the registry, so nothing counts as applied;
// appliedTable still gives the listed images.
PathTable PathRecord::effectiveTable() const { return claimed == true ? PathTable{} : appliedTable(); }

// A claim without images is owned too, otherwise writePathRecord would delete the file and the
// open claim with it.
bool PathRecord::owned() const { return !applied.empty() || claimed == true; }

std::optional<std::string> imagePath(std::string_view relativePath, const graphics::plans::GraphicsBackendPlan& plan,
                                     const std::vector<Drive>& drives) {
  if (!isValidExecutablePath(relativePath, ".exe") || !plan.installRootPath) return std::nullopt;
  const std::string wanted = foldedForMatching(relativePath);
  const auto& listed = plan.analysis.executableRelativePaths;
  const auto entry =
      std::find_if(listed.begin(), listed.end(), [&](const std::string& path) { return foldedForMatching(path) == wanted; });
  if (entry == listed.end()) return std::nullopt;
  // The spelling comes from the analysis, not the recipe: for a recipe's "Bin/game.exe" and a
  // listed "bin/Game.exe" the path ends in "bin/Game.exe".
  const std::string lexical = BottleDrives::lexicalPath(*plan.installRootPath + "/" + *entry);

  // The analysis may be older than the folder: the file must still be there, and links
  // must not lead out of the game's folder.
  std::error_code ec;
  const fs::path root = fs::canonical(*plan.installRootPath, ec);
  if (ec) return std::nullopt;
  const fs::path resolved = fs::canonical(lexical, ec);
  if (ec) return std::nullopt;
  // The closing slash makes the prefix test stop at a folder boundary; without it "/games/Foo"
  // would also accept a file under "/games/FooBar".
  const std::string rootText = root.string() + "/";
  if (resolved.string().rfind(rootText, 0) != 0) return std::nullopt;
  const auto status = fs::status(resolved, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  // The resolved path only serves the checks above; the image is derived from the unresolved path
  // below the install root.
  return BottleDrives::windowsDirectory(lexical, drives);
}

bool hasPathActions(const std::vector<CompatibilityRecipe>& recipes) {
  return std::any_of(recipes.begin(), recipes.end(), [](const CompatibilityRecipe& recipe) {
    return std::any_of(recipe.actions.begin(), recipe.actions.end(), isPathAction);
  });
}

PathEnvironment pathEnvironment(const std::vector<CompatibilityRecipe>& recipes,
                                const std::function<std::vector<Drive>()>& drives,
                                const std::function<bool()>& supported) {
  // The default result says unsupported although `supported` was never asked, so false tells
  // nothing about the runtime when no recipe has a path action.
  if (!hasPathActions(recipes)) return {};
  return {drives(), supported()};
}

PathPolicies desiredPathPolicies(const std::vector<CompatibilityRecipe>& recipes,
                                 const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
                                 const std::vector<Drive>& drives) {
  PathPolicies out;
  if (!hasPathActions(recipes)) return out;

  std::map<std::uint64_t, const graphics::plans::GraphicsBackendPlan*> planByApp;
  // emplace keeps the first entry, so the first plan of an AppID wins. The map points into `plans`
  // and must not outlive the call.
  for (const auto& plan : plans) planByApp.emplace(plan.steamAppID, &plan);

  // Games whose recipes set policies by executable name: their images read those.
  std::set<std::uint64_t> legacyApps;
  for (const auto& recipe : recipes) {
    const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
    if (!appID) continue;
    for (const auto& action : recipe.actions)
      if (action.type == Action::ActionType::appPolicy && action.enabled == true && !action.executablePath)
        legacyApps.insert(*appID);
  }
  // Compared by image and not only by AppID, because another game's plan may reach the same file.
  // No disk check is made here, so a listed executable counts even if its file is gone.
  std::set<std::string> legacyImages;
  for (const auto appID : legacyApps) {
    const auto plan = planByApp.find(appID);
    if (plan == planByApp.end() || !plan->second->installRootPath) continue;
    for (const auto& relative : plan->second->analysis.executableRelativePaths) {
      const auto image =
          BottleDrives::windowsDirectory(BottleDrives::lexicalPath(*plan->second->installRootPath + "/" + relative), drives);
      if (image) legacyImages.insert(Text::asciiLowercased(*image));
    }
  }

  // One executable with the wishes of each game that names it. Spellings that differ only in ASCII
  // case meet in one Image, and the first one is written to the table.
  struct Image {
    std::string spelling;
    std::map<std::uint64_t, PolicySet> byApp;
  };
  std::map<std::string, Image> images;  // by ASCII-lower-cased image path
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      if (!isPathAction(action) || !action.policy) continue;
      const std::string label = pathLabel(recipe, action);
      const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
      const auto plan = appID ? planByApp.find(*appID) : planByApp.end();
      if (plan == planByApp.end()) {
        out.refused.push_back(label + ": no analysis yet");
        continue;
      }
      // A plan was found, which implies that appID holds a value. Disabled path actions are
      // refused here as well.
      if (legacyApps.count(*appID)) {
        out.refused.push_back(label + ": the game has legacy policies");
        continue;
      }
      const auto image = imagePath(*action.executablePath, *plan->second, drives);
      if (!image) {
        out.refused.push_back(label + ": not an executable inside the install root");
        continue;
      }
      if (!fitsTheTable(*image)) {
        out.refused.push_back(label + ": the image path is not well-formed UTF-8 or holds a line break");
        continue;
      }
      const std::string key = Text::asciiLowercased(*image);
      if (legacyImages.count(key)) {
        out.refused.push_back(label + ": the image reads legacy policies");
        continue;
      }
      auto& entry = images[key];
      if (entry.spelling.empty()) entry.spelling = *image;
      // The game's set is created before `enabled` is tested, so a disabled action still counts as
      // a wish for no policies. If app 10 enables a policy for an image and app 20 only has a
      // disabled action for it, the sets differ and the image becomes a conflict.
      auto& set = entry.byApp[*appID];
      if (action.enabled == true) set.insert(*action.policy);
    }
  }

  for (const auto& [key, image] : images) {
    // byApp has at least one entry, since an Image is only created together with the set of the
    // game that asked for it.
    const PolicySet& first = image.byApp.begin()->second;
    const bool agree = std::all_of(image.byApp.begin(), image.byApp.end(),
                                   [&](const auto& entry) { return entry.second == first; });
    if (agree) {
      out.entries[image.spelling] = first;
      continue;
    }
    // No game wins a conflict: the image stays in the table without policies, and each AppID
    // involved is reported. The map order lists the ids ascending, as in "AppIDs 10, 20".
    out.entries[image.spelling] = {};
    std::string ids;
    for (const auto& [appID, policies] : image.byApp) {
      out.conflicts.insert(appID);
      ids += (ids.empty() ? "" : ", ") + std::to_string(appID);
    }
    out.refused.push_back(image.spelling + ": AppIDs " + ids + " ask for different policies");
  }
  return out;
}

std::vector<std::string> pathTableEntries(const PathTable& table) {
  std::vector<std::pair<std::string, const PolicySet*>> ordered;
  // Composing can change how two images compare, so the order of the map is not enough and the
  // lines are sorted again. The pointers refer to the sets in `table`.
  for (const auto& [image, policies] : table) ordered.emplace_back(Text::composed(image), &policies);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto& [image, policies] : ordered) {
    std::vector<std::string> names;
    for (const auto policy : *policies) names.push_back(valueName(policy));
    std::sort(names.begin(), names.end());
    // An image without policies still gets its line, ending in "=".
    std::string line = image + "=";
    for (size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + names[i];
    lines.push_back(std::move(line));
  }
  return lines;
}

// A table with the single image "a" and no policies gives the line "a=", then its zero unit and
// the final one: 61 00 3D 00 00 00 00 00, eight bytes.
std::string pathTableData(const PathTable& table) {
  std::string bytes;
  if (table.empty()) return bytes;
  const auto putUnit = [&](char16_t unit) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  };
  for (const auto& line : pathTableEntries(table)) {
    for (const char16_t unit : Text::utf16(line)) putUnit(unit);
    putUnit(0);
  }
  putUnit(0);
  return bytes;
}

PathTable writtenPathTable(const PathTable& table, const PolicySet& unavailable) {
  PathTable out;
  for (const auto& [image, policies] : table) {
    PolicySet kept;
    for (const auto policy : policies)
      if (!unavailable.count(policy)) kept.insert(policy);
    // An image whose policies are all unavailable keeps an empty set, so its line is still
    // written.
    out[image] = std::move(kept);
  }
  // The limit applies to the encoded bytes after filtering, and exactly kPathTableLimit bytes
  // still pass. Beyond it the whole table is given up; no part of it is kept.
  if (pathTableData(out).size() > kPathTableLimit) return {};
  return out;
}

bool pathPoliciesSupported(const std::optional<fs::path>& wineRoot, const std::optional<fs::path>& bundledD3D11Wrapper) {
  if (!wineRoot) return false;
  static constexpr const char* kReaders[] = {
      "lib/wine/x86_64-unix/ntdll.so",           "lib/wine/x86_64-unix/win32u.so",
      "lib/wine/x86_64-windows/kernelbase.dll",  "lib/wine/i386-windows/kernelbase.dll",
      "lib/wine/x86_64-windows/winegstreamer.dll", "lib/wine/i386-windows/winegstreamer.dll",
      "lib/wine/x86_64-windows/kelmardxgi.dll",
  };
  // One reader without the marker is enough to refuse, since that part of the runtime would not be
  // known to read the table.
  for (const char* reader : kReaders)
    if (!fileCarries(*wineRoot / reader, kPathsMarker)) return false;

  namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;
  std::vector<fs::path> libraries;
  const fs::path tree = *wineRoot / "lib/kelmar-backends/d3dmetal-dxgi/x86_64-windows";
  for (const char* name : {"dxgi.dll", "d3d12.dll", "d3d11.dll"}) {
    const fs::path file = tree / name;
    // A library in this tree is held to the paths marker only if it carries one of the three
    // wrapper markers; others with the same file name are passed over.
    if (fileCarries(file, dxgi::marker) || fileCarries(file, dxgi::d3d12Marker) || fileCarries(file, dxgi::d3d11Marker))
      libraries.push_back(file);
  }
  std::error_code ec;
  // This library and the bundled Direct3D 11 wrapper count by existing alone, without a look at
  // the wrapper markers.
  const fs::path d3d12 = *wineRoot / "lib/wine/x86_64-windows/kelmard3d12.dll";
  if (fs::exists(d3d12, ec)) libraries.push_back(d3d12);
  if (bundledD3D11Wrapper && fs::exists(*bundledD3D11Wrapper, ec)) libraries.push_back(*bundledD3D11Wrapper);
  // With no wrapper library found this is true, and the seven readers alone have decided.
  return std::all_of(libraries.begin(), libraries.end(),
                     [](const fs::path& library) { return fileCarries(library, kPathsMarker); });
}

fs::path pathRecordURL(const fs::path& folder) { return folder / kPathRecordFileName; }

std::optional<PathRecord> readPathRecord(const fs::path& folder) {
  const fs::path url = pathRecordURL(folder);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read below instead of
  // passing for a missing record.
  if (!fs::exists(fs::symlink_status(url, ec))) return PathRecord{};
  try {
    const auto document = Json::parse(readOutsideFileOrThrow(url, kRecordFileLimit));
    if (!document.is_object() || !document.contains("applied") || !document.at("applied").is_object())
      return std::nullopt;
    PathRecord record;
    for (const auto& [image, list] : document.at("applied").items()) {
      // One malformed entry makes the whole record unknown; skipping it would return a partial
      // list that looks complete. Names are only checked to be strings here, and appliedTable
      // drops those it does not know.
      if (!list.is_array()) return std::nullopt;
      std::vector<std::string> names;
      for (const auto& name : list) {
        if (!name.is_string()) return std::nullopt;
        names.push_back(name.get<std::string>());
      }
      record.applied[image] = std::move(names);
    }
    // A null claim reads like a missing one; other values that are not booleans make the record
    // unknown.
    if (document.contains("claimed") && !document.at("claimed").is_null()) {
      if (!document.at("claimed").is_boolean()) return std::nullopt;
      record.claimed = document.at("claimed").get<bool>();
    }
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writePathRecord(const PathRecord& record, const fs::path& folder) {
  const fs::path url = pathRecordURL(folder);
  if (!record.owned()) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so only a real failure is thrown.
    fs::remove(url, ec);
    if (ec) throw fs::filesystem_error("remove", url, ec);
    return;
  }
  nlohmann::json applied = nlohmann::json::object();
  for (const auto& [image, names] : record.applied) applied[image] = names;
  nlohmann::json document = {{"applied", applied}};
  // Written only when true, matching the form PathRecord::of builds.
  if (record.claimed == true) document["claimed"] = true;
  AtomicFile::write(url, Json::write(document));
}

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
