// The per-executable app policies: what is wanted, what the registry text and the two
// records become, and the manifest file.
#include <gtest/gtest.h>

#include <fstream>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::recipes {
namespace {

namespace fs = std::filesystem;
namespace Installer = CompatibilityRecipeAppPolicyInstaller;
using Policy = CompatibilityRecipeAction::AppPolicy;
using Kind = Installer::ManifestState::Kind;

// Builds a plan that sets only the app ID and the executable names and leaves the rest at its
// defaults. These are the two things from which the expected policies are traced.
graphics::plans::GraphicsBackendPlan appPolicyInstallerPlan(std::uint64_t appID, std::vector<std::string> names) {
  graphics::plans::GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.analysis.executableNames = std::move(names);
  return plan;
}

// Registry key of a.exe as the expected texts name it. The doubled backslashes are C++ escapes;
// the text itself holds single ones, and the tests add the square brackets of a section header
// around it.
const std::string kKeyA = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\a.exe\\Kelmar";

// Recipes and plans are paired by app ID. A policy reaches an executable when the recipe's action
// counts and the first plan of that app lists the name.
TEST(AppPolicyInstaller, DesiredPoliciesComeFromTheFirstPlanAndCountingActionsOnly) {
  // Of app 10's four actions only the first counts: the second has no enabled value, the third has
  // it false, and the fourth carries a path of its own. The ID "+20" still meets the plan of app
  // 20, while "x" meets none.
  const auto desired = Installer::desiredPolicies(
      {testing::recipeOfApp("10", {testing::appPolicyAction(Policy::standardDisplayMode, true),
                                       testing::appPolicyAction(Policy::rosettaCpuFidelity, std::nullopt),
                                       testing::appPolicyAction(Policy::metalShaderCacheExpand, false),
                                       testing::appPolicyAction(Policy::d3dmetalReportNVIDIA, true, "bin/game.exe")}),
       testing::recipeOfApp("+20", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true)}),
       testing::recipeOfApp("x", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true)}),
       testing::recipeOfApp("30", {testing::appPolicyAction(Policy::rosettaCpuFidelity, true)})},
      {appPolicyInstallerPlan(10, {"Game.exe", "launcher.exe"}), appPolicyInstallerPlan(10, {"other.exe"}),
       appPolicyInstallerPlan(20, {"twenty.exe"}), appPolicyInstallerPlan(30, {})});
  // Both names from app 10's first plan get the policy, and other.exe from its second plan gets
  // nothing. App 30 has a counting action, but its plan lists no executable, so it adds no entry
  // at all.
  const Installer::DesiredPolicies expected{{"Game.exe", {Policy::standardDisplayMode}},
                                            {"launcher.exe", {Policy::standardDisplayMode}},
                                            {"twenty.exe", {Policy::rosettaCpuFidelity}}};
  EXPECT_EQ(desired, expected);
}

TEST(AppPolicyInstaller, AvailabilityFollowsWrappersAndTheRuntime) {
  // With both flags true and nothing reported unsupported, no policy is held back.
  EXPECT_EQ(Installer::unavailablePolicies(true, true, {}), Installer::PolicySet{});
  // With both flags false the result is a union: the D3D12 wrapper set, the D3D11 video policy,
  // and whatever the third argument already names.
  auto both = Installer::d3d12WrapperPolicies();
  both.insert(Policy::d3d11VideoInterfaces);
  both.insert(Policy::dualStackIPv4Options);
  EXPECT_EQ(Installer::unavailablePolicies(false, false, {Policy::dualStackIPv4Options}), both);

  const fs::path prefix = "/nonexistent-prefix";
  // Without a runtime folder there is no file to look for markers in, so each runtime-tested
  // policy counts as unsupported.
  EXPECT_EQ(Installer::runtimeUnsupportedPolicies(std::nullopt, prefix), Installer::runtimeTestedPolicies());
  // A small runtime tree. The first file's text is split into two literals because a hex escape
  // takes in every hex digit that follows, and the E of ELF would be one.
  kelmar::testing::TempDir root;
  // Markers anywhere in the file pass; the DXGI and root-signature tests need wrappers
  // this tree does not have.
  kelmar::testing::writeFile(root / "lib/wine/x86_64-unix/ntdll.so", "\x7f" "ELF....kelmar-dual-stack-ipv4-options-1..");
  kelmar::testing::writeFile(root / "lib/wine/x86_64-windows/winegstreamer.dll", "MZ..kelmar-media-source-2d-buffers-1");
  // This file is present, yet its text, ending in "stride-3", does not satisfy the test for
  // d3d12DescriptorStride32, which stays in the expected set.
  kelmar::testing::writeFile(root / "lib/wine/x86_64-windows/kelmard3d12.dll", "MZ kelmar-d3d12-descriptor-stride-3");
  // A marker in this file alone does not make dxgiWideDisplayModes supported; the policy is still
  // expected below.
  kelmar::testing::writeFile(root / "lib/wine/x86_64-windows/kelmardxgi.dll", "kelmar-dxgi-wide-display-modes-1");
  // The sets are compared whole, so these three must be the only tested policies left unsupported.
  // One that gains a runtime test without a marker in this tree would show up here.
  EXPECT_EQ(Installer::runtimeUnsupportedPolicies(root.path(), prefix),
            (Installer::PolicySet{Policy::d3d12RootSignatureGuard, Policy::dxgiWideDisplayModes,
                                  Policy::d3d12DescriptorStride32}));
}

