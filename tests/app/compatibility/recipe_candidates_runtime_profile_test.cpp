// The recipe standing per account (the managed entry against the recipes, the NW.js
// entry against Steam's launch options), the two library-driven advisory candidate
// lists, the runtime profile's account states, ownership, doctor accounts and decision
// states read from a bottle's per-account files, and the refresh coalescer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeViewModel.h"
#include "app/compatibility/CompatibilityRuntimeProfileViewModel.h"
#include "outcomes/AntiCheatReport.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace VM = CompatibilityRecipeViewModel;
namespace RP = CompatibilityRuntimeProfileViewModel;
using recipes::CompatibilityRecipeAction;
using recipes::CompatibilityRecipeManagedEntry;
using State = CompatibilityRecipePresentation::State;
using Candidate = ui::CompatibilityRecipeAdvisoryCandidate;
using nwjs::NWJSRuntimeProfile::PolicyID;

// Sets the type and the arguments and leaves the action's other fields at their defaults.
CompatibilityRecipeAction launchAction(CompatibilityRecipeAction::ActionType type, std::vector<std::string> arguments) {
  CompatibilityRecipeAction action;
  action.type = type;
  action.arguments = std::move(arguments);
  return action;
}
constexpr auto kEnsure = CompatibilityRecipeAction::ActionType::ensure;
constexpr auto kRemove = CompatibilityRecipeAction::ActionType::remove;

