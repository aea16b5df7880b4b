/*
 * Finds mod-loader DLLs in installed games' folders and keeps matching "native,builtin" rows in a
 * bottle's DllOverrides key, together with a manifest of the rows it owns. reconcile drives the
 * work: detect and recipeFiles yield the wanted rows, user.reg gives a first cheap answer, and a
 * live export decides what to add or take back. The manifest is saved before the import and
 * trimmed only after a second export has confirmed the result, so that order must stay. configured
 * and recipeFilesConfirmed change nothing; they compare the manifest and recipes with user.reg.
 * Rows are matched throughout by the lower-cased value name, Proxy::key().
 */
#include "graphics/prefix/ModLoaderProxyOverrides.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"

namespace kelmar::graphics::prefix::ModLoaderProxyOverrides {

namespace fs = std::filesystem;
namespace Routing = wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
namespace RegistryDefaults = prefix::RegistryDefaults;
using recipes::CompatibilityRecipeAction;

std::string Proxy::key() const { return Text::lowercased(valueName); }

void to_json(nlohmann::json& j, const Proxy& proxy) { j = {{"appID", proxy.appID}, {"valueName", proxy.valueName}}; }
// An exception from a single entry reaches the catch in loadOwned, which then discards the whole
// list and not just that entry.
void from_json(const nlohmann::json& j, Proxy& proxy) {
  proxy.appID = Json::required<std::uint64_t>(j, "appID");
  proxy.valueName = Json::required<std::string>(j, "valueName");
}

namespace {

// Later plans of one app replace earlier ones.
std::unordered_map<std::uint64_t, const plans::GraphicsBackendPlan*> plansByApp(const Plans& plans) {
  // The index points into the caller's vector, so it must not outlive `plans` or be used after
  // that vector changes.
  std::unordered_map<std::uint64_t, const plans::GraphicsBackendPlan*> index;
  for (const auto& plan : plans) index[plan.steamAppID] = &plan;
  return index;
}

// Takes the first plan of an app, whereas plansByApp keeps the last; the two differ only when
// `plans` lists an app twice.
const plans::GraphicsBackendPlan* firstPlan(const Plans& plans, std::uint64_t appID) {
  for (const auto& plan : plans) {
    if (plan.steamAppID == appID) return &plan;
  }
  return nullptr;
}

// The folder of an executable relative to the install folder; absent for a path
// that climbs or stays put.
std::optional<std::string> parentFolder(std::string_view relativePath) {
  // "bin/x64/game.exe" gives "bin/x64", "game.exe" gives "" (the install folder itself), and
  // "../game.exe" gives nothing. Empty pieces are dropped, so "bin//game.exe" gives "bin" and a
  // leading slash has no effect.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t end = relativePath.find('/', start);
    if (end == std::string_view::npos) end = relativePath.size();
    if (end > start) pieces.push_back(relativePath.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return std::nullopt;
  pieces.pop_back();
  std::string folder;
  for (std::string_view piece : pieces) {
    if (piece == "." || piece == "..") return std::nullopt;
    if (!folder.empty()) folder += '/';
    folder += piece;
  }
  return folder;
}

bool hasKey(const std::unordered_set<std::string>& keys, const Proxy& proxy) { return keys.contains(proxy.key()); }

std::unordered_set<std::string> keysOf(const std::vector<Proxy>& proxies) {
  std::unordered_set<std::string> keys;
  for (const auto& proxy : proxies) keys.insert(proxy.key());
  return keys;
}

// Returns an empty text and sets `readable` to false when the hive can't be read. A caller that
// must tell "no such row" from "could not look" has to check the flag, because the text alone does
// not show the difference.
std::string readUserRegistry(const fs::path& bottleURL, bool& readable) {
  // The whole hive is needed; it is still read without blocking, only as a regular file
  // and within the bound every reader of a bottle's hive keeps.
  constexpr std::uint64_t kHiveLimit = std::uint64_t{256} << 20;
  auto read = readOutsideFile(bottleURL / "user.reg", kHiveLimit);
  readable = read.has_value();
  if (!read) return {};
  std::string bytes = std::move(*read);
  // Invalid bytes become U+FFFD.
  if (Text::isValidUTF8(bytes)) return bytes;
  return Text::utf8(Text::utf16(bytes)).value_or(std::string());
}

// Reads the DllOverrides rows through `exportKey` rather than from user.reg, as a map from
// lower-cased value name to data. The data stays in its exported, quoted form, hence the
// comparisons with kQuotedNativeFirst. An absent key gives an empty map, and when two names differ
// only in case the first one wins.
std::map<std::string, std::string> liveValues(const ExportOperation& exportKey) {
  const std::string keyPath(kDllOverridesKeyPath);
  const auto snapshots = core::WineRegistrySnapshot::capture({keyPath}, std::nullopt, true, exportKey);
  std::map<std::string, std::string> values;
  if (snapshots.empty() || !snapshots.front().valueLines) return values;
  for (const std::string& line : *snapshots.front().valueLines) {
    if (auto value = core::WineRegistrySnapshot::valueOfLine(line)) {
      values.try_emplace(Text::lowercased(value->first), value->second);
    }
  }
  return values;
}

// Folder and file names from game folders become value names: one the registry writer
// refuses (a line break would start a new line of the imported file) is skipped, so
// that it can neither break nor reshape the import of the others.
bool writable(const Proxy& proxy) {
  // Runs the real registry writer on this one row and throws the text away, so the test can't
  // drift from what the later import of all rows will accept.
  try {
    (void)core::WineRegistryFile::content(
        {{std::string(kDllOverridesKeyPath), {core::WineRegistryValue(proxy.valueName, std::string(kNativeFirst))}}});
  } catch (const core::WineRegistryFileError& error) {
    core::KelmarLog::failure("Mod loader proxy DLL row", error);
    return false;
  }
  // The writer takes it, but ill-formed UTF-8 would import as another name and not read
  // back from the ownership manifest. (The value name is a whole Windows path, so the
  // one-component check of key names does not apply.)
  if (!Text::isValidUTF8(proxy.valueName)) {
    core::KelmarLog::info("Skip mod loader proxy DLL row", "a name the registry cannot hold: " + proxy.valueName);
    return false;
  }
  return true;
}

// Used for the log line only; backslashes are doubled, so C:\X\winmm appears as "C:\\X\\winmm".
std::string quotedList(const std::vector<Proxy>& proxies) {
  std::string text = "[";
  for (size_t i = 0; i < proxies.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"';
    for (char c : proxies[i].valueName) {
      if (c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

// Keeps the order of the remaining entries. reconcile depends on this when it compares the result
// with the owned list to decide whether the manifest needs writing.
std::vector<Proxy> withoutKeys(const std::vector<Proxy>& proxies, const std::unordered_set<std::string>& keys) {
  std::vector<Proxy> kept;
  for (const auto& proxy : proxies) {
    if (!hasKey(keys, proxy)) kept.push_back(proxy);
  }
  return kept;
}

// Looser than the test in reconcile: "Native,Builtin" counts as in force for the status queries,
// but reconcile takes a row back only when the data matches exactly.
bool isNativeFirstIgnoringCase(const std::optional<std::string>& data) {
  return data && Text::lowercased(*data) == kQuotedNativeFirst;
}

}  // namespace

bool isProxy(const fs::path& file) {
  // Any game may ship a pipe or device under one of these names: read without blocking,
  // regular files only, and only the head the marks sit in.
  constexpr std::size_t kHeadLength = 64 + 32;
  // 96 bytes cover the 64 bytes before the mark and the 32-byte slot that holds it.
  const auto read = readOutsideFileHead(file, kHeadLength);
  if (!read) return false;
  const std::string& head = *read;
  const auto& builtin = wiring::GraphicsBackendRouting::builtinMark();
  const auto count = head.size();
  if (count < 2 || head[0] != 'M' || head[1] != 'Z') return false;
  // With fewer than 96 bytes the comparisons below would read past the buffer, so a short file
  // that starts with "MZ" is accepted here.
  if (count < kHeadLength) return true;
  if (std::memcmp(head.data() + 64, builtin.data(), builtin.size()) == 0) return false;
  const auto& placeholder = wiring::GraphicsBackendRouting::placeholderMark();
  return std::memcmp(head.data() + 64, placeholder.data(), placeholder.size()) != 0;
}

std::vector<Proxy> detect(const Inventory& inventory, const Plans& plans, const Drives& drives) {
  const auto index = plansByApp(plans);
  std::map<std::string, Proxy> found;
  for (const auto& game : inventory) {
    const auto plan = index.find(game.appID);
    // A game without a plan is skipped just like a protected one, so its absence from the result
    // does not show that its DLLs are gone. reconcile allows for this with its `unplanned` set.
    if (plan == index.end() || plan->second->isProtectedGame()) continue;
    const auto install = game.installationURL();
    if (!install) continue;

    // The empty entry stands for the install folder, which is therefore scanned even when the plan
    // lists no executables. The search before each insertion keeps a folder shared by several
    // executables from being scanned twice.
    std::vector<std::string> folders = {""};
    for (const auto& path : plan->second->analysis.executableRelativePaths) {
      auto folder = parentFolder(path);
      if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end()) folders.push_back(*folder);
    }
    for (const auto& relative : folders) {
      const fs::path folderURL = relative.empty() ? *install : *install / relative;
      std::error_code error;
      fs::directory_iterator entries(folderURL, error);
      if (error) continue;
      // The override row is named by a Windows path, so a folder that maps to none of the drives
      // can't get a row.
      const auto windowsFolder = library::BottleDrives::windowsDirectory(folderURL, drives);
      if (!windowsFolder) continue;
      for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string lower = Text::lowercased(name);
        if (lower.size() < 4 || !lower.ends_with(".dll")) continue;
        const std::string stem = lower.substr(0, lower.size() - 4);
        // The name is matched in lower case, but the file is opened under its name on disk, which
        // matters on a case-sensitive volume. "WinMM.DLL" in C:\Games\X is opened as such and
        // becomes the value name C:\Games\X\winmm.
        if (!proxyNames().contains(stem) || !isProxy(folderURL / name)) continue;
        Proxy proxy{game.appID, *windowsFolder + "\\" + stem};
        // try_emplace leaves an existing entry alone, so the earliest game in inventory order
        // keeps a DLL that two games reach. The map's ordering also gives the sorted result.
        found.try_emplace(proxy.key(), std::move(proxy));
      }
    }
  }
  std::vector<Proxy> result;
  for (auto& [key, proxy] : found) result.push_back(std::move(proxy));
  return result;
}

// Unlike detect, this accepts any DLL name a recipe gives, not just those in proxyNames. An action
// that fails a check is dropped silently; recipeFilesConfirmed notices that by comparing counts.
std::vector<Proxy> recipeFiles(const Recipes& recipes, const Inventory& inventory, const Plans& plans,
                               const Drives& drives, bool enabled) {
  std::vector<Proxy> result;
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      if (action.type != CompatibilityRecipeAction::ActionType::nativeFileOverride) continue;
      if (action.enabled != enabled) continue;
      if (!action.path ||
          !recipes::CompatibilityRecipeAppPolicyInstaller::isValidExecutablePath(*action.path, ".dll")) {
        continue;
      }
      std::uint64_t appID = 0;
      const auto& digits = recipe.steamAppID;
      // std::stoull alone would accept leading blanks and a sign, and would wrap "-1" to a huge
      // number; the digit test rules these out. A number too large for the type throws and is
      // skipped below.
      if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        continue;
      }
      try {
        size_t used = 0;
        appID = std::stoull(digits, &used, 10);
      } catch (const std::exception&) {
        continue;
      }
      const auto game = std::find_if(inventory.begin(), inventory.end(),
                                     [&](const library::SteamInstalledGame& g) { return g.appID == appID; });
      if (game == inventory.end()) continue;
      const auto install = game->installationURL();
      if (!install) continue;
      // The parts are joined as text because the path operator "/" would let an absolute
      // right-hand side replace the install folder.
      const fs::path file = (fs::path(install->string() + "/" + *action.path)).lexically_normal();
      const auto windowsPath = library::BottleDrives::windowsDirectory(file, drives);
      if (!windowsPath) continue;

      // These checks apply to enabled actions only. A disabled action is still reported when its
      // file or plan is gone, so that a row left over from it can be found.
      if (enabled) {
        const auto* plan = firstPlan(plans, appID);
        if (!plan || plan->isProtectedGame()) continue;
        std::error_code error;
        const fs::path resolved = fs::canonical(file, error);
        if (error) continue;
        const fs::path root = fs::canonical(*install, error);
        // The added slash makes the prefix end at a folder boundary: with root /games/Foo, the
        // file /games/FooBar/winmm.dll is rejected.
        if (error || !resolved.string().starts_with(root.string() + "/")) continue;
        const auto status = fs::status(resolved, error);
        if (error || !fs::is_regular_file(status) || !isProxy(resolved)) continue;
      }
      // The row is named after the path inside the install folder, not the link target in
      // `resolved`. Cutting four characters removes ".dll", so C:\Games\X\winmm.dll becomes
      // C:\Games\X\winmm.
      result.push_back({appID, windowsPath->substr(0, windowsPath->size() - 4)});
    }
  }
  return result;
}

std::vector<Proxy> loadOwned(const fs::path& manifestURL) {
  // The manifest lies in the bottle: read without blocking, within a bound no list of
  // proxies comes near.
  constexpr std::uint64_t kManifestLimit = std::uint64_t{4} << 20;
  const auto bytes = readOutsideFile(manifestURL, kManifestLimit);
  // Owning nothing is the cautious answer: reconcile takes back owned rows only, so without a
  // manifest it leaves existing rows in place.
  if (!bytes) return {};
  try {
    const auto document = Json::parse(*bytes);
    return Json::required<std::vector<Proxy>>(document, "proxies");
  } catch (const std::exception&) {
    core::KelmarLog::info("Mod loader proxy manifest", "unreadable; treated as owning nothing");
    return {};
  }
}

void save(const std::vector<Proxy>& proxies, const fs::path& manifestURL) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& proxy : proxies) {
    nlohmann::json entry;
    to_json(entry, proxy);
    list.push_back(std::move(entry));
  }
  const nlohmann::json document = {{"proxies", std::move(list)}};
  fs::create_directories(manifestURL.parent_path());
  AtomicFile::write(manifestURL, Json::write(document, {.style = Json::Style::pretty}));
}

