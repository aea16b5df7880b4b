/*
 * Keeps a cached catalog envelope and a trusted revision, the floor below which no envelope is
 * accepted, as JSON files per environment in one directory. loadCached first moves over files from
 * the older shared names, then loadVerified decodes the envelope, runs the verifier and compares
 * the result with the floor. save and saveTrustedRevision are independent writes that do not
 * verify the envelope, so that is up to their caller. State lives on disk, and reading it can also
 * change it: an undecodable floor is deleted by the loading path but left alone by checkMonotonic.
 */
#include "recipes/CompatibilityRecipeCatalogStore.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::recipes {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An empty `write` selects AtomicFile::write. Only writes go through the given function; reads,
// renames and removals act on the file system directly.
CompatibilityRecipeCatalogStore::CompatibilityRecipeCatalogStore(fs::path directory, FileWriter write)
    : directory_(std::move(directory)), write_(write ? std::move(write) : FileWriter(AtomicFile::write)) {}

// Keeps letters and digits of any script, "-" and "_", so no separator or dot reaches the file
// name: "Staging/EU 1" becomes "stagingeu1". Environments that differ only in case or in dropped
// characters share their files.
std::string CompatibilityRecipeCatalogStore::fileSafe(const std::string& environment) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(environment);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isalnum(c) || c == '-' || c == '_') kept.append(c);
    // Steps by whole code points, two units for a character outside the basic plane, so a
    // surrogate pair is never split.
    i += U16_LENGTH(c);
  }
  if (kept.isEmpty()) return "unknown";
  std::string out;
  kept.toUTF8String(out);
  return Text::lowercased(out);
}

fs::path CompatibilityRecipeCatalogStore::cacheURL(const std::string& environment) const {
  return directory_ / ("catalog-envelope-" + fileSafe(environment) + ".json");
}

fs::path CompatibilityRecipeCatalogStore::trustedRevisionURL(const std::string& environment) const {
  return directory_ / ("trusted-revision-" + fileSafe(environment) + ".json");
}

CompatibilityRecipeCatalog CompatibilityRecipeCatalogStore::loadVerified(const fs::path& url,
                                                                    const CompatibilityRecipeCatalogVerifier& verifier,
                                                                    Date now) const {
  try {
    const auto envelope = decodeCompatibilityRecipeCatalogEnvelope(Json::parse(AtomicFile::read(url)));
    auto catalog = verifier.verify(envelope, now);
    // Runs after the verifier, so the floor is compared only with an envelope that has passed. It
    // may delete a floor file that cannot be decoded.
    enforceMonotonic(envelope, verifier.expectedEnvironment);
    return catalog;
  } catch (const CompatibilityRecipeError&) {
    // Recipe errors pass unchanged, so a caller can tell a rollback from a broken file. Other
    // failures, including an unreadable floor, become invalidEnvelope with the cause attached.
    throw;
  } catch (const std::exception&) {
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::invalidEnvelope, {}, std::current_exception());
  }
}

std::optional<CompatibilityRecipeCatalog> CompatibilityRecipeCatalogStore::loadCached(
    const CompatibilityRecipeCatalogVerifier& verifier, Date now) const {
  // Must come before the existence test, because the migration may be what creates the cache file.
  // Only a missing cache gives an absent result; one that fails its checks throws.
  migrateSharedStateIfNeeded(verifier, now);
  const fs::path url = cacheURL(verifier.expectedEnvironment);
  std::error_code ec;
  if (!fs::exists(url, ec)) return std::nullopt;
  return loadVerified(url, verifier, now);
}

