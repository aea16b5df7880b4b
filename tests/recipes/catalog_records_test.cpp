// The catalog's records and their wire form, the recipe errors' classifications, and
// which recipes match an application and its installed games.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/Json.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeError.h"

using namespace kelmar::recipes;
using json = nlohmann::json;
using Action = CompatibilityRecipeAction;
using Code = CompatibilityRecipeError::Code;

namespace {

// Works through tables of small changes: a builder supplies a valid recipe, catalog or action, a
// case alters it, and the outcome is compared with the one the case names. The record tests go
// through JSON, decoding it and, for valid input, often encoding it again to see that nothing was
// lost. The matching tests skip JSON and fill the structs directly, so decoding rules play no part
// in them. Builders return fresh values, so cases share no state and can run in any order. Time is
// a fixed instant passed in through the match context, which keeps expiry cases exact.
Date recordsAt(const char* iso) { return *kelmar::Json::parseISO8601(iso); }

// Holds only a few keys, so that the optional ones show their defaults when a test decodes it
// unchanged. The braces around "-dx11" make a one-element JSON array, not a string, which is the
// form the decoder needs for arguments.
json recipeObject() {
  return json{{"id", "portal-two"}, {"version", 1}, {"status", "active"}, {"steamAppID", "620"},
              {"actions", json::array({json{{"type", "steam.launch_options.ensure"}, {"arguments", {"-dx11"}}}})}};
}

// Returns a catalog with one valid recipe. CatalogAndEnvelopeKeys removes its keys one at a time
// and expects a refusal each time, so a key added here that decoding treats as optional does not
// belong in that test's list.
json catalogObject() {
  return json{{"schemaVersion", 2},       {"environment", "prod"}, {"platform", "macos"},
              {"channel", "stable"},      {"revision", 3},         {"issuedAt", "2026-03-01T00:00:00Z"},
              {"expiresAt", "2026-04-01T00:00:00Z"}, {"recipes", json::array({recipeObject()})}};
}

// Turns a refusal into false so that tables can compare it with a bool. Only DecodingError counts
// as a refusal: another exception, such as one thrown by the JSON library itself, passes through
// and fails the test, so decoders have to report bad input as their own error type.
bool decodes(const std::function<void()>& decode) {
  try {
    decode();
    return true;
  } catch (const kelmar::Json::DecodingError&) {
    return false;
  }
}

}  // namespace

// Follows a recipe through decode, encode and decode again. A missing applicationPolicy becomes
// installedOnly and is then written out, so the encoded object has a key the input lacked, yet
// both decode to equal records.
TEST(RecipeRecords, RecipeDefaultsAndWireForm) {
  const auto recipe = decodeCompatibilityRecipe(recipeObject());
  EXPECT_EQ(recipe.applicationPolicy, CompatibilityRecipe::ApplicationPolicy::installedOnly);
  EXPECT_FALSE(recipe.gameBuildIDs);
  EXPECT_FALSE(recipe.expiresAt);
  EXPECT_FALSE(recipe.preinstallApproval);
  const json encoded = encode(recipe);
  EXPECT_EQ(encoded.at("applicationPolicy"), "installedOnly");
  // Unset optional fields are left out of the encoded object altogether, not written as null.
  for (const char* absent : {"appMinVersion", "appMinBuild", "appMaxVersion", "gameBuildIDs", "expiresAt",
                             "preinstallApproval"})
    EXPECT_FALSE(encoded.contains(absent)) << absent;
  EXPECT_EQ(decodeCompatibilityRecipe(encoded), recipe);

  // An empty build list must stay distinct from a missing one: RecipeBounds shows that an empty
  // list matches no build, while a missing list sets no limit.
  json withEmptyBuilds = recipeObject();
  withEmptyBuilds["gameBuildIDs"] = json::array();
  withEmptyBuilds["appMinVersion"] = nullptr;  // null is absent
  const auto empty = decodeCompatibilityRecipe(withEmptyBuilds);
  // This has to be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(empty.gameBuildIDs);
  EXPECT_TRUE(empty.gameBuildIDs->empty());
  EXPECT_FALSE(empty.appMinVersion);

  json approved = recipeObject();
  approved["applicationPolicy"] = "preinstallSafe";
  approved["preinstallApproval"] = {{"evidenceID", "ev-1"}, {"approvedAt", "2026-02-01T12:00:00+02:00"},
                                    {"approvedBy", "reviewer"}};
  approved["notes"] = "extra keys are ignored by decoding";
  const auto safe = decodeCompatibilityRecipe(approved);
  EXPECT_EQ(safe.applicationPolicy, CompatibilityRecipe::ApplicationPolicy::preinstallSafe);
  ASSERT_TRUE(safe.preinstallApproval);
  // Dates are compared as instants: 12:00 at +02:00 is 10:00 UTC. The offset itself need not
  // survive encoding for the round trip below to hold.
  EXPECT_EQ(safe.preinstallApproval->approvedAt, recordsAt("2026-02-01T10:00:00Z"));
  EXPECT_EQ(decodeCompatibilityRecipe(encode(safe)), safe);
}

