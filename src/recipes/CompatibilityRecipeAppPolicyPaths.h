#pragma once
// The image-path policy table: app-policy actions that name one executable inside a
// game's folder map that executable's Windows image path to its policies. The table
// lives in the bottle's registry as the multi-string value Paths of
// HKEY_CURRENT_USER\Software\Kelmar\AppPolicyPaths, written by the policy-paths tool;
// the record .kelmar-app-policy-paths.json in the bottle's system32 remembers what was
// applied through it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/BottleDrives.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

using Drive = library::BottleDrives::Drive;
// Image path (as first spelled) to its policies.
using PathTable = std::map<std::string, PolicySet>;

// The UTF-8 text a runtime file or wrapper library carries when it reads the table.
inline constexpr std::string_view kPathsMarker = "kelmar-app-policy-paths-1";
// The most bytes the readers (and the policy-paths tool) accept.
inline constexpr std::size_t kPathTableLimit = 1048576;

struct PathPolicies {
  PathTable entries;
  std::vector<std::string> refused;  // one text per action or image that could not be placed
  std::set<std::uint64_t> conflicts;
};

struct PathRecord {
  std::map<std::string, std::vector<std::string>> applied;  // image path to value names
  std::optional<bool> claimed;                              // true while a write is unconfirmed

  PathRecord() = default;
  PathRecord(std::map<std::string, std::vector<std::string>> applied, std::optional<bool> claimed)
      : applied(std::move(applied)), claimed(claimed) {}
  // Each set as the ascending list of its value names; claimed only when true.
  static PathRecord of(const PathTable& table, bool claimed);

  PathTable appliedTable() const;
  PathTable effectiveTable() const;  // empty while claimed
  bool owned() const;
  bool operator==(const PathRecord&) const = default;
};

// The Windows image path of `relativePath` for a game's plan: only a path the game's
// analysis lists (compared in NFC, lower case), inside the install root once links are
// resolved, naming a file; absent otherwise or when no drive maps it.
std::optional<std::string> imagePath(std::string_view relativePath, const graphics::plans::GraphicsBackendPlan& plan,
                                     const std::vector<Drive>& drives);

bool hasPathActions(const std::vector<CompatibilityRecipe>& recipes);

struct PathEnvironment {
  std::vector<Drive> drives;
  bool supported = false;
};
// Runs the two computations only when some recipe has a path action.
PathEnvironment pathEnvironment(const std::vector<CompatibilityRecipe>& recipes,
                                const std::function<std::vector<Drive>()>& drives,
                                const std::function<bool()>& supported);

// The table the recipes want. An action whose image cannot be placed is refused alone:
// no analysis, legacy policies, no image, or an image path that is not well-formed
// UTF-8 or holds CR, LF or NUL (the table and its record cannot carry it).
PathPolicies desiredPathPolicies(const std::vector<CompatibilityRecipe>& recipes,
                                 const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
                                 const std::vector<Drive>& drives);

// "<image>=<value names, ascending, comma-joined>" in ascending image order.
std::vector<std::string> pathTableEntries(const PathTable& table);
// The lines as UTF-16LE, each closed by a zero unit, one more zero unit at the end; no
// bytes at all for an empty table.
std::string pathTableData(const PathTable& table);
// The table without `unavailable` (images keep their place); an empty table when its
// bytes would exceed kPathTableLimit.
PathTable writtenPathTable(const PathTable& table, const PolicySet& unavailable);

// Whether the runtime's seven table readers and every wrapper library in use carry
// kPathsMarker.
bool pathPoliciesSupported(const std::optional<std::filesystem::path>& wineRoot,
                           const std::optional<std::filesystem::path>& bundledD3D11Wrapper);

std::filesystem::path pathRecordURL(const std::filesystem::path& folder);
// No file: an empty record; a file that cannot be read or decoded: absent (unknown).
std::optional<PathRecord> readPathRecord(const std::filesystem::path& folder);
// A record that owns nothing removes the file (an absent one is fine). Throws.
void writePathRecord(const PathRecord& record, const std::filesystem::path& folder);

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