void CompatibilityRecipeCatalogStore::migrateSharedStateIfNeeded(const CompatibilityRecipeCatalogVerifier& verifier,
                                                                 Date now) const {
  const fs::path legacyEnvelope = directory_ / "catalog-envelope.json";
  const fs::path legacyTrusted = directory_ / "trusted-revision.json";
  std::error_code ec;
  if (!fs::exists(legacyEnvelope, ec) && !fs::exists(legacyTrusted, ec)) return;
  try {
    // The legacy envelope replaces nothing that still verifies, and moves only when it
    // verifies itself, against this environment and its floor: an unchecked file must
    // not displace the cache that recipes are applied from.
    auto verifies = [&](const fs::path& url) {
      try {
        loadVerified(url, verifier, now);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    };
    const std::string environment = verifier.expectedEnvironment;
    const fs::path cache = cacheURL(environment);
    if (fs::exists(legacyEnvelope, ec) && verifies(legacyEnvelope) && !(fs::exists(cache, ec) && verifies(cache))) {
      // Read before the rename, while the file still has its old name; the floor below is matched
      // against this envelope.
      const auto envelope = decodeCompatibilityRecipeCatalogEnvelope(Json::parse(AtomicFile::read(legacyEnvelope)));
      fs::rename(legacyEnvelope, cache);
      try {
        const std::string bytes = AtomicFile::read(legacyTrusted);
        const json trusted = Json::parse(bytes);
        const auto revision = trusted.at("revision");
        const auto digest = trusted.at("payloadSHA256");
        // The old floor moves only if it names this very envelope, by revision and digest, and the
        // environment has no floor yet. A revision that is no integer compares unequal and is
        // dropped too.
        if (Json::integerNumber<std::int64_t>(revision) == envelope.revision && digest.is_string() &&
            Text::asciiLowercased(digest.get<std::string>()) == Text::asciiLowercased(envelope.payloadSHA256) &&
            !fs::exists(trustedRevisionURL(environment), ec)) {
          fs::create_directories(directory_);
          write_(trustedRevisionURL(environment), bytes);
        }
      } catch (const std::exception&) {
        // A legacy floor that cannot be read or does not match its envelope is dropped.
      }
    }
  } catch (const std::exception&) {
    // The migration never fails a load; the legacy files go in any case.
  }
  // Errors are ignored, as the envelope is already gone after a successful rename. With both files
  // removed, later calls end at the early return above.
  fs::remove(legacyEnvelope, ec);
  fs::remove(legacyTrusted, ec);
}

std::optional<CompatibilityRecipeCatalogStore::TrustedRevision> CompatibilityRecipeCatalogStore::loadTrustedRevision(
    const std::string& environment) const {
  return readTrustedRevision(environment, true);
}

std::optional<CompatibilityRecipeCatalogStore::TrustedRevision> CompatibilityRecipeCatalogStore::readTrustedRevision(
    const std::string& environment, bool removeUndecodable) const {
  const fs::path url = trustedRevisionURL(environment);
  std::error_code ec;
  // No file means no floor, which lets every revision pass the monotonic checks.
  if (!fs::exists(url, ec)) return std::nullopt;
  const std::string bytes = AtomicFile::read(url);  // a read failure is thrown
  try {
    const json value = Json::parse(bytes);
    auto revision = value.at("revision");
    auto digest = value.at("payloadSHA256");
    const auto number = Json::integerNumber<std::int64_t>(revision);
    // Lands in the catch below, so a wrong type is treated like broken JSON.
    if (!number || !digest.is_string()) throw Json::DecodingError("bad trusted revision");
    return TrustedRevision{*number, digest.get<std::string>()};
  } catch (const std::exception&) {
    // A floor that cannot be read back is gone: remove it rather than trust nothing forever.
    if (removeUndecodable) fs::remove(url, ec);
    return std::nullopt;
  }
}

namespace {

// With a floor of revision 7, revision 6 rolls back and 8 does not, whatever its digest. Revision
// 7 passes only with the same digest, so one revision cannot stand for two payloads; the case of
// the hex digits does not matter.
bool rollsBack(const CompatibilityRecipeCatalogEnvelope& envelope, std::int64_t revision, const std::string& digest) {
  return envelope.revision < revision ||
         (envelope.revision == revision && Text::asciiLowercased(envelope.payloadSHA256) != Text::asciiLowercased(digest));
}

}  // namespace

void CompatibilityRecipeCatalogStore::enforceMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                       const std::string& environment) const {
  const auto trusted = loadTrustedRevision(environment);
  if (trusted && rollsBack(envelope, trusted->revision, trusted->payloadSHA256))
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::catalogRollback);
}

// Same test as enforceMonotonic, but it leaves the disk as it is: an undecodable floor counts as
// absent and its file stays.
void CompatibilityRecipeCatalogStore::checkMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                     const std::string& environment) const {
  const auto trusted = readTrustedRevision(environment, false);
  if (trusted && rollsBack(envelope, trusted->revision, trusted->payloadSHA256))
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::catalogRollback);
}

void CompatibilityRecipeCatalogStore::saveTrustedRevision(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                          const std::string& environment) const {
  // The floor never falls, and an equal revision keeps the stored digest. A floor that cannot be
  // read throws here, before anything is overwritten, while an undecodable one is removed and then
  // replaced.
  if (const auto existing = loadTrustedRevision(environment); existing && existing->revision >= envelope.revision) return;
  fs::create_directories(directory_);
  const json value{{"payloadSHA256", Text::asciiLowercased(envelope.payloadSHA256)}, {"revision", envelope.revision}};
  write_(trustedRevisionURL(environment), value.dump());
}

// Replaces the cached envelope without consulting or raising the floor. loadCached checks the
// stored file again on each load, so an envelope below the floor is refused there.
void CompatibilityRecipeCatalogStore::save(const CompatibilityRecipeCatalogEnvelope& envelope,
                                           const std::string& environment) const {
  fs::create_directories(directory_);
  write_(cacheURL(environment), encode(envelope).dump(2));
}

}  // namespace kelmar::recipes
