#pragma once
// Which graphics backend a finished game run used: the launch record that started it,
// or, where no record applies or a newer bottle-wide default replaced a DXMT or DXVK
// launch, the per-executable defaults of the legacy managed-graphics manifest. Never
// fails: what cannot be told is `unknown`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "history/LocalCompatibilityBackend.h"

namespace kelmar::graphics::plans {
struct ManagedGraphicsManifest;
}  // namespace kelmar::graphics::plans

namespace kelmar::graphics::plans::GraphicsBackendRunResolver {

// The bottle's legacy managed-graphics manifest, read from disk at most once however many
// runs ask: an import resolves thousands of runs against one state of the bottle.
class ManagedManifestOnce {
 public:
  explicit ManagedManifestOnce(std::filesystem::path steamPrefixURL);
  ~ManagedManifestOnce();
  ManagedManifestOnce(const ManagedManifestOnce&) = delete;
  ManagedManifestOnce& operator=(const ManagedManifestOnce&) = delete;
  // Absent both for no manifest and for a damaged one.
  const ManagedGraphicsManifest* manifest();

 private:
  std::filesystem::path steamPrefixURL_;
  bool read_ = false;
  std::unique_ptr<ManagedGraphicsManifest> manifest_;
};

// `launches` as read from backend-launches.json; `steamPrefixURL` the bottle folder.
history::LocalCompatibilityBackend backend(std::uint64_t appID, const std::string& executableName, Date startedAt,
                                           const std::vector<GraphicsBackendLaunchRecord>& launches,
                                           const std::filesystem::path& steamPrefixURL);
// The same answer, with the bottle's manifest read through `manifest` (once for all runs).
history::LocalCompatibilityBackend backend(std::uint64_t appID, const std::string& executableName, Date startedAt,
                                           const std::vector<GraphicsBackendLaunchRecord>& launches,
                                           ManagedManifestOnce& manifest);

}  // namespace kelmar::graphics::plans::GraphicsBackendRunResolver
