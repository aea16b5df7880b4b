/*
 * Turns the overlay manifest into JSON and back, and decides whether its identity may be relied
 * on. decode checks that keys are present and well typed, while trusted judges the values, so a
 * caller of read still has to ask trusted before using the digest.
 */
#include "graphics/wiring/AppleGraphicsOverlayManifest.h"

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring {

bool AppleGraphicsOverlayManifest::trusted() const {
  return schemaVersion >= kSchemaVersion && id == SteamBaselineGPTKOverlayCache::kCacheID &&
         SteamBaselineGPTKOverlayCache::isSHA256Hex(sourceFingerprintSHA256);
}

std::string AppleGraphicsOverlayManifest::sourceKindOf(std::string_view sourcePath) {
  // For example, /Volumes/Kit is recorded as mounted and /Users/Shared/Kit as a local install.
  return sourcePath.starts_with("/Volumes") ? kMountedSourceKind : kLocalSourceKind;
}

std::string AppleGraphicsOverlayManifest::encoded() const {
  Json::json object = Json::json::object();
  object["id"] = id;
  object["schemaVersion"] = schemaVersion;
  object["source"] = source;
  object["sourceKind"] = sourceKind;
  Json::setOptional(object, "d3dMetalVersion", d3dMetalVersion);
  object["sourceFingerprintSHA256"] = sourceFingerprintSHA256;
  // Fractions of a second are lost here, so a manifest read back can differ from the written one
  // under operator== in importedAt alone.
  object["importedAt"] = Json::encodeDateISO(importedAt);
  return Json::write(object, {Json::Style::pretty, true});
}

AppleGraphicsOverlayManifest AppleGraphicsOverlayManifest::decode(std::string_view text) {
  const auto document = Json::parse(text);
  AppleGraphicsOverlayManifest m;
  m.id = Json::required<std::string>(document, "id");
  // An older number such as 2 still decodes; trusted is what turns it down.
  m.schemaVersion = Json::required<std::int64_t>(document, "schemaVersion");
  m.source = Json::required<std::string>(document, "source");
  m.sourceKind = Json::required<std::string>(document, "sourceKind");
  m.d3dMetalVersion = Json::optional<std::string>(document, "d3dMetalVersion");
  m.sourceFingerprintSHA256 = Json::required<std::string>(document, "sourceFingerprintSHA256");
  m.importedAt = Json::requiredDateISO(document, "importedAt");
  return m;
}

std::optional<AppleGraphicsOverlayManifest> AppleGraphicsOverlayManifest::read(const fs::path& folder) {
  try {
    // A damaged manifest is treated like a missing one, so callers cannot tell the two apart.
    return decode(AtomicFile::read(folder / kFileName));
  } catch (...) {
    return std::nullopt;
  }
}

void AppleGraphicsOverlayManifest::write(const fs::path& folder) const { AtomicFile::write(folder / kFileName, encoded()); }

}  // namespace kelmar::graphics::wiring