// One pass of the reconciliation, with what it is given and the text it must produce.
struct AppPolicyReconciliationCase {
  const char* name;
  // Wanted policies per executable, before unavailable ones are dropped.
  Installer::DesiredPolicies desired;
  // What the manifest said before the pass: no file, an unreadable one, or lists of confirmed and
  // claimed values.
  Installer::ManifestState previous;
  // Executables to clean up when the manifest cannot tell which values were written.
  std::set<std::string> scope;
  // Absent and empty differ: without a record the pass must carry a table, with an empty one and
  // no wanted paths it need not.
  std::optional<Installer::PathRecord> previousPaths;
  // In this mode a pass writes missing values only and deletes none.
  bool additive;
  bool d3d12Ready;
  std::optional<std::string> content;  // absent: no result at all
  // Values listed before the pass that the pass also leaves standing. They remain confirmed even
  // if the import never happens.
  Installer::ValueNames claimExecutables;
  // Every value the pass may touch or keep, to be recorded before the import, so that an
  // interrupted pass still leaves a list of what could be in the registry.
  std::optional<Installer::ValueNames> claimClaimed;
  // What the manifest lists once the import has succeeded.
  Installer::ValueNames finalExecutables;
  // Normally absent, since success settles the claims. Only the additive case with b.exe keeps
  // one, because that pass did not deal with b.exe.
  std::optional<Installer::ValueNames> finalClaimed;
  bool carriesTable;
};

// Collects the value names in byte order, the order in which the expected texts and records list
// them, whatever order allAppPolicies() gives.
std::vector<std::string> appPolicyAllNames() {
  std::vector<std::string> names;
  for (const auto policy : allAppPolicies()) names.push_back(Installer::valueName(policy));
  std::sort(names.begin(), names.end());
  return names;
}

// In a registry file a value set to a bare minus sign is deleted, so each name becomes a line such
// as "D3D12CompatFixes"=- in the same order as the claim lists them.
std::string appPolicyAllDeletions() {
  std::string text;
  for (const auto& name : appPolicyAllNames()) text += "\"" + name + "\"=-\n";
  return text;
}

