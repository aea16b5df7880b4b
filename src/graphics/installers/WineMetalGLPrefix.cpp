/*
 * Puts the WineMetalGL libraries into a bottle and keeps its per-executable opengl32 overrides in
 * step with the backend plans. Plans pass through targets and desiredExecutables into
 * executableChanges, a pure comparison with the text of user.reg, and reconcileExecutables turns
 * the result into one registry import. A JSON manifest in the bottle carries ownership from one
 * run to the next, so it is saved both before and after that import. apply runs the full sequence
 * of libraries, bottle-wide override, then rows, while applyLive only reconciles the rows of one
 * game.
 */
#include "graphics/installers/WineMetalGLPrefix.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/prefix/RegistryDefaults.h"

namespace kelmar::graphics::installers::WineMetalGLPrefix {

namespace fs = std::filesystem;
namespace RegistryDefaults = prefix::RegistryDefaults;
namespace Locator = WineMetalGLComponentLocator;
using plans::GraphicsBackend;
using plans::GraphicsBackendPlan;

namespace {

// Held across every load, import and save of one manifest change.
std::mutex& manifestLock() {
  // One lock serves every bottle. It is not recursive, so takeBackGlobal and reconcileExecutables
  // each take it themselves and must not be called by code that already holds it.
  static std::mutex lock;
  return lock;
}

// The quotes are part of the compared data, so "Native" in quotes matches, while "native,builtin"
// or an absent value does not and is never treated as the system's own setting.
bool isNative(const std::optional<std::string>& data) { return data && Text::lowercased(*data) == kQuotedNative; }

// A std::set iterates in ascending order, which gives the sorted list the manifest stores.
std::vector<std::string> sorted(const Names& names) { return {names.begin(), names.end()}; }

// Absent for anything that is not a readable regular file (a folder or a pipe in its
// place included); the bottle's files are read without blocking, up to what a registry
// file or a DLL can sensibly be.
std::optional<std::string> readBytes(const fs::path& url) {
  // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB.
  constexpr std::uint64_t kLimit = std::uint64_t{256} << 20;
  return readOutsideFile(url, kLimit);
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += '"' + names[i] + '"';
  }
  return text + "]";
}

std::optional<WineMetalGLComponent> chosenCopy(const baseline::SteamBaselineRuntimeLayout* runtime,
                                               const Locator::Release& release) {
  return Locator::locate(runtime, release);
}

}  // namespace

Date globalEraStart() { return Json::fromUnixSeconds(static_cast<double>(kGlobalEraStartUnixSeconds)); }

Date distantFuture() { return Date::max(); }

std::string appDefaultsKeyPath(std::string_view executable) {
  return "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\" + std::string(executable) + "\\DllOverrides";
}

namespace {

// Why an executable name cannot be part of its AppDefaults key path; null when it can.
std::exception_ptr refusal(std::string_view executable) {
  // The text is built only to see whether the writer throws, then dropped. The error is returned
  // rather than thrown so that the caller can log one bad name and go on with the rest.
  try {
    (void)core::WineRegistryFile::content(
        {{appDefaultsKeyPath(executable), {core::WineRegistryValue(std::string(valueName), std::string(kNative))}}});
  } catch (const core::WineRegistryFileError&) {
    return std::current_exception();
  }
  // The writer takes these, but they would name another key than the executable's own,
  // or import as another name and not read back from a record.
  if (!core::WineRegistryFile::isWritableName(executable)) {
    return std::make_exception_ptr(Error(kGenericErrorDomain, 0,
                                         "the executable name \"" + std::string(executable) +
                                             "\" would name another registry key than its own"));
  }
  return nullptr;
}

}  // namespace

bool writableExecutableName(std::string_view executable) { return core::WineRegistryFile::isWritableName(executable); }

// ---- the manifest

Names Manifest::ownedExecutables() const {
  // A missing list and an empty one both mean that no row is owned.
  if (!executables) return {};
  return {executables->begin(), executables->end()};
}

nlohmann::json encode(const Manifest& manifest) {
  nlohmann::json json = {{"global", manifest.global}};
  if (manifest.executables) json["executables"] = *manifest.executables;
  if (manifest.globalUntil) json["globalUntil"] = Json::referenceSeconds(*manifest.globalUntil);
  return json;
}

Manifest decodeManifest(const nlohmann::json& json) {
  Manifest manifest;
  manifest.global = Json::required<bool>(json, "global");
  manifest.executables = Json::optional<std::vector<std::string>>(json, "executables");
  manifest.globalUntil = Json::optionalDateReference(json, "globalUntil");
  return manifest;
}

