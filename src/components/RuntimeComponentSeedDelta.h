#pragma once
// Seed deltas: a large component's new raw tar rebuilt from the previous version in the
// cache plus a zstd patch-from file, so an update fetches the patch instead of the
// whole archive. Any reason the patch cannot be used makes the caller fetch the full
// archive; only failures of the cache itself, of the network and cancellation pass on.
//
// Temporary files (the patch, a decoded base tar, the output being written) are hidden
// files in the component's version folder and are removed on every way out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentStore.h"
#include "base/Error.h"

extern "C" {
// Rebuilds `output` (expectedSize bytes) from `base` as the raw-content prefix and the
// zstd frame in `patch`. 0 success; -1 a file cannot be opened, mapped, created, sized
// or flushed (also an empty base or patch); -2 expectedSize is 0 or is not the size the
// patch declares; -3 unreadable patch header, decoder setup or decoding failed.
int kelmar_zstd_apply_patch(const char* basePath, const char* patchPath, const char* outputPath,
                            uint64_t expectedSize);
// Maps a whole non-empty file read-only; stores its size. Null on any failure.
void* kelmar_map_read(const char* path, size_t* size);
}

namespace kelmar::components {

// The native patch routine's nonzero result.
class ZstdPatchError : public Error {
 public:
  explicit ZstdPatchError(int32_t code);
  int32_t patchCode() const { return code_; }
  std::string description() const override;
  bool operator==(const ZstdPatchError& other) const { return code_ == other.code_; }

 private:
  int32_t code_;
};

// Why the delta path was abandoned; never leaves downloadPreferringSeedDelta.
class SeedDeltaUnusable : public Error {
 public:
  explicit SeedDeltaUnusable(std::string reason);
  const std::string& reason() const { return reason_; }
  std::string description() const override { return reason_; }

 private:
  std::string reason_;
};

using SeedDeltaPath = std::filesystem::path;
// Fetches one plan item into the cache and answers where it landed.
using SeedDeltaDownload = std::function<SeedDeltaPath(const RuntimeComponentCachePlanItem&)>;
// (delta size in bytes, fraction 0...1 of the rebuild done).
using SeedDeltaVerifying = std::function<void(int64_t, double)>;
// Bytes available on the volume holding a folder; absent when unknown (check skipped).
using SeedDeltaAvailableSpace = std::function<std::optional<uint64_t>(const SeedDeltaPath&)>;

// The volume's space available to an unprivileged writer (statvfs), absent when unknown.
std::optional<uint64_t> availableSpaceForImportantUsage(const SeedDeltaPath& folder);

// Streams an xz file into a plain file, hashing while writing; answers the lower-case
// SHA-256 of the decoded bytes. `progress` gets the bytes written at most every 16 MiB
// and once at the end. CancellationError when `stop` fires between reads or decoded pieces.
std::string decodeXZ(const SeedDeltaPath& source, const SeedDeltaPath& destination,
                     const std::function<void(int64_t)>& progress = {}, std::stop_token stop = {});

// kelmar_zstd_apply_patch with ZstdPatchError for a nonzero result.
void applyZstdPatch(const SeedDeltaPath& base, const SeedDeltaPath& patch, const SeedDeltaPath& output,
                    uint64_t expectedSize);
// applyZstdPatch hashing the output as it is written: answers the lower-case SHA-256 of
// the rebuilt bytes, which are never read back. `progress` gets the bytes written at
// most every 16 MiB and once at the end; CancellationError when `stop` fires.
std::string applyZstdPatchHashing(const SeedDeltaPath& base, const SeedDeltaPath& patch, const SeedDeltaPath& output,
                                  uint64_t expectedSize, const std::function<void(int64_t)>& progress = {},
                                  std::stop_token stop = {});

// The delta path itself. Absent when no delta applies (the caller downloads the full
// archive); the rebuilt tar's path otherwise. Throws SeedDeltaUnusable for a reason to
// fall back, anything else for a failure to pass on.
std::optional<SeedDeltaPath> rebuildSeedFromDelta(const RuntimeComponentCachePlanItem& item,
                                                  const std::optional<RuntimeComponentLockEntry>& previous,
                                                  const SeedDeltaDownload& download,
                                                  const SeedDeltaVerifying& verifying, std::stop_token stop = {},
                                                  const SeedDeltaAvailableSpace& availableSpace = {});

// The update run's download of one component: through a matching seed delta when one
// applies, else the full archive. Answers the file now in the cache and, when it was
// rebuilt from a delta, the digest to record as the lock entry's cachedFileSHA256.
std::pair<SeedDeltaPath, std::optional<std::string>> downloadPreferringSeedDelta(
    const RuntimeComponentStore& store, const RuntimeComponentCachePlanItem& item,
    const std::optional<RuntimeComponentLockEntry>& previous, int componentIndex, int componentTotal,
    int downloadIndex, int downloadTotal, int64_t completedBytesBeforeDownload, int64_t totalBytesExpected,
    const RuntimeComponentProgressCallback& progress, std::stop_token stop = {},
    const SeedDeltaAvailableSpace& availableSpace = {});

}  // namespace kelmar::components
