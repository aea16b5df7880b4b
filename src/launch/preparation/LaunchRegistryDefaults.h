#pragma once
// The fixed registry values a bottle needs before Steam starts, each added only where
// the bottle's user registry lacks the value's name and proven by reading the key
// back. Every `ensure` returns whether it wrote anything and throws what
// RegistryDefaults::ensure throws.
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "launch/preparation/LaunchWineAdapters.h"

namespace kelmar::launch {

// The X11 driver emulates display mode changes instead of switching the screen.
namespace DisplayModeEmulation {
inline constexpr std::string_view kKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver";
inline constexpr std::string_view kValueName = "EmulateModeset";
inline constexpr std::string_view kData = "y";
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop = {});
}  // namespace DisplayModeEmulation

// The DirectX installer runs without Wine's .NET runtime (an empty string disables it).
namespace DirectXSetupMscoreeOverride {
inline constexpr std::string_view kKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\DXSETUP.exe\\DllOverrides";
inline constexpr std::string_view kValueName = "mscoree";
inline constexpr std::string_view kData = "";
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop = {});
}  // namespace DirectXSetupMscoreeOverride

// The managed NW.js executables ask for the high-performance GPU.
namespace NWJSGpuPreference {
inline constexpr std::string_view kKeyPath = "HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr std::string_view kData = "GpuPreference=2;";
// The Windows paths of the bottle's managed NW.js executables, sorted: the current
// policy's executable in every folder of the managed root but "profiles", where it is
// a regular file inside drive_c.
std::vector<std::string> executables(const std::filesystem::path& bottleURL);
// Over `executables(bottleURL)`.
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop = {});
// One value per executable, in the order given; no executable: false, and neither the
// exporter nor the importer is called.
bool ensure(const std::vector<std::string>& executables, const std::filesystem::path& bottleURL,
            const LaunchWineAdapters::Export& exportKey, const LaunchWineAdapters::Importer& importer,
            bool oncePerRun, std::stop_token stop = {});
}  // namespace NWJSGpuPreference

// concrt140 loads the game's own copy first.
namespace Concrt140NativeFirst {
inline constexpr std::string_view kKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
inline constexpr std::string_view kValueName = "concrt140";
inline constexpr std::string_view kData = "native,builtin";
bool ensure(const std::filesystem::path& bottleURL, const LaunchWineAdapters::Export& exportKey,
            const LaunchWineAdapters::Importer& importer, bool oncePerRun, std::stop_token stop = {});
}  // namespace Concrt140NativeFirst

}  // namespace kelmar::launch
