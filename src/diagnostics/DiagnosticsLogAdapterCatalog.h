#pragma once
// The per-game log adapters that ship with the application
// (`diagnostics-log-adapters.json`): how a run of a game is recognised, where its logs
// lie (below the bottle, below each Windows user folder, below the game's install
// folder) and which words tie a log path to it. An immutable value loaded afresh by each
// caller. Synchronous; only load() throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnostics {

struct DiagnosticsLogAdapterMatch {
  std::vector<std::uint64_t> steamAppIDs;
  std::vector<std::string> titleContains;
  std::vector<std::string> executableNames;
  std::vector<std::string> executablePathContains;
  std::vector<std::string> installMarkerFiles;
  bool operator==(const DiagnosticsLogAdapterMatch&) const = default;
};

enum class DiagnosticsLogAdapterPathRoot { prefix, windowsUsers, gameInstallDirectory };

struct DiagnosticsLogAdapterKnownLogPath {
  DiagnosticsLogAdapterPathRoot root = DiagnosticsLogAdapterPathRoot::prefix;
  std::string relativePath;
  std::vector<std::string> excludeWindowsUsers;
  bool operator==(const DiagnosticsLogAdapterKnownLogPath&) const = default;
};

struct DiagnosticsLogAdapter {
  std::string id;
  std::string displayName;
  bool requiresFailureRun = false;
  DiagnosticsLogAdapterMatch match;
  std::vector<DiagnosticsLogAdapterKnownLogPath> knownLogPaths;
  std::vector<std::string> gameLogPathTokens;
  bool operator==(const DiagnosticsLogAdapter&) const = default;

  // The install markers are looked for only when an install folder is given (in it, then
  // in its folder under steamapps/common).
  bool matches(const history::DiagnosticsCompatibilityRunSnapshot& run,
               const std::optional<std::filesystem::path>& gameInstallDirectory = std::nullopt) const;
  // ".../steamapps/common/<game>" of a folder below one, else absent.
  static std::optional<std::filesystem::path> steamInstallRoot(const std::filesystem::path& folder);
};

// One existing file (or folder) that an adapter names.
struct DiagnosticsResolvedLogAdapterPath {
  std::string adapterID;
  std::filesystem::path url;
  std::string extensionHint;  // the path's extension, else "log"
  bool operator==(const DiagnosticsResolvedLogAdapterPath&) const = default;
};

void from_json(const nlohmann::json& in, DiagnosticsLogAdapter& adapter);

struct DiagnosticsLogAdapterCatalog {
  std::vector<DiagnosticsLogAdapter> adapters;
  bool operator==(const DiagnosticsLogAdapterCatalog&) const = default;

  // Most URLs one wildcard step of a known log path keeps.
  static constexpr std::size_t kWildcardLimit = 64;

  // The application bundle's Diagnostics/LogAdapters, LogAdapters or top-level
  // resource of that name (and, in development builds only, the two source-tree paths
  // below the working folder), the first that reads and decodes; else the empty catalog.
  static DiagnosticsLogAdapterCatalog bundled();
  // Throws the read or decoding error.
  static DiagnosticsLogAdapterCatalog load(const std::filesystem::path& url);
  // The existing candidate files bundled() tries, in order, without duplicates.
  static std::vector<std::filesystem::path> bundledConfigurationCandidates();

  std::vector<DiagnosticsLogAdapter> matchingAdapters(
      const history::DiagnosticsCompatibilityRunSnapshot* run,
      const std::optional<std::filesystem::path>& gameInstallDirectory = std::nullopt) const;

  // The folder of the run's executable (its Windows path on drive C), when it exists and,
  // with ".." and links resolved, lies inside the bottle's drive_c; else absent.
  static std::optional<std::filesystem::path> gameInstallDirectory(
      const history::DiagnosticsCompatibilityRunSnapshot* run, const std::filesystem::path& prefix);
  // The existing files the matching adapters' known log paths name, adapter by adapter;
  // neither sorted nor de-duplicated.
  std::vector<DiagnosticsResolvedLogAdapterPath> resolvedKnownLogPaths(
      const history::DiagnosticsCompatibilityRunSnapshot* run, const std::filesystem::path& prefix) const;
  // A slash-separated relative path below each root, a component "*" standing for the
  // folder's visible entries in name order (folders only but at the end), at most 64
  // URLs per step; the existing results.
  static std::vector<std::filesystem::path> expand(const std::string& relativePath,
                                                   const std::vector<std::filesystem::path>& roots);
  // The entries of drive_c/users in listing order, hidden ones and the excluded names
  // (any case) left out.
  static std::vector<std::filesystem::path> windowsUserDirectories(const std::filesystem::path& prefix,
                                                                   const std::vector<std::string>& excluding);
  // The app ID, the game name, the executable's stem, the executable path's specific
  // components and the matching adapters' tokens, each in searchable form, distinct.
  std::vector<std::string> recentGameLogMatchTokens(const history::DiagnosticsCompatibilityRunSnapshot& run) const;
  // The scope's app ID, game name and executable stems, the same way; no adapter.
  static std::vector<std::string> recentGameLogMatchTokens(const DiagnosticsGameLogScope& scope);
  // With neither a run nor a scope every file is collected; else a file whose path names
  // one of the run's (or else the scope's) tokens.
  bool shouldCollectRecentGameLog(const std::filesystem::path& url,
                                  const history::DiagnosticsCompatibilityRunSnapshot* run,
                                  const DiagnosticsGameLogScope* gameScope = nullptr) const;

  // Lower-cased, cut at everything that is not a letter, mark or number, joined by blanks.
  static std::string searchableText(const std::string& text);
  static std::string compactSearchableText(const std::string& text);
};

}  // namespace kelmar::diagnostics