TEST(AppPolicyInstaller, ReconciliationCases) {
  const Installer::ManifestState none{};
  const Installer::ManifestState unreadable{Kind::unreadable, {}};
  // A record that exists but holds nothing. It keeps the path table out of the cases that are
  // about registry text only.
  const Installer::PathRecord emptyRecord;
  // Worked example, the second case: the manifest lists D3D12CompatFixes and StandardDisplayMode
  // for a.exe and only the latter is wanted. The text deletes the first and writes the second
  // again. The claim confirms StandardDisplayMode and claims both names; the final manifest lists
  // StandardDisplayMode alone. In the first case Game.exe and game.exe share one section because
  // registry key names ignore case.
  const std::vector<AppPolicyReconciliationCase> cases{
      {"names differing in case share the first name's key, records keep both",
       {{"Game.exe", {Policy::standardDisplayMode}}, {"game.exe", {Policy::rosettaCpuFidelity}}},
       none, {}, emptyRecord, false, false,
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\Kelmar]\n"
       "\"RosettaCpuFidelity\"=dword:00000001\n\"StandardDisplayMode\"=dword:00000001\n\n",
       {},
       Installer::ValueNames{{"Game.exe", {"StandardDisplayMode"}}, {"game.exe", {"RosettaCpuFidelity"}}},
       {{"Game.exe", {"StandardDisplayMode"}}, {"game.exe", {"RosettaCpuFidelity"}}}, std::nullopt, false},
      {"a value no longer wanted is deleted, the kept one stays listed in the claim",
       {{"a.exe", {Policy::standardDisplayMode}}},
       {Kind::present, {{{"a.exe", {"D3D12CompatFixes", "StandardDisplayMode"}}}, std::nullopt}}, {}, emptyRecord,
       false, false,
       "REGEDIT4\n\n[" + kKeyA + "]\n\"D3D12CompatFixes\"=-\n\"StandardDisplayMode\"=dword:00000001\n\n",
       {{"a.exe", {"StandardDisplayMode"}}},
       Installer::ValueNames{{"a.exe", {"D3D12CompatFixes", "StandardDisplayMode"}}},
       {{"a.exe", {"StandardDisplayMode"}}}, std::nullopt, false},
      {"an unreadable manifest deletes all fifteen values of every executable in scope",
       {}, unreadable, {"a.exe"}, emptyRecord, false, false,
       "REGEDIT4\n\n[" + kKeyA + "]\n" + appPolicyAllDeletions() + "\n",
       {}, Installer::ValueNames{{"a.exe", appPolicyAllNames()}}, {}, std::nullopt, false},
      {"nothing wanted, nothing written, no table owned: nothing to do",
       {}, none, {}, emptyRecord, false, false, std::nullopt, {}, {}, {}, {}, false},
      {"without any path record the (empty) table is written",
       {}, none, {}, std::nullopt, false, false, "", {}, Installer::ValueNames{}, {}, std::nullopt, true},
      {"a policy needing the unready guard is dropped and its old value deleted",
       {{"a.exe", {Policy::d3d12CompatFixes}}},
       {Kind::present, {{{"a.exe", {"D3D12CompatFixes"}}}, std::nullopt}}, {}, emptyRecord, false, false,
       "REGEDIT4\n\n[" + kKeyA + "]\n\"D3D12CompatFixes\"=-\n\n", {},
       Installer::ValueNames{{"a.exe", {"D3D12CompatFixes"}}}, {}, std::nullopt, false},
      {"additive: the unready guard's value is neither written nor deleted",
       {{"a.exe", {Policy::d3d12CompatFixes}}},
       {Kind::present, {{{"a.exe", {"D3D12CompatFixes"}}}, std::nullopt}}, {}, emptyRecord, true, false,
       std::nullopt, {}, {}, {}, {}, false},
      {"additive: only the missing value, claims of an earlier pass survive",
       {{"a.exe", {Policy::standardDisplayMode, Policy::rosettaCpuFidelity}}},
       {Kind::present, {{{"a.exe", {"StandardDisplayMode"}}}, Installer::ValueNames{{"b.exe", {"D3D12CompatFixes"}}}}},
       {}, emptyRecord, true, true,
       "REGEDIT4\n\n[" + kKeyA + "]\n\"RosettaCpuFidelity\"=dword:00000001\n\n",
       {{"a.exe", {"StandardDisplayMode"}}},
       Installer::ValueNames{{"a.exe", {"RosettaCpuFidelity", "StandardDisplayMode"}}, {"b.exe", {"D3D12CompatFixes"}}},
       {{"a.exe", {"RosettaCpuFidelity", "StandardDisplayMode"}}},
       Installer::ValueNames{{"b.exe", {"D3D12CompatFixes"}}}, false},
      {"additive: everything already listed", {{"a.exe", {Policy::standardDisplayMode}}},
       {Kind::present, {{{"a.exe", {"StandardDisplayMode"}}}, std::nullopt}}, {}, emptyRecord, true, true,
       std::nullopt, {}, {}, {}, {}, false},
      {"additive: an unreadable manifest changes nothing", {{"a.exe", {Policy::standardDisplayMode}}}, unreadable, {},
       emptyRecord, true, true, std::nullopt, {}, {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No path policies are wanted in any case. The second flag stays false and the whole
    // runtime-tested set is passed each time, yet StandardDisplayMode and RosettaCpuFidelity are
    // still written, so neither depends on them.
    const auto result = Installer::reconciliation(c.desired, {}, c.previousPaths, c.previous, c.scope, c.d3d12Ready,
                                                  false, Installer::runtimeTestedPolicies(), c.additive);
    // Must be an ASSERT: past this point both optionals are read, and a mismatch would dereference
    // an absent one. A failure here also ends the remaining cases.
    ASSERT_EQ(result.has_value(), c.content.has_value());
    if (!result) continue;
    EXPECT_EQ(result->content, *c.content);
    EXPECT_EQ(result->claim.executables, c.claimExecutables);
    EXPECT_EQ(result->claim.claimed, c.claimClaimed);
    EXPECT_EQ(result->manifest.executables, c.finalExecutables);
    EXPECT_EQ(result->manifest.claimed, c.finalClaimed);
    EXPECT_EQ(result->table.has_value(), c.carriesTable);
  }
}

// File names from game folders: one the registry writer refuses, or one holding a
// backslash (which would name a sub-key), is left out; the other names still apply.
TEST(AppPolicyInstaller, RefusedExecutableNamesAreLeftOutOfEveryRecord) {
  // Only a.exe is usable. The second name would close the section header and open another key, and
  // the third would reach into a sub-key.
  const Installer::DesiredPolicies desired{{"a.exe", {Policy::standardDisplayMode}},
                                           {"evil]\n[HKEY_LOCAL_MACHINE\\x.exe", {Policy::standardDisplayMode}},
                                           {"sub\\key.exe", {Policy::standardDisplayMode}}};
  // The carriage return sits in a name from an earlier manifest, so names read back from disk are
  // checked as well as wanted ones.
  const Installer::ManifestState previous{Kind::present, {{{"old\r.exe", {"RosettaCpuFidelity"}}}, std::nullopt}};
  // The explicit length of 8 keeps the zero byte and what follows it; built from the plain
  // literal, the string would end after "nul".
  const std::set<std::string> scope{"a.exe", std::string("nul\0.exe", 8), "sub\\key.exe"};
  // Names from the three sources come back merged and in byte order. The sub-key name is both
  // wanted and in scope but is listed once.
  EXPECT_EQ(Installer::refusedExecutableNames(desired, scope, previous),
            (std::vector<std::string>{"evil]\n[HKEY_LOCAL_MACHINE\\x.exe", std::string("nul\0.exe", 8), "old\r.exe",
                                      "sub\\key.exe"}));
  for (const bool additive : {false, true}) {
    SCOPED_TRACE(additive ? "additive" : "normal");
    std::optional<Installer::Reconciliation> result;
    // The refused names must be dropped before the registry text is written, because the writer
    // does not accept them. One bad file name may not cost a.exe its policy.
    ASSERT_NO_THROW(result = Installer::reconciliation(desired, {}, Installer::PathRecord{}, previous, scope, true, true,
                                                       {}, additive));
    ASSERT_TRUE(result);
    // There is no section for the old name either, not even one that deletes its value.
    EXPECT_EQ(result->content, "REGEDIT4\n\n[" + kKeyA + "]\n\"StandardDisplayMode\"=dword:00000001\n\n");
    EXPECT_EQ(result->manifest.executables, (Installer::ValueNames{{"a.exe", {"StandardDisplayMode"}}}));
    // An absent claim is read as an empty one, so it fails the comparison below instead of being
    // dereferenced.
    const auto claimed = result->claim.claimed.value_or(Installer::ValueNames{});
    EXPECT_EQ(claimed, (Installer::ValueNames{{"a.exe", {"StandardDisplayMode"}}}));
    // Nothing was confirmed beforehand for a.exe, and the one earlier entry has a refused name, so
    // this part of the claim is empty.
    EXPECT_TRUE(result->claim.executables.empty());
  }
  EXPECT_FALSE(Installer::isRefusedExecutableName("Game Launcher (x64).exe"));
  EXPECT_FALSE(Installer::isRefusedExecutableName("naïve.exe"));
}

TEST(AppPolicyInstaller, ManifestFileStatesAndBytes) {
  kelmar::testing::TempDir temp;
  const fs::path folder = temp.path();
  EXPECT_EQ(Installer::readManifestState(folder).kind, Kind::none);
  // Writing an empty manifest means removing the file, and here there is none to remove. A caller
  // must expect this error unless the file exists.
  EXPECT_THROW(Installer::writeManifest({}, folder), fs::filesystem_error);

  // The slash in a/b.exe is there for the byte check: the writer escapes it.
  const Installer::Manifest both{{{"b.exe", {"StandardDisplayMode"}}, {"a/b.exe", {"X"}}},
                                 Installer::ValueNames{{"b.exe", {"D3D12CompatFixes", "StandardDisplayMode"}}}};
  Installer::writeManifest(both, folder);
  // The exact bytes matter: no whitespace, keys sorted at both levels, and slashes written with a
  // backslash before them.
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(folder)),
            "{\"claimed\":{\"b.exe\":[\"D3D12CompatFixes\",\"StandardDisplayMode\"]},"
            "\"executables\":{\"a\\/b.exe\":[\"X\"],\"b.exe\":[\"StandardDisplayMode\"]}}");
  EXPECT_EQ(Installer::readManifestState(folder), (Installer::ManifestState{Kind::present, both}));

  // An unknown key beside the lists is tolerated. The executables key is required, though, and
  // each name must map to a list, not to a single string.
  const std::vector<std::pair<std::string, Kind>> reads{
      {"{\"executables\":{\"a.exe\":[\"StandardDisplayMode\"]},\"other\":1}", Kind::present},
      {"{\"claimed\":{}}", Kind::unreadable},
      {"{\"executables\":{\"a.exe\":\"StandardDisplayMode\"}}", Kind::unreadable},
      {"not json", Kind::unreadable},
  };
  for (const auto& [text, kind] : reads) {
    kelmar::testing::writeFile(Installer::manifestURL(folder), text);
    EXPECT_EQ(Installer::readManifestState(folder).kind, kind) << text;
  }
  // This time a file exists, so the empty manifest deletes it rather than writing empty lists.
  Installer::writeManifest({}, folder);
  EXPECT_FALSE(fs::exists(Installer::manifestURL(folder)));
}

