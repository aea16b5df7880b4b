/*
 * Finds the prepare script and works out the fingerprint a baseline runtime must have to count as
 * current. The script is taken from the first place that has it, and the places tried are
 * collected for the error. The fingerprint starts from the component lock when that can be
 * resolved, else from the bundled seed, and the Apple graphics identity is then added. A missing
 * script or an unreadable lock does not stop the fingerprint from being made.
 */
#include "baseline/SteamBaselineRuntimePreparer.h"

#include "base/BuildConfiguration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>


#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "platform/Bundle.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::SteamBaselineRuntimePreparer {
namespace {

bool existsAt(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  // Folders are ruled out explicitly because for them the execute permission means that they may
  // be entered.
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

fs::path bundledPrepareScriptURL(const platform::Bundle& bundle) {
  std::vector<std::string> searched;
  if constexpr (BuildConfiguration::developmentBuild) {
    // An empty variable counts as unset, and a path that does not exist falls through to the
    // bundle while staying in the searched list.
    if (const char* override = std::getenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT"); override && *override) {
      const fs::path path = override;
      searched.push_back(path.string());
      if (isExecutableFile(path) || existsAt(path)) return path;
    }
  }
  if (auto resource = bundle.resourcePath("prepare_steam_baseline_runtime", "sh")) {
    searched.push_back(resource->string());
    // Existing is enough, with no execute permission needed, because the script is handed to
    // /bin/bash as an argument.
    if (existsAt(*resource)) return *resource;
  }
  const fs::path resources = bundle.resourcesPath();
  std::error_code ec;
  if (fs::is_directory(resources, ec)) {
    for (const fs::path& candidate : {resources / kPrepareScriptName, resources / "SteamBaseline" / kPrepareScriptName}) {
      searched.push_back(candidate.string());
      if (existsAt(candidate)) return candidate;
    }
  }
  if constexpr (BuildConfiguration::developmentBuild) {
    // Development copies: a run from the source tree or from its build folder.
    const fs::path current = fs::current_path(ec);
    // Started in /src/build, the last candidate looks in /src/resources, which covers a run from
    // the build folder.
    for (const fs::path& candidate : {current / "resources" / kPrepareScriptName,
                                      current / "Kelmar.app/Contents/Resources" / kPrepareScriptName,
                                      current.parent_path() / "resources" / kPrepareScriptName}) {
      searched.push_back(candidate.string());
      if (existsAt(candidate)) return candidate;
    }
  }
  throw SteamBaselineRuntimePreparationError::prepareScriptMissing(std::move(searched));
}

std::optional<SteamBaselineRuntimeFingerprint> currentRequiredFingerprint(
    const std::optional<fs::path>& scriptURL, const components::RuntimeComponentStore& componentStore,
    const fs::path& runtimeDir) {
  std::optional<fs::path> script = scriptURL;
  if (!script) {
    try {
      script = bundledPrepareScriptURL(platform::Bundle::main());
    } catch (...) {
      // Without a script the fingerprint simply carries no script digest.
    }
  }

  std::optional<SteamBaselineRuntimeFingerprint> base;
  if (existsAt(componentStore.lockURL())) {
    try {
      if (auto set = componentStore.readLock().resolvedSet()) base = set->fingerprint(script);
    } catch (...) {
      // An unreadable lock falls back to the seed below, silently.
    }
  }
  // This also covers a lock that was read but gave no resolved set. If the seed yields nothing
  // either, there is no requirement to return.
  if (!base) base = SteamBaselineRuntimeCurrentness::currentFingerprint(&platform::Bundle::main(), script);
  if (!base) return std::nullopt;
  // The identity is added after the choice of base, so lock and seed are treated alike. No overlay
  // folder is passed, just the runtime folder.
  return base->requiringAppleGraphics(graphics::wiring::SteamBaselineGPTKOverlayCache::identity(std::nullopt, runtimeDir));
}

std::optional<SteamBaselineRuntimeFingerprint> currentRequiredFingerprint(const std::optional<fs::path>& scriptURL) {
  const components::RuntimeComponentStore store = components::RuntimeComponentStore::standard();
  return currentRequiredFingerprint(scriptURL, store, core::AppPaths::runtimeDir());
}

}  // namespace kelmar::baseline::SteamBaselineRuntimePreparer
