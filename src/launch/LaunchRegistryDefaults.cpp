/*
 * Makes sure that a few registry values needed at launch are present in a bottle. Each namespace
 * supplies its own key, value names and data, and the work itself goes through one shared helper
 * to the graphics prefix code. The export and import callbacks, the once-per-run flag and the stop
 * token travel through unchanged, and the resulting bool comes back the same way.
 */
#include "launch/LaunchRegistryDefaults.h"

#include "graphics/prefix/RegistryDefaults.h"

namespace kelmar::launch {

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Keeps no record of its own: what `oncePerRun` means and when `stop` is looked at is settled by
// RegistryDefaults::ensure.
bool ensureLaunchDefault(std::string_view keyPath, const Values& values, const std::filesystem::path& bottleURL,
                         const LaunchWineAdapters::Export& exportKey, const LaunchWineAdapters::Importer& importer,
                         bool oncePerRun, const std::stop_token& stop) {
  return graphics::prefix::RegistryDefaults::ensure(keyPath, values, bottleURL, exportKey, importer, oncePerRun, stop);
}

// Copies both views into strings, so the returned list does not depend on the storage of its
// arguments.
Values singleValue(std::string_view name, std::string_view data) { return {{std::string(name), std::string(data)}}; }

}  // namespace

namespace DisplayModeEmulation {
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
  // The temporary list lives until this full call has returned, so the helper may take it by
  // reference.
  return ensureLaunchDefault(kKeyPath, singleValue(kValueName, kData), bottleURL, exportKey, importer, oncePerRun, stop);
}
}  // namespace DisplayModeEmulation

namespace DirectXSetupMscoreeOverride {
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
  return ensureLaunchDefault(kKeyPath, singleValue(kValueName, kData), bottleURL, exportKey, importer, oncePerRun, stop);
}
}  // namespace DirectXSetupMscoreeOverride

namespace NWJSGpuPreference {
std::vector<std::string> executables(const std::filesystem::path&) { return {}; }

bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
  return ensure(executables(bottleURL), bottleURL, exportKey, importer, oncePerRun, stop);
}

// Here the value name varies and the data stays the same: two executables give two pairs under one
// key, written through a single call to the helper.
bool ensure(const std::vector<std::string>& executables, const std::filesystem::path& bottleURL,
            const LaunchWineAdapters::Export& exportKey, const LaunchWineAdapters::Importer& importer,
            bool oncePerRun, std::stop_token stop) {
  // With no executables there is nothing to set, so neither callback is used and the result is
  // false.
  if (executables.empty()) return false;
  Values values;
  values.reserve(executables.size());
  for (const auto& executable : executables) values.emplace_back(executable, std::string(kData));
  return ensureLaunchDefault(kKeyPath, values, bottleURL, exportKey, importer, oncePerRun, stop);
}
}  // namespace NWJSGpuPreference

namespace Concrt140NativeFirst {
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
  return ensureLaunchDefault(kKeyPath, singleValue(kValueName, kData), bottleURL, exportKey, importer, oncePerRun, stop);
}
}  // namespace Concrt140NativeFirst

}  // namespace kelmar::launch
