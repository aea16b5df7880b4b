/*
 * Supplies fixed key, name and data triples to one shared registry routine, which does the actual
 * export, import and read-back. Three of the defaults hold a single value each. The GPU preference
 * instead builds its value list from the NW.js folders found in the bottle, so what it writes
 * depends on the disk at the time of the call. The callers' exporter, importer, once-per-run flag
 * and stop token pass through unchanged, and errors from the shared routine reach the caller.
 */
#include "launch/preparation/LaunchRegistryDefaults.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/KelmarLog.h"
#include "core/WineRegistryFile.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::launch {

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The one way from this file into the shared registry routine. A change to how launch defaults are
// applied belongs here, so that the four groups below keep behaving alike.
bool ensureLaunchDefault(std::string_view keyPath, const Values& values, const std::filesystem::path& bottleURL,
                         const LaunchWineAdapters::Export& exportKey, const LaunchWineAdapters::Importer& importer,
                         bool oncePerRun, const std::stop_token& stop) {
  return graphics::prefix::RegistryDefaults::ensure(keyPath, values, bottleURL, exportKey, importer, oncePerRun, stop);
}

// Builds a list with one pair, name first and data second. Both views are copied into strings, so
// the list does not depend on the lifetime of its arguments.
Values singleValue(std::string_view name, std::string_view data) { return {{std::string(name), std::string(data)}}; }

}  // namespace

namespace DisplayModeEmulation {
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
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
// Lists the folders directly under the managed root and keeps those that hold the current policy's
// executable. The paths returned are the Windows paths later used as registry value names, not
// host paths.
std::vector<std::string> executables(const std::filesystem::path& bottleURL) {
  namespace Profile = nwjs::NWJSRuntimeProfile;
  const std::string executableName = Profile::policy(Profile::PolicyID::current()).executableName;
  std::vector<std::string> paths;
  std::error_code error;
  // The error code form keeps a missing or unreadable root from throwing. The result is then an
  // empty list, for which the ensure below returns false without touching the registry.
  std::filesystem::directory_iterator entries(Profile::Layout{bottleURL}.rootURL(), error);
  if (error) return paths;
  for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) break;
    const auto& entry = entries->path();
    const std::string name = entry.filename().string();
    if (name == "profiles") continue;  // the per-account profiles
    // Hidden names are the installer's own (a staging folder a killed install left).
    if (name.starts_with(".")) continue;
    // The path becomes a value name: one the registry writer refuses is skipped, so the
    // other components keep their preference.
    if (!core::WineRegistryFile::isWritableName(name)) {
      core::KelmarLog::info("Skip NW.js GPU preference", "a folder name the registry cannot hold: " + name);
      continue;
    }
    const auto candidate = entry / executableName;
    struct stat status {};
    // lstat does not follow a link in the last path component, so an executable that is itself a
    // symbolic link is skipped, as is a folder of that name or a missing file.
    if (::lstat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    try {
      paths.push_back(Profile::guestPath(candidate, bottleURL));
    } catch (const Profile::BuildFailure&) {
      // a component that reaches out of drive_c through a link gets no preference
    }
  }
  // Directory iteration has no defined order. Sorting makes the same set of folders give the same
  // list of values on each call.
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop) {
  return ensure(executables(bottleURL), bottleURL, exportKey, importer, oncePerRun, stop);
}

// The paths are value names under one key and share the same data: two executables give two
// values, each with GpuPreference=2; as its data. The empty check comes first because there would
// be nothing to export or import.
bool ensure(const std::vector<std::string>& executables, const std::filesystem::path& bottleURL,
            const LaunchWineAdapters::Export& exportKey, const LaunchWineAdapters::Importer& importer,
            bool oncePerRun, std::stop_token stop) {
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