TEST(AppPolicyInstaller, ClaimAndConfirmationWriteInTheirOrder) {
  kelmar::testing::TempDir temp;
  const fs::path folder = temp.path();
  // Built by hand, so the two save steps are tested apart from the reconciliation that normally
  // fills these fields.
  Installer::Reconciliation result;
  result.content = "REGEDIT4\n\n";
  result.claim = {{}, Installer::ValueNames{{"a.exe", {"StandardDisplayMode"}}}};
  result.manifest = {{{"a.exe", {"StandardDisplayMode"}}}, std::nullopt};
  result.table = Installer::PathTable{{"C:\\g\\a.exe", {Policy::standardDisplayMode}},
                                      {"C:\\g\\b.exe", {Policy::rosettaCpuFidelity}}};
  // The earlier record applied b.exe as it stays and a.exe differently: only b.exe is kept.
  const Installer::PathRecord previous({{"C:\\g\\a.exe", {"RosettaCpuFidelity"}}, {"C:\\g\\b.exe", {"RosettaCpuFidelity"}}},
                                       std::nullopt);
  Installer::saveClaim(result, previous, folder);
  // The entry for a.exe changes from RosettaCpuFidelity to StandardDisplayMode, so neither state
  // may be recorded as applied. The claimed flag marks the record as unconfirmed.
  EXPECT_EQ(kelmar::testing::readFile(Installer::pathRecordURL(folder)),
            "{\"applied\":{\"C:\\\\g\\\\b.exe\":[\"RosettaCpuFidelity\"]},\"claimed\":true}");
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(folder)),
            "{\"claimed\":{\"a.exe\":[\"StandardDisplayMode\"]},\"executables\":{}}");

  // A failed import leaves the claim; a good helper run confirms the table.
  Installer::saveApplied(result, false, true, folder);
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(folder)),
            "{\"claimed\":{\"a.exe\":[\"StandardDisplayMode\"]},\"executables\":{}}");
  // The helper's success is recorded although the import failed: the table becomes the applied
  // list and the claimed flag goes.
  EXPECT_EQ(kelmar::testing::readFile(Installer::pathRecordURL(folder)),
            "{\"applied\":{\"C:\\\\g\\\\a.exe\":[\"StandardDisplayMode\"],\"C:\\\\g\\\\b.exe\":[\"RosettaCpuFidelity\"]}}");
  // The opposite outcome. The import confirms the manifest, which drops its claimed part, whatever
  // became of the helper.
  Installer::saveApplied(result, true, false, folder);
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(folder)),
            "{\"executables\":{\"a.exe\":[\"StandardDisplayMode\"]}}");
}

}  // namespace
}  // namespace kelmar::recipes