std::vector<Proxy> reconcile(const fs::path& bottleURL, const Inventory& inventory, const Plans& plans,
                             const std::optional<Recipes>& recipes, std::optional<std::uint64_t> addingOnlyFor,
                             const ExportOperation& exportKey, const ImportOperation& importer) {
  const fs::path manifestURL = bottleURL / kManifestRelativePath;
  const std::vector<Proxy> owned = loadOwned(manifestURL);
  const auto drives = library::BottleDrives::drives(bottleURL);

  std::vector<Proxy> desired;
  // Detected proxies go first, so a recipe naming the same DLL adds no second row. Unwritable
  // names are dropped here, before they can reach the shared import.
  for (auto& proxy : detect(inventory, plans, drives)) {
    if (writable(proxy)) desired.push_back(std::move(proxy));
  }
  std::unordered_set<std::string> desiredKeys = keysOf(desired);
  if (recipes) {
    for (auto& proxy : recipeFiles(*recipes, inventory, plans, drives, true)) {
      if (hasKey(desiredKeys, proxy) || !writable(proxy)) continue;
      desiredKeys.insert(proxy.key());
      desired.push_back(std::move(proxy));
    }
  }
  if (addingOnlyFor) {
    std::erase_if(desired, [&](const Proxy& proxy) { return proxy.appID != *addingOnlyFor; });
    desiredKeys = keysOf(desired);
  }

  const auto index = plansByApp(plans);
  // Installed games that have no plan yet. detect and recipeFiles skip them, so their owned rows
  // would look unwanted; they are kept until a plan exists. A game no longer in the inventory is
  // not in this set, and its rows do become stale.
  std::unordered_set<std::uint64_t> unplanned;
  for (const auto& game : inventory) {
    if (!index.contains(game.appID)) unplanned.insert(game.appID);
  }

  bool readable = false;
  const std::string userRegistry = readUserRegistry(bottleURL, readable);

  std::vector<Proxy> stale;
  // Both conditions guard against an incomplete `desired`: without the recipes, or with the list
  // cut down to one app, a row missing from it may still be wanted.
  if (recipes && !addingOnlyFor) {
    for (const auto& proxy : owned) {
      if (!hasKey(desiredKeys, proxy) && !unplanned.contains(proxy.appID)) stale.push_back(proxy);
    }
  }
  std::vector<Proxy> missing;
  for (const auto& proxy : desired) {
    // Only the presence of a row counts, not its data, so a row that someone set to another value
    // is neither overwritten nor claimed. If user.reg was unreadable, the text is empty and the
    // live export below decides.
    if (!RegistryDefaults::data(userRegistry, kDllOverridesKeyPath, proxy.valueName)) missing.push_back(proxy);
  }
  // The usual case ends here, without an export, an import or a manifest write.
  if (missing.empty() && stale.empty()) return {};

  // user.reg can lag behind the registry of a running Wine server, so both lists are checked again
  // against a live export before anything changes.
  const auto live = liveValues(exportKey);
  std::vector<Proxy> add;
  for (const auto& proxy : missing) {
    if (!live.contains(proxy.key())) add.push_back(proxy);
  }
  std::vector<Proxy> takeBack;
  for (const auto& proxy : stale) {
    const auto value = live.find(proxy.key());
    // A manifest entry the writer refuses was never ours to write; it is only dropped.
    if (value != live.end() && value->second == kQuotedNativeFirst && writable(proxy)) takeBack.push_back(proxy);
  }
  const auto ownedKeys = keysOf(owned);
  std::vector<Proxy> newlyOwned;
  for (const auto& proxy : add) {
    // A row can be owned and yet missing, for example after a run that stopped between saving the
    // manifest and importing. It is added again but must not be listed twice.
    if (!hasKey(ownedKeys, proxy)) newlyOwned.push_back(proxy);
  }
  const auto staleKeys = keysOf(stale);

  // No row needs changing, but stale entries whose row is gone or holds another value still leave
  // the manifest. From then on such a row is no longer treated as owned.
  if (add.empty() && takeBack.empty()) {
    const auto kept = withoutKeys(owned, staleKeys);
    if (kept != owned) save(kept, manifestURL);
    return {};
  }

  // Ownership first: an interrupted run still knows the rows it may have created.
  std::vector<Proxy> recorded = owned;
  // Stale entries stay in this interim list, because their rows exist until the import has run.
  // With A and B owned and B and C wanted, the file now holds A, B, C; after confirmation it holds
  // B, C.
  recorded.insert(recorded.end(), newlyOwned.begin(), newlyOwned.end());
  save(recorded, manifestURL);

  core::WineRegistryFile::Section section{std::string(kDllOverridesKeyPath), {}};
  for (const auto& proxy : add) section.values.emplace_back(proxy.valueName, std::string(kNativeFirst));
  for (const auto& proxy : takeBack) section.values.push_back(core::WineRegistryValue::deleting(proxy.valueName));
  // Additions and deletions go through one import. On a failure here or in the read-back, the
  // interim manifest stays on disk, so a later call still knows both the old rows and those that
  // may have been created.
  const std::int32_t status = importer(core::WineRegistryFile::content({section}));
  if (status != 0) throw RegistryDefaults::Failure::importFailed(status);

  // A zero exit status is not taken as proof; each added row must show the exact value and each
  // deleted one must be absent.
  const auto readBack = liveValues(exportKey);
  for (const auto& proxy : add) {
    const auto value = readBack.find(proxy.key());
    if (value == readBack.end() || value->second != kQuotedNativeFirst) throw RegistryDefaults::Failure::readBackMismatch();
  }
  for (const auto& proxy : takeBack) {
    if (readBack.contains(proxy.key())) throw RegistryDefaults::Failure::readBackMismatch();
  }
  core::KelmarLog::info("Mod loader proxy DLLs", "native-first: " + quotedList(add) + "; taken back: " + quotedList(takeBack));

  auto final = withoutKeys(owned, staleKeys);
  final.insert(final.end(), newlyOwned.begin(), newlyOwned.end());
  // When the added rows were all owned already and nothing was stale, `final` equals `owned`,
  // which is also what the interim save wrote, so the file is already right.
  if (final != owned) save(final, manifestURL);
  return add;
}

