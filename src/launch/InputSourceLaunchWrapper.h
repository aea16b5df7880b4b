#pragma once
// The common layer of the exchange between the application and the launch wrapper that
// runs in front of a game inside the bottle. The two sides share nothing but small files
// under `drive_c/kelmar-input-source`: the wrapper writes a request and waits, a host in
// the application polls the folder, checks the request and answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::launch {

// The running Steam session as every in-prefix request host is activated with it.
struct SteamSessionLaunchContext {
  std::string prefixPath;                     // absolute, standard form, no trailing slash
  std::optional<std::string> wineBinaryPath;  // the session's `wine`, when known
  std::string inputSourceToken;               // 64 lower-case hex characters, as in Steam's environment
};

namespace InputSourceLaunchWrapper {

// Whether `nonce` names one exchange: exactly 32 bytes, each 0-9 or a-f (upper-case hex
// is refused).
bool validNonce(std::string_view nonce);

}  // namespace InputSourceLaunchWrapper

}  // namespace kelmar::launch
