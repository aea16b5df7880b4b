// What a correctly signed catalog may hold: its byte form, its shape and the allowlist
// of recipes, actions and launch-option arguments.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "support/RecipeCatalogFixtures.h"
#include "recipes/CompatibilityRecipeError.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;

namespace {

// Dereferences the parse result directly, so it may only be given a valid ISO 8601 time.
Date allowlistAt(const char* iso) { return *kelmar::Json::parseISO8601(iso); }
// A fixed clock between the issue date of 1 March and the expiry of 1 April that baseCatalog()
// uses, so the results do not depend on the day the tests run.
const Date allowlistNow = allowlistAt("2026-03-15T00:00:00Z");

// Stands for a verification that threw nothing.
struct Verifies {};
struct OtherError {};  // an error that is not the recipe subsystem's (the JSON reader's, the key's)
using Outcome = std::variant<Verifies, Code, OtherError>;

// Turns an outcome into text, so that unlike alternatives can be compared and a failure prints
// readable words. Two codes count as equal when their diagnostic labels are equal.
std::string describe(const Outcome& outcome) {
  if (std::holds_alternative<Verifies>(outcome)) return "verifies";
  if (std::holds_alternative<OtherError>(outcome)) return "another error";
  return CompatibilityRecipeError(std::get<Code>(outcome)).diagnosticsLabel();
}

// Maps one verification to an outcome. Handlers are tried in order, so the recipe error has to
// come before the general one or its code would be lost.
Outcome outcomeOf(const CompatibilityRecipeCatalogVerifier& verifier, const CompatibilityRecipeCatalogEnvelope& envelope) {
  try {
    // Only whether this throws matters here; what it returns is not looked at.
    verifier.verify(envelope, allowlistNow);
    return Verifies{};
  } catch (const CompatibilityRecipeError& error) {
    return error.recipeCode();
  } catch (const std::exception&) {
    return OtherError{};
  }
}

// The valid starting point that the cases alter: revision 5, current at allowlistNow, and no
// recipes yet.
json baseCatalog() { return catalogJSON(5, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z"); }

// Builds an action that adds launch options. The conflict list is written only when it has
// entries, so the plain form has no conflictsWith key at all.
json ensure(std::vector<std::string> arguments, std::vector<std::string> conflicts = {}) {
  json action{{"type", "steam.launch_options.ensure"}, {"arguments", arguments}};
  if (!conflicts.empty()) action["conflictsWith"] = conflicts;
  return action;
}
json removal(std::vector<std::string> arguments) {
  return json{{"type", "steam.launch_options.remove"}, {"arguments", arguments}};
}

// A catalog holding one installed-only recipe of app 620 with `actions`, changed by `change`.
json withRecipe(json actions, const std::function<void(json& catalog, json& recipe)>& change = {}) {
  json catalog = baseCatalog();
  json recipe = recipeJSON("portal-two", "620", std::move(actions));
  // The change runs before the recipe is copied into the catalog; edits made to it after the push
  // would not arrive there.
  if (change) change(catalog, recipe);
  catalog["recipes"].push_back(recipe);
  return catalog;
}

// A schema 2 preinstall-safe recipe with its approval.
void preinstallSafe(json&, json& recipe) {
  // Approved a month before the catalog's issue date, which leaves the cases free to move
  // approvedAt up to that limit and past it.
  recipe["applicationPolicy"] = "preinstallSafe";
  recipe["preinstallApproval"] = {{"evidenceID", "ev:1234"}, {"approvedAt", "2026-02-01T00:00:00Z"},
                                  {"approvedBy", "reviewer.one"}};
}

// Managed arguments need an application new enough to understand them.
std::function<void(json&, json&)> minimum(const char* version, const char* build) {
  // A null argument leaves its key out, which is how the cases without a minimum are made. The
  // closure copies the pointers, not the text, so it has to be given string literals or others
  // that outlive it.
  return [=](json&, json& recipe) {
    if (version) recipe["appMinVersion"] = version;
    if (build) recipe["appMinBuild"] = build;
  };
}

// Turns a schema 2 catalog into a valid schema 1 one. Changing the number is not enough, because a
// schema 1 recipe may not carry an application policy.
void schema1(json& catalog, json& recipe) {
  catalog["schemaVersion"] = 1;
  recipe.erase("applicationPolicy");
}

struct Case {
  const char* name;
  // A function rather than a finished catalog, so each one is built only when its case runs.
  std::function<json()> catalog;
  Outcome expected;
};

// Signs every catalog with a key the verifier knows. Digest and signature therefore hold, and a
// refusal comes from what the catalog says.
void run(const std::vector<Case>& cases) {
  SigningKey key;
  const auto verifier = verifierFor(key);
  for (const auto& c : cases) {
    const json catalog = c.catalog();
    const auto envelope = signedEnvelope(key, catalog);
    // EXPECT lets the remaining cases run after a failure, and the name tells which one it was.
    EXPECT_EQ(describe(outcomeOf(verifier, envelope)), describe(c.expected)) << c.name;
  }
}

}  // namespace

// Being signed is not enough: the payload must also be, byte for byte, what the canonical writer
// would print for the same content.
TEST(CatalogAllowlist, PayloadBytesMustBeCanonical) {
  SigningKey key;
  const auto verifier = verifierFor(key);
  // The path is chosen for its slash, which JSON allows to be written in two ways.
  const json catalog = withRecipe(json::array({json{{"type", "wine.dll_override.native_file"},
                                                    {"path", "bin/steam_api64.dll"},
                                                    {"enabled", true}}}));
  const std::string canonical = CompatibilityRecipeCanonicalJSON::data(catalog);
  // These checks pin down the form that the variants below depart from: no spaces, raw slashes and
  // sorted keys. They are ASSERTs because the replacements look for exactly these pieces of text.
  ASSERT_EQ(canonical.find(' '), std::string::npos);
  ASSERT_NE(canonical.find("\"bin/steam_api64.dll\""), std::string::npos);
  ASSERT_EQ(canonical.rfind("{\"channel\":\"stable\",\"environment\":\"prod\",", 0), 0u) << canonical;

  // Returns a copy of the canonical text with the first match exchanged. A missing piece is
  // reported and then makes the replace call throw. EXPECT is used because an ASSERT cannot stand
  // in a lambda that returns a value.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = canonical;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct ByteCase {
    const char* name;
    std::string payload;
    Outcome expected;
  };
  const std::vector<ByteCase> cases{
      {"the canonical bytes", canonical, Verifies{}},
      {"pretty-printed", catalog.dump(2), Code::invalidCatalog},
      {"keys in another order",
       replaced("\"channel\":\"stable\",\"environment\":\"prod\"", "\"environment\":\"prod\",\"channel\":\"stable\""),
       Code::invalidCatalog},
      {"a duplicate key", replaced("{\"channel\":\"stable\",", "{\"channel\":\"stable\",\"channel\":\"stable\","),
       Code::invalidCatalog},
      {"an escaped slash", replaced("bin/steam_api64.dll", "bin\\/steam_api64.dll"), Code::invalidCatalog},
      {"an escape the writer prints raw", replaced("\"prod\"", "\"\\u0070rod\""), Code::invalidCatalog},
      {"a trailing line feed", canonical + "\n", Code::invalidCatalog},
      {"an integer written as 5.0", replaced("\"revision\":5", "\"revision\":5.0"), Code::invalidCatalog},
      {"not JSON", "{\"channel\":", OtherError{}},
      {"a bare number", "5", OtherError{}},
      {"an array", "[]", Code::invalidCatalog},
  };
  // Each payload is enveloped as it stands, not printed again, or the differences under test would
  // vanish. The 5 repeats the catalog's revision.
  for (const auto& c : cases)
    EXPECT_EQ(describe(outcomeOf(verifier, envelopeFor(key, c.payload, 5))), describe(c.expected)) << c.name;

  // A tampered byte fails the digest; with the digest recomputed, the signature.
  auto tampered = envelopeFor(key, canonical, 5);
  std::string bytes = canonical;
  // Changes "stable" to "Stable": one byte, the same length and still valid JSON.
  bytes[bytes.find("stable")] = 'S';
  // Only the payload is exchanged, so the digest in the envelope still belongs to the old bytes.
  tampered.payloadBase64 = base64(bytes);
  EXPECT_EQ(describe(outcomeOf(verifier, tampered)), describe(Code::invalidDigest));
  tampered.payloadSHA256 = kelmar::Sha256::hexOf(bytes);
  EXPECT_EQ(describe(outcomeOf(verifier, tampered)), describe(Code::invalidSignature));
}

// Each check runs on a copy of one good envelope with a field changed. Where two things are wrong
// at once, the error that comes back shows which step is first.
TEST(CatalogAllowlist, EnvelopeStepsInOrder) {
  SigningKey key;
  const auto verifier = verifierFor(key);
  const json catalog = withRecipe(json::array({ensure({"-dx11"})}));
  auto envelope = signedEnvelope(key, catalog);
  // The unchanged envelope has to pass, or the refusals below would prove nothing.
  EXPECT_EQ(describe(outcomeOf(verifier, envelope)), "verifies");

  // Schema 1 around a schema 2 payload passes the envelope steps and fails on the catalog.
  auto schemaMismatch = envelope;
  schemaMismatch.schemaVersion = 1;
  EXPECT_EQ(describe(outcomeOf(verifier, schemaMismatch)), describe(Code::invalidCatalog));

  auto badSignature = envelope;
  // Five characters cannot be padded base64, so this fails as a malformed envelope before any
  // signature is checked.
  badSignature.signatureBase64 = "AAAA=";
  EXPECT_EQ(describe(outcomeOf(verifier, badSignature)), describe(Code::invalidEnvelope));
  // Well-formed base64 this time, of 64 bytes, so the envelope passes and the signature check
  // itself refuses it.
  badSignature.signatureBase64 = base64(std::string(64, '\0'));
  EXPECT_EQ(describe(outcomeOf(verifier, badSignature)), describe(Code::invalidSignature));
  badSignature.payloadSHA256 = std::string(64, '0');
  EXPECT_EQ(describe(outcomeOf(verifier, badSignature)), describe(Code::invalidDigest));  // digest before signature

  // A configured key of the wrong length is the signature library's failure, after the digest.
  CompatibilityRecipeCatalogVerifier shortKey{"prod", {{kKeyID, std::vector<unsigned char>(31, 1)}}};
  // The key library's own error comes through unchanged and is not turned into a recipe code.
  EXPECT_EQ(describe(outcomeOf(shortKey, envelope)), "another error");
  auto wrongDigest = envelope;
  wrongDigest.payloadSHA256 = std::string(64, '0');
  // With the same unusable key, a wrong digest is what gets reported, so the key has not been used
  // by then.
  EXPECT_EQ(describe(outcomeOf(shortKey, wrongDigest)), describe(Code::invalidDigest));
  // With no keys configured, the envelope's key ID cannot be found.
  CompatibilityRecipeCatalogVerifier noKeys{"prod", {}};
  EXPECT_EQ(describe(outcomeOf(noKeys, envelope)), describe(Code::missingTrustedKey));

  // In turn: padding left out, a line feed at the end, a space inside, one padding sign too many,
  // padding in front, and padding before the last character. A lenient decoder would let several
  // of these through.
  for (const char* text : {"e30", "e30=\n", "e3 0=", "e30==", "=e30", "e3=0"})
    EXPECT_FALSE(decodeStrictBase64(text)) << text;
  EXPECT_EQ(decodeStrictBase64("e30="), std::string("{}"));
  EXPECT_EQ(decodeStrictBase64(""), std::string());
}

// Limits are mostly tested from both sides, with the last accepted value next to the first refused
// one. Recipe IDs, for example, pass at 3 and 64 characters and fail at 2 and 65.
TEST(CatalogAllowlist, CatalogAndRecipeRules) {
  // A catalog without recipes is valid. One issued at the very moment it expires is not, so the
  // issue time must be strictly earlier, and revisions start above 0.
  run({
      {"zero recipes", [] { return baseCatalog(); }, Verifies{}},
      {"issued when it expires",
       [] { return catalogJSON(5, "2026-04-01T00:00:00Z", "2026-04-01T00:00:00Z"); }, Code::invalidCatalog},
      {"revision 0", [] { return catalogJSON(0, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z"); }, Code::invalidCatalog},
      {"platform macOS",
       [] {
         json c = baseCatalog();
         c["platform"] = "macOS";
         return c;
       },
       Code::invalidCatalog},
      {"channel beta",
       [] {
         json c = baseCatalog();
         c["channel"] = "beta";
         return c;
       },
       Code::invalidCatalog},
      {"a root key outside the set",
       [] {
         // Unknown keys are refused, not ignored. The same holds further down for approvals and
         // actions, so a new field needs the verifier to learn it first.
         json c = baseCatalog();
         c["comment"] = "x";
         return c;
       },
       Code::invalidCatalog},
      {"recipes not a list",
       [] {
         // An empty object instead of an empty array: the type is checked even when there is
         // nothing inside.
         json c = baseCatalog();
         c["recipes"] = json::object();
         return c;
       },
       Code::invalidCatalog},
      {"a recipe ID of 2 characters", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["id"] = "ab"; }); },
       Code::invalidCatalog},
      {"a recipe ID of 3 characters", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["id"] = "abc"; }); },
       Verifies{}},
      {"a recipe ID of 64 characters",
       [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["id"] = std::string(64, 'a'); }); }, Verifies{}},
      {"a recipe ID of 65 characters",
       [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["id"] = std::string(65, 'a'); }); },
       Code::invalidCatalog},
      {"a recipe ID with a capital", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["id"] = "Portal"; }); },
       Code::invalidCatalog},
      {"version 0", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["version"] = 0; }); },
       Code::invalidCatalog},
      {"app ID 0", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["steamAppID"] = "0"; }); },
       Code::invalidCatalog},
      {"app ID with letters", [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["steamAppID"] = "62o"; }); },
       Code::invalidCatalog},
      {"app min build not a number",
       [] { return withRecipe(json::array({ensure({"-a"})}), minimum(nullptr, "12a")); }, Code::invalidCatalog},
      {"an empty build list",
       [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r["gameBuildIDs"] = json::array(); }); },
       Code::invalidCatalog},
      {"32 build IDs",
       [] {
         // The 32 entries are identical and still pass, so the limit counts entries and repeats
         // are allowed.
         return withRecipe(json::array({ensure({"-a"})}),
                           [](json&, json& r) { r["gameBuildIDs"] = std::vector<std::string>(32, "7"); });
       },
       Verifies{}},
      {"33 build IDs",
       [] {
         return withRecipe(json::array({ensure({"-a"})}),
                           [](json&, json& r) { r["gameBuildIDs"] = std::vector<std::string>(33, "7"); });
       },
       Code::invalidCatalog},
      {"no actions", [] { return withRecipe(json::array()); }, Code::invalidCatalog},
      {"five actions", [] { return withRecipe(json::array({ensure({"-a"}), ensure({"-b"}), ensure({"-c"}), ensure({"-d"}), ensure({"-e"})})); },
       Code::invalidCatalog},
      {"the same ID and version twice",
       [] {
         // The ID and version together must be unique; the next case shows that the ID alone may
         // repeat.
         json c = withRecipe(json::array({ensure({"-a"})}));
         c["recipes"].push_back(c["recipes"][0]);
         return c;
       },
       Code::invalidCatalog},
      {"the same ID in two versions",
       [] {
         json c = withRecipe(json::array({ensure({"-a"})}));
         json second = c["recipes"][0];
         // Both versions are for the same app and ask for the same option, so the agreement check
         // between recipes has nothing to object to.
         second["version"] = 2;
         c["recipes"].push_back(second);
         return c;
       },
       Verifies{}},
      {"1001 recipes",
       [] {
         json c = baseCatalog();
         // The IDs run from "r-0", which just reaches the minimum of three characters, to
         // "r-1000". They are unique and the recipes agree, which leaves the count as the only
         // reason to refuse.
         for (int i = 0; i < 1001; ++i) c["recipes"].push_back(recipeJSON("r-" + std::to_string(i), "620", json::array({ensure({"-a"})})));
         return c;
       },
       Code::invalidCatalog},
      {"schema 1 recipe with an application policy", [] {
         // Only the number changes and the recipe keeps its application policy. The next case uses
         // schema1(), which removes it, and passes.
         return withRecipe(json::array({ensure({"-a"})}), [](json& c, json&) { c["schemaVersion"] = 1; });
       }, Code::invalidCatalog},
      {"schema 1 recipe without one", [] { return withRecipe(json::array({ensure({"-a"})}), schema1); }, Verifies{}},
      {"schema 2 recipe without an application policy",
       [] { return withRecipe(json::array({ensure({"-a"})}), [](json&, json& r) { r.erase("applicationPolicy"); }); },
       Code::invalidCatalog},
      {"an approval with an extra key",
       [] {
         return withRecipe(json::array({ensure({"-a"})}), [](json& c, json& r) {
           // Starts from an approval that is accepted as it is, so the added note is the only
           // thing wrong.
           preinstallSafe(c, r);
           r["preinstallApproval"]["note"] = "x";
         });
       },
       Code::invalidCatalog},
      {"an action key outside the set",
       [] {
         json action = ensure({"-a"});
         action["note"] = "x";
         return withRecipe(json::array({action}));
       },
       Code::invalidCatalog},
  });
}