Path manifestURL(const Path& bottleURL) { return bottleURL / kManifestRelativePath; }

Manifest loadManifest(const Path& url) {
  const auto bytes = readBytes(url);
  // A manifest that cannot be used claims nothing, so rows it once listed are not deleted on its
  // account. They become owned again only if a plan still wants them and they hold native.
  if (!bytes) return {};
  try {
    return decodeManifest(Json::parse(*bytes));
  } catch (const Error&) {
    return {};
  }
}

void save(const Manifest& manifest, const Path& url) {
  fs::create_directories(url.parent_path());
  AtomicFile::write(url, Json::write(encode(manifest), {.style = Json::Style::pretty}));
}

Path steamBottleURL() { return core::BottleManager::steamBottleURL(); }

std::optional<GlobalEra> globalEra(const Path& bottleURL) {
  const Manifest manifest = loadManifest(manifestURL(bottleURL));
  // The claim wins over any globalUntil stored beside it, because the override is still in force.
  if (manifest.global) return GlobalEra{globalEraStart(), distantFuture()};
  // The comparison is strict, so an override taken back exactly at the start yields no era rather
  // than an empty one.
  if (manifest.globalUntil && *manifest.globalUntil > globalEraStart()) {
    return GlobalEra{globalEraStart(), *manifest.globalUntil};
  }
  return std::nullopt;
}

std::optional<GlobalEra> globalEra() { return globalEra(steamBottleURL()); }

// ---- pure rules

std::vector<std::string> targets(const GraphicsBackendPlan& plan, Date now) {
  if (plan.recommendedBackend != GraphicsBackend::wineMetalGL || !plan.wineMetalGLCapable()) return {};
  // The recipe is judged at the given time, so the same plan can have different targets at
  // different dates.
  if (plans::GraphicsBackendPlanStore::recipeRecommendation(plan, now) == GraphicsBackend::wineMetalGL) {
    return plan.analysis.executableNames;
  }
  return plan.wineMetalGLExecutables.value_or(std::vector<std::string>{});
}

Names desiredExecutables(const Plans& plans, Date now) {
  Names desired;
  for (const auto& plan : plans) {
    // The union runs over all plans, so an executable name shared by two games stays desired as
    // long as either plan routes it. Lowercasing makes Game.exe and game.exe one entry.
    for (const auto& name : targets(plan, now)) desired.insert(Text::lowercased(name));
  }
  return desired;
}

ExecutableChanges executableChanges(const Names& desired, const std::optional<Names>& scope, const Names& owned,
                                    std::string_view userRegistry) {
  // Owned names are candidates too, since a row that no plan wants any more can only be found
  // through the manifest.
  Names candidates;
  for (const Names* names : {&desired, &owned}) {
    for (const auto& name : *names) {
      if (!scope || scope->contains(name)) candidates.insert(name);
    }
  }
  ExecutableChanges changes;
  // Starting from the full owned set keeps names outside the scope owned, as the loop below never
  // visits them. Example without a scope: desired a.exe and b.exe, owned b.exe and c.exe, with
  // a.exe absent, b.exe native and c.exe builtin. This writes a.exe, removes nothing, and leaves
  // a.exe and b.exe owned.
  changes.owned = owned;
  for (const auto& name : candidates) {
    // Never ours to write: dropped from the owned set, nothing written or deleted.
    if (!writableExecutableName(name)) {
      changes.owned.erase(name);
      continue;
    }
    const auto data = RegistryDefaults::data(userRegistry, appDefaultsKeyPath(name), valueName);
    const bool native = isNative(data);
    if (desired.contains(name)) {
      if (!data) {
        changes.write.push_back(name);
        changes.owned.insert(name);
      } else if (native) {
        // A native row that was already there is adopted without a write, so it is deleted like
        // any other owned row once no plan wants it.
        changes.owned.insert(name);
      } else {
        changes.owned.erase(name);
      }
    } else {
      // Absent counts as removable because Wine keeps the registry in memory and writes user.reg
      // later: a row imported moments ago may exist without showing in the file.
      if (!data || native) changes.remove.push_back(name);
      changes.owned.erase(name);
    }
  }
  return changes;
}