// Each refused change is a single departure from a recipe that decodes, so the refusal can only
// come from that change. Several rows have an accepted neighbour, such as the app ID 730 as a
// number and as text, to show where the line runs.
TEST(RecipeRecords, WhatDecodingRefuses) {
  struct Case {
    const char* name;
    // Edits the recipe in place, and may add, replace or erase keys.
    std::function<void(json&)> change;
    bool decodes;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit integer. The JSON library still
  // holds it, as an unsigned number, so the decoder must check the range itself; the value is
  // parsed from text because a plain C++ literal of that size does not fit a signed type. An
  // action's unknown type is accepted, since it decodes to unsupported, but an unknown policy is
  // refused.
  const std::vector<Case> cases{
      {"status with a capital", [](json& r) { r["status"] = "Active"; }, false},
      {"paused", [](json& r) { r["status"] = "paused"; }, true},
      {"policy in snake case", [](json& r) { r["applicationPolicy"] = "preinstall_safe"; }, false},
      {"app ID as a number", [](json& r) { r["steamAppID"] = 730; }, false},
      {"app ID as text", [](json& r) { r["steamAppID"] = "730"; }, true},
      {"a fractional version", [](json& r) { r["version"] = 1.5; }, false},
      {"a version beyond 64 bits", [](json& r) { r["version"] = json::parse("9223372036854775808"); }, false},
      {"no actions", [](json& r) { r.erase("actions"); }, false},
      {"no id", [](json& r) { r.erase("id"); }, false},
      {"a null id", [](json& r) { r["id"] = nullptr; }, false},
      {"a date with fractional seconds", [](json& r) { r["expiresAt"] = "2026-03-01T10:00:00.5Z"; }, false},
      {"a date with an offset", [](json& r) { r["expiresAt"] = "2026-03-01T12:00:00+02:00"; }, true},
      {"a date without a zone", [](json& r) { r["expiresAt"] = "2026-03-01T12:00:00"; }, false},
      {"an approval missing a key", [](json& r) { r["preinstallApproval"] = {{"evidenceID", "e"}, {"approvedBy", "x"}}; },
       false},
      {"build IDs holding a number", [](json& r) { r["gameBuildIDs"] = {123}; }, false},
      {"an action of unknown type", [](json& r) { r["actions"][0]["type"] = "steam.launch_options.set"; }, true},
      {"an action with an unknown policy", [](json& r) { r["actions"][0]["policy"] = "d3d11_video_interface"; }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that an erased key or changed value does not carry over to the
    // next one.
    json recipe = recipeObject();
    c.change(recipe);
    EXPECT_EQ(decodes([&] { decodeCompatibilityRecipe(recipe); }), c.decodes) << c.name;
    // One bad recipe fails the whole catalog.
    json catalog = catalogObject();
    // The changed recipe follows a valid one, so a decoder that skipped bad entries and kept the
    // rest would fail here. In the accepted rows both recipes have the same id, which shows that
    // decoding does not refuse duplicate ids.
    catalog["recipes"].push_back(recipe);
    EXPECT_EQ(decodes([&] { decodeCompatibilityRecipeCatalog(catalog); }), c.decodes) << c.name;
  }
  EXPECT_EQ(decodeCompatibilityRecipe(recipeObject()).expiresAt, std::nullopt);
  // The table only shows that a date with an offset decodes; this checks that it decodes to the
  // right instant.
  json offset = recipeObject();
  offset["expiresAt"] = "2026-03-01T12:00:00+02:00";
  EXPECT_EQ(decodeCompatibilityRecipe(offset).expiresAt, recordsAt("2026-03-01T10:00:00Z"));
}

TEST(RecipeRecords, CatalogAndEnvelopeKeys) {
  const auto catalog = decodeCompatibilityRecipeCatalog(catalogObject());
  EXPECT_EQ(catalog.revision, 3);
  EXPECT_EQ(decodeCompatibilityRecipeCatalog(encode(catalog)), catalog);
  // All eight catalog keys are required. Unlike a recipe's optional fields, none of them falls
  // back to a default.
  for (const char* key : {"schemaVersion", "environment", "platform", "channel", "revision", "issuedAt", "expiresAt",
                          "recipes"}) {
    json missing = catalogObject();
    missing.erase(key);
    EXPECT_FALSE(decodes([&] { decodeCompatibilityRecipeCatalog(missing); })) << key;
  }

  // Decoding an envelope only requires the keys and their types. The texts are carried as they
  // are, which is why encoding gives back an equal object.
  const json envelope{{"schemaVersion", 2},        {"revision", 3},           {"keyID", "k"},
                      {"payloadBase64", "e30="}, {"signatureBase64", "AA=="}, {"payloadSHA256", "ab"},
                      {"publishedAt", "last Tuesday"}};
  const auto decoded = decodeCompatibilityRecipeCatalogEnvelope(envelope);
  EXPECT_EQ(decoded.publishedAt, "last Tuesday");  // carried unchanged, never read as a date
  EXPECT_EQ(encode(decoded), envelope);
  // Erases from a copy, because removing a key from the envelope itself would disturb the
  // iteration over it.
  for (const auto& [key, value] : envelope.items()) {
    json missing = envelope;
    missing.erase(key);
    EXPECT_FALSE(decodes([&] { decodeCompatibilityRecipeCatalogEnvelope(missing); })) << key;
  }
  json numberKey = envelope;
  // A number is refused, not converted to text.
  numberKey["keyID"] = 7;
  EXPECT_FALSE(decodes([&] { decodeCompatibilityRecipeCatalogEnvelope(numberKey); }));
}

TEST(RecipeActions, DecodingKeyByKey) {
  // Only the type is required. The comparison covers the whole action, so the fields not named in
  // the initializer must also keep their default values.
  const auto bare = decodeCompatibilityRecipeAction(json{{"type", "steam.launch_options.ensure"}});
  EXPECT_EQ(bare, Action{.type = Action::ActionType::ensure});

  // An unknown type becomes unsupported without stopping the rest: arguments and enabled are still
  // read. A null policy counts as absent.
  const auto unknown = decodeCompatibilityRecipeAction(
      json{{"type", "steam.launch_options.set"}, {"arguments", {"-x"}}, {"policy", nullptr}, {"enabled", true}});
  EXPECT_EQ(unknown.type, Action::ActionType::unsupported);
  EXPECT_EQ(unknown.arguments, std::vector<std::string>{"-x"});
  EXPECT_FALSE(unknown.policy);
  EXPECT_EQ(unknown.enabled, true);

  try {
    // The policy is one letter short of d3d11_video_interfaces, so this also shows that names must
    // match in full.
    decodeCompatibilityRecipeAction(json{{"type", "wine.app_policy.set"}, {"policy", "d3d11_video_interface"}});
    ADD_FAILURE() << "decoded";
  } catch (const kelmar::Json::DecodingError& error) {
    // Searches for the text within the message, so the error may add context around it.
    EXPECT_NE(std::string(error.what()).find("Unknown recipe app policy: d3d11_video_interface"), std::string::npos)
        << error.what();
  }
  struct Case {
    json action;
    bool decodes;
  };
  // Backend and dependency names are closed lists like policies, so an unknown one is refused.
  // Types are not converted: the text "true" is no bool, and a bare string is no argument list.
  // Null lists count as absent, and extra keys are ignored.
  const std::vector<Case> cases{
      {{{"type", "graphics.backend.prefer"}, {"backend", "dxvk"}}, false},
      {{{"type", "graphics.backend.prefer"}, {"backend", "mesagl"}}, true},
      {{{"type", "runtime.dependency.require"}, {"dependency", "webview2"}}, false},
      {{{"type", "wine.app_policy.set"}, {"enabled", "true"}}, false},
      {{{"type", 3}}, false},
      {json::object(), false},
      {{{"type", "steam.launch_options.ensure"}, {"arguments", "-x"}}, false},
      {{{"type", "steam.launch_options.ensure"}, {"arguments", nullptr}, {"conflictsWith", nullptr}}, true},
      {{{"type", "wine.dll_override.native_file"}, {"path", "bin/x.dll"}, {"enabled", false}, {"extra", 1}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodes([&] { decodeCompatibilityRecipeAction(c.action); }), c.decodes) << c.action.dump();

  const auto policy = decodeCompatibilityRecipeAction(
      json{{"type", "wine.app_policy.set"}, {"policy", "d3d11_video_interfaces"}, {"enabled", true}});
  // Both lists are written even when empty, whereas unset single values such as backend and path
  // are omitted. The parentheses around the expected object keep the macro from splitting it at
  // its commas.
  EXPECT_EQ(encode(policy), (json{{"type", "wine.app_policy.set"},
                                  {"arguments", json::array()},
                                  {"conflictsWith", json::array()},
                                  {"policy", "d3d11_video_interfaces"},
                                  {"enabled", true}}));
}

// Pins both the spelling of each policy and its numeric value, so reordering the enum or inserting
// a policy in the middle fails here.
TEST(RecipeActions, VocabulariesInOrder) {
  // A name's position is the enum value expected for it: d3d11_video_interfaces is at index 9, for
  // example. A new policy therefore goes at the place its enum value gives it.
  const std::vector<std::string> policies{
      "disable_vuplex_accelerated_paint", "rosetta_self_modifying_code_step", "d3d12_geometry_pipeline_guard",
      "standard_display_mode",            "rosetta_cpu_fidelity",             "metal_shader_cache_expand",
      "metal_shader_cache_own_directory", "d3dmetal_report_nvidia",           "d3d12_compat_fixes",
      "d3d11_video_interfaces",           "d3d12_root_signature_guard",       "dxgi_wide_display_modes",
      "dual_stack_ipv4_options",          "media_source_2d_buffers",          "d3d12_descriptor_stride_32"};
  // Stops the test if the sizes differ, since the loop indexes both lists with the same counter.
  ASSERT_EQ(allAppPolicies().size(), policies.size());
  for (size_t i = 0; i < policies.size(); ++i) {
    EXPECT_EQ(wireName(allAppPolicies()[i]), policies[i]);
    EXPECT_EQ(static_cast<size_t>(allAppPolicies()[i]), i);
    // Checks the opposite direction, from wire name to enum value, so the two mappings cannot
    // drift apart.
    const auto decoded =
        decodeCompatibilityRecipeAction(json{{"type", "wine.app_policy.set"}, {"policy", policies[i]}});
    EXPECT_EQ(decoded.policy, allAppPolicies()[i]);
  }
  // Here only the names are checked, not the order. Every unknown type text decodes to
  // unsupported, so that name stands for the group and not for the text that was read.
  const std::vector<std::pair<Action::ActionType, std::string>> types{
      {Action::ActionType::ensure, "steam.launch_options.ensure"},
      {Action::ActionType::remove, "steam.launch_options.remove"},
      {Action::ActionType::appPolicy, "wine.app_policy.set"},
      {Action::ActionType::graphicsBackend, "graphics.backend.prefer"},
      {Action::ActionType::runtimeDependency, "runtime.dependency.require"},
      {Action::ActionType::nativeFileOverride, "wine.dll_override.native_file"},
      {Action::ActionType::unsupported, "unsupported"}};
  for (const auto& [type, name] : types) EXPECT_EQ(wireName(type), name);
  EXPECT_EQ(wireName(Action::GraphicsPreference::dxmt), "dxmt");
  EXPECT_EQ(wireName(Action::GraphicsPreference::d3dmetal), "d3dmetal");
  EXPECT_EQ(wireName(Action::GraphicsPreference::mesagl), "mesagl");
  EXPECT_EQ(wireName(Action::RuntimeDependency::webView2Evergreen), "webview2_evergreen");
}

// The two flags are separate: no code in the table sets both, and some, such as expired, set
// neither.
TEST(RecipeErrors, LabelsAndClassifications) {
  struct Case {
    Code code;
    const char* label;
    bool desiredSetUnknown;
    bool abortsReconciliation;
  };
  // Rows must stay in enum order, because the loop compares each code's numeric value with its row
  // index.
  const std::vector<Case> cases{
      {Code::launchOptionConflict, "launchOptionConflict", false, false},
      {Code::authenticationRequired, "authenticationRequired", false, false},
      {Code::invalidResponse, "invalidResponse", false, false},
      {Code::invalidEnvelope, "invalidEnvelope", true, false},
      {Code::missingTrustedKey, "missingTrustedKey", true, false},
      {Code::invalidSignature, "invalidSignature", true, false},
      {Code::invalidDigest, "invalidDigest", true, false},
      {Code::invalidCatalog, "invalidCatalog", true, false},
      {Code::catalogRollback, "catalogRollback", true, false},
      {Code::environmentMismatch, "environmentMismatch", true, false},
      {Code::expired, "expired", false, false},
      {Code::steamRunning, "steamRunning", false, true},
      {Code::environmentArchivePending, "environmentArchivePending", false, true},
      {Code::invalidManagedManifest, "invalidManagedManifest", false, true},
      {Code::transactionRecoveryFailed, "transactionRecoveryFailed", false, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const CompatibilityRecipeError error(c.code);
    EXPECT_EQ(static_cast<size_t>(c.code), i);
    EXPECT_EQ(error.diagnosticsLabel(), c.label);
    EXPECT_EQ(error.leavesDesiredSetUnknown(), c.desiredSetUnknown) << c.label;
    EXPECT_EQ(error.abortsReconciliation(), c.abortsReconciliation) << c.label;
  }
  // Equality includes the list of options as well as the code, so the same conflict without its
  // option differs. The label depends on the code alone and leaves the option out.
  const CompatibilityRecipeError conflict(Code::launchOptionConflict, {"--kelmar-input-source=abc"});
  EXPECT_EQ(conflict, CompatibilityRecipeError(Code::launchOptionConflict, {"--kelmar-input-source=abc"}));
  EXPECT_FALSE(conflict == CompatibilityRecipeError(Code::launchOptionConflict));
  EXPECT_EQ(conflict.diagnosticsLabel(), "launchOptionConflict");
  EXPECT_FALSE(CompatibilityRecipeError(Code::expired) == CompatibilityRecipeError(Code::steamRunning));
}

namespace {

// Passes every catalog gate at kMatchNow but has no recipes; each test puts in its own. Revision
// and issuedAt keep their defaults, as matching succeeds without them.
CompatibilityRecipeCatalog matchingCatalog() {
  CompatibilityRecipeCatalog catalog;
  catalog.schemaVersion = 2;
  catalog.environment = "prod";
  catalog.platform = "macos";
  catalog.channel = "stable";
  catalog.expiresAt = recordsAt("2026-04-01T00:00:00Z");
  return catalog;
}

// Sets no status and still matches, so these tests rely on a default-constructed recipe being
// active.
CompatibilityRecipe plainRecipe(std::string appID = "620") {
  CompatibilityRecipe recipe;
  recipe.id = "r";
  recipe.steamAppID = std::move(appID);
  return recipe;
}

// Lies before matchingCatalog's expiry of 1 April, so a catalog expires only where a case changes
// its date.
const Date kMatchNow = recordsAt("2026-03-15T00:00:00Z");

}  // namespace

// A catalog that fails one gate yields no recipes at all, however good they are. Schemas 1 and 2
// pass and 3 does not; expiry is exclusive, so a catalog whose expiry equals the current time is
// already out. Platform and environment are compared with regard to case.
TEST(RecipeMatching, CatalogLevelGates) {
  struct Case {
    const char* name;
    std::function<void(CompatibilityRecipeCatalog&)> change;
    bool kept;
  };
  const std::vector<Case> cases{
      {"as it is", [](auto&) {}, true},
      {"schema 1", [](auto& c) { c.schemaVersion = 1; }, true},
      {"schema 3", [](auto& c) { c.schemaVersion = 3; }, false},
      {"expires now", [](auto& c) { c.expiresAt = kMatchNow; }, false},
      {"platform macOS", [](auto& c) { c.platform = "macOS"; }, false},
      {"channel beta", [](auto& c) { c.channel = "beta"; }, false},
      {"environment Prod", [](auto& c) { c.environment = "Prod"; }, false},
  };
  for (const auto& c : cases) {
    auto catalog = matchingCatalog();
    catalog.recipes = {plainRecipe()};
    c.change(catalog);
    // The values are positional: environment, app version, app build, installed game builds by app
    // ID, and the current time. The build map is empty, yet the recipe is still kept, because
    // activeRecipes does not ask whether the game is installed.
    const CompatibilityRecipeMatchContext context{"prod", "1.4", "120", {}, kMatchNow};
    EXPECT_EQ(catalog.activeRecipes(context).size(), c.kept ? 1u : 0u) << c.name;
  }
}

// Bounds on the app are inclusive at both ends, while a recipe's expiry is exclusive: it is out at
// kMatchNow itself and active with one second left.
TEST(RecipeMatching, RecipeBounds) {
  struct Case {
    const char* name;
    std::function<void(CompatibilityRecipe&)> change;
    const char* appVersion;
    const char* appBuild;
    bool active;
  };
  // Makes a change that sets either minimum or both; a null argument leaves that bound unset. The
  // returned lambda copies the pointers, which stay valid because they point to string literals.
  auto minimum = [](const char* version, const char* build) {
    return [=](CompatibilityRecipe& r) {
      if (version) r.appMinVersion = version;
      if (build) r.appMinBuild = build;
    };
  };
  // Versions compare part by part as numbers, with missing parts as zero: 1.10 is above 1.9, and
  // 1.4 equals 1.4.0. The minimum build decides only when the versions are equal or no minimum
  // version is set. So with minimum 1.4.0 build 120, app 1.4 build 119 fails, 1.5 build 1 passes
  // and 1.3.9 build 500 fails. A build of letters fails where the build decides, but does no harm
  // where the version already exceeds the minimum.
  const std::vector<Case> cases{
      {"min 1.4.0 build 120, app 1.4 build 119", minimum("1.4.0", "120"), "1.4", "119", false},
      {"min 1.4.0 build 120, app 1.4 build 120", minimum("1.4.0", "120"), "1.4", "120", true},
      {"min 1.4.0 build 120, app 1.5 build 1", minimum("1.4.0", "120"), "1.5", "1", true},
      {"min 1.4.0 build 120, app 1.3.9", minimum("1.4.0", "120"), "1.3.9", "500", false},
      {"min build 120 only, app build of letters", minimum(nullptr, "120"), "1.4", "local", false},
      {"min build 120 only, app build 120", minimum(nullptr, "120"), "1.4", "120", true},
      {"min build +120, app build -0", minimum(nullptr, "+120"), "1.4", "-0", false},
      {"min build 0, app build -0", minimum(nullptr, "0"), "1.4", "-0", true},
      {"min 1.3 build 120 with a development build", minimum("1.3", "120"), "1.4", "local", true},
      {"min 1.10 against 1.9", minimum("1.10", nullptr), "1.9", "1", false},
      {"min (2.0) 45 against 2.0.45", minimum("2.0 (45)", nullptr), "2.0.45", "1", true},
      {"max 2.0, app 2.0.0", [](auto& r) { r.appMaxVersion = "2.0"; }, "2.0.0", "1", true},
      {"max 2.0, app 2.0.1", [](auto& r) { r.appMaxVersion = "2.0"; }, "2.0.1", "1", false},
      {"expires now", [](auto& r) { r.expiresAt = kMatchNow; }, "1.4", "1", false},
      {"expires later", [](auto& r) { r.expiresAt = kMatchNow + std::chrono::seconds(1); }, "1.4", "1", true},
      {"paused", [](auto& r) { r.status = CompatibilityRecipe::Status::paused; }, "1.4", "1", false},
      {"revoked", [](auto& r) { r.status = CompatibilityRecipe::Status::revoked; }, "1.4", "1", false},
      {"empty app ID", [](auto& r) { r.steamAppID = ""; }, "1.4", "1", false},
      {"app ID led by a space", [](auto& r) { r.steamAppID = " 620"; }, "1.4", "1", false},
      {"app ID ending in a letter", [](auto& r) { r.steamAppID = "620a"; }, "1.4", "1", false},
      {"app ID with a plus", [](auto& r) { r.steamAppID = "+620"; }, "1.4", "1", true},
      {"empty build list", [](auto& r) { r.gameBuildIDs = std::vector<std::string>{}; }, "1.4", "1", false},
      {"build 123", [](auto& r) { r.gameBuildIDs = std::vector<std::string>{"9", "123"}; }, "1.4", "1", true},
      {"build 0123", [](auto& r) { r.gameBuildIDs = std::vector<std::string>{"0123"}; }, "1.4", "1", false},
  };
  for (const auto& c : cases) {
    auto catalog = matchingCatalog();
    auto recipe = plainRecipe();
    c.change(recipe);
    // The recipe is copied into the catalog here, so the change has to be applied first.
    catalog.recipes = {recipe};
    // Game 620 is installed at build 123. App IDs are read as whole numbers, so "+620" matches
    // while " 620" and "620a" do not. Game builds are compared as text, so "0123" does not match
    // "123".
    const CompatibilityRecipeMatchContext context{"prod", c.appVersion, c.appBuild, {{620, "123"}}, kMatchNow};
    EXPECT_EQ(catalog.activeRecipes(context).size(), c.active ? 1u : 0u) << c.name;
  }
}

TEST(RecipeMatching, ReconciliationKeepsInstalledAndPreinstallSafe) {
  auto catalog = matchingCatalog();
  // The optional build list holds "5", the same build the context gives for 620, so a recipe for
  // 440 that fails on it fails because 440 has no build in the context.
  auto recipe = [](const char* id, const char* app, CompatibilityRecipe::ApplicationPolicy policy, bool builds) {
    auto r = plainRecipe(app);
    r.id = id;
    r.applicationPolicy = policy;
    if (builds) r.gameBuildIDs = std::vector<std::string>{"5"};
    return r;
  };
  using P = CompatibilityRecipe::ApplicationPolicy;
  catalog.recipes = {recipe("installed", "620", P::installedOnly, false),
                     recipe("absent-installed-only", "440", P::installedOnly, false),
                     recipe("absent-safe", "440", P::preinstallSafe, false),
                     recipe("absent-safe-with-builds", "440", P::preinstallSafe, true),
                     recipe("installed-again", "620", P::installedOnly, false)};
  const CompatibilityRecipeMatchContext context{"prod", "1.4", "1", {{620, "5"}}, kMatchNow};
  std::vector<std::string> ids;
  // Game 440 is not in the installed set, so its installedOnly recipe drops out and its
  // preinstallSafe one stays. The one with a build list drops out too, as there is no installed
  // build to match. The rest keep catalog order, and two recipes for one game are both kept.
  for (const auto& r : catalog.reconciliationRecipes(context, {620})) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"installed", "absent-safe", "installed-again"}));
  // Without the installed set, the installedOnly recipe for 440 counts as well, so only the one
  // with the unmatched build list is missing: four of five.
  EXPECT_EQ(catalog.activeRecipes(context).size(), 4u);
}

TEST(RecipeMatching, ExecutablePathLimits) {
  namespace Installer = CompatibilityRecipeAppPolicyInstaller;
  std::string deep;
  // Gives 31 directories, and the file name makes the 32nd part. At under 70 characters these
  // paths are far from the length limit, so only the number of parts can decide.
  for (int i = 0; i < 31; ++i) deep += "d/";
  EXPECT_TRUE(Installer::isValidExecutablePath(deep + "a.exe", ".exe"));       // 32 parts
  EXPECT_FALSE(Installer::isValidExecutablePath(deep + "d/a.exe", ".exe"));    // 33 parts
  // A single part, so only length counts here. The suffix is included: 256 letters plus ".exe"
  // make 260, the longest path accepted.
  EXPECT_TRUE(Installer::isValidExecutablePath(std::string(256, 'g') + ".exe", ".exe"));   // 260 units
  EXPECT_FALSE(Installer::isValidExecutablePath(std::string(257, 'g') + ".exe", ".exe"));  // 261 units
  // The suffix is matched without regard to case, and the caller chooses it, so the same check
  // serves both .exe and .dll paths.
  EXPECT_TRUE(Installer::isValidExecutablePath("bin/steam_api64.DLL", ".dll"));
}
