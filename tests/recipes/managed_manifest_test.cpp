// managed-launch-options.json: strict reading, the written form, the invariants, the
// launch-flag digest and who owns a game's launch options.
#include <gtest/gtest.h>

#include <string>

#include "base/Json.h"
#include "base/Sha256.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "support/TestSupport.h"

namespace {

namespace mm = kelmar::recipes;
namespace mmCodec = kelmar::recipes::CompatibilityRecipeManagedManifestCodec;
using MMJson = nlohmann::json;

// Builds an entry with the required fields and none of the optional ones. The empty list has to be
// written as `MMJson::array()`, because empty braces would become null.
MMJson mmEntryJSON(std::uint64_t appID, const std::string& user) {
  return {{"appID", appID},          {"steamUserID", user},        {"recipeIDs", {"r1"}},
          {"catalogRevision", 7},    {"ensuredArguments", {"-dx11"}}, {"removedArguments", MMJson::array()},
          {"backupFileName", "localconfig-" + user + "-revision-7-X.vdf"}, {"appliedAt", "2026-03-01T10:00:00Z"}};
}

// Only a decoding error counts as a refusal. Any other exception escapes and fails the test.
bool mmDecodes(const MMJson& document) {
  try {
    mmCodec::decode(document.dump());
    return true;
  } catch (const kelmar::Json::DecodingError&) {
    return false;
  }
}

// A refusal must also carry the manifest error code, so an unrelated recipe error cannot pass for
// a broken invariant.
bool mmValid(const mm::CompatibilityRecipeManagedManifest& manifest) {
  try {
    mm::CompatibilityRecipeExecutor::validateManifestUniqueness(manifest);
    return true;
  } catch (const mm::CompatibilityRecipeError& error) {
    EXPECT_EQ(error.recipeCode(), mm::CompatibilityRecipeError::Code::invalidManagedManifest);
    return false;
  }
}

TEST(ManagedManifestCodec, EmptyAndPartialDocuments) {
  EXPECT_EQ(mmCodec::decode("{}"), mm::CompatibilityRecipeManagedManifest{});
  // A null list reads like a missing one, and repeated AppIDs collapse: 10, 10, 20 becomes {10,
  // 20}.
  EXPECT_EQ(mmCodec::decode(R"({"entries":null,"disabledAppIDs":[10,10,20]})").disabledAppIDs,
            (std::set<std::uint64_t>{10, 20}));
  // Reading tolerates missing lists, but writing always puts out all five, empty or not.
  const auto written = MMJson::parse(mmCodec::encode({}));
  EXPECT_EQ(written, (MMJson{{"disabledAppIDs", MMJson::array()},
                             {"nwjsDisabledAppIDs", MMJson::array()},
                             {"entries", MMJson::array()},
                             {"conflicts", MMJson::array()},
                             {"runtimeTrials", MMJson::array()}}));
}

TEST(ManagedManifestCodec, OptionalFieldsStayAbsentAndUnknownKeysAreDropped) {
  MMJson entry = mmEntryJSON(570, "123");
  entry["somethingNew"] = 1;
  // One unknown key sits in the entry and one at the top level. Neither stops the reading, and
  // neither is written back.
  const auto manifest = mmCodec::decode(MMJson{{"entries", {entry}}, {"future", true}}.dump());
  ASSERT_EQ(manifest.entries.size(), 1u);
  const auto& e = manifest.entries[0];
  EXPECT_FALSE(e.originalLaunchOptions || e.lastAppliedLaunchOptions || e.runtimePolicy || e.inputSourceWrapper ||
               e.nwjsRuntimeWrapper);
  const auto rewritten = MMJson::parse(mmCodec::encode(manifest));
  EXPECT_FALSE(rewritten.contains("future"));
  MMJson expected = mmEntryJSON(570, "123");
  // Comparing the whole entry shows that absent optional fields are left out and not written as
  // null.
  EXPECT_EQ(rewritten["entries"][0], expected);
  EXPECT_EQ(mmCodec::decode(mmCodec::encode(manifest)), manifest);
}

TEST(ManagedManifestCodec, RefusesWhatTheFormatDoesNotAllow) {
  // Starts from a valid entry and applies one change, so a refusal can be put down to that change
  // alone.
  const auto withEntry = [](auto change) {
    MMJson entry = mmEntryJSON(570, "1");
    change(entry);
    return MMJson{{"entries", {entry}}};
  };
  MMJson trial = {{"identity",
                   {{"appID", 1}, {"bundledDLLSHA256", "a"}, {"policyID", "p"}, {"componentSHA256", "c"}}},
                  {"state", "pending"},
                  {"updatedAt", "2026-03-01T10:00:00Z"}};
  // The unmodified trial has to be accepted first; otherwise the refusal of the capitalised state
  // would prove nothing.
  EXPECT_TRUE(mmDecodes({{"runtimeTrials", {trial}}}));
  MMJson capitalised = trial;
  capitalised["state"] = "Pending";
  EXPECT_FALSE(mmDecodes({{"runtimeTrials", {capitalised}}}));
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e.erase("backupFileName"); })));
  // An AppID is an unsigned integer, so neither a negative nor a fractional number may be
  // converted quietly.
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e["appID"] = -1; })));
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e["appID"] = 1.5; })));
  // Timestamps are accepted in whole seconds only.
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e["appliedAt"] = "2026-03-01T10:00:00.5Z"; })));
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e["runtimePolicy"] = "not a policy"; })));
  EXPECT_TRUE(mmDecodes(withEntry([](MMJson& e) { e["runtimePolicy"] = "nwjs_0_112_0_sdk_rpgmaker_mz_wine"; })));
  // A number is not taken for a boolean, not even 1.
  EXPECT_FALSE(mmDecodes(withEntry([](MMJson& e) { e["inputSourceWrapper"] = 1; })));
  EXPECT_FALSE(mmDecodes({{"conflicts", {{{"appID", 1}, {"steamUserID", "1"}}}}}));
  EXPECT_FALSE(mmDecodes({{"entries", 3}}));
  EXPECT_FALSE(mmDecodes(MMJson::array()));
}