bool canApply(const std::vector<std::string>& executables, std::string_view userRegistry) {
  Names names;
  for (const auto& name : executables) names.insert(Text::lowercased(name));
  // Without this check an empty set would equal the empty owned set below and the answer would be
  // true.
  if (names.empty()) return false;
  // This is a dry run with nothing owned beforehand: a name ends up owned only if it is writable
  // and its row is absent or native. With a.exe absent and b.exe set to builtin, only a.exe is
  // owned, the sets differ and the result is false.
  return executableChanges(names, names, {}, userRegistry).owned == names;
}

// ---- the bottle

std::string userRegistry(const Path& bottleURL) {
  const auto bytes = readBytes(bottleURL / kUserRegistryRelativePath);
  // With empty text every override reads as absent to the callers that look up rows in it.
  if (!bytes) return {};
  // Invalid bytes become U+FFFD.
  if (Text::isValidUTF8(*bytes)) return *bytes;
  return Text::utf8(Text::utf16(*bytes)).value_or(std::string());
}

std::string steamPrefixUserRegistry() { return userRegistry(steamBottleURL()); }

bool filesPresent(const Path& bottleURL) {
  const fs::path system32 = bottleURL / "drive_c/windows/system32";
  std::error_code ec;
  // The error_code overloads turn a failed lookup into false instead of an exception.
  return fs::exists(system32 / "opengl32.dll", ec) && fs::exists(system32 / "winemetalgl.dll", ec);
}

bool installFiles(const WineMetalGLComponent& component, const Path& bottleURL) {
  struct Pair {
    const char* bottleFolder;
    const char* architecture;
  };
  // In a 64-bit Windows layout system32 holds the 64-bit libraries and syswow64 the 32-bit ones,
  // so the pairing is right although the names suggest the reverse.
  static constexpr Pair kPairs[] = {{"system32", "x86_64-windows"}, {"syswow64", "i386-windows"}};
  bool complete = true;
  for (const auto& pair : kPairs) {
    const fs::path folder = bottleURL / "drive_c/windows" / pair.bottleFolder;
    std::error_code ec;
    // A missing folder is skipped without clearing the result, so a bottle without syswow64 can
    // still be complete.
    if (!fs::is_directory(folder, ec)) continue;
    const std::pair<const char*, fs::path> files[] = {
        {"opengl32.dll", component.rootURL / "forwarder" / pair.architecture / "opengl32.dll"},
        {"winemetalgl.dll", component.rootURL / "lib/wine" / pair.architecture / "winemetalgl.dll"},
    };
    for (const auto& [name, source] : files) {
      const auto bytes = readBytes(source);
      if (!bytes) {
        // One bad file does not stop the loop. The others are still brought up to date, and only
        // the result tells the caller that the set is incomplete.
        complete = false;
        continue;
      }
      const fs::path destination = folder / name;
      // Whole contents are compared, not dates or sizes. A destination that is missing or
      // unreadable compares as different and is written.
      if (readBytes(destination) == bytes) continue;
      try {
        AtomicFile::write(destination, *bytes);
      } catch (const std::exception& error) {
        core::KelmarLog::failure("Install WineMetalGL into the prefix", error);
        complete = false;
      }
    }
  }
  return complete;
}

std::optional<std::string> liveValue(const ExportOperation& exportKey) {
  const auto snapshots =
      core::WineRegistrySnapshot::capture({std::string(kGlobalOverrideKeyPath)}, std::nullopt, true, exportKey);
  if (snapshots.empty() || !snapshots.front().valueLines) return std::nullopt;
  for (const auto& line : *snapshots.front().valueLines) {
    const auto value = core::WineRegistrySnapshot::valueOfLine(line);
    // Registry value names ignore case, so the exported name is lowercased before the comparison.
    // The data is returned in its exported form, quotes included, as isNative expects.
    if (value && Text::lowercased(value->first) == valueName) return value->second;
  }
  return std::nullopt;
}

