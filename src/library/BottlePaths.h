#pragma once
// Windows names inside a bottle. Windows matches file names without regard to letter
// case, and so do the programs that wrote them, while the host's file system under the
// bottle may not: "C:\Users" is drive_c/users on disk, and a game may ship
// "12on7/D3D12.dll". These lookups find the entry Windows would open.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kelmar::library {

class CaseInsensitiveLookup {
 public:
  // `relative` under `base`, each component matched to an existing entry, the exact
  // spelling first and otherwise the first entry (in byte order) equal without regard
  // to case. Components from the first one that matches nothing are kept as written.
  std::filesystem::path resolved(const std::filesystem::path& base, const std::filesystem::path& relative);
  // The same, absent unless every component matched an existing entry.
  std::optional<std::filesystem::path> existing(const std::filesystem::path& base,
                                                const std::filesystem::path& relative);

 private:
  // A folder's entries, keyed by their case-folded names; read once per lookup object.
  const std::map<std::string, std::string>& entries(const std::filesystem::path& folder);
  std::optional<std::string> match(const std::filesystem::path& folder, const std::string& name);

  std::map<std::filesystem::path, std::map<std::string, std::string>> folders_;
};

// One-off lookups.
std::filesystem::path resolvedIgnoringCase(const std::filesystem::path& base, const std::filesystem::path& relative);

}  // namespace kelmar::library
