#pragma once
// The bottle's drives: its dosdevices links, the Steam library folders on each, and how
// host folders map to Windows paths through them. Read by the library scan and by the
// graphics routing above it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::library::BottleDrives {

// `path` normalised by its text alone, links not followed: empty parts and "." dropped,
// ".." taking back the part before it (none above the root), always absolute ("" and
// "." give "/", "a/b" gives "/a/b").
std::string lexicalPath(std::string_view path);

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
// first, then C:, then Z:. The path is normalised lexically and canonically composed
// (NFC) first and then compared with the drives' roots exactly. Absent when no drive
// covers it or a component holds a backslash or an equals sign.
std::optional<std::string> windowsDirectory(const std::filesystem::path& unixPath, const std::vector<Drive>& drives);

}  // namespace kelmar::library::BottleDrives
