#pragma once
// The managed NW.js runtime's artefacts of a run: its debug logs and crash reports in the
// bottle's managed profile folders (links that leave the profiles folder ignored), and
// whether a run used NW.js at all, and the state of the managed component. Synchronous;
// nothing throws.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

inline constexpr std::size_t kManagedLogLimit = 4;
inline constexpr std::size_t kManagedDumpLimit = 40;

struct ManagedNWJSSources {
  std::vector<diagnostics::CollectedLogSource> sources;
  std::vector<std::filesystem::path> dumps;  // newest first
  bool truncated = false;                    // more dumps passed than are returned
};

// Only for a run whose executable lies under the managed root; its files judged by the
// run's window (no lower leeway) and read at most four logs, newest first.
ManagedNWJSSources managedNWJSSources(const std::filesystem::path& prefix,
                                      const history::DiagnosticsCompatibilityRunSnapshot* run,
                                      const diagnostics::SteamDiagnosticsSession* session, diagnostics::DiagnosticsDate now,
                                      diagnostics::LogCollectionMetadata& metadata);

// The managed NW.js component as the package's Steam session snapshot records it.
struct NWJSComponentState {
  std::optional<std::string> lockedVersion;  // the lock's NW.js entry
  bool archivePresent = false;
  bool archiveSizeMatches = false;
  bool installed = false;  // the folder of the policy in force
  bool sealed = false;     // installed and not writable
  std::optional<nwjs::NWJSRuntimeComponentInstaller::Outcome> lastInstall;
  bool operator==(const NWJSComponentState&) const = default;
};

// From the runtime component lock at `lockURL` (a lock that cannot be read counts as
// one without entries) and the bottle's managed root.
NWJSComponentState nwjsComponentState(const std::filesystem::path& prefix, const std::filesystem::path& lockURL);

// A managed executable, or one whose folder holds nw.dll, nw_elf.dll and package.json.
bool isNWJSRun(const history::DiagnosticsCompatibilityRunSnapshot* run, const std::filesystem::path& prefix);

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