std::vector<Proxy> apply(const std::string& bottle, const fs::path& bottleURL, const Inventory& inventory,
                         const Plans& plans, const std::optional<Recipes>& recipes,
                         const core::WineRuntimeLocating& runtimeLocator, std::optional<std::uint64_t> addingOnlyFor,
                         std::stop_token stop) {
  // The lambdas capture by reference, which holds because reconcile calls them before it returns
  // and does not store them.
  return reconcile(
      bottleURL, inventory, plans, recipes, addingOnlyFor,
      [&](const std::string& keyPath) { return core::WineRunner::exportRegistryKey(keyPath, bottle, runtimeLocator, stop); },
      [&](const std::string& content) { return core::WineRunner::importRegistryContent(content, bottle, runtimeLocator, stop); });
}

std::map<std::uint64_t, ConfiguredDLLs> configured(const fs::path& bottleURL) {
  bool readable = false;
  const std::string userRegistry = readUserRegistry(bottleURL, readable);
  std::map<std::uint64_t, ConfiguredDLLs> result;
  for (const auto& proxy : loadOwned(bottleURL / kManifestRelativePath)) {
    // Finds the last non-empty piece of the Windows path: C:\Games\X\winmm gives "winmm", listed
    // as "winmm.dll". A name without any such piece is skipped.
    std::string last;
    size_t start = 0;
    while (start <= proxy.valueName.size()) {
      size_t end = proxy.valueName.find('\\', start);
      if (end == std::string::npos) end = proxy.valueName.size();
      if (end > start) last = proxy.valueName.substr(start, end - start);
      start = end + 1;
    }
    if (last.empty()) continue;
    auto& lists = result[proxy.appID];
    // With an unreadable user.reg the text is empty and the DLLs are listed as unconfirmed.
    const bool confirmed =
        isNativeFirstIgnoringCase(RegistryDefaults::data(userRegistry, kDllOverridesKeyPath, proxy.valueName));
    (confirmed ? lists.confirmed : lists.unconfirmed).push_back(last + ".dll");
  }
  for (auto& [appID, lists] : result) {
    std::sort(lists.confirmed.begin(), lists.confirmed.end());
    std::sort(lists.unconfirmed.begin(), lists.unconfirmed.end());
  }
  return result;
}

