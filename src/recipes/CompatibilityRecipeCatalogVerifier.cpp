/*
 * Turns a signed envelope into a catalog or refuses it, working from the outside in. The
 * envelope's base64, key, digest and signature come first, and the payload is parsed as JSON only
 * once its signature holds. Its raw shape and canonical bytes are then checked, the typed catalog
 * is decoded and compared with the envelope, environment and time, and the allowlist judges the
 * content last. A broken rule leaves through `fail` as a CompatibilityRecipeError with a code. The
 * constant tables are read-only, and what one check must remember for the next is passed along as
 * arguments.
 */
#include "recipes/CompatibilityRecipeCatalogVerifier.h"

#include <openssl/evp.h>
#include <unicode/uregex.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "account/KelmarServiceConfiguration.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutablePath.h"

namespace kelmar::recipes {

using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;
using Action = CompatibilityRecipeAction;
using Type = CompatibilityRecipeAction::ActionType;

// EVP_DecodeBlock skips surrounding whitespace and counts padding as zero bytes, so the loop first
// checks each character and the padding is taken off afterwards. "QUI=" has one '=': three bytes
// are decoded, one is dropped and "AB" remains.
std::optional<std::string> decodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto inAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Only the last two positions may hold '='. In a text of four, index 1 gives 3 < 4 and is
      // refused, while index 2 passes.
      if (i + 2 < text.size()) return std::nullopt;
      ++padding;
    } else if (padding || !inAlphabet(text[i])) {
      // A character after padding is refused even when it belongs to the alphabet, so "QQ=A" has
      // no result.
      return std::nullopt;
    }
  }
  std::string out(text.size() / 4 * 3, '\0');
  // Empty text is valid and gives an empty string, which callers must tell apart from an absent
  // result.
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

namespace CompatibilityRecipeCanonicalJSON {
// The strict handler throws on a string that is not valid UTF-8 instead of replacing bytes;
// `verify` turns that into invalidCatalog.
std::string data(const json& value) {
  // nlohmann keeps object members in byte order of their keys and writes slashes and
  // non-ASCII characters as themselves.
  return value.dump(-1, ' ', false, json::error_handler_t::strict);
}
}  // namespace CompatibilityRecipeCanonicalJSON

CompatibilityRecipeCatalogVerifier CompatibilityRecipeCatalogVerifier::current(
    const account::KelmarServiceConfiguration& configuration) {
  CompatibilityRecipeCatalogVerifier verifier;
  verifier.expectedEnvironment = configuration.appEnvironment;
  if (configuration.compatibilityRecipeKeyID && configuration.compatibilityRecipePublicKeyBase64) {
    // The key's length is not checked here. A key of the wrong size is stored and shows up as a
    // runtime_error from `verifiesEd25519`; without a stored key, the lookup in `verify` ends in
    // missingTrustedKey.
    if (auto key = decodeStrictBase64(*configuration.compatibilityRecipePublicKeyBase64))
      verifier.trustedPublicKeys[*configuration.compatibilityRecipeKeyID] =
          std::vector<unsigned char>(key->begin(), key->end());
  }
  return verifier;
}

CompatibilityRecipeCatalogVerifier CompatibilityRecipeCatalogVerifier::current() {
  return current(account::KelmarServiceConfiguration::current());
}

namespace {

// Being noreturn lets the checks below use an iterator or optional right after testing it, without
// a return of their own.
[[noreturn]] void fail(Code code) { throw CompatibilityRecipeError(code); }

// One compiled ICU pattern. `matches` demands a match over the whole text (all its
// UTF-16 units); `occursIn` takes a match anywhere.
class Pattern {
 public:
  // A pattern that does not compile is a programming error, so it throws runtime_error and not a
  // catalog code.
  explicit Pattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    regex_ = uregex_openC(pattern, 0, nullptr, &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("pattern does not compile: ") + pattern);
  }
  ~Pattern() { uregex_close(regex_); }
  // A copy would close the same ICU handle twice.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool matches(std::string_view text) const { return find(text, false); }
  bool occursIn(std::string_view text) const { return find(text, true); }

