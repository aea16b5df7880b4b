/*
 * Reports the state of the locally cached recipe catalog by reading its files and running the
 * verifier and the store's revision check on it. capture() gathers what can be read first and
 * judges the catalog afterwards, so a refused catalog still shows its revision and environment.
 * Problems with the files or the check become a state label or an empty field, not a failed
 * package.
 */
#include "diagnosticsources/DiagnosticsRecipeCatalogSnapshot.h"

#include <exception>

#include "account/SupabaseAuthWire.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::diagnosticsources {

using nlohmann::json;

namespace {

// A missing file, a failed read and malformed JSON all give the same empty result.
std::optional<json> readJSON(const std::filesystem::path& url) {
  try {
    return Json::parse(AtomicFile::read(url));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decodes the payload without verifying it, so the result is only what the cached payload says of
// itself. It can be compared with the requested environment even when verification fails.
std::optional<std::string> payloadEnvironment(const recipes::CompatibilityRecipeCatalogEnvelope& envelope) {
  try {
    const auto payload = account::SupabaseAuthWire::decodeBase64(envelope.payloadBase64);
    if (!payload) return std::nullopt;
    const json value = Json::parse(*payload);
    if (!value.is_object()) return std::nullopt;
    const auto found = value.find("environment");
    if (found == value.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> trustedRevisionIn(const std::filesystem::path& url) {
  const auto value = readJSON(url);
  if (!value || !value->is_object() || value->empty()) return std::nullopt;
  const auto found = value->find("revision");
  if (found == value->end()) return std::nullopt;
  return Json::integerNumber<std::int64_t>(*found);
}

}  // namespace

DiagnosticsRecipeCatalogSnapshot DiagnosticsRecipeCatalogSnapshot::capture(
    const std::string& environment, const recipes::CompatibilityRecipeCatalogStore& store,
    const recipes::CompatibilityRecipeCatalogVerifier& verifier, diagnostics::DiagnosticsDate now) {
  DiagnosticsRecipeCatalogSnapshot out;
  out.environment = environment;
  // Read before the envelope, so the trusted revision is reported even when the state ends as
  // "noCatalog".
  out.trustedRevision = trustedRevisionIn(store.trustedRevisionURL(environment));
  std::optional<recipes::CompatibilityRecipeCatalogEnvelope> envelope;
  if (const auto cached = readJSON(store.cacheURL(environment))) {
    try {
      envelope = recipes::decodeCompatibilityRecipeCatalogEnvelope(*cached);
    } catch (const std::exception&) {
    }
  }
  // Reached both when there is no readable cache file and when its JSON doesn't decode as an
  // envelope; desiredSetUnknown keeps its default in either case.
  if (!envelope) {
    out.state = "noCatalog";
    return out;
  }
  out.cachedRevision = envelope->revision;
  out.cachedEnvironment = payloadEnvironment(*envelope);
  // The state becomes "active" only after both checks pass, so the recipe count and expiry are
  // never filled in for a refused catalog.
  try {
    const recipes::CompatibilityRecipeCatalog catalog = verifier.verify(*envelope, now);
    store.checkMonotonic(*envelope, environment);
    out.state = "active";
    out.recipeCount = static_cast<std::int64_t>(catalog.recipes.size());
    out.expiresAt = catalog.expiresAt;
  } catch (const recipes::CompatibilityRecipeError& error) {
    // The error itself supplies the label and says whether the desired set is unknown, so a new
    // kind of refusal needs no change here.
    out.state = error.diagnosticsLabel();
    out.desiredSetUnknown = error.leavesDesiredSetUnknown();
  } catch (const std::exception&) {
    // Any other failure says nothing about the catalog's content, so the desired set is marked
    // unknown.
    out.state = "unreadable";
    out.desiredSetUnknown = true;
  }
  return out;
}

// Absent optionals get no key, which keeps an unknown recipe count distinct from a count of 0.
json encode(const DiagnosticsRecipeCatalogSnapshot& s) {
  json out = {{"state", s.state}, {"environment", s.environment}, {"desiredSetUnknown", s.desiredSetUnknown}};
  Json::setOptional(out, "cachedRevision", s.cachedRevision);
  Json::setOptional(out, "cachedEnvironment", s.cachedEnvironment);
  Json::setOptional(out, "trustedRevision", s.trustedRevision);
  Json::setOptional(out, "recipeCount", s.recipeCount);
  if (s.expiresAt) out["expiresAt"] = Json::encodeDateISO(*s.expiresAt);
  return out;
}

// The state is accepted as any string, so labels added by the error type later still decode.
DiagnosticsRecipeCatalogSnapshot decodeRecipeCatalogSnapshot(const json& in) {
  DiagnosticsRecipeCatalogSnapshot s;
  s.state = Json::required<std::string>(in, "state");
  s.environment = Json::required<std::string>(in, "environment");
  s.desiredSetUnknown = Json::required<bool>(in, "desiredSetUnknown");
  s.cachedRevision = Json::optional<std::int64_t>(in, "cachedRevision");
  s.cachedEnvironment = Json::optional<std::string>(in, "cachedEnvironment");
  s.trustedRevision = Json::optional<std::int64_t>(in, "trustedRevision");
  s.recipeCount = Json::optional<std::int64_t>(in, "recipeCount");
  s.expiresAt = Json::optionalDateISO(in, "expiresAt");
  return s;
}

}  // namespace kelmar::diagnosticsources
