#pragma once
// The file work of a Steam environment rebuild, on a worker: the Steam bottle moves
// aside whole, with the journals that describe it, under the recipe mutation lock.
#include <chrono>
#include <filesystem>

namespace kelmar::app::gateway::RuntimeGatewayEnvironmentRebuild {

using Date = std::chrono::system_clock::time_point;

struct Destination {
  std::filesystem::path folder;
  std::filesystem::path recordURL;
};
// The rebuild backups (removed once Steam runs in the new bottle), or the kept
// environments (left to the user).
Destination destination(bool keepingOld);

// Refuses (FileWriteVolumeReadOnlyError for `folder`, logged as "Environment rebuild
// refused") only when both volumes, read after resolving links, are known and differ:
// the bottle is moved, never copied.
void requireSameVolume(const std::filesystem::path& bottle, const std::filesystem::path& folder);

// Blocking: the Steam bottle (which must exist) into the destination's folder, created
// first. The launch and recipe journals are set aside with it before the move and
// settled after it (put back when the move failed), all under the recipe mutation lock
// and then the bottle manager's rebuild lock, on this thread alone. Returns where the
// bottle now lies.
std::filesystem::path moveSteamBottleAside(bool keepingOld, Date now);

}  // namespace kelmar::app::gateway::RuntimeGatewayEnvironmentRebuild
