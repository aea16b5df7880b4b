#pragma once
// The WebView2 runtime's installer run in the Steam bottle under the prepared baseline
// runtime: the webview2 folder's staged silent install, with the runtime wrapped as the
// baseline flow's locator under the install's own label. Blocking; call it on a
// worker while the Steam-operation gate and the runtime-mutation slot are held.
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "baseline/SteamBaselineRuntime.h"

namespace kelmar::app::compatibility {

// The installer's exit status, whatever it is. Throws the staging, copy and Wine
// errors; a run that outlives its 900 s limit is the Wine layer's time-out error.
int32_t runWebView2Installer(const std::filesystem::path& installer, const std::filesystem::path& bottleURL,
                             const baseline::SteamBaselineRuntime& runtime, std::stop_token stop = {});

}  // namespace kelmar::app::compatibility
