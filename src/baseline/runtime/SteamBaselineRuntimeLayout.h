#pragma once
// Where one prepared baseline Wine runtime keeps what makes it usable: its root, the
// Wine binary, D3DMetal and the GStreamer framework, and the folders derived from them.
// An immutable value over paths only, so the graphics floors below the runtime's own
// services (the locator, the Wine environment) can name its files.
#include <filesystem>
#include <utility>

namespace kelmar::baseline {

class SteamBaselineRuntimeLayout {
 public:
  SteamBaselineRuntimeLayout(std::filesystem::path rootURL, std::filesystem::path wineBinaryURL,
                             std::filesystem::path d3dMetalURL, std::filesystem::path gstreamerFrameworkURL)
      : rootURL_(std::move(rootURL)),
        wineBinaryURL_(std::move(wineBinaryURL)),
        d3dMetalURL_(std::move(d3dMetalURL)),
        gstreamerFrameworkURL_(std::move(gstreamerFrameworkURL)) {}

  const std::filesystem::path& rootURL() const { return rootURL_; }
  const std::filesystem::path& wineBinaryURL() const { return wineBinaryURL_; }
  // Always .../external/D3DMetal.framework/D3DMetal.
  const std::filesystem::path& d3dMetalURL() const { return d3dMetalURL_; }
  const std::filesystem::path& gstreamerFrameworkURL() const { return gstreamerFrameworkURL_; }

  // Derived on every use.
  std::filesystem::path wineRoot() const { return wineBinaryURL_.parent_path().parent_path(); }  // holds bin/
  std::filesystem::path wineLibraryDirectory() const { return wineRoot() / "lib"; }
  std::filesystem::path d3dMetalDirectory() const { return d3dMetalURL_.parent_path().parent_path(); }  // external/
  std::filesystem::path gstreamerVersionDirectory() const { return gstreamerFrameworkURL_ / "Versions/1.0"; }
  std::filesystem::path gstreamerLibraryDirectory() const { return gstreamerVersionDirectory() / "lib"; }
  std::filesystem::path gstreamerPluginDirectory() const { return gstreamerLibraryDirectory() / "gstreamer-1.0"; }
  std::filesystem::path gstreamerPluginScanner() const {
    return gstreamerVersionDirectory() / "libexec/gstreamer-1.0/gst-plugin-scanner";
  }
  // <root>/cache/gstreamer-1.0/registry.bin
  std::filesystem::path gstreamerRegistryFile() const { return rootURL_ / "cache/gstreamer-1.0/registry.bin"; }

 private:
  std::filesystem::path rootURL_;
  std::filesystem::path wineBinaryURL_;
  std::filesystem::path d3dMetalURL_;
  std::filesystem::path gstreamerFrameworkURL_;
};

}  // namespace kelmar::baseline