 private:
  // The match state lives in `regex_`, so this const method still changes the object and one
  // Pattern must not be used by two threads at once. `validateAllowlist` builds its own set for
  // each call.
  bool find(std::string_view text, bool anywhere) const {
    UErrorCode status = U_ZERO_ERROR;
    const std::u16string units = Text::utf16(text);
    uregex_setText(regex_, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &status);
    // The '$' of a pattern also matches before a final line break, so finding a match is not
    // enough. For "-dx11\n" the match ends at unit 5 while the text has 6, and `matches` refuses
    // it.
    bool found = uregex_find(regex_, 0, &status);
    if (found && !anywhere)
      found = uregex_start(regex_, 0, &status) == 0 && uregex_end(regex_, 0, &status) == static_cast<int32_t>(units.size());
    // The regex keeps a pointer to the text; detach it before the text goes.
    uregex_setText(regex_, u"", 0, &status);
    // ICU calls do nothing once the status holds an error, so one test at the end covers them all.
    // An error counts as no match, which the allowlist treats as a refusal.
    return U_SUCCESS(status) && found;
  }
  URegularExpression* regex_ = nullptr;
};

// An option is one or two dashes, a letter or digit, and up to 62 further characters. A value has
// no leading dash and may not contain ':' or '='.
constexpr const char* kOptionPattern = "^--?[A-Za-z0-9][A-Za-z0-9._:=+\\-]{0,62}$";
constexpr const char* kValuePattern = "^[A-Za-z0-9][A-Za-z0-9._+\\-]{0,63}$";
constexpr const char* kRecipeIDPattern = "^[a-z0-9][a-z0-9-]{2,63}$";
constexpr const char* kEvidenceIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
constexpr const char* kApproverPattern = "^[A-Za-z0-9][A-Za-z0-9._-]{2,63}$";
constexpr const char* kVersionPattern = "^[0-9]+(?:\\.[0-9]+){0,2}$";

// The allowlist's patterns, compiled once per check.
struct Patterns {
  Pattern option{kOptionPattern};
  Pattern value{kValuePattern};
  Pattern recipeID{kRecipeIDPattern};
  Pattern evidenceID{kEvidenceIDPattern};
  Pattern approver{kApproverPattern};
  Pattern version{kVersionPattern};
};

// The lowest appMinBuild a recipe may name for each managed argument when its appMinVersion is
// exactly 1.8. The keys must stay lowercase, because they are also looked up with lowercased
// arguments.
const std::map<std::string, std::uint64_t> kManagedArgumentMinimumBuilds{{"--kelmar-input-source=abc", 3},
                                                                          {"--kelmar-runtime=nwjs", 3}};

// Refuses an unknown key but lets a missing one pass; required members need a check of their own.
void requireKeys(const json& object, const std::set<std::string>& allowed) {
  for (const auto& [key, value] : object.items())
    if (!allowed.count(key)) fail(Code::invalidCatalog);
}

const std::set<std::string> kRootKeys{"schemaVersion", "environment", "platform", "channel",
                                      "revision",      "issuedAt",    "expiresAt", "recipes"};
// The recipe keys of schema 1. `validateShape` adds two more for schema 2, so a schema 1 recipe
// that carries either of them is refused.
const std::set<std::string> kRecipeKeys1{"id",           "version",       "status",       "steamAppID", "appMinVersion",
                                         "appMinBuild",  "appMaxVersion", "gameBuildIDs", "expiresAt",  "actions"};
const std::set<std::string> kActionKeys{"type",     "arguments",  "conflictsWith",  "policy", "enabled",
                                        "backend",  "dependency", "executablePath", "path"};

