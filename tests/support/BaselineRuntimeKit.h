#pragma once
// A complete stand-in baseline runtime in the layout the locator accepts, assembled
// from Debian's Wine:
//   <root>/manifest.json                       fingerprint, graphicsBackendRouting
//   <root>/wine/bin/wine, wineserver          scripts that exec Debian's wine64
//                                              (scripts/stand-in-wine) and
//                                              wineserver64, so Wine really runs
//   <root>/wine/lib/wine/x86_64-unix/*.so      copies of Debian's Unix modules; crypt32.so
//                                              also names "libgnutls.dylib", ntdll.so
//                                              carries the route-table protocol marker
//   <root>/wine/lib/wine/{x86_64,i386}-windows the Direct3D 10 bridge and winegstreamer
//                                              (copies, never links: containment checks
//                                              resolve links)
//   <root>/wine/lib/external/...               placeholder D3DMetal framework and library
//   <root>/wine/lib/kelmar-backends/d3dmetal   Wine builtins whose Unix sides link to it
//   <root>/wine/lib/GStreamer.framework        placeholder plug-in and scanner
//   <root>/wine/lib/libgnutls.30.dylib, libiconv.2.dylib  placeholders
#include <filesystem>
#include <string>

#include "async/Clock.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"
#include "components/RuntimeComponentStore.h"
#include "support/ComponentService.h"

namespace kelmar::testing::BaselineRuntimeKit {

// The fingerprint the assembled manifest records unless told otherwise.
baseline::SteamBaselineRuntimeFingerprint sampleFingerprint();

// Builds the runtime at `root` (which must not exist) and returns `root`.
std::filesystem::path assemble(const std::filesystem::path& root,
                               const baseline::SteamBaselineRuntimeFingerprint& fingerprint = sampleFingerprint());

// The stand-in evaluation image under <host root>/Volumes.
inline constexpr const char* kEvaluationImageName = "Evaluation environment for Windows games 3.0";

// Placeholder D3DMetal component source files at `folder`, in the layout the external
// locator's componentSource accepts (lib/external/D3DMetal.framework, libd3dshared).
void writeAppleGraphicsSource(const std::filesystem::path& folder);
// A stand-in host root at `root` (which must not exist): Rosetta's marker and the
// mounted evaluation image whose redist folder carries a D3DMetal placeholder, with
// links to the real host's /bin, /etc, /proc, /sys, /tmp and /usr.
std::filesystem::path assembleHostRoot(const std::filesystem::path& root);
// <runtimeDir>/gptk-overlay-cache holding a valid cached source, as the Apple graphics
// import leaves it; returns the cache folder.
std::filesystem::path writeCachedAppleGraphicsSource(const std::filesystem::path& runtimeDir);

// The host-root seam pointed at a stand-in root for the object's lifetime.
class ScopedHostRoot {
 public:
  explicit ScopedHostRoot(const std::filesystem::path& root);
  ~ScopedHostRoot();
  ScopedHostRoot(const ScopedHostRoot&) = delete;
  ScopedHostRoot& operator=(const ScopedHostRoot&) = delete;

 private:
  std::filesystem::path previous_;
};

// <root>/wine, the folder holding bin/ and lib/.
std::filesystem::path wineRoot(const std::filesystem::path& root);

// Writes `bytes` at `path` as a new file (creating folders), replacing what is there.
void replaceFile(const std::filesystem::path& path, const std::string& bytes);
// The manifest's JSON text for a fingerprint (with graphicsBackendRouting true).
std::string manifestText(const baseline::SteamBaselineRuntimeFingerprint& fingerprint);

// A minimal PE image for `machine`, optionally carrying Wine's builtin mark.
std::string peImage(uint16_t machine, bool builtin = true);
// The first bytes of a thin x86-64 Mach-O file.
std::string machOImage();

// Stand-in mscoree.dll bytes carrying "\\wine-mono-<version>" in UTF-16LE, as Wine's
// mscoree.dll names the Wine Mono release it wants.
std::string mscoreeNaming(const std::string& version);

// The Wine Mono release the component feed serves, which the seed's mscoree.dll names.
inline constexpr const char* kWineMonoVersion = "9.4.0";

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
