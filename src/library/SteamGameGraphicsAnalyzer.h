#pragma once
// Install identity of a game: the cheap facts that tell whether a stored scan of its
// install folder still stands, read without walking that folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsAPIEvidence.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"
#include "library/PEImportAnalyzer.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {

inline constexpr int kFingerprintSchemaVersion = 1;
inline constexpr int kGraphicsAnalyzerVersion = 20;
inline constexpr int kAntiCheatPatternVersion = 5;

struct ScanIdentity {
  int graphicsAnalyzerVersion = kGraphicsAnalyzerVersion;
  int antiCheatPatternVersion = kAntiCheatPatternVersion;
  std::uint64_t steamAppID = 0;
  std::optional<std::string> installRootPath;
  std::string manifestPath;
  // Only when neither a build ID nor a last-updated value is known.
  std::optional<std::int64_t> manifestSizeFallback;
  std::optional<std::int64_t> manifestModifiedAtFallback;
  std::optional<std::string> manifestBuildID;
  std::optional<std::string> manifestLastUpdated;
  bool operator==(const ScanIdentity&) const = default;
};

struct FileAttributes {
  std::optional<std::int64_t> size;
  // Whole seconds since 1970-01-01 UTC, rounded down (half a second before is -1).
  std::optional<std::int64_t> modifiedAtSeconds;
};

struct ManifestValues {
  std::optional<std::string> buildID;
  std::optional<std::string> lastUpdated;
};

ScanIdentity scanIdentity(const SteamInstalledGame& game);

FileAttributes fileAttributes(const std::filesystem::path& fileURL);
ManifestValues manifestAnalysisValues(const std::filesystem::path& manifestURL);
// The first value of `key` anywhere in a manifest's text (case-sensitive key).
std::optional<std::string> manifestKeyValue(std::string_view key, std::string_view text);

// ---- Graphics API detection: which API a game renders with, from its files alone ----

using graphics::plans::GraphicsAPIKind;
using graphics::plans::GraphicsBackendAnalysis;
using Date = std::chrono::system_clock::time_point;

// A game folder may hold anything in any number: the walk keeps at most this many
// candidate files and analyses fewer still, and a byte search reads only a file's head,
// so one scan's cost stays bounded whatever the folder holds.
inline constexpr std::size_t kMaxCollectedCandidates = 240;
inline constexpr std::size_t kMaxAnalysedCandidates = 80;
inline constexpr std::size_t kByteFallbackLimit = 8 * 1024 * 1024;
inline constexpr std::string_view kNoGraphicsEvidence = "No graphics DLL imports detected";

struct GraphicsTarget {
  std::string target;
  std::string needle;
};
// One per graphics module name, in the catalog's order; needles are ASCII lower-case.
const std::vector<GraphicsTarget>& graphicsTargets();
std::uint8_t asciiLower(std::uint8_t byte);

// The scan's evidence lines are read by the plans' vocabulary, below this library.
using graphics::plans::GraphicsAPIEvidence::evidenceSeparators;

struct EntryAttributes {
  std::optional<bool> isDirectory;
  std::optional<bool> isRegularFile;
  std::optional<std::int64_t> fileSize;
  std::optional<Date> contentModificationDate;
};

// Sees every entry of the walk whose name `isComponentName` accepts (the anti-cheat
// component expression), with its attributes, absent when unreadable. The predicate is
// the anti-cheat scan's, which sits above this library.
struct EntryInspector {
  std::function<bool(std::string_view fileName)> isComponentName;
  std::function<void(const std::filesystem::path&, const std::optional<EntryAttributes>&)> inspect;
};

struct EvidenceResult {
  std::vector<std::string> evidence;
  std::int64_t peParsedFileCount = 0;
  std::int64_t fallbackScannedFileCount = 0;
  bool isD3D10Only = false;
};

std::vector<std::filesystem::path> candidateFiles(const std::filesystem::path& installURL,
                                                  const std::optional<EntryInspector>& inspectEveryEntry = std::nullopt,
                                                  const std::function<void()>& onEnumerationError = {});
GraphicsBackendAnalysis analysis(const std::vector<std::filesystem::path>& files, const std::filesystem::path& installURL,
                                 Date now);
using graphics::plans::GraphicsAPIEvidence::apiKind;
bool d3d9ImporterNamesD3D11(const GraphicsBackendAnalysis& analysis, const std::filesystem::path& root);

std::string relativePath(const std::filesystem::path& root, const std::filesystem::path& file);
using graphics::plans::GraphicsAPIEvidence::candidatePriority;
int candidatePriority(const std::filesystem::path& file, const std::filesystem::path& root);
using graphics::plans::GraphicsAPIEvidence::isCrashReporter;
EvidenceResult importedGraphicsEvidence(const std::vector<std::filesystem::path>& files,
                                        const std::filesystem::path& root);
bool isRenderingCandidate(std::string_view relativePath);
bool isUnityPlayer(const std::filesystem::path& file);
std::optional<std::string> unityDynamicD3D11Evidence(const std::filesystem::path& file, const PEImportAnalysis& analysis,
                                                     const std::filesystem::path& root);
std::vector<std::string> d3d10DeviceFunctions(const PEImportedDLL& library);
bool isD3D10Only(const std::vector<PEImportAnalysis>& modules);
bool dataContainsASCII(std::string_view needle, std::span<const std::uint8_t> data);
using graphics::plans::GraphicsAPIEvidence::evidencePath;
using graphics::plans::GraphicsAPIEvidence::apiKindInEvidenceText;
using graphics::plans::GraphicsAPIEvidence::apiKindPreferringStaticImports;

// The WebView2 host among the `.exe` files of `executables` (the order decides ties):
// the folder with the best-ranked WebView2 library, else the first executable.
std::optional<webview2::WebView2HostEvidence> detectWebView2Host(const std::vector<std::filesystem::path>& executables,
                                                                 const std::filesystem::path& installURL);

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