// Works on the raw JSON, where an unexpected key is still visible, and returns the parsed root so
// that the canonical comparison and the decoder use the same value.
json validateShape(const std::string& payload) {
  json root = json::parse(payload);  // the reader's own error passes through
  // The reader takes only an object or an array at the top; anything else is its error.
  if (!root.is_object() && !root.is_array()) throw Json::DecodingError("the catalog payload is not a JSON document");
  // An array passes the line above and ends here as invalidCatalog; a bare number or string has
  // already thrown a DecodingError.
  if (!root.is_object()) fail(Code::invalidCatalog);
  requireKeys(root, kRootKeys);
  auto schema = root.find("schemaVersion");
  // The integer test comes first because 1.0 would compare equal to 1.
  if (schema == root.end() || !schema->is_number_integer() || (*schema != 1 && *schema != 2)) fail(Code::invalidCatalog);
  const bool schema2 = *schema == 2;
  auto recipes = root.find("recipes");
  if (recipes == root.end() || !recipes->is_array()) fail(Code::invalidCatalog);
  std::set<std::string> recipeKeys = kRecipeKeys1;
  if (schema2) recipeKeys.insert({"applicationPolicy", "preinstallApproval"});
  for (const auto& recipe : *recipes) {
    if (!recipe.is_object()) fail(Code::invalidCatalog);
    if (schema2) {
      auto policy = recipe.find("applicationPolicy");
      if (policy == recipe.end() || !policy->is_string()) fail(Code::invalidCatalog);
      auto approval = recipe.find("preinstallApproval");
      if (approval != recipe.end() && approval->is_object()) {
        // Three members and all three names present together mean exactly these keys, with no
        // extra one.
        if (approval->size() != 3 || !approval->contains("evidenceID") || !approval->contains("approvedAt") ||
            !approval->contains("approvedBy"))
          fail(Code::invalidCatalog);
      }
    }
    requireKeys(recipe, recipeKeys);
    auto actions = recipe.find("actions");
    if (actions == recipe.end() || !actions->is_array()) fail(Code::invalidCatalog);
    for (const auto& action : *actions) {
      if (!action.is_object()) fail(Code::invalidCatalog);
      requireKeys(action, kActionKeys);
    }
  }
  return root;
}

// Ignores case so that "--KELMAR-runtime=nwjs" still counts as managed. It then misses the exact
// lookup in the build table and is refused, instead of passing as an ordinary option.
bool isManaged(const std::string& token) { return Text::asciiLowercased(token).rfind("--kelmar", 0) == 0; }

// Three passes: the rules for managed arguments, the form of each token, then the order of options
// and values. `managedUsed` belongs to the recipe and is carried from one action to the next.
void validateArguments(const Patterns& patterns, const Action& action, const CompatibilityRecipe& recipe,
                       bool nwjsAllowed, std::set<std::string>& managedUsed) {
  std::vector<std::string> tokens = action.arguments;
  // Conflicts are joined to the arguments so that both go through the same token checks.
  tokens.insert(tokens.end(), action.conflictsWith.begin(), action.conflictsWith.end());
  for (const auto& token : tokens) {
    if (!isManaged(token)) continue;
    if (action.type != Type::ensure) fail(Code::invalidCatalog);
    auto minimum = kManagedArgumentMinimumBuilds.find(token);
    if (minimum == kManagedArgumentMinimumBuilds.end()) fail(Code::invalidCatalog);
    // A managed argument may be ensured but not listed as a conflict, even if the same action also
    // names it in its arguments.
    if (std::find(action.conflictsWith.begin(), action.conflictsWith.end(), token) != action.conflictsWith.end())
      fail(Code::invalidCatalog);
    if (!recipe.appMinVersion || !patterns.version.occursIn(*recipe.appMinVersion)) fail(Code::invalidCatalog);
    const int order = compareAppVersions(*recipe.appMinVersion, "1.8");
    const auto build = recipe.appMinBuild ? parseUnsignedDecimal(*recipe.appMinBuild, kCatalogDecimalSigns) : std::nullopt;
    // The build must parse whatever the version, although its size matters only when the version
    // equals 1.8.
    if (order < 0 || !build) fail(Code::invalidCatalog);
    managedUsed.insert(token);
    if (order == 0) {
      std::uint64_t needed = 0;
      for (const auto& used : managedUsed) needed = std::max(needed, kManagedArgumentMinimumBuilds.at(used));
      // With appMinVersion 1.8 and appMinBuild 2, the needed build is 3 and the recipe is refused.
      if (*build < needed) fail(Code::invalidCatalog);
    }
    // The set spans the recipe's actions, so a second, different managed argument fails even in
    // another action, while repeating the same one leaves the size at 1.
    if (managedUsed.size() != 1) fail(Code::invalidCatalog);
    if (token == "--kelmar-runtime=nwjs" && !nwjsAllowed) fail(Code::invalidCatalog);
  }
  for (const auto& token : tokens) {
    if (!patterns.option.matches(token) && !patterns.value.matches(token)) fail(Code::invalidCatalog);
    // Neither pattern admits a bare "--" or a '%'. Stating the rule separately keeps it in force
    // if a pattern is widened.
    if (token == "--" || Text::asciiLowercased(token).find("%command") != std::string::npos) fail(Code::invalidCatalog);
  }
  if (action.arguments.empty() || !patterns.option.matches(action.arguments.front())) fail(Code::invalidCatalog);
  // A token that is not an option must directly follow an unmanaged option, so each option takes
  // at most one value. In "-w 1280 720", 1280 follows -w and passes; 720 follows 1280 and is
  // refused.
  for (size_t i = 1; i < action.arguments.size(); ++i) {
    if (patterns.option.matches(action.arguments[i])) continue;
    const std::string& previous = action.arguments[i - 1];
    if (!patterns.option.matches(previous) || isManaged(previous)) fail(Code::invalidCatalog);
  }
}

