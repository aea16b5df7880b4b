#pragma once
// The stand-in baseline runtime (support/StandInRuntime.h) served by the loopback
// component service.
#include <filesystem>
#include <string>

#include "async/Clock.h"
#include "components/RuntimeComponentStore.h"
#include "support/ComponentService.h"
#include "support/StandInRuntime.h"

namespace kelmar::testing::BaselineRuntimeKit {

// The stand-in runtime served as the bootstrap components by the loopback component
// service: the seed and GStreamer archives packed from an assembled runtime (its
// mscoree.dll naming kWineMonoVersion); DXMT, DXVK and Wine Mono releases in their
// upstream layouts (Debian's Wine DLLs under the release's names, placeholder Mono
// files), so the real installers take them; and one small placeholder archive for
// every other component.
inline constexpr const char* kInstallableNWJSVersion = "0.113.0";

class ComponentFeed {
 public:
  // Assembles the stand-in runtime under `work` and packs its archives there.
  explicit ComponentFeed(const std::filesystem::path& work);

  // Replaces the service's releases: DXMT 0.90, DXVK `dxvkVersion`, the rest fixed.
  void publish(const std::string& dxvkVersion);
  // As publish, for a person's local run: every component offered installs. NW.js is a
  // release with its facts (kInstallableNWJSVersion) over a real zip of the runtime's
  // layout; the optional WineMetalGL, whose stand-in is no build of its own, is left out.
  void publishInstallable(const std::string& dxvkVersion);
  // A store downloading from the service, with its cache and lock under `folder`.
  components::RuntimeComponentStore store(const std::filesystem::path& folder);
  // The service itself, for callers that reach it through the application's own
  // configuration (its address) and sign-in (its token).
  ComponentService& service() { return service_; }

 private:
  void publishReleases(const std::string& dxvkVersion, bool installable);

  ComponentService service_;
  async::ManualClock clock_;
  std::string seed_, gstreamer_, graphics_, dxmt_, dxvk_, wineMono_, nwjs_;
  std::string nwjsTreeSHA256_, nwjsExecutableSHA256_;
};

}  // namespace kelmar::testing::BaselineRuntimeKit
