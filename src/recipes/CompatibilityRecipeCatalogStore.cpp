#include "recipes/CompatibilityRecipeCatalogStore.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::recipes {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string CompatibilityRecipeCatalogStore::fileSafe(const std::string& environment) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(environment);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_isalnum(c) || c == '-' || c == '_') kept.append(c);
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

std::optional<CompatibilityRecipeCatalog> CompatibilityRecipeCatalogStore::loadCached(
    const CompatibilityRecipeCatalogVerifier& verifier, Date now) const {
  const fs::path url = cacheURL(verifier.expectedEnvironment);
  std::error_code ec;
  if (!fs::exists(url, ec)) return std::nullopt;
  try {
    const auto envelope = decodeCompatibilityRecipeCatalogEnvelope(Json::parse(AtomicFile::read(url)));
    auto catalog = verifier.verify(envelope, now);
    enforceMonotonic(envelope, verifier.expectedEnvironment);
    return catalog;
  } catch (const CompatibilityRecipeError&) {
    throw;
  } catch (const std::exception&) {
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::invalidEnvelope, {}, std::current_exception());
  }
}

std::optional<CompatibilityRecipeCatalogStore::TrustedRevision> CompatibilityRecipeCatalogStore::loadTrustedRevision(
    const std::string& environment) const {
  const fs::path url = trustedRevisionURL(environment);
  std::error_code ec;
  if (!fs::exists(url, ec)) return std::nullopt;
  const std::string bytes = AtomicFile::read(url);  // a read failure is thrown
  try {
    const json value = Json::parse(bytes);
    auto revision = value.at("revision");
    auto digest = value.at("payloadSHA256");
    if (!revision.is_number_integer() || !digest.is_string()) throw Json::DecodingError("bad trusted revision");
    return TrustedRevision{revision.get<std::int64_t>(), digest.get<std::string>()};
  } catch (const std::exception&) {
    // A floor that cannot be read back is gone: remove it rather than trust nothing forever.
    fs::remove(url, ec);
    return std::nullopt;
  }
}

void CompatibilityRecipeCatalogStore::enforceMonotonic(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                       const std::string& environment) const {
  const auto trusted = loadTrustedRevision(environment);
  if (!trusted) return;
  if (envelope.revision < trusted->revision ||
      (envelope.revision == trusted->revision &&
       Text::asciiLowercased(envelope.payloadSHA256) != Text::asciiLowercased(trusted->payloadSHA256)))
    throw CompatibilityRecipeError(CompatibilityRecipeError::Code::catalogRollback);
}

void CompatibilityRecipeCatalogStore::saveTrustedRevision(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                          const std::string& environment) const {
  if (const auto existing = loadTrustedRevision(environment); existing && existing->revision >= envelope.revision) return;
  fs::create_directories(directory_);
  const json value{{"payloadSHA256", Text::asciiLowercased(envelope.payloadSHA256)}, {"revision", envelope.revision}};
  AtomicFile::write(trustedRevisionURL(environment), value.dump());
}

void CompatibilityRecipeCatalogStore::save(const CompatibilityRecipeCatalogEnvelope& envelope,
                                           const std::string& environment) const {
  fs::create_directories(directory_);
  AtomicFile::write(cacheURL(environment), encode(envelope).dump(2));
}

}  // namespace kelmar::recipes