// Each action type names the fields it needs and refuses those of the other types. A new optional
// field on the action has to be added to every case, or it will pass unnoticed.
void validateAction(const Patterns& patterns, const Action& action, const CompatibilityRecipe& recipe,
                    bool extendedAllowed, bool nwjsAllowed, std::set<std::string>& managedUsed) {
  const bool noLists = action.arguments.empty() && action.conflictsWith.empty();
  switch (action.type) {
    case Type::ensure:
    case Type::remove:
      if (action.arguments.size() < 1 || action.arguments.size() > 8 || action.conflictsWith.size() > 8 ||
          action.policy || action.enabled || action.backend || action.dependency || action.executablePath ||
          action.path)
        fail(Code::invalidCatalog);
      validateArguments(patterns, action, recipe, nwjsAllowed, managedUsed);
      return;
    case Type::appPolicy:
      // `executablePath` is the one optional field here; without it the policy passes with no path
      // check.
      if (!noLists || !action.policy || !action.enabled || action.backend || action.dependency || action.path)
        fail(Code::invalidCatalog);
      if (action.executablePath &&
          !CompatibilityRecipeAppPolicyInstaller::isValidExecutablePath(*action.executablePath, ".exe"))
        fail(Code::invalidCatalog);
      return;
    case Type::graphicsBackend:
      if (!noLists || action.policy || action.enabled || !action.backend || action.dependency ||
          action.executablePath || action.path || !extendedAllowed)
        fail(Code::invalidCatalog);
      return;
    case Type::runtimeDependency:
      if (!noLists || action.policy || action.enabled || action.backend || !action.dependency ||
          action.executablePath || action.path || !extendedAllowed)
        fail(Code::invalidCatalog);
      return;
    case Type::nativeFileOverride:
      if (!noLists || action.policy || !action.enabled || action.backend || action.dependency ||
          action.executablePath || !action.path || !extendedAllowed ||
          !CompatibilityRecipeAppPolicyInstaller::isValidExecutablePath(*action.path, ".dll"))
        fail(Code::invalidCatalog);
      return;
    // `fail` does not return, so an unsupported type refuses the whole catalog, not just its own
    // action.
    case Type::unsupported: fail(Code::invalidCatalog);
  }
}

bool intersects(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return b.count(x) > 0; });
}

