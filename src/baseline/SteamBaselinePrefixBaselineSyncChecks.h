#pragma once
// The machinery the bottle's baseline DLL sync stands on: canonical paths that see
// through symbolic links (so nothing is read from or written to a place outside its
// boundary), a cheap Portable Executable probe, the same-file-system check for renames,
// and the three-phase file transaction (stage, commit with backups, roll back newest
// first). Also the two small rules beside it: the Steam web cache clearing and the Wine
// update check.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace kelmar::baseline {

class SteamBaselineRuntime;

class SteamBaselinePrefixBaselineSyncError : public Error {
 public:
  enum class Case {
    managedPathEscapesBoundary = 1,
    missingManagedDLL,
    invalidManagedDLL,
    stagingFileSystemMismatch,
    transactionFailed,
    rollbackFailed,
    externalRuntimeCannotWriteManagedPrefix,
  };
  SteamBaselinePrefixBaselineSyncError(Case c, std::string text = {});
  Case kase() const { return case_; }
  const std::string& text() const { return text_; }
  bool operator==(const SteamBaselinePrefixBaselineSyncError& other) const {
    return case_ == other.case_ && text_ == other.text_;
  }

 private:
  Case case_;
  std::string text_;
};

struct PlannedManagedFile {
  std::optional<std::filesystem::path> sourceURL;  // absent: the target must end up absent
  std::filesystem::path targetURL;
  std::string manifestPath;        // "drive_c/windows/system32/<name>"
  std::string relativeSourcePath;  // "lib/wine/x86_64-windows/<name>"
  uint16_t expectedMachine = 0;
  bool operator==(const PlannedManagedFile&) const = default;
};

struct StagedOperation {
  std::filesystem::path targetURL;
  std::optional<std::filesystem::path> stagedURL;  // absent: remove the target
  std::filesystem::path backupURL;
};

struct CommittedOperation {
  std::filesystem::path targetURL;
  std::filesystem::path backupURL;
  bool hadOriginal = false;
};

struct SteamBaselinePrefixBaselineSyncHooks {
  // Called with the index of the operation about to be committed; may throw.
  std::function<void(size_t)> beforeCommit;
};

namespace SteamBaselinePrefixBaselineSynchronizer {

std::string canonicalPath(const std::filesystem::path& location);
bool isDescendant(const std::filesystem::path& location, const std::filesystem::path& root);
bool sameFileLocation(const std::filesystem::path& a, const std::filesystem::path& b);
bool isRuntimeEligibleForAppManagedPrefix(const std::filesystem::path& runtimeRoot);
bool directoryExists(const std::filesystem::path& location);
bool regularFileExists(const std::filesystem::path& location);
bool isPortableExecutable(const std::filesystem::path& location, std::optional<uint16_t> expectedMachine);

void validateAtomicMoveFileSystem(const std::filesystem::path& stagingRoot,
                                  const std::vector<std::filesystem::path>& targetDirectories);
std::vector<StagedOperation> stageManagedFiles(const std::vector<PlannedManagedFile>& plan,
                                               const std::filesystem::path& stagingRoot, bool requirePortableExecutables);
void commitStagedOperations(const std::vector<StagedOperation>& operations, const std::filesystem::path& allowedTargetRoot,
                            const SteamBaselinePrefixBaselineSyncHooks& hooks);
// `committed` newest first; the failures as text, empty when everything was restored.
std::vector<std::string> rollback(const std::vector<CommittedOperation>& committed);

// The Windows Steam client's browser caches and temporary shader folders.
std::vector<std::filesystem::path> steamWebCacheCandidates(const std::filesystem::path& driveC);
// Deletes the candidates that exist inside drive_c; their bottle-relative paths.
std::vector<std::string> clearSteamWebCaches(const std::filesystem::path& driveC);
std::optional<std::string> relativeDriveCPath(const std::filesystem::path& location, const std::filesystem::path& driveC);
// Whether Wine will update the bottle at its next start (.update-timestamp against the
// runtime's wine.inf).
bool wineUpdatePending(const SteamBaselineRuntime& runtime, const std::filesystem::path& steamPrefixURL);

}  // namespace SteamBaselinePrefixBaselineSynchronizer
}  // namespace kelmar::baseline