void takeBackGlobal(const Path& bottleURL, const ExportOperation& exportKey, const ImportOperation& importer, Date now) {
  std::lock_guard lock(manifestLock());
  const fs::path url = manifestURL(bottleURL);
  Manifest manifest = loadManifest(url);
  // Once the claim is gone, later calls end here and never touch the registry.
  if (!manifest.global) return;
  // The manifest loaded above is saved back whole, so the list of owned executables survives this
  // change.
  auto release = [&] {
    manifest.global = false;
    manifest.globalUntil = now;
    save(manifest, url);
  };
  // The file is asked first, which spares a Wine export when user.reg shows no such value.
  if (!RegistryDefaults::data(userRegistry(bottleURL), kGlobalOverrideKeyPath, valueName)) return release();
  // Somebody else's value now: the bottle keeps it, the system stops claiming it.
  if (!isNative(liveValue(exportKey))) return release();

  const std::string content = core::WineRegistryFile::content(
      {{std::string(kGlobalOverrideKeyPath), {core::WineRegistryValue::deleting(std::string(valueName))}}});
  // Throwing before release keeps the claim in the manifest, so the next launch preparation tries
  // again.
  if (const std::int32_t status = importer(content); status != 0) throw RegistryDefaults::Failure::importFailed(status);
  // Any value still present counts as a failure, whatever its data, because the deletion should
  // have left none.
  if (liveValue(exportKey)) throw RegistryDefaults::Failure::readBackMismatch();
  core::KelmarLog::info("WineMetalGL prefix", "global opengl32 taken back");
  release();
}

Names reconcileExecutables(const Names& desired, const std::optional<Names>& scope, const Path& bottleURL,
                           const ImportOperation& importer) {
  // Executable names come from game folders: one the registry writer refuses is
  // skipped here, so it can neither break nor reshape the import of the others.
  for (const auto& name : desired) {
    if (scope && !scope->contains(name)) continue;
    // This only logs. The name itself is left out later, by the writability check in
    // executableChanges.
    if (const auto error = refusal(name)) core::KelmarLog::failure("WineMetalGL opengl32 row", error);
  }

  std::lock_guard lock(manifestLock());
  const fs::path url = manifestURL(bottleURL);
  Manifest manifest = loadManifest(url);
  const Names owned = manifest.ownedExecutables();
  const auto changes = executableChanges(desired, scope, owned, userRegistry(bottleURL));

  if (changes.write.empty() && changes.remove.empty()) {
    // Ownership can change without any import, for example when a native row is adopted or a row
    // now holds somebody else's value.
    if (changes.owned != owned) {
      manifest.executables = sorted(changes.owned);
      save(manifest, url);
    }
    return changes.owned;
  }

  // Ownership first: an interrupted run still knows every row it may have written.
  Names recorded = owned;
  // Names about to be removed stay listed as well, so a failed deletion is tried again. With b.exe
  // owned, a.exe to write and b.exe to remove, this save lists both and the one after the import
  // lists only a.exe.
  recorded.insert(changes.write.begin(), changes.write.end());
  manifest.executables = sorted(recorded);
  save(manifest, url);

  std::vector<core::WineRegistryFile::Section> sections;
  for (const auto& name : changes.write) {
    sections.push_back({appDefaultsKeyPath(name), {core::WineRegistryValue(std::string(valueName), std::string(kNative))}});
  }
  for (const auto& name : changes.remove) {
    sections.push_back({appDefaultsKeyPath(name), {core::WineRegistryValue::deleting(std::string(valueName))}});
  }
  // All writes and deletions travel in one import, so Wine is started once however many rows
  // change.
  if (const std::int32_t status = importer(core::WineRegistryFile::content(sections)); status != 0) {
    throw RegistryDefaults::Failure::importFailed(status);
  }

  manifest.executables = sorted(changes.owned);
  save(manifest, url);
  core::KelmarLog::info("WineMetalGL prefix", "opengl32=native for " + quotedList(changes.write) + "; taken back for " +
                                                  quotedList(changes.remove));
  return changes.owned;
}

RegistryAccess registryAccess(const std::string& bottle, const core::WineRuntimeLocating& locator,
                              std::stop_token stop) {
  // The bottle name and stop token are copied into the closures, but the locator is held by
  // reference and must outlive the returned object.
  return {
      [bottle, &locator, stop](const std::string& keyPath) {
        return core::WineRunner::exportRegistryKey(keyPath, bottle, locator, stop);
      },
      [bottle, &locator, stop](const std::string& content) {
        return core::WineRunner::importRegistryContent(content, bottle, locator, stop);
      },
  };
}

std::optional<Names> apply(const baseline::SteamBaselineRuntimeLayout* runtime, const std::string& bottle,
                           const Path& bottleURL, const core::WineRuntimeLocating& locator, const Plans& plans,
                           Date now, std::stop_token stop) {
  return apply(runtime, bottleURL, plans, now, registryAccess(bottle, locator, stop), Locator::release(), stop);
}

