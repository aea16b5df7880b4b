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

#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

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
// A stand-in host root at `root` (which must not exist) holding only an outside thing,
// the mounted evaluation image whose redist folder carries a D3DMetal placeholder, with
// links to the real host's /bin, /etc, /proc, /sys, /tmp and /usr. No host fact is
// planted (no Rosetta marker: the host's processor answers for it).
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

// Debian's folders of Wine's Windows modules.
extern const std::filesystem::path kWindows64;
extern const std::filesystem::path kWindows32;
// Copies `source` to `destination`, making its folders.
void copyFrom(const std::filesystem::path& source, const std::filesystem::path& destination);
// Debian's file, or (on hosts without 32-bit Wine) the 64-bit one under that name: the
// runtime checks only look at names and kinds there.
std::filesystem::path debianWindowsFile(const std::filesystem::path& folder, const std::string& name);

}  // namespace kelmar::testing::BaselineRuntimeKit
