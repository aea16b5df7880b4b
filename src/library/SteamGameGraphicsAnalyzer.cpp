/*
 * Gathers a game's identity from its library record, falling back to its manifest in two steps.
 * scanIdentity prefers the record's build ID and last-updated text, reads the manifest's text when
 * both are missing, and uses the manifest's size and time only when that yields neither. Read
 * failures surface as absent values.
 */
#include "library/SteamGameGraphicsAnalyzer.h"

#include <sys/stat.h>

#include "library/KeyValues.h"
#include "base/OutsideFile.h"
#include "library/Utf8.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {

FileAttributes fileAttributes(const std::filesystem::path& fileURL) {
  struct stat status {};
  // stat follows symbolic links, so a linked file reports its target's size and time. Any failure
  // leaves both fields absent.
  if (::stat(fileURL.c_str(), &status) != 0) return {};
  // tv_nsec is never negative, so tv_sec is already the floor.
  return {static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec)};
}

std::optional<std::string> manifestKeyValue(std::string_view key, std::string_view text) {
  const auto document = KeyValues::parse(text);
  if (!document) return std::nullopt;
  if (const auto* node = KeyValues::firstValue(*document, key)) return node->value;
  return std::nullopt;
}

ManifestValues manifestAnalysisValues(const std::filesystem::path& manifestURL) {
  const auto text = readOutsideFile(manifestURL, KeyValues::kMaximumInputBytes);
  if (!text || !isValidUTF8(*text)) return {};
  return {manifestKeyValue("buildid", *text), manifestKeyValue("LastUpdated", *text)};
}

ScanIdentity scanIdentity(const SteamInstalledGame& game) {
  ScanIdentity identity;
  identity.steamAppID = game.appID;
  if (game.buildID) {
    identity.manifestBuildID = game.buildID;
    identity.manifestLastUpdated = game.manifestLastUpdated;
  } else if (game.manifestLastUpdated) {
    // With only this value known the build ID stays absent, and the manifest is not opened to look
    // for it.
    identity.manifestLastUpdated = game.manifestLastUpdated;
  } else {
    // The record knows neither; the manifest is read only in this case.
    const ManifestValues values = manifestAnalysisValues(game.manifestURL);
    identity.manifestBuildID = values.buildID;
    identity.manifestLastUpdated = values.lastUpdated;
  }
  if (auto install = game.installationPathText()) identity.installRootPath = standardizedPathText(std::move(*install));
  identity.manifestPath = standardizedPathText(game.manifestURL.native());
  // An unreadable manifest ends up here too, and if stat also fails both fallbacks stay absent.
  if (!identity.manifestBuildID && !identity.manifestLastUpdated) {
    const FileAttributes attributes = fileAttributes(game.manifestURL);
    identity.manifestSizeFallback = attributes.size;
    identity.manifestModifiedAtFallback = attributes.modifiedAtSeconds;
  }
  return identity;
}

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