// A preinstall-safe recipe has narrower rules than an installed-only one: it needs an approval,
// may not remove options, choose a backend or be tied to builds, and its approval may not be later
// than the catalog.
TEST(CatalogAllowlist, PreinstallAndExtendedActions) {
  // Shared by reference with the closures below. That holds because run() calls them before it
  // returns.
  const json approvedEnsure = json::array({ensure({"-a"})});
  run({
      {"preinstall-safe with its approval", [&] { return withRecipe(approvedEnsure, preinstallSafe); }, Verifies{}},
      {"preinstall-safe without an approval",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           // The policy stays and only its approval goes, so the two have to come together.
           r.erase("preinstallApproval");
         });
       },
       Code::invalidCatalog},
      {"preinstall-safe with a remove action", [] { return withRecipe(json::array({removal({"-a"})}), preinstallSafe); },
       Code::invalidCatalog},
      {"preinstall-safe with build IDs",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           // A build list is fine on an installed-only recipe, as the 32 build IDs above show; the
           // policy is what rules it out here.
           r["gameBuildIDs"] = {"7"};
         });
       },
       Code::invalidCatalog},
      {"approved after the catalog was issued",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           // One second after the issue time of 00:00:00 on 1 March.
           r["preinstallApproval"]["approvedAt"] = "2026-03-01T00:00:01Z";
         });
       },
       Code::invalidCatalog},
      {"approved as the catalog was issued",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           // Exactly the issue time passes, so the rule is "not later than", not "earlier than".
           r["preinstallApproval"]["approvedAt"] = "2026-03-01T00:00:00Z";
         });
       },
       Verifies{}},
      {"an approver of two characters",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           r["preinstallApproval"]["approvedBy"] = "ab";
         });
       },
       Code::invalidCatalog},
      {"an approval on an installed-only recipe",
       [&] {
         return withRecipe(approvedEnsure, [](json& c, json& r) {
           preinstallSafe(c, r);
           // The approval itself is still valid, but it may not accompany any policy other than
           // the preinstall one in these cases.
           r["applicationPolicy"] = "installedOnly";
         });
       },
       Code::invalidCatalog},
      {"a backend in schema 1", [] { return withRecipe(json::array({backendAction("dxmt")}), schema1); }, Code::invalidCatalog},
      {"a backend in a preinstall-safe recipe", [] { return withRecipe(json::array({backendAction("dxmt")}), preinstallSafe); },
       Code::invalidCatalog},
      {"a dependency", [] { return withRecipe(json::array({webView2Action()})); }, Verifies{}},
      {"two dependencies", [] { return withRecipe(json::array({webView2Action(), webView2Action()})); }, Code::invalidCatalog},
      {"a dependency with arguments",
       [] {
         json action = webView2Action();
         // Arguments belong to launch-option actions; on a dependency the key is refused although
         // it is known elsewhere.
         action["arguments"] = {"-a"};
         return withRecipe(json::array({action}));
       },
       Code::invalidCatalog},
      {"an app policy for an executable",
       [] {
         // Passes under schema 1 as well, unlike the backend action above, so this action is not
         // tied to schema 2.
         return withRecipe(json::array({json{{"type", "wine.app_policy.set"}, {"policy", "d3d12_compat_fixes"},
                                              {"enabled", true}, {"executablePath", "bin/Game.exe"}}}),
                           schema1);
       },
       Verifies{}},
      {"an app policy for a path ending in a space",
       [] {
         // The space ends the folder name, not the whole path, so each part of the path is checked
         // on its own.
         return withRecipe(json::array({json{{"type", "wine.app_policy.set"}, {"policy", "d3d12_compat_fixes"},
                                              {"enabled", true}, {"executablePath", "bin /Game.exe"}}}));
       },
       Code::invalidCatalog},
      {"an app policy without enabled",
       [] { return withRecipe(json::array({json{{"type", "wine.app_policy.set"}, {"policy", "d3d12_compat_fixes"}}})); },
       Code::invalidCatalog},
      {"a native file override",
       [] {
         // The upper-case extension shows that letter case is ignored there, and enabled may be
         // false as long as it is given.
         return withRecipe(json::array({json{{"type", "wine.dll_override.native_file"}, {"path", "bin/x.DLL"}, {"enabled", false}}}));
       },
       Verifies{}},
      {"a native file override of an executable",
       [] {
         return withRecipe(json::array({json{{"type", "wine.dll_override.native_file"}, {"path", "bin/x.exe"}, {"enabled", true}}}));
       },
       Code::invalidCatalog},
  });
}