std::optional<Names> apply(const baseline::SteamBaselineRuntimeLayout* runtime, const Path& bottleURL,
                           const Plans& plans, Date now, const RegistryAccess& registry, const Locator::Release& release,
                           std::stop_token stop) {
  async::throwIfCancelled(stop);
  // Removal comes before the choice of a copy. A withdrawn release then yields no copy, which
  // empties the desired set below and so takes back the owned rows.
  if (runtime && std::holds_alternative<Locator::Withdrawn>(release)) {
    Locator::removeWithdrawn(*runtime, core::AppPaths::runtimeComponentCacheDir());
  }
  const auto copy = chosenCopy(runtime, release);
  const bool librariesInPlace = copy && installFiles(*copy, bottleURL);
  async::throwIfCancelled(stop);

  try {
    takeBackGlobal(bottleURL, registry.exportKey, registry.importer, now);
  } catch (...) {
    // Cancellation must reach the caller, but any other failure here is only logged, so that
    // trouble with the bottle-wide value does not keep the rows from being reconciled.
    if (async::isCancellation(std::current_exception())) throw;
    core::KelmarLog::failure("Take back the global WineMetalGL value", std::current_exception());
  }
  async::throwIfCancelled(stop);

  // Without the libraries every owned override is taken back.
  const Names desired = librariesInPlace ? desiredExecutables(plans, now) : Names{};
  try {
    return reconcileExecutables(desired, std::nullopt, bottleURL, registry.importer);
  } catch (...) {
    if (async::isCancellation(std::current_exception())) throw;
    core::KelmarLog::failure("Reconcile WineMetalGL in the prefix", std::current_exception());
    // Nothing means the state of the rows is unknown, while an empty set means the reconcile
    // worked and no row is owned.
    return std::nullopt;
  }
}

bool applyLive(const GraphicsBackendPlan& plan, const Plans& plans, const baseline::SteamBaselineRuntimeLayout* runtime,
               const std::string& bottle, const Path& bottleURL, const core::WineRuntimeLocating& locator, Date now,
               std::stop_token stop) {
  return applyLive(plan, plans, runtime, bottleURL, now, registryAccess(bottle, locator, stop).importer,
                   Locator::release());
}

bool applyLive(const GraphicsBackendPlan& plan, const Plans& plans, const baseline::SteamBaselineRuntimeLayout* runtime,
               const Path& bottleURL, Date now, const ImportOperation& importer, const Locator::Release& release) {
  try {
    Names targetSet;
    for (const auto& name : targets(plan, now)) targetSet.insert(Text::lowercased(name));
    // The scope also covers analysed executables that are not targets, so their leftover rows go
    // while other games keep theirs. If a plan analyses game.exe and launcher.exe but routes only
    // game.exe, an owned launcher.exe row is removed unless another plan wants it.
    Names scope = targetSet;
    for (const auto& name : plan.analysis.executableNames) scope.insert(Text::lowercased(name));

    const bool ready = chosenCopy(runtime, release) && filesPresent(bottleURL);
    // The desired names come from the whole plan list, not from the single plan, so that plan must
    // be in the list for its targets to be written.
    const Names desired = ready ? desiredExecutables(plans, now) : Names{};
    const Names owned = reconcileExecutables(desired, scope, bottleURL, importer);
    // This check follows the reconcile so that a game without targets still has its old rows taken
    // back. std::includes would answer true for an empty target set.
    if (targetSet.empty()) return false;
    // std::includes needs both ranges sorted, which std::set guarantees.
    return std::includes(owned.begin(), owned.end(), targetSet.begin(), targetSet.end());
  } catch (...) {
    core::KelmarLog::failure("Apply WineMetalGL for a game in session", std::current_exception());
    return false;
  }
}

plans::GraphicsBackendLaunchRecord launchRecord(const GraphicsBackendPlan& plan, GraphicsBackend backend,
                                                const std::vector<std::string>& executables, Date now) {
  using Kind = plans::GraphicsBackendLaunchRecord::Kind;
  plans::GraphicsBackendLaunchRecord record;
  // The same time goes into the identifier and into launchedAt, so the two agree.
  record.id = plans::GraphicsBackendLaunchRecord::identifier(plan.steamAppID, backend, Kind::preparedProfile, now);
  record.steamAppID = plan.steamAppID;
  record.gameName = plan.gameName;
  record.executableNames = executables;
  record.backend = backend;
  record.launchedAt = now;
  record.reason = plan.reason;
  record.kind = Kind::preparedProfile;
  return record;
}

}  // namespace kelmar::graphics::installers::WineMetalGLPrefix