// Starts from an entry that matches and changes one field per case, so each false names the single
// condition that broke the match.
TEST(RecipeStanding, AnEntryMatchesTheCurrentLaunchRecipesOfItsRevision) {
  // The repeated argument differs in case alone. The expected list below keeps -dx11 and drops
  // -DX11, so duplicates are found without regard to case and the first spelling stays.
  const auto launch = recipes::testing::recipeOfApp(
      "10", {launchAction(kEnsure, {"-dx11", "-DX11", "-windowed"}), launchAction(kRemove, {"-vulkan"})});
  const auto policyOnly =
      recipes::testing::recipeOfApp("10", {recipes::testing::appPolicyAction(
                                               CompatibilityRecipeAction::AppPolicy::standardDisplayMode, true)});
  CompatibilityRecipeManagedEntry entry;
  entry.catalogRevision = 7;
  // An additional ID does no harm: the entry may name more recipes than the current ones, but must
  // name the current launch recipe.
  entry.recipeIDs = {"r-10", "r-older"};
  entry.ensuredArguments = {"-dx11", "-windowed"};
  entry.removedArguments = {"-vulkan"};
  struct Case {
    const char* name;
    std::function<void(CompatibilityRecipeManagedEntry&)> change;
    bool matches;
  };
  const std::vector<Case> cases{
      {"as written", nullptr, true},
      {"an older catalog revision", [](auto& e) { e.catalogRevision = 6; }, false},
      {"the recipe not named", [](auto& e) { e.recipeIDs = {"r-older"}; }, false},
      {"another spelling of a repeated argument", [](auto& e) { e.ensuredArguments = {"-DX11", "-windowed"}; }, false},
      {"other removed arguments", [](auto& e) { e.removedArguments = {}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = entry;
    // The first case carries no change, and calling an empty std::function would throw.
    if (c.change) c.change(changed);
    // A recipe without launch actions need not be named.
    EXPECT_EQ(VM::launchOptionsMatch(changed, {launch, policyOnly}, 7), c.matches);
  }
}

TEST(RecipeStanding, AnNWJSEntryHoldsWhileSteamKeepsWhatWasWritten) {
  CompatibilityRecipeManagedEntry entry;
  // Without a runtime policy the entry is not an NW.js one, and the equality of two absent launch
  // options does not rescue it.
  EXPECT_FALSE(VM::preservedNWJSProfileSatisfiesRecipe(entry, std::nullopt)) << "no runtime policy";
  entry.runtimePolicy = PolicyID::nwjsSDK0112();
  // Nothing recorded and nothing in Steam count as equal here. The ownership of a row judges the
  // same pair differently and calls it mixed.
  EXPECT_TRUE(VM::preservedNWJSProfileSatisfiesRecipe(entry, std::nullopt));
  entry.lastAppliedLaunchOptions = "run %command%";
  EXPECT_TRUE(VM::preservedNWJSProfileSatisfiesRecipe(entry, "run %command%"));
  EXPECT_FALSE(VM::preservedNWJSProfileSatisfiesRecipe(entry, "other %command%"));
  // Options that were written and have since vanished from Steam are a change like any other.
  EXPECT_FALSE(VM::preservedNWJSProfileSatisfiesRecipe(entry, std::nullopt));
}

// Without flags the game's state is unknown. The candidate lists treat such a game as installed
// and at rest, which the tests rely on for games 10 and 30.
library::SteamInstalledGame installed(uint64_t appID, std::optional<int64_t> stateFlags = std::nullopt) {
  library::SteamInstalledGame game;
  game.appID = appID;
  game.name = "Game " + std::to_string(appID);
  game.stateFlags = stateFlags;
  return game;
}

TEST(AdvisoryCandidates, PendingRecipesThatNeedARestartOfGamesAtRestInAppIDOrder) {
  // The last member says whether the recipe needs a restart. 20 fails on that flag, 40 on its
  // state and 50 on its download, which leaves 10, 30 and 60.
  const VM::Presentations presentations{
      {30, {State::pending, {}, true}},  {10, {State::pending, {}, true}},  {20, {State::pending, {}, false}},
      {40, {State::active, {}, true}},   {50, {State::pending, {}, true}},  {60, {State::pending, {}, true}},
  };
  // 50 is downloading (flags 0x100 | 0x4); 60 is fully installed (0x4); 70 has no presentation.
  const std::vector<library::SteamInstalledGame> inventory{installed(60, 4), installed(30), installed(50, 0x104),
                                                           installed(20), installed(10), installed(40), installed(70)};
  const std::vector<Candidate> expected{{10, "Game 10", "", false}, {30, "Game 30", "", false}, {60, "Game 60", "", false}};
  EXPECT_EQ(VM::advisoryCandidates(inventory, presentations), expected);
  std::vector<library::SteamInstalledGame> reversed(inventory.rbegin(), inventory.rend());
  EXPECT_EQ(VM::advisoryCandidates(reversed, presentations), expected) << "the order of the scan does not matter";
}

TEST(AdvisoryCandidates, ProtectedGamesAreFullyInstalledGamesWithAHighConfidenceReport) {
  // Builds a plan whose one content is an anti-cheat report.
  auto plan = [](uint64_t appID, outcomes::AntiCheatConfidence confidence,
                 std::vector<outcomes::AntiCheatProvider> providers) {
    graphics::plans::GraphicsBackendPlan p;
    p.steamAppID = appID;
    outcomes::AntiCheatReport report;
    report.confidence = confidence;
    report.providers = std::move(providers);
    p.antiCheat = report;
    return p;
  };
  using outcomes::AntiCheatConfidence;
  using outcomes::AntiCheatProvider;
  // Keeps its antiCheat empty: game 50 is installed, but a game without a report is not a
  // candidate.
  graphics::plans::GraphicsBackendPlan unscanned;
  unscanned.steamAppID = 50;
  // Of these, 30 alone passes. 10 has medium confidence, 20 is missing from the inventory, 40 is
  // not fully installed and 50 has no report. The second plan for 30 would change its label if it
  // were merged in or preferred.
  const std::vector<graphics::plans::GraphicsBackendPlan> plans{
      plan(30, AntiCheatConfidence::high, {AntiCheatProvider::easyAntiCheat, AntiCheatProvider::battleEye}),
      plan(30, AntiCheatConfidence::high, {AntiCheatProvider::faceit}),  // the first plan of an app wins
      plan(10, AntiCheatConfidence::medium, {AntiCheatProvider::faceit}),
      plan(20, AntiCheatConfidence::high, {AntiCheatProvider::faceit}),  // not installed
      plan(40, AntiCheatConfidence::high, {AntiCheatProvider::javelin}), unscanned,
  };
  // 40 is being updated (0x4 | 0x2 would still be installed; 0x400 marks an update running with 0x4 cleared).
  const std::vector<library::SteamInstalledGame> inventory{installed(40, 0x400), installed(30), installed(10),
                                                           installed(50)};
  const auto candidates = VM::protectedGameAdvisoryCandidates(inventory, plans);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].appID, 30u);
  // The expected label is built from the first plan's own provider labels, so the test fixes the
  // separator and the order but not the wording.
  const auto labels = plans[0].antiCheat->providerLabels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(candidates[0].protectionLabel, labels[0] + ", " + labels[1]);
}