TEST(CatalogAllowlist, LaunchOptionArguments) {
  // Combines the approval with a minimum version, since the NW.js argument needs both. Both steps
  // edit the same recipe and touch different keys.
  const auto nwjs = [](const char* version, const char* build) {
    return [=](json& c, json& r) {
      preinstallSafe(c, r);
      minimum(version, build)(c, r);
    };
  };
  // An option may take one value: "-opt 1 2" fails, and in "-a --b 1" the value belongs to --b.
  // Managed arguments also need a minimum version and build. At 1.8 the build must be at least 3,
  // "1.8.0" counts as 1.8, and from 1.9 on even build 0 will do.
  run({
      {"an option, a value and a second value", [] { return withRecipe(json::array({ensure({"-opt", "1", "2"})})); },
       Code::invalidCatalog},
      {"an option, a second option and a value", [] { return withRecipe(json::array({ensure({"-a", "--b", "1"})})); },
       Verifies{}},
      {"a value first", [] { return withRecipe(json::array({ensure({"1", "-a"})})); }, Code::invalidCatalog},
      {"a lone double hyphen", [] { return withRecipe(json::array({ensure({"-a", "--"})})); }, Code::invalidCatalog},
      {"%command in capitals", [] { return withRecipe(json::array({ensure({"-a"}, {"%COMMAND%"})})); }, Code::invalidCatalog},
      {"an option with its value", [] { return withRecipe(json::array({ensure({"-screen-width=1920"})})); }, Verifies{}},
      {"an option of 64 characters", [] { return withRecipe(json::array({ensure({"-" + std::string(63, 'a')})})); }, Verifies{}},
      {"an option of 65 characters", [] { return withRecipe(json::array({ensure({"-" + std::string(64, 'a')})})); },
       Code::invalidCatalog},
      {"a line feed after an option", [] { return withRecipe(json::array({ensure({"-a\n"})})); }, Code::invalidCatalog},
      {"nine arguments", [] { return withRecipe(json::array({ensure(std::vector<std::string>(9, "-a"))})); }, Code::invalidCatalog},
      {"the input source at 1.8 build 2",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.8", "2")); }, Code::invalidCatalog},
      {"the input source at 1.8 build 3",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.8.0", "3")); }, Verifies{}},
      {"the input source above 1.8 with any build",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.9", "0")); }, Verifies{}},
      {"the input source without a minimum version",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum(nullptr, "9")); },
       Code::invalidCatalog},
      {"the input source without a minimum build",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.9", nullptr)); },
       Code::invalidCatalog},
      {"the input source below 1.8",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.7", "9")); }, Code::invalidCatalog},
      {"the input source with a version of four parts",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc"})}), minimum("1.9.0.0", "9")); },
       Code::invalidCatalog},
      {"the input source in other letter case",
       [] { return withRecipe(json::array({ensure({"--Kelmar-Input-Source=abc"})}), minimum("1.9", "9")); },
       Code::invalidCatalog},
      {"an unknown managed argument",
       [] { return withRecipe(json::array({ensure({"--kelmar-other"})}), minimum("1.9", "9")); }, Code::invalidCatalog},
      {"a managed argument removed",
       [] { return withRecipe(json::array({removal({"--kelmar-input-source=abc"})}), minimum("1.9", "9")); },
       Code::invalidCatalog},
      {"a managed argument as a conflict",
       [] { return withRecipe(json::array({ensure({"-a"}, {"--kelmar-input-source=abc"})}), minimum("1.9", "9")); },
       Code::invalidCatalog},
      {"a managed argument taking a value",
       [] { return withRecipe(json::array({ensure({"--kelmar-input-source=abc", "1"})}), minimum("1.9", "9")); },
       Code::invalidCatalog},
      {"two managed arguments in one recipe",
       [&] {
         // Uses the preinstall-safe setup because the runtime argument is refused without it. Each
         // argument would pass alone here, so the refusal comes from having two different ones.
         return withRecipe(json::array({ensure({"--kelmar-input-source=abc"}), ensure({"--kelmar-runtime=nwjs"})}),
                           nwjs("1.9", "9"));
       },
       Code::invalidCatalog},
      {"the same managed argument twice",
       [] {
         // Repeating one managed argument is allowed, and a plain option may stand beside it.
         return withRecipe(json::array({ensure({"--kelmar-input-source=abc"}), ensure({"--kelmar-input-source=abc", "-a"})}),
                           minimum("1.9", "9"));
       },
       Verifies{}},
      {"the NW.js runtime preinstall-safe",
       [&] { return withRecipe(json::array({ensure({"--kelmar-runtime=nwjs"})}), nwjs("1.9", "9")); }, Verifies{}},
      {"the NW.js runtime installed-only",
       [] { return withRecipe(json::array({ensure({"--kelmar-runtime=nwjs"})}), minimum("1.9", "9")); }, Code::invalidCatalog},
      {"the NW.js runtime in schema 1",
       [] {
         // The minimum version is met, but schema1() takes the application policy away, so the
         // recipe cannot be preinstall-safe as this argument requires.
         return withRecipe(json::array({ensure({"--kelmar-runtime=nwjs"})}), [](json& c, json& r) {
           schema1(c, r);
           minimum("1.9", "9")(c, r);
         });
       },
       Code::invalidCatalog},
  });
}

// Recipes are also checked against each other: two active ones for the same app may not
// contradict. A paused or revoked recipe is left out of that comparison, though its own contents
// must still be valid.
TEST(CatalogAllowlist, ActiveRecipesOfOneAppMustAgree) {
  auto twoRecipes = [](json first, json second, const char* secondStatus) {
    // Captures by value because the returned closure runs after twoRecipes() has returned and its
    // parameters are gone.
    return [=] {
      json c = baseCatalog();
      c["recipes"].push_back(recipeJSON("first", "620", json::array({first})));
      json other = recipeJSON("second", "620", json::array({second}));
      // Only the second recipe's status varies, so each pair of cases with the same actions
      // isolates what the status changes.
      other["status"] = secondStatus;
      c["recipes"].push_back(other);
      return c;
    };
  };
  // Options are compared without regard to letter case: ensuring "-Opt" contradicts removing
  // "-opt". Asking for the same backend twice is agreement, not conflict. In the last case the
  // paused recipe fails on its own, because its argument "1" is a value with no option before it.
  run({
      {"one ensures what the other removes", twoRecipes(ensure({"-Opt"}), removal({"-opt"}), "active"), Code::invalidCatalog},
      {"the remover paused", twoRecipes(ensure({"-Opt"}), removal({"-opt"}), "paused"), Verifies{}},
      {"one conflicts with what the other ensures", twoRecipes(ensure({"-opt"}), ensure({"-b"}, {"-OPT"}), "active"),
       Code::invalidCatalog},
      {"two backends", twoRecipes(backendAction("dxmt"), backendAction("mesagl"), "active"), Code::invalidCatalog},
      {"one backend twice", twoRecipes(backendAction("dxmt"), backendAction("dxmt"), "active"), Verifies{}},
      {"two backends, one revoked", twoRecipes(backendAction("dxmt"), backendAction("mesagl"), "revoked"), Verifies{}},
      {"a paused recipe still checked", twoRecipes(ensure({"-a"}), ensure({"1"}), "paused"), Code::invalidCatalog},
  });
}
