#pragma once
// The application's side of replacing the baseline runtime folder by renames. The
// prepare script publishes a new runtime itself and leaves the one it replaced beside
// it; this commits the publish once every later step succeeded, rolls it back after a
// failure, and repairs a publish that the application left open. A roll-back always
// prefers the old runtime. Errors are the file system's own (filesystem_error).
//
// Inside the runtime folder:
//   steam-baseline                    the runtime in use
//   steam-baseline.previous           the runtime a publish replaced (publish open)
//   steam-baseline.tmp                a publish's staging folder (garbage when left)
//   steam-baseline.failed-<UUID>      a rejected runtime moved aside by a roll-back
//
// Nobody else may change these folders meanwhile: one runtime change at a time is the
// callers' rule, and no lock is taken here.
#include <filesystem>

namespace kelmar::baseline {

namespace SteamBaselineRuntimeTransaction {

// Closes the publish by moving the previous copy, if any, to a failed name in one
// rename, then removes it (a removal cut short leaves only debris that the next
// clean-up takes away). Throws when the rename fails, with nothing changed.
void commit(const std::filesystem::path& runtimeDir);
// Puts the previous copy back in place of the current one; nothing to do without one.
void restorePrevious(const std::filesystem::path& runtimeDir);
// An open publish is rolled back; debris (staging, failed folders) is removed.
void recoverInterruptedPublish(const std::filesystem::path& runtimeDir);

// Clean-up helpers; they never fail.
void removeFailedPublications(const std::filesystem::path& runtimeDir);
void removeStagingPublication(const std::filesystem::path& runtimeDir);

}  // namespace SteamBaselineRuntimeTransaction

// The same roll-back for the Apple graphics overlay cache (gptk-overlay-cache,
// gptk-overlay-cache-previous, gptk-overlay-cache-failed-<UUID>); its identity and its
// own interrupted-publish repair belong to the graphics wiring.
namespace SteamBaselineGPTKOverlayCacheTransaction {

void restorePrevious(const std::filesystem::path& runtimeDir);
void removeFailedPublications(const std::filesystem::path& runtimeDir);

}  // namespace SteamBaselineGPTKOverlayCacheTransaction
}  // namespace kelmar::baseline