// A bottle with Steam accounts whose localconfig.vdf the test writes.
struct Accounts {
  kelmar::testing::TempDir temp;
  std::vector<recipes::CompatibilityRecipeSteamUser> users;
  // Without launch options the app's block is still written, just without the key, which gives a
  // readable account with nothing set. `raw` replaces the entire file and makes launchOptions
  // irrelevant. The account is listed as a user either way, in the order of the calls.
  void add(const std::string& id, const std::optional<std::string>& launchOptions, const char* raw = nullptr) {
    const auto url = temp / "userdata" / id / "config/localconfig.vdf";
    std::string text = "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                       "\t\t\t\t\"apps\"\n\t\t\t\t{\n\t\t\t\t\t\"10\"\n\t\t\t\t\t{\n";
    if (launchOptions) text += "\t\t\t\t\t\t\"LaunchOptions\"\t\t\"" + *launchOptions + "\"\n";
    text += "\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
    kelmar::testing::writeFile(url, raw ? std::string(raw) : text);
    users.push_back({id, url});
  }
};

// "p" gives the built-in policy, any other name the second one. Two different names other than "p"
// would therefore be the same policy, which is why the tests keep to "p" and "q".
PolicyID policyNamed(const std::string& name) {
  if (name == "p") return PolicyID::nwjsSDK0112();
  return PolicyID{"nwjs-v1~0.114.0~" + std::string(64, 'a') + "~" + std::string(64, 'b')};
}

// Without a policy and with the wrapper flag off the result is an entry that manages launch
// arguments only, which the ownership rules do not count as managed. The app is fixed at 10; a
// test that needs another game changes it afterwards.
CompatibilityRecipeManagedEntry entryFor(const std::string& user, std::optional<std::string> policy,
                                         std::optional<std::string> lastApplied, bool wrapper = false) {
  CompatibilityRecipeManagedEntry entry;
  entry.appID = 10;
  entry.steamUserID = user;
  // "p" and "q" stand for two valid policies, which the manifest's codec insists on.
  if (policy) entry.runtimePolicy = policyNamed(*policy);
  entry.lastAppliedLaunchOptions = std::move(lastApplied);
  entry.nwjsRuntimeWrapper = wrapper;
  return entry;
}

TEST(RuntimeProfile, AccountStatesReadEachAccountsLaunchOptionsAndEntry) {
  Accounts accounts;
  accounts.add("111", "run %command%");
  accounts.add("222", std::nullopt);
  // The braces opened here are not closed, so parsing has to fail. This must not be mistaken for
  // an account without launch options.
  accounts.add("333", std::nullopt, "\"UserLocalConfigStore\"\n{\n");  // cut short
  // The two leading bytes cannot occur in valid UTF-8. The space after them also ends the second
  // hex escape, which would otherwise take in any hex digits that followed.
  accounts.add("444", std::nullopt, "\xff\xfe not text");
  recipes::CompatibilityRecipeManagedManifest manifest;
  // Listed in the opposite order to the users, so a match by position would pair the wrong
  // accounts.
  manifest.entries = {entryFor("222", "p", "x"), entryFor("111", "p", "run %command%")};
  auto otherGame = entryFor("111", "q", "y");
  otherGame.appID = 11;
  // Put in front, an entry for the same account 111 but for app 11 is the first thing a search by
  // user alone would find. It also shifts the others: 222 is now at index 1 and 111 at index 2.
  manifest.entries.insert(manifest.entries.begin(), otherGame);

  const auto states = RP::accountStates(accounts.users, 10, manifest);
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].launchOptions, RP::AccountLaunchOptions::of("run %command%"));
  EXPECT_EQ(states[0].managedEntry, manifest.entries[2]);
  // A file that was read and sets no options is a value of its own, distinct from the unreadable
  // state of the next two accounts.
  EXPECT_EQ(states[1].launchOptions, RP::AccountLaunchOptions::of(std::nullopt));
  EXPECT_EQ(states[1].managedEntry, manifest.entries[1]);
  EXPECT_EQ(states[2].launchOptions, RP::AccountLaunchOptions::unreadable());
  EXPECT_EQ(states[3].launchOptions, RP::AccountLaunchOptions::unreadable());
  EXPECT_EQ(states[3].managedEntry, std::nullopt);

  // Unreadable accounts stay out of the doctor's accounts.
  const auto doctor = RP::doctorAccounts(states);
  ASSERT_EQ(doctor.size(), 2u);
  EXPECT_EQ(doctor[0].steamUserID, 111u);
  EXPECT_EQ(doctor[0].currentLaunchOptions, "run %command%");
  EXPECT_EQ(doctor[0].managedRuntimePolicy, policyNamed("p"));
  EXPECT_EQ(doctor[0].managedLastAppliedLaunchOptions, "run %command%");
  EXPECT_FALSE(doctor[0].managedNWJSWrapper);
  EXPECT_EQ(doctor[1].steamUserID, 222u);
  EXPECT_EQ(doctor[1].currentLaunchOptions, std::nullopt);
}

