#pragma once
// The managed Steam session's state as the gateway model publishes it. A record here,
// below every folder that reads it (the gateway model writes it; the WebView2 install
// and the diagnostics read it), so none has to include the model.

namespace kelmar::core {

enum class SteamGatewaySteamState { stopped, launching, running, stopping, unverified };

}  // namespace kelmar::core
