#pragma once
// The Windows drives of a bottle and the mapping between host folders and Windows
// paths through them, as the library scan needs it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::graphics::wiring::GraphicsBackendRouting {

struct Drive {
  char letter = 'C';                                  // upper case
  std::filesystem::path root;                         // host folder, lexically normalised
  std::vector<std::filesystem::path> libraryRoots;    // Steam libraries on this drive
  bool operator==(const Drive&) const = default;
};

// One drive per "<letter>:" symbolic link in the bottle's dosdevices folder, in name
// order; relative link targets are resolved against that folder. Never fails.
std::vector<Drive> mappedDrives(const std::filesystem::path& bottleURL);

// mappedDrives with each drive's Steam library folders filled in. Never fails.
std::vector<Drive> drives(const std::filesystem::path& bottleURL);

// The host folder of a Windows Steam library path on one drive (never C: or Z:), or
// absent when the path is not on that drive, holds "." or "..", or the drive's root
// does not exist.
std::optional<std::filesystem::path> libraryRoot(std::string_view steamPath, const Drive& drive);

// The Windows form ("D:\Games\X") of a host folder through the drives: library roots
// first, then C:, then Z:. Absent when no drive covers it or a component holds a
// backslash or an equals sign.
std::optional<std::string> windowsDirectory(const std::filesystem::path& unixPath, const std::vector<Drive>& drives);

}  // namespace kelmar::graphics::wiring::GraphicsBackendRouting