TEST(ManagedManifestInvariants, OnePerAccountAndAppAndOneWrapperKind) {
  // Passing the JSON through the decoder gives entries of valid form, which leaves uniqueness and
  // the wrapper rule as the only things under test.
  const auto entry = [](std::uint64_t app, const std::string& user) {
    return mmCodec::decode(MMJson{{"entries", {mmEntryJSON(app, user)}}}.dump()).entries[0];
  };
  mm::CompatibilityRecipeManagedManifest manifest;
  // The key is the account and the app together, so one app on two accounts is allowed.
  manifest.entries = {entry(570, "1"), entry(570, "2")};
  EXPECT_TRUE(mmValid(manifest));
  manifest.entries.push_back(entry(570, "1"));
  EXPECT_FALSE(mmValid(manifest));
  manifest.entries = {entry(570, "1")};
  // An entry may have the input-source wrapper or a runtime policy, but not both. Clearing either
  // one makes it valid again.
  manifest.entries[0].inputSourceWrapper = true;
  manifest.entries[0].runtimePolicy = kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
  EXPECT_FALSE(mmValid(manifest));
  manifest.entries[0].runtimePolicy.reset();
  EXPECT_TRUE(mmValid(manifest));
  // The two conflicts differ in their arguments and still clash, because only the account and the
  // app are compared.
  manifest.conflicts = {{1, "1", {}}, {1, "1", {"-x"}}};
  EXPECT_FALSE(mmValid(manifest));
  manifest.conflicts.clear();
  mm::ManagedRuntimeTrial trial;
  trial.identity = {1, std::nullopt, "a", "p", "c", std::nullopt};
  manifest.runtimeTrials = {trial, trial};
  // Differing states do not make two trials distinct: one identity cannot be both pending and
  // accepted. A build ID on one of them changes the identity, and both may then stay.
  manifest.runtimeTrials[1].state = mm::ManagedRuntimeTrial::State::accepted;
  EXPECT_FALSE(mmValid(manifest));
  manifest.runtimeTrials[1].identity.buildID = "9";
  EXPECT_TRUE(mmValid(manifest));
}

TEST(ManagedManifestDigest, EachFlagEndsWithAZeroByte) {
  using Identity = mm::ManagedRuntimeTrial::Identity;
  EXPECT_EQ(Identity::digest({}), kelmar::Sha256::hexOf(""));
  // The explicit length of 2 keeps the NUL, which a plain C string would lose.
  EXPECT_EQ(Identity::digest({"a"}), kelmar::Sha256::hexOf(std::string("a\0", 2)));
  // Without the terminator both sides would hash the bytes "ab". With it they are "a\0b\0" and
  // "ab\0". In the same way an empty flag still adds one byte, so {"a"} and {"a", ""} differ.
  EXPECT_NE(Identity::digest({"a", "b"}), Identity::digest({"ab"}));
  EXPECT_NE(Identity::digest({"a"}), Identity::digest({"a", ""}));
  EXPECT_NE(Identity::digest({"a", "b"}), Identity::digest({"b", "a"}));
  EXPECT_EQ(Identity::digest({"x"}).size(), 64u);
}

TEST(ManagedManifestOwnership, FromActions) {
  using Action = mm::CompatibilityRecipeAction;
  using Kind = mm::LaunchOptionsOwnership::Kind;
  const auto action = [](Action::ActionType type, std::vector<std::string> arguments) {
    Action a;
    a.type = type;
    a.arguments = std::move(arguments);
    return a;
  };
  const auto kind = [](const std::vector<Action>& actions) { return mm::LaunchOptionsOwnership::fromActions(actions).kind; };
  EXPECT_EQ(kind({}), Kind::none);
  EXPECT_EQ(kind({action(Action::ActionType::appPolicy, {}), action(Action::ActionType::graphicsBackend, {})}), Kind::none);
  // The input-source wrapper wins even though the runtime flag comes first in the list.
  EXPECT_EQ(kind({action(Action::ActionType::ensure, {"--kelmar-runtime=nwjs"}),
                  action(Action::ActionType::ensure, {"--kelmar-input-source=abc"})}),
            Kind::inputSourceWrapper);
  EXPECT_EQ(kind({action(Action::ActionType::ensure, {"--kelmar-runtime=nwjs"})}), Kind::nwjsRuntimeWrapper);
  // The flag is recognised only in its exact case and only when it is ensured. In capitals, or in
  // a remove action, it is an ordinary argument.
  EXPECT_EQ(kind({action(Action::ActionType::ensure, {"--KELMAR-INPUT-SOURCE=abc"})}), Kind::arguments);
  EXPECT_EQ(kind({action(Action::ActionType::remove, {"--kelmar-input-source=abc"})}), Kind::arguments);
}

}  // namespace