// Judges each recipe alone first, then all active recipes of one app together, since recipes that
// are valid singly can contradict each other.
void validateAllowlist(const CompatibilityRecipeCatalog& catalog) {
  using Policy = CompatibilityRecipe::ApplicationPolicy;
  if ((catalog.schemaVersion != 1 && catalog.schemaVersion != 2) || catalog.revision < 1 ||
      catalog.platform != "macos" || catalog.channel != "stable" || !(catalog.issuedAt < catalog.expiresAt) ||
      catalog.recipes.size() > 1000)
    fail(Code::invalidCatalog);
  const Patterns patterns;
  std::set<std::string> seen;
  std::map<std::uint64_t, std::vector<Action>> pool;
  for (const auto& recipe : catalog.recipes) {
    if (!patterns.recipeID.matches(recipe.id) || recipe.version < 1) fail(Code::invalidCatalog);
    // The same ID may appear with several versions, but each pair only once. An ID cannot contain
    // ':', so two different pairs never give the same text.
    if (!seen.insert(recipe.id + ":" + std::to_string(recipe.version)).second) fail(Code::invalidCatalog);
    const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
    if (!appID || *appID == 0) fail(Code::invalidCatalog);
    if (recipe.appMinBuild && !parseUnsignedDecimal(*recipe.appMinBuild, kCatalogDecimalSigns)) fail(Code::invalidCatalog);
    if (recipe.gameBuildIDs) {
      // An absent list is accepted, but a present one must hold 1 to 32 builds.
      if (recipe.gameBuildIDs->empty() || recipe.gameBuildIDs->size() > 32) fail(Code::invalidCatalog);
      for (const auto& build : *recipe.gameBuildIDs)
        if (!parseUnsignedDecimal(build, kCatalogDecimalSigns)) fail(Code::invalidCatalog);
    }
    if (recipe.actions.empty() || recipe.actions.size() > 4) fail(Code::invalidCatalog);
    const bool schema2 = catalog.schemaVersion == 2;
    if (!schema2) {
      if (recipe.applicationPolicy != Policy::installedOnly || recipe.preinstallApproval) fail(Code::invalidCatalog);
    } else if (recipe.applicationPolicy == Policy::preinstallSafe) {
      // A preinstallSafe recipe may not name game builds, needs an approval dated no later than
      // the catalog's issue, and may only ensure arguments.
      if (recipe.gameBuildIDs || !recipe.preinstallApproval) fail(Code::invalidCatalog);
      for (const auto& action : recipe.actions)
        if (action.type != Type::ensure) fail(Code::invalidCatalog);
      const auto& approval = *recipe.preinstallApproval;
      if (approval.approvedAt > catalog.issuedAt || !patterns.evidenceID.matches(approval.evidenceID) ||
          !patterns.approver.matches(approval.approvedBy))
        fail(Code::invalidCatalog);
    } else if (recipe.preinstallApproval) {
      fail(Code::invalidCatalog);
    }
    auto count = [&](Type type) {
      return std::count_if(recipe.actions.begin(), recipe.actions.end(), [&](const Action& a) { return a.type == type; });
    };
    if (count(Type::graphicsBackend) > 1 || count(Type::runtimeDependency) > 1) fail(Code::invalidCatalog);
    // The two flags need opposite policies, so they are never both true, and under schema 1 both
    // are false.
    const bool extendedAllowed = schema2 && recipe.applicationPolicy == Policy::installedOnly;
    const bool nwjsAllowed = schema2 && recipe.applicationPolicy == Policy::preinstallSafe;
    std::set<std::string> managedUsed;
    for (const auto& action : recipe.actions) validateAction(patterns, action, recipe, extendedAllowed, nwjsAllowed, managedUsed);
    // Inactive recipes have passed every check above but take no part in the comparison across
    // recipes.
    if (recipe.status == CompatibilityRecipe::Status::active) {
      auto& entry = pool[*appID];
      entry.insert(entry.end(), recipe.actions.begin(), recipe.actions.end());
    }
  }
  // Versions and game builds are not considered here: if one active recipe ensures "-dx11" and
  // another for the same app removes "-DX11", the catalog is refused.
  for (const auto& [appID, actions] : pool) {
    std::set<Action::GraphicsPreference> backends;
    std::set<std::string> removed, ensured, conflicts;
    for (const auto& action : actions) {
      if (action.backend) backends.insert(*action.backend);
      for (const auto& argument : action.arguments) {
        if (action.type == Type::remove) removed.insert(Text::asciiLowercased(argument));
        if (action.type == Type::ensure) ensured.insert(Text::asciiLowercased(argument));
      }
      for (const auto& conflict : action.conflictsWith) conflicts.insert(Text::asciiLowercased(conflict));
    }
    if (backends.size() > 1 || intersects(removed, ensured) || intersects(conflicts, ensured)) fail(Code::invalidCatalog);
    // Two recipes with one managed argument each pass their own checks; different ones for the
    // same app are caught here.
    const auto managed = std::count_if(ensured.begin(), ensured.end(),
                                       [](const std::string& a) { return kManagedArgumentMinimumBuilds.count(a) > 0; });
    if (managed >= 2) fail(Code::invalidCatalog);
  }
}

