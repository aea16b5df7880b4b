#include "core/AppPaths.h"

#include <cstdio>
#include <cstdlib>

#include "platform/StandardFolders.h"

namespace kelmar::core::AppPaths {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

Path ensureFolder(const Path& parent, const char* name) {
  Path folder = parent / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    fatal("Cannot create directory " + folder.string() + ": " + ec.message());
  }
  return folder;
}

}  // namespace

const Path& root() {
  static const Path value = [] {
    Path support;
    try {
      support = platform::StandardFolders::applicationSupportDirectory();
    } catch (const std::exception& e) {
      fatal(std::string("Cannot resolve Application Support directory: ") + e.what());
    }
    return ensureFolder(support, "Kelmar");
  }();
  return value;
}

#define KELMAR_FOLDER(name, parent, component)              \
  const Path& name() {                                      \
    static const Path value = ensureFolder(parent(), component); \
    return value;                                           \
  }
#define KELMAR_DOCUMENT(name, parent, component) \
  const Path& name() {                           \
    static const Path value = parent() / component; \
    return value;                                \
  }

KELMAR_FOLDER(bottlesDir, root, "bottles")
KELMAR_FOLDER(runtimeDir, root, "runtime")
KELMAR_FOLDER(runtimeComponentsDir, root, "runtime-components")
KELMAR_FOLDER(runtimeComponentCacheDir, runtimeComponentsDir, "cache")
KELMAR_DOCUMENT(runtimeComponentLockURL, runtimeComponentsDir, "component-lock.json")
KELMAR_FOLDER(logsDir, root, "logs")
KELMAR_FOLDER(diagnosticsDir, root, "diagnostics")
KELMAR_FOLDER(diagnosticsPackagesDir, diagnosticsDir, "packages")
KELMAR_DOCUMENT(pendingDiagnosticsFailureReportsURL, diagnosticsDir, "pending-failure-reports.json")
KELMAR_FOLDER(compatibilityDir, root, "compatibility")
KELMAR_DOCUMENT(localCompatibilityResultsURL, compatibilityDir, "local-results.json")
KELMAR_DOCUMENT(compatibilityBackendPlansURL, compatibilityDir, "backend-plans.json")
KELMAR_DOCUMENT(compatibilityBackendLaunchesURL, compatibilityDir, "backend-launches.json")
KELMAR_DOCUMENT(compatibilityWindowObservationsURL, compatibilityDir, "window-observations.json")
KELMAR_DOCUMENT(compatibilityWineMetalGLRecoveryURL, compatibilityDir, "winemetalgl-recovery.json")
KELMAR_DOCUMENT(compatibilityObservedBackendsURL, compatibilityDir, "observed-backends.json")
KELMAR_DOCUMENT(compatibilityGraphicsRoutesURL, compatibilityDir, "graphics-routes.json")
KELMAR_DOCUMENT(compatibilityLaunchSnapshotsURL, compatibilityDir, "launch-snapshots.json")
KELMAR_DOCUMENT(compatibilityLaunchTransactionURL, compatibilityDir, "launch-transaction.json")
KELMAR_FOLDER(compatibilityLaunchBackupsDir, compatibilityDir, "launch-backups")
KELMAR_FOLDER(compatibilityRecipesDir, compatibilityDir, "recipes")
KELMAR_DOCUMENT(compatibilityRecipeManifestURL, compatibilityRecipesDir, "managed-launch-options.json")
KELMAR_DOCUMENT(compatibilityRecipeTransactionURL, compatibilityRecipesDir, "pending-transaction.json")
KELMAR_FOLDER(compatibilityRecipeBackupsDir, compatibilityRecipesDir, "backups")
KELMAR_FOLDER(compatibilityArtworkDir, compatibilityDir, "artwork")
KELMAR_FOLDER(updatesDir, root, "updates")
KELMAR_DOCUMENT(appUpdatePolicyCacheURL, updatesDir, "update-policy-cache.json")
KELMAR_DOCUMENT(appleGraphicsPolicyCacheURL, updatesDir, "apple-graphics-policy-cache.json")

#undef KELMAR_FOLDER
#undef KELMAR_DOCUMENT

bool needsDotFreeAlias(const Path& location) {
  for (const auto& part : location) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name == "/") continue;
    const char last = name.back();
    if (last == '.' || last == ' ') return true;
  }
  return false;
}

}  // namespace kelmar::core::AppPaths
