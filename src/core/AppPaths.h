#pragma once
// Where the system keeps its own data: one root folder in the user's Application
// Support folder (on this host $XDG_DATA_HOME/Kelmar, by default
// ~/.local/share/Kelmar). Folder accessors create their folder on first use; document
// accessors only name a file (creating its parent folder). Each value is computed once
// per process and is safe to ask for from any thread. A folder that cannot be created
// stops the process: nothing works without it.
#include <filesystem>
#include <vector>

namespace kelmar::core::AppPaths {

using Path = std::filesystem::path;

const Path& root();
const Path& bottlesDir();
const Path& runtimeDir();
const Path& runtimeComponentsDir();
const Path& runtimeComponentCacheDir();
const Path& runtimeComponentLockURL();
const Path& logsDir();
const Path& diagnosticsDir();
const Path& diagnosticsPackagesDir();
const Path& pendingDiagnosticsFailureReportsURL();
const Path& compatibilityDir();
const Path& localCompatibilityResultsURL();
const Path& compatibilityBackendPlansURL();
const Path& compatibilityBackendLaunchesURL();
const Path& compatibilityWindowObservationsURL();
const Path& compatibilityWineMetalGLRecoveryURL();
const Path& compatibilityObservedBackendsURL();
const Path& compatibilityGraphicsRoutesURL();
const Path& compatibilityLaunchSnapshotsURL();
const Path& compatibilityLaunchTransactionURL();
const Path& compatibilityLaunchBackupsDir();
const Path& compatibilityRecipesDir();
const Path& compatibilityRecipeManifestURL();
const Path& compatibilityRecipeTransactionURL();
const Path& compatibilityRecipeBackupsDir();
const Path& compatibilityArtworkDir();
const Path& updatesDir();
const Path& appUpdatePolicyCacheURL();
const Path& appleGraphicsPolicyCacheURL();
// The folders that hold the documents above (and the stores' others beside them),
// each once.
std::vector<Path> documentFolders();

// True when a component other than "." and ".." ends with a full stop or a blank
// (such folders confuse Windows programs run from them). Does not touch the disk.
bool needsDotFreeAlias(const Path& location);

}  // namespace kelmar::core::AppPaths
