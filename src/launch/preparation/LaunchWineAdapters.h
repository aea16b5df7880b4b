#pragma once
// The three ways the launch preparation's steps reach Wine in the bottle being
// prepared: export a registry key, import registry text, run Wine with arguments. Each
// run is bounded (the registry runs by the Wine layer's registry limit, a command by
// the limit its caller gives), so one hung `reg` or `wineboot` cannot hold the
// preparation queue, and with it every later Steam start.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::launch {

struct LaunchWineAdapters {
  // A full key path to its exported text; absent when the key does not exist.
  using Export = std::function<std::optional<std::string>(const std::string& keyPath)>;
  // Registry file text to the exit status of `reg import`.
  using Importer = std::function<std::int32_t(const std::string& content)>;
  // Wine's arguments and a time limit in seconds to the exit status.
  using CommandRunner = std::function<std::int32_t(const std::vector<std::string>& arguments, double timeoutSeconds)>;

  Export exportKey;
  Importer importer;
  CommandRunner runCommand;

  // Bound to `bottle` and `runtimeLocator`, which must outlive the adapters; `stop`
  // cancels a run in progress. The commands run under the maintenance environment
  // with no other executable and no extra DLL overrides.
  static LaunchWineAdapters forBottle(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                      std::stop_token stop);
};

}  // namespace kelmar::launch