bool recipeFilesConfirmed(const Recipes& recipes, const Inventory& inventory, const Plans& plans,
                          const fs::path& bottleURL) {
  // Counts the enabled actions before any check. recipeFiles leaves out those it can't resolve and
  // keeps duplicates, so a smaller result means that some enabled action has no usable file, and
  // the answer is false.
  size_t expected = 0;
  for (const auto& recipe : recipes) {
    for (const auto& action : recipe.actions) {
      if (action.type == CompatibilityRecipeAction::ActionType::nativeFileOverride && action.enabled == true) ++expected;
    }
  }
  const auto drives = library::BottleDrives::drives(bottleURL);
  const auto files = recipeFiles(recipes, inventory, plans, drives, true);
  const auto disabled = recipeFiles(recipes, inventory, plans, drives, false);
  bool readable = false;
  const std::string userRegistry = readUserRegistry(bottleURL, readable);
  const auto ownedKeys = keysOf(loadOwned(bottleURL / kManifestRelativePath));

  if (files.size() != expected) return false;
  for (const auto& proxy : files) {
    if (!readable ||
        !isNativeFirstIgnoringCase(RegistryDefaults::data(userRegistry, kDllOverridesKeyPath, proxy.valueName))) {
      return false;
    }
  }
  for (const auto& proxy : disabled) {
    // A row that is not in the manifest was not added by this code, so it does not count against a
    // disabled action even if it says "native,builtin".
    if (!hasKey(ownedKeys, proxy)) continue;
    // For an owned row, an unreadable hive can't show that the override is gone, so the answer is
    // no rather than a guess.
    if (!readable) return false;
    if (isNativeFirstIgnoringCase(RegistryDefaults::data(userRegistry, kDllOverridesKeyPath, proxy.valueName))) {
      return false;
    }
  }
  return true;
}

}  // namespace kelmar::graphics::prefix::ModLoaderProxyOverrides
