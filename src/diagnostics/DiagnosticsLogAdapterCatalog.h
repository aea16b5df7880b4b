#pragma once
// The per-game log adapters that ship with the application
// (`diagnostics-log-adapters.json`): how a run of a game is recognised and which words
// tie a log path to it. So far the catalog answers which adapters match a run and which
// words identify that run's logs; the known log paths are read and kept for the
// package builder. Synchronous; only load() throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

  // Judged without an install folder: the install markers never match here.
  bool matches(const history::DiagnosticsCompatibilityRunSnapshot& run) const;
};

void from_json(const nlohmann::json& in, DiagnosticsLogAdapter& adapter);

struct DiagnosticsLogAdapterCatalog {
  std::vector<DiagnosticsLogAdapter> adapters;
  bool operator==(const DiagnosticsLogAdapterCatalog&) const = default;

  // The application bundle's Diagnostics/LogAdapters, LogAdapters or top-level
  // resource of that name, the first that reads and decodes; else the empty catalog.
  static DiagnosticsLogAdapterCatalog bundled();
  // Throws the read or decoding error.
  static DiagnosticsLogAdapterCatalog load(const std::filesystem::path& url);

  std::vector<DiagnosticsLogAdapter> matchingAdapters(const history::DiagnosticsCompatibilityRunSnapshot* run) const;
  // The app ID, the game name, the executable's stem, the executable path's specific
  // components and the matching adapters' tokens, each in searchable form, distinct.
  std::vector<std::string> recentGameLogMatchTokens(const history::DiagnosticsCompatibilityRunSnapshot& run) const;
  // Without a run every file is collected; with one, a file whose path names one of its
  // tokens.
  bool shouldCollectRecentGameLog(const std::filesystem::path& url,
                                  const history::DiagnosticsCompatibilityRunSnapshot* run) const;

  // Lower-cased, cut at everything that is not a letter, mark or number, joined by blanks.
  static std::string searchableText(const std::string& text);
  static std::string compactSearchableText(const std::string& text);
};

}  // namespace kelmar::diagnostics
