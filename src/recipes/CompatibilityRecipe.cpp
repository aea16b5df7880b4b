/*
 * Translates compatibility recipes between JSON and their structs, and decides which of them apply
 * to a given app version, time and set of installed games. Decoding goes from catalog to recipe to
 * action through small typed readers; these throw DecodingError, which nothing here catches, so
 * one bad field refuses the whole document. Encoding mirrors it with the same name tables.
 * Selection is separate and never throws on purpose: the catalog's own fields are checked first,
 * then each recipe's conditions, then whether its game is installed, and whatever does not fit is
 * left out.
 */
#include "recipes/CompatibilityRecipe.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/Json.h"

namespace kelmar::recipes {

using json = nlohmann::json;
using Json::DecodingError;

// Compares the numbers found in two version texts, from left to right, and returns -1, 0 or 1. All
// other characters merely separate numbers, so "1.2b3" reads as 1, 2, 3. "1.10" is above "1.9"
// because 10 and 9 are compared as numbers, not as text. A text without digits counts as zero.
int compareAppVersions(std::string_view a, std::string_view b) {
  auto runs = [](std::string_view text) {
    std::vector<std::uint64_t> out;
    size_t i = 0;
    while (i < text.size()) {
      if (text[i] < '0' || text[i] > '9') {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // A run too long for 64 bits cannot be read and is dropped.
      if (auto value = parseUnsignedDecimal(text.substr(i, j - i), kCatalogDecimalSigns)) out.push_back(*value);
      i = j;
    }
    return out;
  };
  const auto x = runs(a), y = runs(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    // The shorter list is padded with zeros, which makes "1.2" equal to "1.2.0" and "1.2.1"
    // greater than both.
    const std::uint64_t l = i < x.size() ? x[i] : 0, r = i < y.size() ? y[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

// ---- wire names

namespace {

// One table serves both directions, so a name cannot differ between encoding and decoding.
// ActionType::unsupported has no row: any name not listed decodes to it.
constexpr std::array<std::pair<CompatibilityRecipeAction::ActionType, std::string_view>, 6> kTypes{{
    {CompatibilityRecipeAction::ActionType::ensure, "steam.launch_options.ensure"},
    {CompatibilityRecipeAction::ActionType::remove, "steam.launch_options.remove"},
    {CompatibilityRecipeAction::ActionType::appPolicy, "wine.app_policy.set"},
    {CompatibilityRecipeAction::ActionType::graphicsBackend, "graphics.backend.prefer"},
    {CompatibilityRecipeAction::ActionType::runtimeDependency, "runtime.dependency.require"},
    {CompatibilityRecipeAction::ActionType::nativeFileOverride, "wine.dll_override.native_file"},
}};

using P = CompatibilityRecipeAction::AppPolicy;
// The row order is also the order allAppPolicies() returns. The size 15 is repeated there and has
// to change together with this one, since its loop runs over this table and writes into an array
// of its own.
constexpr std::array<std::pair<P, std::string_view>, 15> kPolicies{{
    {P::disableVuplexAcceleratedPaint, "disable_vuplex_accelerated_paint"},
    {P::rosettaSelfModifyingCodeStep, "rosetta_self_modifying_code_step"},
    {P::d3d12GeometryPipelineGuard, "d3d12_geometry_pipeline_guard"},
    {P::standardDisplayMode, "standard_display_mode"},
    {P::rosettaCpuFidelity, "rosetta_cpu_fidelity"},
    {P::metalShaderCacheExpand, "metal_shader_cache_expand"},
    {P::metalShaderCacheOwnDirectory, "metal_shader_cache_own_directory"},
    {P::d3dmetalReportNVIDIA, "d3dmetal_report_nvidia"},
    {P::d3d12CompatFixes, "d3d12_compat_fixes"},
    {P::d3d11VideoInterfaces, "d3d11_video_interfaces"},
    {P::d3d12RootSignatureGuard, "d3d12_root_signature_guard"},
    {P::dxgiWideDisplayModes, "dxgi_wide_display_modes"},
    {P::dualStackIPv4Options, "dual_stack_ipv4_options"},
    {P::mediaSource2DBuffers, "media_source_2d_buffers"},
    {P::d3d12DescriptorStride32, "d3d12_descriptor_stride_32"},
}};

using G = CompatibilityRecipeAction::GraphicsPreference;
constexpr std::array<std::pair<G, std::string_view>, 3> kBackends{{
    {G::dxmt, "dxmt"}, {G::d3dmetal, "d3dmetal"}, {G::mesagl, "mesagl"}}};

// A value without a row comes out as "unsupported". Such an action decodes to unsupported again,
// but the name it first arrived with is not kept.
template <class Table, class E>
std::string_view nameIn(const Table& table, E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return "unsupported";
}

// Matches the exact spelling, including case. What an empty result means is left to the caller: an
// unknown action type is tolerated, an unknown policy or backend is an error.
template <class Table>
auto valueIn(const Table& table, std::string_view name) -> std::optional<typename Table::value_type::first_type> {
  for (const auto& [v, n] : table)
    if (n == name) return v;
  return std::nullopt;
}

// Treats an explicit null like an absent key, so for the readers below `"path": null` is the same
// as no path, and a required key set to null is reported as missing. The pointer refers into
// `object` and is valid only as long as that is unchanged.
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) throw DecodingError(std::string("expected an object for ") + what);
}

std::int64_t requiredInt(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v) throw DecodingError(std::string("missing key \"") + key + "\"");
  // A number written as 2.0 is floating point to the JSON library and is refused here, even though
  // its value is whole.
  if (!v->is_number_integer()) throw DecodingError(std::string("expected an integer for \"") + key + "\"");
  if (auto number = Json::integerNumber<std::int64_t>(*v)) return *number;
  throw DecodingError(std::string("number out of range for \"") + key + "\"");
}

// Optional covers absence only: a value that is present but not text throws instead of being
// ignored.
std::optional<std::string> optionalText(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw DecodingError(std::string("expected text for \"") + key + "\"");
  return v->get<std::string>();
}

// An empty string counts as present and is accepted.
std::string requiredText(const json& object, const char* key) {
  auto text = optionalText(object, key);
  if (!text) throw DecodingError(std::string("missing key \"") + key + "\"");
  return *text;
}

// Keeps an absent list apart from an empty one. matches() relies on this: without gameBuildIDs
// every build fits, with an empty list none does.
std::optional<std::vector<std::string>> optionalTexts(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v) return std::nullopt;
  // Without this test a lone string would pass as a list of one, because iterating over a JSON
  // scalar visits the scalar itself.
  if (!v->is_array()) throw DecodingError(std::string("expected a list for \"") + key + "\"");
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) throw DecodingError(std::string("expected text in \"") + key + "\"");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// `key` serves only the error message, so that a bad date can be traced to its field.
Date internetDate(const std::string& text, const char* key) {
  auto date = Json::parseWholeSecondISO8601(text);
  if (!date) throw DecodingError(std::string("bad date for \"") + key + "\"");
  return *date;
}

std::optional<Date> optionalDate(const json& object, const char* key) {
  auto text = optionalText(object, key);
  if (!text) return std::nullopt;
  return internetDate(*text, key);
}

Date requiredDate(const json& object, const char* key) { return internetDate(requiredText(object, key), key); }

}  // namespace

const std::array<CompatibilityRecipeAction::AppPolicy, 15>& allAppPolicies() {
  // Built on first use and never destroyed, so the reference stays good even while other static
  // objects are torn down at exit.
  static const auto& all = *new auto([] {
    std::array<CompatibilityRecipeAction::AppPolicy, 15> out{};
    for (size_t i = 0; i < kPolicies.size(); ++i) out[i] = kPolicies[i].first;
    return out;
  }());
  return all;
}

std::string_view wireName(CompatibilityRecipeAction::ActionType type) { return nameIn(kTypes, type); }
std::string_view wireName(CompatibilityRecipeAction::AppPolicy policy) { return nameIn(kPolicies, policy); }
std::string_view wireName(CompatibilityRecipeAction::GraphicsPreference backend) { return nameIn(kBackends, backend); }
// The parameter is ignored, so a second dependency would need a real lookup here. The decoder
// compares with the same literal, and the two must stay equal.
std::string_view wireName(CompatibilityRecipeAction::RuntimeDependency) { return "webview2_evergreen"; }

// ---- actions

json encode(const CompatibilityRecipeAction& action) {
  // The two lists are written even when empty, while unset policy, enabled, backend and dependency
  // fields leave no key at all.
  json out = json::object();
  out["type"] = wireName(action.type);
  out["arguments"] = action.arguments;
  out["conflictsWith"] = action.conflictsWith;
  if (action.policy) out["policy"] = wireName(*action.policy);
  if (action.enabled) out["enabled"] = *action.enabled;
  if (action.backend) out["backend"] = wireName(*action.backend);
  if (action.dependency) out["dependency"] = wireName(*action.dependency);
  Json::setOptional(out, "executablePath", action.executablePath);
  Json::setOptional(out, "path", action.path);
  return out;
}

// Reads each field whatever the type is, and does not check that a type comes with the field it
// needs. An unknown policy therefore throws even in an action whose type is unsupported.
CompatibilityRecipeAction decodeCompatibilityRecipeAction(const json& value) {
  requireObject(value, "an action");
  CompatibilityRecipeAction action;
  // An unknown type is no failure: it is carried as unsupported and never carried out.
  action.type = valueIn(kTypes, requiredText(value, "type")).value_or(CompatibilityRecipeAction::ActionType::unsupported);
  // Absent and empty mean the same for these two lists, unlike for gameBuildIDs.
  action.arguments = optionalTexts(value, "arguments").value_or(std::vector<std::string>{});
  action.conflictsWith = optionalTexts(value, "conflictsWith").value_or(std::vector<std::string>{});
  if (auto policy = optionalText(value, "policy")) {
    action.policy = valueIn(kPolicies, *policy);
    // Strict, in contrast to the type: an unknown policy is not carried along but fails the
    // decoding.
    if (!action.policy) throw DecodingError("Unknown recipe app policy: " + *policy);
  }
  if (const json* enabled = member(value, "enabled")) {
    if (!enabled->is_boolean()) throw DecodingError("expected a Boolean for \"enabled\"");
    action.enabled = enabled->get<bool>();
  }
  if (auto backend = optionalText(value, "backend")) {
    action.backend = valueIn(kBackends, *backend);
    if (!action.backend) throw DecodingError("unknown value for \"backend\": " + *backend);
  }
  if (auto dependency = optionalText(value, "dependency")) {
    if (*dependency != "webview2_evergreen") throw DecodingError("unknown value for \"dependency\": " + *dependency);
    action.dependency = CompatibilityRecipeAction::RuntimeDependency::webView2Evergreen;
  }
  action.executablePath = optionalText(value, "executablePath");
  action.path = optionalText(value, "path");
  return action;
}

// ---- recipes

json encode(const CompatibilityRecipe& recipe) {
  json out = json::object();
  out["id"] = recipe.id;
  out["version"] = recipe.version;
  // The last branch takes whatever is neither active nor paused, so a new status needs its own
  // branch or it would be written as "revoked".
  out["status"] = recipe.status == CompatibilityRecipe::Status::active   ? "active"
                  : recipe.status == CompatibilityRecipe::Status::paused ? "paused"
                                                                         : "revoked";
  out["steamAppID"] = recipe.steamAppID;
  Json::setOptional(out, "appMinVersion", recipe.appMinVersion);
  Json::setOptional(out, "appMinBuild", recipe.appMinBuild);
  Json::setOptional(out, "appMaxVersion", recipe.appMaxVersion);
  Json::setOptional(out, "gameBuildIDs", recipe.gameBuildIDs);
  if (recipe.expiresAt) out["expiresAt"] = Json::iso8601(*recipe.expiresAt);
  out["applicationPolicy"] =
      recipe.applicationPolicy == CompatibilityRecipe::ApplicationPolicy::preinstallSafe ? "preinstallSafe" : "installedOnly";
  if (recipe.preinstallApproval)
    out["preinstallApproval"] = json{{"evidenceID", recipe.preinstallApproval->evidenceID},
                                     {"approvedAt", Json::iso8601(recipe.preinstallApproval->approvedAt)},
                                     {"approvedBy", recipe.preinstallApproval->approvedBy}};
  // Set to an array before the loop because a recipe without actions must give []. Left to
  // push_back alone, the value would stay null, which the decoder reports as a missing key.
  out["actions"] = json::array();
  for (const auto& action : recipe.actions) out["actions"].push_back(encode(action));
  return out;
}

CompatibilityRecipe decodeCompatibilityRecipe(const json& value) {
  requireObject(value, "a recipe");
  CompatibilityRecipe recipe;
  recipe.id = requiredText(value, "id");
  recipe.version = requiredInt(value, "version");
  const std::string status = requiredText(value, "status");
  if (status == "active") recipe.status = CompatibilityRecipe::Status::active;
  else if (status == "paused") recipe.status = CompatibilityRecipe::Status::paused;
  else if (status == "revoked") recipe.status = CompatibilityRecipe::Status::revoked;
  else throw DecodingError("unknown value for \"status\": " + status);
  // Kept as text and not tested for being a number here; matches() refuses a recipe whose
  // identifier cannot be read as one.
  recipe.steamAppID = requiredText(value, "steamAppID");
  recipe.appMinVersion = optionalText(value, "appMinVersion");
  recipe.appMinBuild = optionalText(value, "appMinBuild");
  recipe.appMaxVersion = optionalText(value, "appMaxVersion");
  recipe.gameBuildIDs = optionalTexts(value, "gameBuildIDs");
  recipe.expiresAt = optionalDate(value, "expiresAt");
  // When the key is absent, the default set in the struct stays.
  if (auto policy = optionalText(value, "applicationPolicy")) {
    if (*policy == "installedOnly") recipe.applicationPolicy = CompatibilityRecipe::ApplicationPolicy::installedOnly;
    else if (*policy == "preinstallSafe") recipe.applicationPolicy = CompatibilityRecipe::ApplicationPolicy::preinstallSafe;
    else throw DecodingError("unknown value for \"applicationPolicy\": " + *policy);
  }
  // The approval may be missing altogether, but one that is present needs all three of its fields.
  if (const json* approval = member(value, "preinstallApproval")) {
    requireObject(*approval, "\"preinstallApproval\"");
    recipe.preinstallApproval = CompatibilityRecipe::PreinstallApproval{
        requiredText(*approval, "evidenceID"), requiredDate(*approval, "approvedAt"), requiredText(*approval, "approvedBy")};
  }
  const json* actions = member(value, "actions");
  if (!actions) throw DecodingError("missing key \"actions\"");
  if (!actions->is_array()) throw DecodingError("expected a list for \"actions\"");
  // Keeps the order of the list.
  for (const auto& action : *actions) recipe.actions.push_back(decodeCompatibilityRecipeAction(action));
  return recipe;
}

// Tells whether the recipe applies in `context`. Each condition can only refuse, so the order does
// not affect the answer, and a bound that is not set does not restrict. A number that cannot be
// read counts as a refusal, not as a missing bound.
bool CompatibilityRecipe::matches(const CompatibilityRecipeMatchContext& context) const {
  if (status != Status::active) return false;
  // A recipe that expires at exactly `now` has already expired.
  if (expiresAt && !(*expiresAt > context.now)) return false;
  // The lower bound: appMinBuild refines appMinVersion, counting only at that version.
  if (appMinVersion) {
    const int order = compareAppVersions(context.appVersion, *appMinVersion);
    if (order < 0) return false;
    // With minimum version 1.4 and build 200, version 1.4 build 199 is refused, 1.4 build 200
    // passes, and 1.5 build 10 passes without its build being looked at.
    if (order == 0 && appMinBuild) {
      const auto build = parseUnsignedDecimal(context.appBuild, kCatalogDecimalSigns),
                 minimum = parseUnsignedDecimal(*appMinBuild, kCatalogDecimalSigns);
      if (!build || !minimum || *build < *minimum) return false;
    }
  } else if (appMinBuild) {
    // Without a minimum version the build number is a bound of its own, whatever the app version.
    const auto build = parseUnsignedDecimal(context.appBuild, kCatalogDecimalSigns),
                 minimum = parseUnsignedDecimal(*appMinBuild, kCatalogDecimalSigns);
    if (!build || !minimum || *build < *minimum) return false;
  }
  // The upper bound is inclusive, but it covers only what compares equal: with a maximum of "2.1",
  // "2.1.0" passes and "2.1.3" does not, because the missing third number counts as 0.
  if (appMaxVersion && compareAppVersions(context.appVersion, *appMaxVersion) > 0) return false;
  const auto appID = parseUnsignedDecimal(steamAppID, kCatalogDecimalSigns);
  // Required even when no build list is set, so every recipe that matches has a numeric
  // identifier.
  if (!appID) return false;
  if (gameBuildIDs) {
    auto installed = context.installedAppBuildIDs.find(*appID);
    // A build list needs an installed build to compare with. A game without an entry in the
    // context is refused here, and so never reaches the preinstallSafe test in
    // reconciliationRecipes().
    if (installed == context.installedAppBuildIDs.end()) return false;
    if (std::find(gameBuildIDs->begin(), gameBuildIDs->end(), installed->second) == gameBuildIDs->end()) return false;
  }
  return true;
}

// ---- catalog

std::vector<CompatibilityRecipe> CompatibilityRecipeCatalog::activeRecipes(
    const CompatibilityRecipeMatchContext& context) const {
  // Decoding accepts any integer as the version, so the ones understood are enforced here. A
  // catalog that does not fit gives an empty list, not an error.
  if (schemaVersion != 1 && schemaVersion != 2) return {};
  if (environment != context.environment || platform != "macos" || channel != "stable") return {};
  // The catalog's own expiry overrides that of its recipes: once it is reached, none is returned,
  // however long a recipe would still run.
  if (!(expiresAt > context.now)) return {};
  std::vector<CompatibilityRecipe> out;
  for (const auto& recipe : recipes)
    if (recipe.matches(context)) out.push_back(recipe);
  return out;
}

// Narrows the active recipes to those whose game is in `installedAppIDs` or that may be applied
// before installation. That set is separate from the build map matches() consults, so a recipe
// with a build list has to pass both.
std::vector<CompatibilityRecipe> CompatibilityRecipeCatalog::reconciliationRecipes(
    const CompatibilityRecipeMatchContext& context, const std::set<std::uint64_t>& installedAppIDs) const {
  std::vector<CompatibilityRecipe> out;
  for (auto& recipe : activeRecipes(context)) {
    const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
    // matches() has already refused unreadable identifiers; the test keeps the dereference below
    // valid should that change.
    if (!appID) continue;
    // The move takes from the list activeRecipes() returned by value, so the catalog itself is not
    // altered.
    if (installedAppIDs.count(*appID) || recipe.applicationPolicy == CompatibilityRecipe::ApplicationPolicy::preinstallSafe)
      out.push_back(std::move(recipe));
  }
  return out;
}

json encode(const CompatibilityRecipeCatalog& catalog) {
  json out = json::object();
  out["schemaVersion"] = catalog.schemaVersion;
  out["environment"] = catalog.environment;
  out["platform"] = catalog.platform;
  out["channel"] = catalog.channel;
  out["revision"] = catalog.revision;
  out["issuedAt"] = Json::iso8601(catalog.issuedAt);
  out["expiresAt"] = Json::iso8601(catalog.expiresAt);
  // An empty catalog has to give [] here too, since the decoder insists on a list.
  out["recipes"] = json::array();
  for (const auto& recipe : catalog.recipes) out["recipes"].push_back(encode(recipe));
  return out;
}

// Checks the shape only. Whether the version, platform, channel and expiry fit is decided in
// activeRecipes(), so an expired catalog still decodes.
CompatibilityRecipeCatalog decodeCompatibilityRecipeCatalog(const json& value) {
  requireObject(value, "the catalog");
  CompatibilityRecipeCatalog catalog;
  catalog.schemaVersion = requiredInt(value, "schemaVersion");
  catalog.environment = requiredText(value, "environment");
  catalog.platform = requiredText(value, "platform");
  catalog.channel = requiredText(value, "channel");
  catalog.revision = requiredInt(value, "revision");
  catalog.issuedAt = requiredDate(value, "issuedAt");
  catalog.expiresAt = requiredDate(value, "expiresAt");
  const json* recipes = member(value, "recipes");
  if (!recipes) throw DecodingError("missing key \"recipes\"");
  if (!recipes->is_array()) throw DecodingError("expected a list for \"recipes\"");
  // The first recipe that fails throws out of the function, so the caller gets a complete catalog
  // or none.
  for (const auto& recipe : *recipes) catalog.recipes.push_back(decodeCompatibilityRecipe(recipe));
  return catalog;
}

json encode(const CompatibilityRecipeCatalogEnvelope& envelope) {
  return json{{"schemaVersion", envelope.schemaVersion}, {"revision", envelope.revision},
              {"keyID", envelope.keyID},                 {"payloadBase64", envelope.payloadBase64},
              {"signatureBase64", envelope.signatureBase64}, {"payloadSHA256", envelope.payloadSHA256},
              {"publishedAt", envelope.publishedAt}};
}

CompatibilityRecipeCatalogEnvelope decodeCompatibilityRecipeCatalogEnvelope(const json& value) {
  requireObject(value, "the envelope");
  // The values are matched to the struct's fields by position. Swapping two of the same type, such
  // as schemaVersion and revision, would still compile. The payload, hash and signature remain the
  // text they arrived as, and so does publishedAt, which is not parsed as a date.
  return CompatibilityRecipeCatalogEnvelope{requiredInt(value, "schemaVersion"), requiredInt(value, "revision"),
                                            requiredText(value, "keyID"),        requiredText(value, "payloadBase64"),
                                            requiredText(value, "signatureBase64"), requiredText(value, "payloadSHA256"),
                                            requiredText(value, "publishedAt")};
}

}  // namespace kelmar::recipes
