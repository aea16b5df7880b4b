/*
 * Builds the application's folder tree and document paths as function-local statics, each computed
 * at its first use. Each folder or document accessor calls its parent's accessor, so asking for a
 * deep path creates the folders above it, starting at root(). One list macro feeds both the
 * document accessors and documentFolders(), which keeps the two in step. A folder that cannot be
 * made ends the process through fatal(), while needsDotFreeAlias() only looks at the text of a
 * path.
 */
#include "core/AppPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "platform/StandardFolders.h"

namespace kelmar::core::AppPaths {
namespace fs = std::filesystem;

namespace {

// The process cannot run without its folders: it stops at once with status 1. Through
// _exit, so no static destructor runs while a job of a worker may still use what it
// frees, and no core dump is left for a condition of the disk.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _exit does not flush the stdio streams, so the message is pushed out first.
  std::fflush(stderr);
  ::_exit(1);
}

// Returns only when the folder exists. One that is already there is no error, so repeated starts
// pass through here unchanged.
Path ensureFolder(const Path& parent, const char* name) {
  Path folder = parent / name;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    // Covers a path that is no folder although creation reported no error; without a code of its
    // own the message would end in a text for success.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    fatal("Cannot create directory " + folder.string() + ": " + ec.message());
  }
  return folder;
}

}  // namespace

const Path& root() {
  // Never destroyed: workers read the folders until the process has ended.
  static const Path& value = *new Path([] {
    Path support;
    try {
      support = platform::StandardFolders::applicationSupportDirectory();
    } catch (const std::exception& e) {
      fatal(std::string("Cannot resolve Application Support directory: ") + e.what());
    }
    return ensureFolder(support, "Kelmar");
  }());
  return value;
}

// The parent argument is the name of an accessor and is called during initialisation. The first
// call of compatibilityRecipeBackupsDir() therefore creates root, compatibility, recipes and
// backups in that order.
#define KELMAR_FOLDER(name, parent, component)              \
  const Path& name() {                                      \
    static const Path& value = *new Path(ensureFolder(parent(), component)); \
    return value;                                           \
  }
// Only the parent folder is created; the document itself may not exist yet, and callers must
// expect that.
#define KELMAR_DOCUMENT(name, parent, component) \
  const Path& name() {                           \
    static const Path& value = *new Path(parent() / component); \
    return value;                                \
  }

KELMAR_FOLDER(bottlesDir, root, "bottles")
KELMAR_FOLDER(runtimeDir, root, "runtime")
KELMAR_FOLDER(runtimeComponentsDir, root, "runtime-components")
KELMAR_FOLDER(runtimeComponentCacheDir, runtimeComponentsDir, "cache")
KELMAR_FOLDER(logsDir, root, "logs")
KELMAR_FOLDER(diagnosticsDir, root, "diagnostics")
KELMAR_FOLDER(diagnosticsPackagesDir, diagnosticsDir, "packages")
KELMAR_FOLDER(compatibilityDir, root, "compatibility")
KELMAR_FOLDER(compatibilityLaunchBackupsDir, compatibilityDir, "launch-backups")
KELMAR_FOLDER(compatibilityRecipesDir, compatibilityDir, "recipes")
KELMAR_FOLDER(compatibilityRecipeBackupsDir, compatibilityRecipesDir, "backups")
KELMAR_FOLDER(compatibilityArtworkDir, compatibilityDir, "artwork")
KELMAR_FOLDER(updatesDir, root, "updates")

// Every document the application keeps, by its accessor, folder and name.
#define KELMAR_DOCUMENTS(X) \
  X(runtimeComponentLockURL, runtimeComponentsDir, "component-lock.json") \
  X(pendingDiagnosticsFailureReportsURL, diagnosticsDir, "pending-failure-reports.json") \
  X(localCompatibilityResultsURL, compatibilityDir, "local-results.json") \
  X(compatibilityBackendPlansURL, compatibilityDir, "backend-plans.json") \
  X(compatibilityBackendLaunchesURL, compatibilityDir, "backend-launches.json") \
  X(compatibilityWindowObservationsURL, compatibilityDir, "window-observations.json") \
  X(compatibilityWineMetalGLRecoveryURL, compatibilityDir, "winemetalgl-recovery.json") \
  X(compatibilityObservedBackendsURL, compatibilityDir, "observed-backends.json") \
  X(compatibilityGraphicsRoutesURL, compatibilityDir, "graphics-routes.json") \
  X(compatibilityLaunchSnapshotsURL, compatibilityDir, "launch-snapshots.json") \
  X(compatibilityLaunchTransactionURL, compatibilityDir, "launch-transaction.json") \
  X(compatibilityRecipeManifestURL, compatibilityRecipesDir, "managed-launch-options.json") \
  X(compatibilityRecipeTransactionURL, compatibilityRecipesDir, "pending-transaction.json") \
  X(appUpdatePolicyCacheURL, updatesDir, "update-policy-cache.json") \
  X(appleGraphicsPolicyCacheURL, updatesDir, "apple-graphics-policy-cache.json")

KELMAR_DOCUMENTS(KELMAR_DOCUMENT)

std::vector<Path> documentFolders() {
  std::vector<Path> folders;
  const auto add = [&](const Path& document) {
    // Compares with the folders found so far, so the result keeps the order of first appearance.
    // The fifteen documents listed give five folders.
    if (std::find(folders.begin(), folders.end(), document.parent_path()) == folders.end())
      folders.push_back(document.parent_path());
  };
#define KELMAR_ADD_FOLDER(name, parent, component) add(name());
  // Expands the list a second time, now into calls of the accessors, so building the result also
  // creates these folders.
  KELMAR_DOCUMENTS(KELMAR_ADD_FOLDER)
#undef KELMAR_ADD_FOLDER
  return folders;
}

#undef KELMAR_FOLDER
#undef KELMAR_DOCUMENT
#undef KELMAR_DOCUMENTS

// Looks at every component, not just the last: /games/Foo./bin gives true because of "Foo.", while
// /games/Foo.bar gives false.
bool needsDotFreeAlias(const Path& location) {
  for (const auto& part : location) {
    const std::string name = part.string();
    // A trailing slash yields an empty component, for which back() below would be undefined.
    if (name.empty() || name == "." || name == ".." || name == "/") continue;
    const char last = name.back();
    if (last == '.' || last == ' ') return true;
  }
  return false;
}

}  // namespace kelmar::core::AppPaths