TEST(RuntimeProfile, OwnershipOfTheLaunchOptionsAcrossAccounts) {
  using Kind = RP::Ownership::Kind;
  // The user's path stays empty: ownership works on states that have already been read and needs
  // no file.
  auto state = [](const std::string& id, std::optional<std::string> options,
                  std::optional<CompatibilityRecipeManagedEntry> entry) {
    return RP::AccountState{{id, {}}, RP::AccountLaunchOptions::of(std::move(options)), std::move(entry)};
  };
  // Account 3 has no entry either, so it shows that unreadable outranks the result that the other
  // accounts alone would give.
  RP::AccountState unreadable{{"3", {}}, RP::AccountLaunchOptions::unreadable(), std::nullopt};
  struct Case {
    const char* name;
    std::vector<RP::AccountState> states;
    RP::Ownership ownership;
  };
  // To own the options a profile needs the same policy in every account and current options equal
  // to those last written. In the changed case account 2 has "c" where "b" was written, so the
  // result is mixed. With nothing set and nothing recorded it is mixed too: two absent values are
  // no proof of an unchanged profile. In the wrapper case account 2 carries a profile, yet one
  // unchanged wrapper entry decides for the wrapper.
  const std::vector<Case> cases{
      {"no accounts", {}, {Kind::none, std::nullopt}},
      {"no managed account", {state("1", "x", std::nullopt), state("2", std::nullopt, entryFor("2", std::nullopt, "x"))},
       {Kind::none, std::nullopt}},
      {"an unreadable account decides first", {state("1", "a", entryFor("1", "p", "a")), unreadable},
       {Kind::unreadable, std::nullopt}},
      {"some managed", {state("1", "a", entryFor("1", "p", "a")), state("2", "a", std::nullopt)}, {Kind::mixed, std::nullopt}},
      {"one profile everywhere, unchanged",
       {state("1", "a", entryFor("1", "p", "a")), state("2", "b", entryFor("2", "p", "b"))}, {Kind::profile, policyNamed("p")}},
      {"two policies", {state("1", "a", entryFor("1", "p", "a")), state("2", "b", entryFor("2", "q", "b"))},
       {Kind::mixed, std::nullopt}},
      {"launch options changed since", {state("1", "a", entryFor("1", "p", "a")), state("2", "c", entryFor("2", "p", "b"))},
       {Kind::mixed, std::nullopt}},
      {"launch options emptied since", {state("1", std::nullopt, entryFor("1", "p", std::nullopt))},
       {Kind::mixed, std::nullopt}},
      {"the wrapper, unchanged",
       {state("1", "w", entryFor("1", std::nullopt, "w", true)), state("2", "v", entryFor("2", "p", "v"))},
       {Kind::wrapper, std::nullopt}},
      {"the wrapper, changed", {state("1", "w2", entryFor("1", std::nullopt, "w", true))}, {Kind::mixed, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since the compared values alone do not tell which row of the
    // table they came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RP::ownership(c.states), c.ownership);
  }
}

TEST(RuntimeProfile, DecisionsReadAsTheRowsStates) {
  using nwjs::NWJSRuntimeLaunchDecision::Decision;
  using nwjs::NWJSRuntimeLaunchDecision::PassReason;
  using Blocker = nwjs::NWJSRuntimeProfileDoctor::Blocker;
  using S = CompatibilityRuntimeProfilePresentation::State;
  using K = CompatibilityRuntimeProfilePresentation::Kind;
  struct Case {
    const char* name;
    Decision decision;
    std::optional<S> state;
  };
  // An absent state means that no row is shown, as for a protected or a switched-off game. A
  // rejected command is not a blocker of the decision itself but appears as a launch-options
  // conflict, the same state as the blocker of that name.
  const std::vector<Case> cases{
      {"managed", Decision::managed({}), S::of(K::available)},
      {"bundled with flags", Decision::bundledWithFlags(), S::of(K::available)},
      {"command rejected", Decision::notTakenOver(PassReason::of(PassReason::Kind::commandRejected)),
       S::blocked(RuntimeProfileBlocker::launchOptionsConflict)},
      {"protected game", Decision::notTakenOver(PassReason::of(PassReason::Kind::protectedGame)), std::nullopt},
      {"disabled for the game", Decision::notTakenOver(PassReason::of(PassReason::Kind::disabledForGame)), std::nullopt},
      {"game files missing", Decision::blocked(Blocker::gameFilesMissing), S::blocked(RuntimeProfileBlocker::gameFilesMissing)},
      {"component unverified", Decision::blocked(Blocker::componentUnverified),
       S::blocked(RuntimeProfileBlocker::componentUnverified)},
      {"scope unsafe", Decision::blocked(Blocker::scopeUnsafe), S::blocked(RuntimeProfileBlocker::scopeUnsafe)},
      {"launch options conflict", Decision::blocked(Blocker::launchOptionsConflict),
       S::blocked(RuntimeProfileBlocker::launchOptionsConflict)},
      {"protection unknown", Decision::blocked(Blocker::protectionUnknown),
       S::blocked(RuntimeProfileBlocker::protectionUnknown)},
      {"no Steam accounts", Decision::blocked(Blocker::noSteamAccounts), S::blocked(RuntimeProfileBlocker::noSteamAccounts)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RP::decisionState(c.decision, false), c.state);
    // With true, any state that would be shown gives way to mixed, even a blocked one, while a
    // decision without a row stays without one.
    EXPECT_EQ(RP::decisionState(c.decision, true), c.state ? std::optional<S>(S::of(K::mixed)) : std::nullopt);
  }
}

// A game of app 10 in a bottle whose accounts the test lays out, evaluated with the
// detector's answer in the test's hands.
class RuntimeProfilePresentation : public ::testing::Test {
 protected:
  using Kind = CompatibilityRuntimeProfilePresentation::Kind;
  using S = CompatibilityRuntimeProfilePresentation::State;
  void SetUp() override {
    game_.appID = 10;
    game_.installDir = "Tale";
    game_.libraryURL = temp_ / "library";
    // Reads detected_ when called, so a test can change the detector's answer between two
    // evaluations.
    seams_.detect = [this](const fs::path&) { return detected_; };
    // The default for callers that pass no decision of their own. The automatic route is then not
    // taken unless a test asks for it.
    seams_.automaticLaunchSupported = [] { return false; };
  }
  // Writing the same ID again replaces the file, which is how the tests change or repair an
  // account.
  void account(const std::string& id, const std::optional<std::string>& options) {
    const auto url = temp_ / "bottle/drive_c/Program Files (x86)/Steam/userdata" / id / "config/localconfig.vdf";
    kelmar::testing::writeFile(url, "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"10\" { " +
                                        (options ? "\"LaunchOptions\" \"" + *options + "\"" : std::string()) +
                                        " } } } } } }\n");
  }
  // Writes manifest_ to disk and then evaluates through a new executor, so an edit of manifest_
  // takes effect with the next call. By default the automatic launch is refused explicitly;
  // nullopt leaves the question to the seams.
  std::optional<CompatibilityRuntimeProfilePresentation> evaluate(std::optional<bool> automatic = false,
                                                                   bool steamMayBeUsingPrefix = false) {
    kelmar::testing::writeFile(temp_ / "recipes/managed.json", recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest_));
    const recipes::CompatibilityRecipeExecutor executor(temp_ / "recipes/managed.json", temp_ / "recipes/backups",
                                                        temp_ / "recipes/pending-transaction.json");
    // The empty second argument is the game's plan. An evaluation that gets as far as the decision
    // therefore ends in protectionUnknown, and the tests use this state as the sign that nothing
    // earlier stopped it.
    return RP::presentation(game_, std::nullopt, steamMayBeUsingPrefix, temp_ / "bottle", executor, automatic, seams_);
  }
  // The expected row. An absent automatic flag means that the game was not treated as a candidate
  // for the automatic launch, which differs from a candidate that is switched off.
  static std::optional<CompatibilityRuntimeProfilePresentation> row(S state, std::optional<bool> automatic,
                                                                    bool modifiable = true) {
    return CompatibilityRuntimeProfilePresentation{state, modifiable, false, automatic};
  }

  // Declared first and therefore removed last, after the members that hold paths into it.
  kelmar::testing::TempDir temp_;
  library::SteamInstalledGame game_;
  recipes::CompatibilityRecipeManagedManifest manifest_;
  nwjs::NWJSRuntimeDetector::Result detected_ = nwjs::NWJSRuntimeDetector::Result::eligible({});
  RP::EvaluationSeams seams_;
};

TEST_F(RuntimeProfilePresentation, OwnershipDecidesBeforeTheGameIsExamined) {
  account("111", "a");
  account("222", "b");
  manifest_.entries = {entryFor("111", "p", "a"), entryFor("222", "p", "b")};
  // From here on the detector rejects the game. The applied and mixed rows below appear all the
  // same, because ownership is settled before the detector is asked; otherwise the user could not
  // undo a profile once the game had changed.
  detected_ = nwjs::NWJSRuntimeDetector::Result::notApplicable(nwjs::NWJSRuntimeDetector::NotApplicable::noPackageJSON);
  EXPECT_EQ(evaluate(), row(S::of(Kind::applied), std::nullopt)) << "applied even when no longer applicable";
  // A prefix that Steam may be using does not change the state, but the row can no longer be
  // modified.
  EXPECT_EQ(evaluate(false, true), row(S::of(Kind::applied), std::nullopt, false));
  manifest_.entries[1].runtimePolicy = policyNamed("q");
  EXPECT_EQ(evaluate(), row(S::of(Kind::mixed), std::nullopt)) << "two policies, no automatic candidate";
  manifest_.entries = {entryFor("111", std::nullopt, "a", true), entryFor("222", std::nullopt, "b", true)};
  EXPECT_EQ(evaluate(), std::nullopt) << "the recipes' wrapper owns the launch options";
  // With no entry left nothing owns the launch options, so the detector's rejection finally counts
  // and there is no row.
  manifest_.entries.clear();
  EXPECT_EQ(evaluate(), std::nullopt) << "not an eligible game";
  // An unfinished transaction makes the manifest unloadable. The entries put back next are those
  // that gave the applied row at the start, so the missing row is due to this file and not to the
  // manifest's content.
  kelmar::testing::writeFile(temp_ / "recipes/pending-transaction.json", "{}");
  manifest_.entries = {entryFor("111", "p", "a"), entryFor("222", "p", "b")};
  EXPECT_EQ(evaluate(), std::nullopt) << "the manifest cannot be loaded";
}

TEST_F(RuntimeProfilePresentation, AnUnreadableAccountBlocksTheProfileRoute) {
  account("111", "a");
  account("222", std::nullopt);
  // Replaces the readable file of account 222 with one cut short. Account 111 is still readable,
  // but one unreadable account is enough to block the row.
  kelmar::testing::writeFile(temp_ / "bottle/drive_c/Program Files (x86)/Steam/userdata/222/config/localconfig.vdf",
                             "\"UserLocalConfigStore\" {");
  EXPECT_EQ(evaluate(), row(S::blocked(RuntimeProfileBlocker::accountUnreadable), std::nullopt));
  // The profile route with readable accounts asks the decision, which finds no plan.
  account("222", std::nullopt);
  EXPECT_EQ(evaluate(), row(S::blocked(RuntimeProfileBlocker::protectionUnknown), std::nullopt));
}

// The switch names are compared whole and without regard to case: --TYPE is refused, while --typed
// is an ordinary switch. The --kelmar- names are refused by their prefix, and it does not matter
// whether a switch stands before or after %command%.
TEST_F(RuntimeProfilePresentation, TheAutomaticRouteRefusesLaunchOptionsThatPassReservedSwitches) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"--user-data-dir=C:\\x %command%", false}, {"%command% --TYPE renderer", false}, {"--kelmar-anything", false},
      {"--typed %command%", true},                {"-typed %command%", true},           {"%command%", true},
      // The runtime reads one-hyphen and slash switches too, so those are refused as well.
      {"-type %command%", false},                 {"/nwapp x", false},
  };
  for (const auto& [options, accepted] : cases) {
    SCOPED_TRACE(options);
    // The same account is rewritten for each case, so a single launch-options line is in play at a
    // time.
    account("111", options);
    // Refused: a conflict; accepted: the decision goes on and finds no plan.
    EXPECT_EQ(evaluate(true), row(S::blocked(accepted ? RuntimeProfileBlocker::protectionUnknown
                                                      : RuntimeProfileBlocker::launchOptionsConflict),
                                  true));
  }
  // Switched off for the game: the same state, reported as not enabled.
  manifest_.nwjsDisabledAppIDs = {10};
  account("111", "--type x");
  EXPECT_EQ(evaluate(true), row(S::blocked(RuntimeProfileBlocker::launchOptionsConflict), false));
  // Without an automatic launch the same account takes the profile route.
  manifest_.nwjsDisabledAppIDs.clear();
  // The options with the reserved switch are still in place, but this route does not search for
  // them and reaches the decision.
  EXPECT_EQ(evaluate(false), row(S::blocked(RuntimeProfileBlocker::protectionUnknown), std::nullopt));
  // The runtime decides when the caller does not.
  seams_.automaticLaunchSupported = [] { return true; };
  // Passing nothing asks the seam, which now says true. The conflict and the reported flag prove
  // that the automatic route was taken.
  EXPECT_EQ(evaluate(std::nullopt), row(S::blocked(RuntimeProfileBlocker::launchOptionsConflict), true));
}

