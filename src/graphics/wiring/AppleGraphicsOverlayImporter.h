#pragma once
// Turns an external D3DMetal installation (a Game Porting Toolkit on disk or a mounted
// toolkit image) into the application's own overlay cache: copied into a staging
// folder, checked, given a manifest, and published under the cache's name by renames,
// keeping the cache it replaces as the previous one. Synchronous and blocking (whole
// framework copies and a tree digest); callers run it off the interface thread and
// never together with a recovery, another import or a runtime preparation.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Error.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "host/ExternalSteamRuntimeLocator.h"

namespace kelmar::graphics::wiring {

struct AppleGraphicsOverlayImportResult {
  host::ExternalGPTKComponentSource currentSource;
  std::optional<host::ExternalGPTKComponentSource> previousSource;
  bool replacedExistingCache = false;  // a usable cache existed and is now the previous one
  bool operator==(const AppleGraphicsOverlayImportResult&) const = default;
};

// Its texts are fixed English, shown as they are.
class AppleGraphicsOverlayImportError : public Error {
 public:
  enum class Case { invalidSource = 1, versionMismatch, invalidStaging, invalidPublishedCache };
  static AppleGraphicsOverlayImportError invalidSource(const std::filesystem::path& root);
  static AppleGraphicsOverlayImportError versionMismatch(const std::string& expected,
                                                         const std::optional<std::string>& actual);
  static AppleGraphicsOverlayImportError invalidStaging();
  static AppleGraphicsOverlayImportError invalidPublishedCache();
  Case kase() const { return case_; }

 private:
  AppleGraphicsOverlayImportError(Case kase, std::string text);
  Case case_;
};

namespace AppleGraphicsOverlayImporter {

// Recovery first, then the source found again at its root, copied, checked, stamped
// with `now` and published. Throws AppleGraphicsOverlayImportError, the error of
// DXGIDriverVersionRuntimeInstaller::originalProvider, or the file system's error
// unchanged; the staging folder never outlives the call.
AppleGraphicsOverlayImportResult importSource(
    const host::ExternalGPTKComponentSource& source, const std::filesystem::path& runtimeDir,
    std::chrono::system_clock::time_point now,
    const SteamBaselineGPTKOverlayCache::FileOperations& files = SteamBaselineGPTKOverlayCache::FileOperations::standard());

// The D3DMetal.framework folder above a D3DMetal binary (dot components resolved,
// links not): the last folder of that name, else what is left at the top.
std::filesystem::path frameworkRoot(const std::filesystem::path& d3dMetal);

}  // namespace AppleGraphicsOverlayImporter

}  // namespace kelmar::graphics::wiring
