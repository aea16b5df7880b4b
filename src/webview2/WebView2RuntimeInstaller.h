#pragma once
// Runs the WebView2 runtime's installer in a bottle: a fresh staging folder under the
// prefix's temporary folder, the installer copied in under its fixed name, then a silent
// install through the Wine layer with its time limit, and the bottle's Wine server
// stopped afterwards so the registry files on disk hold what the installer registered;
// the staging folder is removed last.
// Blocking; call it on a worker thread. The caller holds the Steam-operation gate.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::webview2::WebView2RuntimeInstaller {

inline constexpr const char* kInstallerName = "MicrosoftEdgeWebView2RuntimeInstallerX64.exe";
inline constexpr const char* kInstallerWindowsPath =
    "C:\\windows\\temp\\kelmar-webview2\\MicrosoftEdgeWebView2RuntimeInstallerX64.exe";
inline constexpr double kInstallTimeLimitSeconds = 900;
inline constexpr double kServerStopTimeLimitSeconds = 12;
// The label of the runtime locator the install runs under.
inline constexpr const char* kRunLabel = "Kelmar WebView2 install";

// `<bottle>/drive_c/windows/temp/kelmar-webview2`.
std::filesystem::path stagingFolder(const std::filesystem::path& bottleURL);

// The installer's exit code. Throws when the folder cannot be made, the copy fails or
// the run cannot be carried out (the Wine layer's errors, its time-out included); a
// failure to stop the server afterwards is only logged. The staging folder is gone
// again on every way out once it was made.
int32_t install(const std::filesystem::path& installer, const std::string& bottle,
                const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                std::stop_token stop = {});

// The install transaction's `install` operation for one bottle: `install` above on a
// worker of the shared pool, its exit code or error handed to the completion.
decltype(WebView2InstallEnvironment::install) installOperation(
    std::string bottle, std::filesystem::path bottleURL, std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator);

}  // namespace kelmar::webview2::WebView2RuntimeInstaller
