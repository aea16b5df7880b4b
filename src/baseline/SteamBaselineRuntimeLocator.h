#pragma once
// Where a usable baseline runtime is: the search roots (KELMAR_STEAM_BASELINE_ROOT,
// then <runtimeDir>/steam-baseline), what a root must hold to count as complete, and,
// with a required fingerprint, whether its manifest.json is current for it. Never
// fails: every file-system problem makes a candidate or a root not qualify.
//
// The disk is looked at on every call, so a runtime just published or removed is seen
// at once; the large modules it searches are read again only when they changed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

namespace kelmar::baseline::SteamBaselineRuntimeLocator {

inline constexpr const char* kRuntimeID = "steam-baseline";

std::filesystem::path defaultRoot(const std::filesystem::path& runtimeDir);
// Standardised, duplicates dropped (the first wins).
std::vector<std::filesystem::path> searchRoots(const std::filesystem::path& runtimeDir);

// The first root that is current (when a fingerprint is required) and complete.
std::optional<SteamBaselineRuntime> preferred(const std::filesystem::path& runtimeDir,
                                              const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint);

// The completeness check of one root.
std::optional<SteamBaselineRuntime> runtime(const std::filesystem::path& root);

// The four `wine` candidates of every search root, in order.
std::vector<std::string> searchedPaths(const std::filesystem::path& runtimeDir);

// Candidate lists, in the order they are tried.
// The completeness tests the candidate lists are checked with (links followed): a file
// is anything but a folder.
bool isFile(const std::filesystem::path& path);
bool isFolder(const std::filesystem::path& path);
bool isExecutableFile(const std::filesystem::path& path);

std::vector<std::filesystem::path> wineCandidates(const std::filesystem::path& root);
std::vector<std::filesystem::path> d3dMetalCandidates(const std::filesystem::path& root);
std::vector<std::filesystem::path> gstreamerCandidates(const std::filesystem::path& root);
std::vector<std::filesystem::path> gnutlsCandidates(const std::filesystem::path& wineRoot);
std::vector<std::filesystem::path> gnutlsDependencyCandidates(const std::filesystem::path& wineRoot);
std::vector<std::filesystem::path> gnutlsModuleCandidates(const std::filesystem::path& wineRoot);
std::vector<std::filesystem::path> gstreamerH264PluginCandidates(const std::filesystem::path& framework);

bool runtimeHasGnuTLSSupport(const std::filesystem::path& wineBinaryURL);
bool runtimeHasGStreamerBridge(const std::filesystem::path& wineBinaryURL);
bool runtimeHasGStreamerSupport(const std::filesystem::path& wineBinaryURL,
                                const std::filesystem::path& gstreamerFrameworkURL);

}  // namespace kelmar::baseline::SteamBaselineRuntimeLocator