TEST(RefreshCoalescer, ABurstDuringARunCostsOneMoreRunAndEveryCallerReturnsAfterIt) {
  RefreshCoalescer coalescer;
  std::vector<std::function<void()>> finishes;
  int runs = 0;
  // Stores the finish callback instead of calling it, which keeps the run open until the test ends
  // it and lets further requests arrive meanwhile.
  auto operation = [&](std::function<void()> finished) {
    ++runs;
    finishes.push_back(std::move(finished));
  };
  std::vector<int> returned;
  coalescer.run(operation, [&] { returned.push_back(1); });
  // The callbacks capture the caller's number by value, because the loop variable is gone by the
  // time they run.
  for (int caller = 2; caller <= 4; ++caller) coalescer.run(operation, [&, caller] { returned.push_back(caller); });
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(finishes.size(), 1u);
  // Ending the first run starts the second one from within this call, as requests came in
  // meanwhile. Caller 1 was covered by the first run and still waits with the others.
  finishes[0]();
  EXPECT_EQ(runs, 2) << "the three requests share one more run";
  EXPECT_TRUE(returned.empty()) << "nobody returns before the run covering their request";
  finishes[1]();
  EXPECT_EQ(runs, 2);
  // The callers return in the order in which they asked, the one that started the first run
  // included.
  EXPECT_EQ(returned, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(coalescer.isRunning());
  // Idle again: the next request starts a run of its own.
  coalescer.run(operation);
  EXPECT_EQ(runs, 3);
  finishes[2]();
  EXPECT_FALSE(coalescer.isRunning());
}

}  // namespace
}  // namespace kelmar::app::compatibility
