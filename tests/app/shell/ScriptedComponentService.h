#pragma once
// A component service in the store's own terms: it serves the bootstrap components of
// one published version (the same version always has the same bytes), and a test can
// make the feed or one download fail, or act while a download runs.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Sha256.h"
#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentModels.h"
#include "support/TestSupport.h"

namespace kelmar::testing {

class ScriptedService : public components::RuntimeComponentFetching {
 public:
  std::vector<components::RuntimeComponentRelease> releases;
  std::exception_ptr feedFailure;
  std::map<std::string, std::string> artifacts;  // by artifact key
  std::optional<components::RuntimeComponentID> failingDownload;
  std::function<void()> duringDownload;
  // Called on the run's thread as each feed is fetched.
  std::function<void()> duringFeed;

  components::RuntimeComponentFeed fetchComponents(const std::string&, const std::string&, std::stop_token) override {
    if (duringFeed) duringFeed();
    if (feedFailure) std::rethrow_exception(feedFailure);
    return {"macos", "stable", releases};
  }
  void downloadComponent(const components::RuntimeComponentRelease& release, const std::filesystem::path& destination,
                         const components::RuntimeComponentDownloadProgress& progress, std::stop_token) override {
    if (duringDownload) duringDownload();
    if (failingDownload == release.componentID) throw Error("test.network", 1, "The connection was lost.");
    const std::string& bytes = artifacts.at(release.artifactKey);
    kelmar::testing::writeFile(destination, bytes);
    progress(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(bytes.size()));
  }

  void publish(const std::string& version) {
    releases.clear();
    for (auto id : components::RuntimeComponentID::bootstrapCases()) {
      components::RuntimeComponentRelease r;
      r.componentID = id;
      r.version = id == components::RuntimeComponentID::nwjs ? "0.112.0" : version;
      // The same version always has the same bytes.
      const std::string bytes = "served " + id.rawValue() + " " + r.version + std::string(1000, 'x');
      r.runtimeSchemaVersion = 3;
      r.artifactKey = id.rawValue() + "-" + r.version + ".tar.xz";
      r.downloadURL = "https://cdn.example.test/" + r.artifactKey;
      r.sizeBytes = static_cast<int64_t>(bytes.size());
      r.checksumSHA256 = Sha256::hexOf(bytes);
      artifacts[r.artifactKey] = bytes;
      releases.push_back(r);
    }
  }
};

}  // namespace kelmar::testing