// Ed25519 hashes the message itself, so the digest argument is null and the payload is passed
// whole in one call. An unusable key throws, while a wrong signature or a failed setup returns
// false.
bool verifiesEd25519(const std::vector<unsigned char>& key, const std::string& signature, const std::string& payload) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) throw std::runtime_error("The trusted recipe key is not an Ed25519 public key.");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
    ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

// The order decides which error is reported: an expired catalog gives `expired` even if its
// recipes would also fail the allowlist.
CompatibilityRecipeCatalog CompatibilityRecipeCatalogVerifier::verify(const CompatibilityRecipeCatalogEnvelope& envelope,
                                                                      Date now) const {
  if (envelope.schemaVersion != 1 && envelope.schemaVersion != 2) fail(Code::invalidEnvelope);
  const auto payload = decodeStrictBase64(envelope.payloadBase64);
  if (!payload) fail(Code::invalidEnvelope);
  const auto signature = decodeStrictBase64(envelope.signatureBase64);
  if (!signature) fail(Code::invalidEnvelope);
  auto key = trustedPublicKeys.find(envelope.keyID);
  if (key == trustedPublicKeys.end()) fail(Code::missingTrustedKey);
  // Lowercasing the envelope's digest accepts hex in either case.
  if (Sha256::hexOf(*payload) != Text::asciiLowercased(envelope.payloadSHA256)) fail(Code::invalidDigest);
  if (!verifiesEd25519(key->second, *signature, *payload)) fail(Code::invalidSignature);
  const json root = validateShape(*payload);
  std::string canonical;
  try {
    canonical = CompatibilityRecipeCanonicalJSON::data(root);
  } catch (const std::exception&) {
    fail(Code::invalidCatalog);
  }
  // The parser forgives spacing, key order and repeated keys, but the signed bytes must equal the
  // canonical form. {"b":1,"a":2} dumps as {"a":2,"b":1} and is refused.
  if (canonical != *payload) fail(Code::invalidCatalog);
  CompatibilityRecipeCatalog catalog;
  try {
    catalog = decodeCompatibilityRecipeCatalog(root);
  } catch (const std::exception&) {
    fail(Code::invalidCatalog);
  }
  // The signature covers only the payload, so the envelope's own revision and schema can be relied
  // on only after this match. Callers that compare an envelope's revision with a trusted one need
  // it verified first.
  if (catalog.schemaVersion != envelope.schemaVersion || catalog.revision != envelope.revision)
    fail(Code::invalidCatalog);
  if (catalog.environment != expectedEnvironment) fail(Code::environmentMismatch);
  // A catalog that expires exactly at `now` is already expired.
  if (!(catalog.expiresAt > now)) fail(Code::expired);
  validateAllowlist(catalog);
  return catalog;
}

}  // namespace kelmar::recipes
