/*
 * Turns lock entries into installs: an entry supplies the archive path, the digest and the release
 * fields laid over the pinned metadata, and the shared archive installer does the rest with a
 * locator and a staging step passed in as callbacks. Without an entry the pinned metadata stands
 * unchanged and no archive or digest is handed over. The combined run has two failure regimes: the
 * Wine Mono and WineMetalGL steps end in the log, while DXMT and DXVK errors are held until both
 * have been tried and then reach the caller.
 */
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"

#include <exception>

#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "components/RuntimeComponentLock.h"
#include "core/KelmarLog.h"
#include "graphics/installers/DXMTBundledComponentInstaller.h"
#include "graphics/installers/DXVKBundledComponentInstaller.h"
#include "graphics/installers/WineMetalGLComponent.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::installers {
namespace {

namespace Archive = BundledGraphicsComponentInstaller;
using Clock = std::chrono::system_clock;

// The digest of the file a lock entry names: the archive's own, or its raw tar's when
// the store keeps the archive unpacked one level.
std::optional<std::string> lockedDigest(const LockEntry& release) {
  if (!release) return std::nullopt;
  return release->fileSHA256();
}

// Empty for an absent entry, which leaves the choice of archive to the installer's environment
// key. It must come from the same entry as lockedDigest, since the digest describes exactly this
// file.
std::optional<fs::path> lockedArchive(const LockEntry& release) {
  if (!release) return std::nullopt;
  return release->localPath;
}

// Lays the locked version, artifact key and source URL over the pinned record. With 0.80 pinned
// and an entry for 0.81, the result asks for 0.81, so an installed 0.80 no longer counts as up to
// date.
BundledGraphicsComponentMetadata wanted(const BundledGraphicsComponentMetadata& pinned, const LockEntry& release) {
  if (!release) return pinned;
  return pinned.overridingRelease(release->version, release->artifactKey, release->sourceURL);
}

// Runs one step, logging a failure with the step's operation text; never throws.
template <class Body>
void attempt(std::string_view operation, Body&& body) {
  // The catch-all also stops exceptions not derived from std::exception, so a failed step cannot
  // keep the later steps of installAvailable from running.
  try {
    body();
  } catch (...) {
    core::KelmarLog::failure(operation, std::current_exception());
  }
}

}  // namespace

namespace DXMTBundledComponentInstaller {

const BundledGraphicsComponentMetadata& metadata() {
  // Built once on the first call and deliberately never freed: the reference stays valid for code
  // that still runs during static destruction at exit.
  static const BundledGraphicsComponentMetadata& pinned = *new BundledGraphicsComponentMetadata{
      .id = "dxmt",
      .displayName = "DXMT",
      .version = "0.80",
      .releaseTag = "v0.80",
      .license = "MIT",
      .assetName = "dxmt-v0.80-builtin.tar.gz",
      .assetURL = "https://github.com/3Shain/dxmt/releases/download/v0.80/dxmt-v0.80-builtin.tar.gz",
      .releaseURL = "https://github.com/3Shain/dxmt/releases/tag/v0.80",
      .sourceURL = "https://github.com/3Shain/dxmt/tree/v0.80",
      .expectedArchiveSHA256 = "",
      .archiveEnvironmentKey = "KELMAR_DXMT_COMPONENT_ARCHIVE",
      .componentsSubpath = "components/dxmt",
  };
  return pinned;
}

std::optional<prefix::DXMTComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                        const std::optional<fs::path>& archiveURL,
                                                        const std::optional<std::string>& expectedSHA256,
                                                        const LockEntry& release, Clock::time_point now,
                                                        const Archive::StageFiles& stageFiles) {
  // The first callback finds the copy now in use, for the version check; the second builds a
  // component from one given version folder, with the folder's parent as the components root. Both
  // must apply the locator's own rules, or an install could be accepted that a later lookup
  // rejects.
  return Archive::installIfAvailable<prefix::DXMTComponent>(
      wanted(metadata(), release), runtime.rootURL(), archiveURL, expectedSHA256, now,
      [&] { return prefix::DXMTComponentLocator::locate(&runtime); },
      [](const fs::path& folder) { return prefix::DXMTComponentLocator::component(folder, folder.parent_path()); },
      stageFiles);
}

}  // namespace DXMTBundledComponentInstaller

