/*
 * Wraps the prepared Steam baseline runtime in a Wine locator and runs the staged WebView2 install
 * with it, under the Steam gateway preset's id.
 */
#include "app/compatibility/WebView2InstallerRun.h"

#include "host/Preset.h"
#include "webview2/WebView2RuntimeInstaller.h"

namespace kelmar::app::compatibility {

int32_t runWebView2Installer(const std::filesystem::path& installer, const std::filesystem::path& bottleURL,
                             const baseline::SteamBaselineRuntime& runtime, std::stop_token stop) {
  // A local is enough, because the install blocks until its run has ended.
  const baseline::SteamBaselineWineRuntime locator(runtime, webview2::WebView2RuntimeInstaller::kRunLabel);
  return webview2::WebView2RuntimeInstaller::install(installer, host::Preset::steamGateway().id, bottleURL, locator,
                                                     stop);
}

}  // namespace kelmar::app::compatibility
