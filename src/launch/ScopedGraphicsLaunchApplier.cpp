#include "launch/ScopedGraphicsLaunchApplier.h"

#include <system_error>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/Json.h"
#include "core/AppPaths.h"
#include "core/CocoaFileError.h"

namespace kelmar::launch {

namespace fs = std::filesystem;

namespace {

constexpr long kCocoaFileWriteUnknown = 512;

// A dangling link still names something that is there.
bool itemExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

ScopedLaunchRecordHandoff ScopedLaunchRecordHandoff::standard() {
  return {core::AppPaths::compatibilityLaunchTransactionURL(), core::AppPaths::compatibilityLaunchSnapshotsURL(),
          core::AppPaths::compatibilityLaunchBackupsDir()};
}

ScopedLaunchPendingState ScopedLaunchRecordHandoff::pendingState() const {
  if (!itemExists(transactionURL)) return ScopedLaunchPendingState::none();
  std::string bytes;
  try {
    bytes = AtomicFile::read(transactionURL);
  } catch (const std::exception&) {
    return ScopedLaunchPendingState::corrupt("unreadable");
  }
  try {
    return ScopedLaunchPendingState::pending(decodeScopedLaunchTransaction(Json::parse(bytes)));
  } catch (const std::exception&) {
    return ScopedLaunchPendingState::corrupt("undecodable");
  }
}

fs::path LaunchJournalEnvironmentArchive::defaultIntentURL() {
  return core::AppPaths::root() / "environment-journal-archive.json";
}

LaunchJournalEnvironmentArchive LaunchJournalEnvironmentArchive::forHandoff(ScopedLaunchRecordHandoff handoff) {
  return {std::move(handoff), defaultIntentURL(), core::AppPaths::compatibilityRecipeTransactionURL(),
          core::AppPaths::compatibilityRecipeManifestURL(), core::AppPaths::compatibilityRecipeBackupsDir()};
}

bool LaunchJournalEnvironmentArchive::isPending() const { return itemExists(intentURL); }

void LaunchJournalEnvironmentArchive::resume(std::chrono::system_clock::time_point) const {
  if (!isPending()) return;
  throw Error(core::kCocoaErrorDomain, kCocoaFileWriteUnknown,
              "An environment journal archive is still pending: " + intentURL.string());
}

bool ScopedGraphicsLaunchApplier::recoverPendingIfNeeded(std::chrono::system_clock::time_point, std::stop_token) const {
  return pendingState().isNone();
}

}  // namespace kelmar::launch