namespace DXVKBundledComponentInstaller {

const BundledGraphicsComponentMetadata& metadata() {
  static const BundledGraphicsComponentMetadata& pinned = *new BundledGraphicsComponentMetadata{
      .id = "dxvk",
      .displayName = "DXVK",
      .version = "2.7.1",
      .releaseTag = "v2.7.1",
      .license = "zlib/libpng",
      .assetName = "dxvk-2.7.1.tar.gz",
      .assetURL = "https://github.com/doitsujin/dxvk/releases/download/v2.7.1/dxvk-2.7.1.tar.gz",
      .releaseURL = "https://github.com/doitsujin/dxvk/releases/tag/v2.7.1",
      .sourceURL = "https://github.com/doitsujin/dxvk/tree/v2.7.1",
      .expectedArchiveSHA256 = "",
      .archiveEnvironmentKey = "KELMAR_DXVK_COMPONENT_ARCHIVE",
      .componentsSubpath = "components/dxvk",
  };
  return pinned;
}

std::optional<prefix::DXVKComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                        const std::optional<fs::path>& archiveURL,
                                                        const std::optional<std::string>& expectedSHA256,
                                                        const LockEntry& release, Clock::time_point now,
                                                        const Archive::StageFiles& stageFiles) {
  // Same arrangement as for DXMT, with the DXVK locator in both callbacks. The two stay separate
  // instantiations because the component types differ.
  return Archive::installIfAvailable<prefix::DXVKComponent>(
      wanted(metadata(), release), runtime.rootURL(), archiveURL, expectedSHA256, now,
      [&] { return prefix::DXVKComponentLocator::locate(&runtime); },
      [](const fs::path& folder) { return prefix::DXVKComponentLocator::component(folder, folder.parent_path()); },
      stageFiles);
}

}  // namespace DXVKBundledComponentInstaller

namespace GraphicsRuntimeComponentInstaller {

const ComponentSteps& defaultSteps() {
  // Wine Mono needs a lambda because its installer's result is dropped to fit the void signature;
  // the two staging functions fit as they are.
  static const ComponentSteps& steps = *new ComponentSteps{
      [](const baseline::SteamBaselineRuntimeLayout& runtime, const LockEntry& release, Clock::time_point now) {
        baseline::WineMonoBundledComponentInstaller::installIfAvailable(runtime, release, now);
      },
      DXMTBundledComponentInstaller::stageFiles, DXVKBundledComponentInstaller::stageFiles};
  return steps;
}

void installAvailable(const baseline::SteamBaselineRuntimeLayout& runtime, const LockEntries& entries,
                      const ComponentSteps& steps, Clock::time_point now) {
  // Must come before the link step below, which links the copy that is installed at that moment.
  // If this install fails, the link step still runs and can pick up an earlier copy.
  attempt("Install Wine Mono component", [&] { steps.installWineMono(runtime, entries.wineMono, now); });
  attempt("Install WineMetalGL component",
          [&] { WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, entries.wineMetalGL, now); });
  // linkWineMono may throw; the wrapper turns that into a log entry here, whereas a direct caller
  // of linkWineMono receives the exception.
  attempt("Link Wine Mono into runtime", [&] { linkWineMono(runtime); });

  // Holds the error to report until both installs have run. Throwing straight from the DXMT block
  // would leave DXVK at its old release.
  std::exception_ptr first;
  try {
    DXMTBundledComponentInstaller::installIfAvailable(runtime, lockedArchive(entries.dxmt), lockedDigest(entries.dxmt),
                                                      entries.dxmt, now, steps.stageDXMT);
  } catch (...) {
    first = std::current_exception();
  }
  try {
    DXVKBundledComponentInstaller::installIfAvailable(runtime, lockedArchive(entries.dxvk), lockedDigest(entries.dxvk),
                                                      entries.dxvk, now, steps.stageDXVK);
  } catch (...) {
    // Keeps an earlier DXMT error. If both fail the caller sees the DXMT one; if DXMT succeeded,
    // `first` is still null and takes the DXVK one.
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
}

void linkWineMono(const baseline::SteamBaselineRuntimeLayout& runtime) {
  static constexpr std::string_view kOperation = "Link Wine Mono into runtime";
  using Kind = baseline::WineMonoComponentLocator::LinkResult::Kind;
  const auto result = baseline::WineMonoComponentLocator::linkIntoRuntime(runtime);
  // No default case, so the compiler can warn when a new Kind is added without a decision on
  // whether to log it.
  switch (result.kind) {
    case Kind::linked:
      core::KelmarLog::info(kOperation, "linked");
      break;
    case Kind::occupied:
      core::KelmarLog::info(kOperation, "skipped: share/wine/mono is not ours");
      break;
    case Kind::versionMismatch:
      core::KelmarLog::info(kOperation, "skipped: Wine expects " + result.expected.value_or("unknown"));
      // `expected` is optional, hence the fallback text when the link result carries no version.
      break;
    // Nothing changed in these two cases, so they stay silent and repeated launches do not fill
    // the log.
    case Kind::alreadyLinked:
    case Kind::skipped:
      break;
  }
}

}  // namespace GraphicsRuntimeComponentInstaller
}  // namespace kelmar::graphics::installers
