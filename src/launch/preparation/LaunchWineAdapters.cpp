/*
 * Builds the three callbacks through which preparation steps run Wine in one bottle. Each callback
 * forwards to the Wine runner with the same bottle, runtime locator and stop token.
 */
#include "launch/preparation/LaunchWineAdapters.h"

#include "core/WineBottleRuns.h"

namespace kelmar::launch {

LaunchWineAdapters LaunchWineAdapters::forBottle(const std::string& bottle,
                                                 const core::WineRuntimeLocating& runtimeLocator,
                                                 std::stop_token stop) {
  // The callbacks copy the bottle name and the stop token but hold only this pointer to the
  // locator, so destroying the locator first would leave them dangling.
  const core::WineRuntimeLocating* locator = &runtimeLocator;
  LaunchWineAdapters adapters;
  adapters.exportKey = [bottle, locator, stop](const std::string& keyPath) {
    return core::WineRunner::exportRegistryKey(keyPath, bottle, *locator, stop);
  };
  adapters.importer = [bottle, locator, stop](const std::string& content) {
    return core::WineRunner::importRegistryContent(content, bottle, *locator, stop);
  };
  adapters.runCommand = [bottle, locator, stop](const std::vector<std::string>& arguments, double timeoutSeconds) {
    return core::WineRunner::runWineboot(bottle, arguments, *locator, timeoutSeconds, std::nullopt, {}, stop);
  };
  return adapters;
}

}  // namespace kelmar::launch
