/*
 * Turns one installed game into a fingerprint plus a graphics analysis. The identity is copied
 * first, so it is present even when the game names no install folder and the function returns
 * early. Otherwise a single list from candidateFiles feeds both the fingerprint's file entries and
 * the analysis, which keeps the two describing the same set.
 */
#include "library/SteamGameFingerprints.h"

#include <system_error>

namespace kelmar::library::SteamGameGraphicsAnalyzer {

namespace fs = std::filesystem;

graphics::plans::SteamGameAnalysisFingerprint analysisFingerprint(const ScanIdentity& identity) {
  graphics::plans::SteamGameAnalysisFingerprint f;
  f.schemaVersion = kFingerprintSchemaVersion;
  f.graphicsAnalyzerVersion = identity.graphicsAnalyzerVersion;
  f.antiCheatPatternVersion = identity.antiCheatPatternVersion;
  f.steamAppID = identity.steamAppID;
  f.installRootPath = identity.installRootPath;
  f.manifestPath = identity.manifestPath;
  f.manifestSize = identity.manifestSizeFallback;
  f.manifestModifiedAtSeconds = identity.manifestModifiedAtFallback;
  f.manifestBuildID = identity.manifestBuildID;
  f.manifestLastUpdated = identity.manifestLastUpdated;
  return f;
}

GameFingerprints fingerprints(const SteamInstalledGame& game, Date now, const AntiCheatWalk& accumulator) {
  const ScanIdentity identity = scanIdentity(game);
  GameFingerprints out;
  auto& f = out.analysisFingerprint;
  f = analysisFingerprint(identity);

  const auto installURL = game.installationURL();
  if (!installURL) {
    out.analysis.api = GraphicsAPIKind::unknown;
    out.analysis.evidence = {std::string(kInstallDirectoryNotFound)};
    out.analysis.scannedFileCount = 0;
    out.analysis.scannedAt = now;
    return out;
  }
  const fs::path root = installURL->lexically_normal();
  std::error_code ec;
  // A root that does not exist, or cannot be checked, is only recorded here; the walk is still
  // started. The test of markIncomplete is needed because calling an empty std::function throws.
  if (!fs::exists(root, ec) && accumulator.markIncomplete) accumulator.markIncomplete();
  const EntryInspector inspector{accumulator.isComponentName, accumulator.inspect};
  const std::vector<fs::path> files = candidateFiles(root, inspector, [&accumulator] {
    if (accumulator.markIncomplete) accumulator.markIncomplete();
  });
  f.candidateFiles.reserve(files.size());
  for (const auto& file : files) {
    // A file that vanished since the walk keeps its entry, with size and time absent.
    const FileAttributes attributes = fileAttributes(file);
    f.candidateFiles.push_back({relativePath(root, file), attributes.size, attributes.modifiedAtSeconds});
  }
  out.analysis = analysis(files, root, now);
  return out;
}

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
