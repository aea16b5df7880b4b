// Outcome identities over a real runtime folder in a temporary directory: the identity
// texts of the game build and of each backend, and what a refresh clears when one of
// them, a component or the prefix's mode moves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/Json.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendOutcomeIdentities.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "graphics/plans/PlanFixtures.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace outcome_identities_test {

namespace fs = std::filesystem;
using namespace kelmar;
using namespace kelmar::graphics::plans;
namespace Store = GraphicsBackendPlanStore;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
namespace Fixtures = kelmar::graphics::plans::testing;
using Elements = std::vector<std::optional<std::string>>;
using Identities = std::map<std::string, std::string>;

namespace {

// These are the keys under which a plan stores each backend's identity and validity date. The
// game's own identity sits beside them under the key "game", which is not a backend and gets no
// date in these tests.
const std::array<std::string, 5> kBackends{"d3dmetal", "wine_builtin", "dxmt", "dxvk", "winemetalgl"};

// Sets the access and modification times alike, so that a file's identity is predictable to the
// nanosecond. ASSERT_EQ needs a function that returns void, and on failure it leaves this helper,
// not the calling test.
void setModified(const fs::path& path, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Size and time are given as text, so the tests spell out the expected format themselves instead
// of copying it from the code under test. The file must exist, because fs::canonical throws for a
// missing path.
std::string fileIdentity(const fs::path& path, const std::string& size, const std::string& modified) {
  return Store::outcomeIdentity({fs::canonical(path).string(), size, modified});
}

// Takes an identity apart so that a test can look at one element. A null becomes an empty optional
// and keeps its position. Any other element must be a string, since get<std::string> throws on a
// number.
std::vector<std::optional<std::string>> decoded(const std::string& identity) {
  Elements elements;
  for (const auto& element : nlohmann::json::parse(identity)) {
    if (element.is_null()) elements.emplace_back();
    else elements.emplace_back(element.get<std::string>());
  }
  return elements;
}

class OutcomeIdentitiesTest : public ::testing::Test {
 protected:
  // Also called in the middle of a test to put changed or deleted files back. It therefore
  // rewrites both files and their times in full, and the sizes of 10 and 11 bytes must agree with
  // wineIdentity and d3dMetalIdentity.
  void SetUp() override {
    writeFile(wine, "#!/bin/sh\n");  // 10 bytes
    setModified(wine, 1700000000);
    writeFile(d3dMetal, "MZ-d3dmetal");  // 11 bytes
    // A quarter of a second on top of the whole one. The identity shows it as "1700000100.25",
    // with no trailing zeros.
    setModified(d3dMetal, 1700000100, 250000000);
    writeFile(root / "manifest.json",
              R"({"preparedFromSeedSHA256":"seed-1","appleGraphics":{"version":"3.0","sourceFingerprintSHA256":"ag-1"}})");
  }

  // Built anew for each use from the current paths. SetUp creates nothing at the GStreamer path,
  // so these tests do without that framework.
  baseline::SteamBaselineRuntime runtime() const {
    return baseline::SteamBaselineRuntime(root, wine, d3dMetal, root / "external/GStreamer.framework");
  }
  // Describes the file as SetUp leaves it, since size and time are fixed text. After a test
  // changes Wine, it has to call fileIdentity with the new values. A whole second is written with
  // ".0".
  std::string wineIdentity() const { return fileIdentity(wine, "10", "1700000000.0"); }
  std::string d3dMetalIdentity() const { return fileIdentity(d3dMetal, "11", "1700000100.25"); }
  // The first two elements of every backend identity: the Wine executable and the seed from the
  // manifest. A change to either therefore reaches all the backends that have an identity.
  Elements base() const { return {wineIdentity(), "seed-1"}; }
  // The built-in backend and D3DMetal share this text of five elements: Wine, seed, the D3DMetal
  // file, its version and its source fingerprint.
  std::string builtinWithD3DMetal() const {
    return Store::outcomeIdentity({wineIdentity(), "seed-1", d3dMetalIdentity(), "3.0", "ag-1"});
  }

  // A plan with every outcome learnt, components with versions, and the mode of the
  // refreshes below (no high resolution, MSync off).
  GraphicsBackendPlan learntPlan() const {
    // Nearly every outcome is set to a value that a reset would remove, so that any clearing shows
    // up when plans are compared. The blocks carry a flag, a reason and a source for the same
    // reason.
    GraphicsBackendPlan plan = Fixtures::fullPlan();
    plan.outcomeMSync = false;
    plan.component = GraphicsComponentSnapshot{true, "0.6", "/runtime/components/dxmt/0.6", {}};
    plan.dxvkComponent = GraphicsComponentSnapshot{true, "2.7.1", "/runtime/components/dxvk/2.7.1", {}};
    plan.wineMetalGLComponent = GraphicsComponentSnapshot{true, "1.2", "/runtime/components/winemetalgl/1.2", {}};
    // No backend is preferred by the recipe to begin with. With a preference, a change of that one
    // backend spreads to all five, which would blur the tests that expect a single backend to
    // change.
    plan.recipeBackendPreference.reset();
    plan.lastKnownGoodBackend = GraphicsBackend::dxvk;
    plan.latestDecisiveOutcomeIsBuiltinSuccess = false;
    plan.recipeLastKnownGoodFailed = true;
    plan.d3dMetalFailed = plan.wineBuiltinD3DFailed = plan.d3dMetalD3D11StartupCrash = true;
    plan.nativeOpenGLFailed = plan.builtinSucceededOnRecord = plan.unityD3D9FallbackBroken = true;
    plan.wineMetalGLFailed = true;
    plan.dxmt.blocked = true;
    plan.dxmt.blockReason = "startup crash";
    plan.dxmt.blockSourceID = "run-1";
    plan.dxvk->blocked = true;
    plan.dxvk->blockReason = "no window";
    plan.dxvk->blockSourceID = "run-2";
    // Makes the plan look as if it had never been refreshed. The first refresh then has nothing to
    // compare with and can only store what it finds.
    plan.backendOutcomeIdentities.reset();
    plan.backendOutcomeValidAfter.reset();
    return plan;
  }

  // The plan after a first refresh: identities stored, nothing cleared.
  GraphicsBackendPlan boundPlan() {
    // Tests call this before they touch a file, so that the stored identities describe the old
    // state. Called after the change, it would store the new state and the refresh under test
    // would see no difference.
    GraphicsBackendPlan plan = learntPlan();
    const auto rt = runtime();
    Store::refreshOutcomeBinding(plan, nullptr, &rt, kFirst, d3d12, false, false);
    return plan;
  }

  // The order of these members matters. Each path is built from the one before it, and members are
  // initialised in the order of their declaration, so temp must stay ahead of root, and root ahead
  // of the two files.
  TempDir temp;
  fs::path root = temp / "steam-baseline";
  fs::path wine = root / "wine/bin/wine";
  fs::path d3dMetal = root / "external/D3DMetal.framework/D3DMetal";
  std::optional<std::string> d3d12 = std::string("d3d12-stub-1");
  const Date kFirst = Fixtures::at("2026-03-15T11:00:00Z");
  // 12:00:00.250
  const Date kNow = Fixtures::at("2026-03-15T12:00:00Z") + std::chrono::milliseconds(250);
  // The date that a refresh at kNow gives to a changed backend. It is rounded up to a full second:
  // 12:00:00.250 becomes 12:00:01.
  const Date kNextSecond = Fixtures::at("2026-03-15T12:00:01Z");
};

// ---- identity texts

TEST(OutcomeIdentityText, IsTheCompactJSONArrayWithNullsAndEscapedSlashes) {
  EXPECT_EQ(Store::outcomeIdentity({}), "[]");
  EXPECT_EQ(Store::outcomeIdentity({"/a/b", std::nullopt, "say \"hi\"", "é"}),
            R"(["\/a\/b",null,"say \"hi\"","é"])");
}

// An installed game's fingerprint with every part of its identity set.
SteamGameAnalysisFingerprint installedPortal() {
  // Seven fields are filled, and they are exactly the parts of the game identity. The tests below
  // change them one at a time, so none may be left unset here.
  SteamGameAnalysisFingerprint f;
  f.steamAppID = 620;
  f.installRootPath = "/games/Portal 2";
  f.manifestPath = "/steam/appmanifest_620.acf";
  f.manifestBuildID = "12345";
  f.manifestLastUpdated = "1710400000";
  f.manifestSize = 812;
  f.manifestModifiedAtSeconds = 1710400001;
  return f;
}

TEST(OutcomeIdentityText, GameIdentityIsTheManifestsBuildAndNotTheAnalyser) {
  // Without a fingerprint there is no identity at all. That differs from a fingerprint with gaps,
  // which gives seven elements with nulls in the empty places.
  EXPECT_FALSE(Store::outcomeGameIdentity(std::nullopt));

  const SteamGameAnalysisFingerprint f = installedPortal();
  EXPECT_EQ(Store::outcomeGameIdentity(f),
            R"(["620","\/games\/Portal 2","\/steam\/appmanifest_620.acf","12345","1710400000","812","1710400001"])");

  SteamGameAnalysisFingerprint bare;
  // The app ID is a number in the fingerprint but becomes a string in the identity, so 7 is
  // written as "7". The sizes and times are treated in the same way.
  bare.steamAppID = 7;
  bare.manifestPath = "m.acf";
  EXPECT_EQ(Store::outcomeGameIdentity(bare), R"(["7",null,"m.acf",null,null,null,null])");

  struct Case {
    const char* name;
    void (*change)(SteamGameAnalysisFingerprint&);
    bool changesIdentity;
  };
  // The first four cases change what the analyser knows or found, and the identity must ignore
  // them. Otherwise a new analyser version would look like a game update and throw away what was
  // learnt. The last four change the installation itself.
  const Case cases[] = {
      {"analyser version", [](auto& x) { x.graphicsAnalyzerVersion = 99; }, false},
      {"schema version", [](auto& x) { x.schemaVersion = 9; }, false},
      {"anti-cheat patterns", [](auto& x) { x.antiCheatPatternVersion = 9; }, false},
      {"candidate files", [](auto& x) { x.candidateFiles.push_back({"a.dll", 1, 2}); }, false},
      {"build", [](auto& x) { x.manifestBuildID = "12346"; }, true},
      {"install root", [](auto& x) { x.installRootPath.reset(); }, true},
      {"manifest time", [](auto& x) { x.manifestModifiedAtSeconds = 1710400002; }, true},
      {"manifest size", [](auto& x) { x.manifestSize = 813; }, true},
  };
  for (const auto& c : cases) {
    auto changed = f;
    c.change(changed);
    EXPECT_EQ(Store::outcomeGameIdentity(changed) != Store::outcomeGameIdentity(f), c.changesIdentity) << c.name;
  }
}

// The game identity asked again and again for one app follows each change of a part it
// is made of, and goes back when the part does: every answer is the text of its parts.
TEST(OutcomeIdentityText, GameIdentityFollowsEachChangeOfItsParts) {
  // The expected text is put together here from the fields, independently of outcomeGameIdentity.
  // An answer remembered for app 620 from an earlier question would therefore show up as a
  // mismatch.
  const SteamGameAnalysisFingerprint f = installedPortal();
  const auto text = [](const SteamGameAnalysisFingerprint& x) {
    // An unset number has to stay null. Written as "0", an unknown size would look the same as a
    // real size of zero.
    const auto decimal = [](const std::optional<std::int64_t>& v) {
      return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
    };
    return Store::outcomeIdentity({std::to_string(x.steamAppID), x.installRootPath, x.manifestPath, x.manifestBuildID,
                                   x.manifestLastUpdated, decimal(x.manifestSize),
                                   decimal(x.manifestModifiedAtSeconds)});
  };
  const struct {
    const char* name;
    void (*change)(SteamGameAnalysisFingerprint&);
  } cases[] = {
      {"install root moved", [](auto& x) { x.installRootPath = "/games/Portal 3"; }},
      {"install root gone", [](auto& x) { x.installRootPath.reset(); }},
      {"manifest path", [](auto& x) { x.manifestPath = "/other/appmanifest_620.acf"; }},
      {"build", [](auto& x) { x.manifestBuildID = "12346"; }},
      {"build gone", [](auto& x) { x.manifestBuildID.reset(); }},
      {"last updated", [](auto& x) { x.manifestLastUpdated = "1710400009"; }},
      {"size", [](auto& x) { x.manifestSize = 813; }},
      {"size unknown", [](auto& x) { x.manifestSize.reset(); }},
      {"modification time", [](auto& x) { x.manifestModifiedAtSeconds = 1710400002; }},
      {"another app", [](auto& x) { x.steamAppID = 621; }},
  };
  for (const auto& c : cases) {
    // The unchanged fingerprint is asked for first in every round, so the question about the
    // changed one follows directly on a different answer for the same app.
    ASSERT_EQ(Store::outcomeGameIdentity(f), text(f)) << c.name;
    auto changed = f;
    c.change(changed);
    // Guards the table itself: a case whose change did not alter the text would pass the next
    // checks without proving anything.
    ASSERT_NE(text(changed), text(f)) << c.name;
    EXPECT_EQ(Store::outcomeGameIdentity(changed), text(changed)) << c.name;
    // Asked twice and then for the original again. The second answer must equal the first, and
    // going back must not return the text of the changed fingerprint.
    EXPECT_EQ(Store::outcomeGameIdentity(changed), text(changed)) << c.name << " (asked again)";
    EXPECT_EQ(Store::outcomeGameIdentity(f), text(f)) << c.name << " (changed back)";
  }
}

// ---- runtime identities

TEST_F(OutcomeIdentitiesTest, RuntimeIdentitiesPerBackend) {
  const auto rt = runtime();
  GraphicsBackendPlan plan = learntPlan();
  // DXVK has to be missing from the result below. The maps are compared as a whole, so an extra
  // entry would fail the test just as a wrong one would.
  plan.dxvkComponent->version.reset();  // no version: no identity

  const auto ids = Store::outcomeRuntimeIdentities(plan, &rt, d3d12);
  // The D3D12 text ends the identities of DXMT and DXVK but is absent from WineMetalGL's. A new
  // stub therefore changes the first two and leaves the third alone.
  EXPECT_EQ(ids, (Identities{
                     {"wine_builtin", builtinWithD3DMetal()},
                     {"d3dmetal", builtinWithD3DMetal()},
                     {"dxmt", Store::outcomeIdentity({wineIdentity(), "seed-1", "0.6", "/runtime/components/dxmt/0.6",
                                                      "d3d12-stub-1"})},
                     {"winemetalgl", Store::outcomeIdentity({wineIdentity(), "seed-1", "1.2",
                                                             "/runtime/components/winemetalgl/1.2"})},
                 }));
  // The file identity is the resolved path, the size and the shortest modification time.
  EXPECT_EQ(decoded(wineIdentity())[2], "1700000000.0");
  EXPECT_EQ(decoded(d3dMetalIdentity())[2], "1700000100.25");

  plan.dxvkComponent->version = "2.7.1";
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("dxvk"),
            Store::outcomeIdentity({wineIdentity(), "seed-1", "2.7.1", "/runtime/components/dxvk/2.7.1", "d3d12-stub-1"}));
  // A component needs both a version and a root path. If either is missing the backend gets no
  // entry, not an entry with nulls.
  plan.dxvkComponent->rootPath.reset();
  EXPECT_FALSE(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).count("dxvk"));
  // A missing D3D12 text is left out, so the identity has four elements and does not end in null.
  // The manifest's values behave differently: their places are kept and filled with null.
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &rt, std::nullopt).at("dxmt"),
            Store::outcomeIdentity({wineIdentity(), "seed-1", "0.6", "/runtime/components/dxmt/0.6"}));
}

TEST_F(OutcomeIdentitiesTest, RuntimeIdentitiesWithoutRuntimeFiles) {
  const GraphicsBackendPlan plan = learntPlan();
  // Every identity starts with the Wine executable, so without a runtime there is nothing to build
  // on and the map is empty, although the plan's components are complete.
  EXPECT_TRUE(Store::outcomeRuntimeIdentities(plan, nullptr, d3d12).empty());

  // A linked Wine executable is named by its target.
  fs::rename(wine, root / "wine/bin/wine64");
  // The link's target is relative and is resolved from the folder of the link. Size and time must
  // come from wine64, so the 10 bytes are those of the script and not the length of the link.
  fs::create_symlink("wine64", wine);
  {
    const auto rt = runtime();
    // The first element is itself an identity text, the one of the Wine file, nested as a string
    // in the outer array.
    EXPECT_EQ(decoded(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"))[0],
              Store::outcomeIdentity({fs::canonical(root / "wine/bin/wine64").string(), "10", "1700000000.0"}));
  }

  // Without a manifest its elements are null.
  fs::remove(root / "manifest.json");
  {
    const auto rt = runtime();
    const auto builtin = decoded(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"));
    EXPECT_EQ(builtin, (Elements{wineIdentity(), std::nullopt, d3dMetalIdentity(), std::nullopt, std::nullopt}));
  }
  // A manifest that cannot be parsed counts like a missing one: the seed becomes null and the
  // identity is still produced.
  writeFile(root / "manifest.json", "{not json");
  {
    const auto rt = runtime();
    EXPECT_EQ(decoded(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"))[1], std::nullopt);
  }

  // A dangling Wine executable: no runtime identities at all.
  fs::remove(root / "wine/bin/wine64");
  // The link now points to nothing. The D3DMetal file is still there, but without Wine not even
  // its backend gets an identity.
  const auto rt = runtime();
  EXPECT_TRUE(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).empty());
}

TEST_F(OutcomeIdentitiesTest, AMissingD3DMetalKeepsItsPartOfTheStoredBuiltinIdentity) {
  // The built-in identity normally carries D3DMetal from its third element on. With the library
  // gone, that part is taken from the stored identity, so that the absence alone does not look
  // like a change.
  fs::remove(d3dMetal);
  const auto rt = runtime();
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string expected;
  };
  // The first two elements always come from the current runtime. From
  // ["old-wine","old-seed","d3dm","2.9",null] the last three are kept behind the new Wine and
  // seed. A stored text that is too short, is not valid JSON or holds anything but strings and
  // nulls adds nothing, and the two base elements remain.
  const Case cases[] = {
      {"no stored identity", std::nullopt, Store::outcomeIdentity(base())},
      {"stored with D3DMetal", Store::outcomeIdentity({"old-wine", "old-seed", "d3dm", "2.9", std::nullopt}),
       Store::outcomeIdentity({wineIdentity(), "seed-1", "d3dm", "2.9", std::nullopt})},
      {"stored without D3DMetal", Store::outcomeIdentity({"old-wine", std::nullopt}), Store::outcomeIdentity(base())},
      {"stored too short", Store::outcomeIdentity({"old-wine"}), Store::outcomeIdentity(base())},
      {"stored not an array", std::string("{\"a\":1}"), Store::outcomeIdentity(base())},
      {"stored with a number", std::string("[\"a\",\"b\",3]"), Store::outcomeIdentity(base())},
      {"stored not JSON", std::string("[\"a\""), Store::outcomeIdentity(base())},
  };
  for (const auto& c : cases) {
    GraphicsBackendPlan plan = learntPlan();
    if (c.stored) plan.backendOutcomeIdentities = Identities{{"wine_builtin", *c.stored}};
    const auto ids = Store::outcomeRuntimeIdentities(plan, &rt, d3d12);
    // D3DMetal itself gets no entry while its library is missing, even where the built-in identity
    // still carries its part.
    EXPECT_FALSE(ids.count("d3dmetal")) << c.name;
    EXPECT_EQ(ids.at("wine_builtin"), c.expected) << c.name;
  }

  // The same stored text asked again after Wine changed takes the changed Wine's part,
  // and the earlier Wine's again once it is back.
  GraphicsBackendPlan plan = learntPlan();
  // The stored text stays the same through the three questions below and only the time of the Wine
  // file moves. The answer must follow the file each time and not be remembered by the stored text
  // alone.
  plan.backendOutcomeIdentities =
      Identities{{"wine_builtin", Store::outcomeIdentity({"old-wine", "old-seed", "d3dm"})}};
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"),
            Store::outcomeIdentity({wineIdentity(), "seed-1", "d3dm"}));
  setModified(wine, 1700000500);
  const auto changed = runtime();
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &changed, d3d12).at("wine_builtin"),
            Store::outcomeIdentity({fileIdentity(wine, "10", "1700000500.0"), "seed-1", "d3dm"}));
  // Puts the file back to its first time and asks again with the runtime object from the start of
  // the test.
  setModified(wine, 1700000000);
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"),
            Store::outcomeIdentity({wineIdentity(), "seed-1", "d3dm"}));
}

// ---- refresh

TEST_F(OutcomeIdentitiesTest, FirstRefreshStoresIdentitiesAndClearsNothing) {
  // learntPlan is the state before the refresh and boundPlan the state after it. Both are built
  // from the same values, so every difference between them comes from the refresh.
  const GraphicsBackendPlan learnt = learntPlan();
  const GraphicsBackendPlan plan = boundPlan();

  ASSERT_TRUE(plan.backendOutcomeIdentities);
  EXPECT_EQ(plan.backendOutcomeIdentities->at("game"), Store::outcomeGameIdentity(learnt.analysisFingerprint));
  for (const auto& backend : kBackends) EXPECT_TRUE(plan.backendOutcomeIdentities->count(backend)) << backend;
  // The dates are present but empty. That says a refresh took place and found nothing changed,
  // unlike the missing value in a plan that was never refreshed.
  EXPECT_EQ(plan.backendOutcomeValidAfter, (std::map<std::string, Date>{}));
  EXPECT_EQ(plan.outcomeHighResolution, false);
  EXPECT_EQ(plan.outcomeMSync, false);

  // Copies over just the two fields that the refresh may write and compares all the rest. An
  // outcome cleared by mistake would fail here even if no check names it.
  GraphicsBackendPlan expected = learnt;
  expected.backendOutcomeIdentities = plan.backendOutcomeIdentities;
  expected.backendOutcomeValidAfter = plan.backendOutcomeValidAfter;
  EXPECT_EQ(plan, expected);

  // Unchanged identities keep everything, on a later refresh too.
  GraphicsBackendPlan again = plan;
  const auto rt = runtime();
  Store::refreshOutcomeBinding(again, &plan, &rt, kNow, d3d12, false, false);
  EXPECT_EQ(again, plan);
}

TEST_F(OutcomeIdentitiesTest, AGameUpdateChangesEveryBackend) {
  struct Case {
    const char* name;
    bool storedGame;  // else the change is seen against the previous plan's fingerprint
  };
  for (const Case c : {Case{"stored game identity", true}, Case{"previous plan only", false}}) {
    GraphicsBackendPlan previous = boundPlan();
    // Without a stored game identity the refresh has to fall back on the fingerprint of the
    // previous plan to notice the new build. Both ways must lead to the same result.
    if (!c.storedGame) previous.backendOutcomeIdentities->erase("game");
    GraphicsBackendPlan plan = previous;
    plan.analysisFingerprint->manifestBuildID = "12345679";
    const auto rt = runtime();
    Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);

    std::map<std::string, Date> everyBackend;
    for (const auto& backend : kBackends) everyBackend[backend] = kNextSecond;
    EXPECT_EQ(plan.backendOutcomeValidAfter, everyBackend) << c.name;
    EXPECT_EQ(plan.backendOutcomeIdentities->at("game"), Store::outcomeGameIdentity(plan.analysisFingerprint));

    GraphicsBackendPlan expected = previous;
    expected.analysisFingerprint = plan.analysisFingerprint;
    // A game update has the same effect as a full reset of the derived outcomes, apart from the
    // recipe flag that is put back below.
    Store::resetDerivedOutcomes(expected);
    // resetDerivedOutcomes clears this flag regardless, but the refresh touches it only when the
    // recipe prefers a backend. The plan has no preference, so the old value is expected.
    expected.recipeBackendFailed = previous.recipeBackendFailed;  // no recipe backend to fail
    expected.backendOutcomeIdentities = plan.backendOutcomeIdentities;
    expected.backendOutcomeValidAfter = everyBackend;
    EXPECT_EQ(plan, expected) << c.name;
    // The count of earlier attempts survives the update. What goes is the judgement drawn from
    // them.
    EXPECT_EQ(plan.dxmt.attemptCount, 3) << c.name;
  }
}

TEST_F(OutcomeIdentitiesTest, AComponentChangeClearsOnlyItsBackend) {
  const GraphicsBackendPlan previous = boundPlan();
  const auto rt = runtime();
  struct Case {
    const char* name;
    void (*change)(GraphicsBackendPlan&);
    std::vector<std::string> changed;
  };
  // A lost version and a lost root path are treated differently: the first changes nothing, the
  // second counts as a change of DXVK. Whether the component is available does not matter. When
  // the recipe's preferred backend changes, all five do, but a preference for an unchanged backend
  // does not widen the effect.
  const Case cases[] = {
      {"new DXVK release", [](auto& p) { p.dxvkComponent->version = "2.8"; }, {"dxvk"}},
      {"DXVK from another folder", [](auto& p) { p.dxvkComponent->rootPath = "/elsewhere/dxvk"; }, {"dxvk"}},
      {"DXVK's root path gone", [](auto& p) { p.dxvkComponent->rootPath.reset(); }, {"dxvk"}},
      {"DXVK version gone", [](auto& p) { p.dxvkComponent->version.reset(); }, {}},
      {"availability only", [](auto& p) { p.dxvkComponent->available = false; p.dxvkComponent->missingFiles = {"x"}; }, {}},
      {"new DXMT release", [](auto& p) { p.component.version = "0.7"; }, {"dxmt"}},
      {"new WineMetalGL", [](auto& p) { p.wineMetalGLComponent->version = "1.3"; }, {"winemetalgl"}},
      {"DXVK preferred by the recipe",
       [](auto& p) {
         p.recipeBackendPreference = GraphicsBackend::dxvk;
         p.dxvkComponent->version = "2.8";
       },
       {"d3dmetal", "wine_builtin", "dxmt", "dxvk", "winemetalgl"}},
      {"recipe prefers an unchanged backend",
       [](auto& p) {
         p.recipeBackendPreference = GraphicsBackend::dxmt;
         p.wineMetalGLComponent->version = "1.3";
       },
       {"winemetalgl"}},
  };
  for (const auto& c : cases) {
    GraphicsBackendPlan plan = previous;
    c.change(plan);
    // The plan as it goes into the refresh, kept to tell below whether the recipe names a backend.
    const GraphicsBackendPlan changedPlan = plan;
    Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);

    std::map<std::string, Date> expectedDates;
    // The whole map is compared, so a date for a backend that did not change fails the case too.
    for (const auto& backend : c.changed) expectedDates[backend] = kNextSecond;
    EXPECT_EQ(plan.backendOutcomeValidAfter, expectedDates) << c.name;
    const auto has = [&](const char* backend) {
      return std::find(c.changed.begin(), c.changed.end(), backend) != c.changed.end();
    };
    EXPECT_EQ(plan.dxvk->blocked, !has("dxvk")) << c.name;
    EXPECT_EQ(plan.dxvk->blockReason.has_value(), !has("dxvk")) << c.name;
    EXPECT_EQ(plan.dxmt.blocked, !has("dxmt")) << c.name;
    EXPECT_EQ(plan.dxmt.blockSourceID.has_value(), !has("dxmt")) << c.name;
    EXPECT_EQ(plan.wineMetalGLFailed.has_value(), !has("winemetalgl")) << c.name;
    EXPECT_EQ(plan.d3dMetalFailed.has_value(), !has("d3dmetal")) << c.name;
    EXPECT_EQ(plan.wineBuiltinD3DFailed.has_value(), !has("wine_builtin")) << c.name;
    // The time of the Unity log check belongs to the built-in backend and goes together with its
    // failure flag.
    EXPECT_EQ(plan.unityLogCheckedAt.has_value(), !has("wine_builtin")) << c.name;
    // The last good backend (DXVK) goes with its backend's change.
    EXPECT_EQ(plan.lastKnownGoodBackend.has_value(), !has("dxvk")) << c.name;
    EXPECT_EQ(plan.recipeLastKnownGoodFailed.has_value(), !has("dxvk")) << c.name;
    // Only a game change drops the built-in verdict.
    EXPECT_EQ(plan.latestDecisiveOutcomeIsBuiltinSuccess, false) << c.name;
    // Without a preference there is no recipe backend to judge, so the flag is checked just for
    // the last two cases. In the DXMT case that backend did not change and the flag must remain.
    if (changedPlan.recipeBackendPreference) {
      EXPECT_EQ(plan.recipeBackendFailed.has_value(), !has(std::string(rawValue(*changedPlan.recipeBackendPreference)).c_str()))
          << c.name;
    }
    // Counts stay.
    EXPECT_EQ(plan.dxmt.attemptCount, previous.dxmt.attemptCount) << c.name;
  }
}

TEST_F(OutcomeIdentitiesTest, RuntimeFileChangesChangeTheBackendsThatRunOnThem) {
  // A new Wine executable is in every backend's identity.
  {
    // The plan is bound while the old file is in place. The new script is 22 bytes long instead of
    // 10, so the identity differs whatever modification time the file gets.
    const GraphicsBackendPlan previous = boundPlan();
    writeFile(wine, "#!/bin/sh\nexec wine64\n");
    const auto rt = runtime();
    GraphicsBackendPlan plan = previous;
    Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);
    EXPECT_EQ(plan.backendOutcomeValidAfter->size(), 5u);
    EXPECT_FALSE(plan.lastKnownGoodBackend);
    EXPECT_EQ(plan.latestDecisiveOutcomeIsBuiltinSuccess, false);
    // The new identity must be stored along with the reset. If the old one stayed, the next
    // refresh would find the same change again and clear what was learnt since.
    EXPECT_EQ(plan.backendOutcomeIdentities->at("wine_builtin"),
              Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("wine_builtin"));
  }
  // Restores the files, sizes and times, so that the next block starts from the same state as a
  // new test.
  SetUp();
  // A new D3DMetal build changes D3DMetal and the built-in path that carries it.
  {
    const GraphicsBackendPlan previous = boundPlan();
    // The size stays at 11 bytes and just the time moves, which is enough to change D3DMetal and
    // the built-in backend. DXMT does not carry this file in its identity, so its block remains.
    setModified(d3dMetal, 1700000200);
    const auto rt = runtime();
    GraphicsBackendPlan plan = previous;
    Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);
    EXPECT_EQ(plan.backendOutcomeValidAfter,
              (std::map<std::string, Date>{{"d3dmetal", kNextSecond}, {"wine_builtin", kNextSecond}}));
    EXPECT_FALSE(plan.d3dMetalFailed);
    EXPECT_FALSE(plan.builtinSucceededOnRecord);
    EXPECT_TRUE(plan.dxmt.blocked);
  }
  SetUp();
  // A D3DMetal library that went away changes nothing; its stored identities stay.
  {
    const GraphicsBackendPlan previous = boundPlan();
    // Absence is not a change: the library may come back unaltered, and the outcomes learnt with
    // it would then still hold. The plan must come out exactly as it went in.
    fs::remove(d3dMetal);
    const auto rt = runtime();
    GraphicsBackendPlan plan = previous;
    Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);
    EXPECT_EQ(plan, previous);
  }
  // No runtime: the stored backend identities stay and nothing changes.
  {
    // SetUp is not run again here, so D3DMetal is still deleted. The refreshes below get no
    // runtime at all and have to work from the stored identities and the previous plan.
    const GraphicsBackendPlan previous = boundPlan();
    GraphicsBackendPlan plan = previous;
    Store::refreshOutcomeBinding(plan, &previous, nullptr, kNow, d3d12, false, false);
    EXPECT_EQ(plan, previous);
    // ... the previous plan's components still count ...
    plan.dxvkComponent->version = "2.8";
    Store::refreshOutcomeBinding(plan, &previous, nullptr, kNow, d3d12, false, false);
    EXPECT_EQ(plan.backendOutcomeValidAfter, (std::map<std::string, Date>{{"dxvk", kNextSecond}}));
    EXPECT_FALSE(plan.dxvk->blocked);
    // ... and so does a game update.
    plan.analysisFingerprint->manifestLastUpdated = "1710500000";
    // This goes on with the plan that already has a date for DXVK. The game update extends the
    // dates to all five backends, including D3DMetal, whose library is missing.
    Store::refreshOutcomeBinding(plan, &previous, nullptr, kNow, d3d12, false, false);
    EXPECT_EQ(plan.backendOutcomeValidAfter->size(), 5u);
    // The outcomes are reset, but the identity text stays: with no runtime there is nothing newer
    // to replace it.
    EXPECT_EQ(plan.backendOutcomeIdentities->at("dxmt"), previous.backendOutcomeIdentities->at("dxmt"));
  }
}

TEST_F(OutcomeIdentitiesTest, AModeChangeResetsAllDerivedOutcomes) {
  struct Case {
    const char* name;
    std::optional<bool> storedHighResolution, storedMSync;
    bool highResolution, msync;
    bool resets;
  };
  // A plan without a stored mode counts as one with both settings off. Refreshing it with both off
  // changes nothing, while switching either one on resets the outcomes.
  const Case cases[] = {
      {"missing mode, both off", std::nullopt, std::nullopt, false, false, false},
      {"missing mode, MSync on", std::nullopt, std::nullopt, false, true, true},
      {"missing mode, high resolution on", std::nullopt, std::nullopt, true, false, true},
      {"same mode", true, true, true, true, false},
      {"MSync turned off", true, true, true, false, true},
  };
  const auto rt = runtime();
  for (const auto& c : cases) {
    GraphicsBackendPlan plan = boundPlan();
    plan.outcomeHighResolution = c.storedHighResolution;
    plan.outcomeMSync = c.storedMSync;
    const GraphicsBackendPlan before = plan;
    Store::refreshOutcomeBinding(plan, &before, &rt, kNow, d3d12, c.highResolution, c.msync);

    GraphicsBackendPlan expected = before;
    if (c.resets) Store::resetDerivedOutcomes(expected);
    // The mode of the current refresh is stored in every case, even without a reset. A plan that
    // had no mode has one from then on.
    expected.outcomeHighResolution = c.highResolution;
    expected.outcomeMSync = c.msync;
    EXPECT_EQ(plan, expected) << c.name;
    // A mode reset sets no validity date.
    EXPECT_TRUE(plan.backendOutcomeValidAfter->empty()) << c.name;
  }
}

TEST_F(OutcomeIdentitiesTest, ResetKeepsCountsIdentitiesAndTheRecipe) {
  GraphicsBackendPlan plan = boundPlan();
  // Both values are set so that the comparison can show they survive. The preference comes from
  // the recipe and the date from an earlier change, and neither is a derived outcome.
  plan.recipeBackendPreference = GraphicsBackend::dxmt;
  plan.backendOutcomeValidAfter = std::map<std::string, Date>{{"dxmt", kFirst}};
  GraphicsBackendPlan expected = plan;
  Store::resetDerivedOutcomes(plan);

  expected.latestDecisiveOutcomeIsBuiltinSuccess.reset();
  expected.lastKnownGoodBackend.reset();
  expected.recipeLastKnownGoodFailed.reset();
  // With a preference set, the verdict on the recipe's backend goes while the preference itself
  // stays.
  expected.recipeBackendFailed.reset();
  expected.d3dMetalFailed.reset();
  expected.wineBuiltinD3DFailed.reset();
  expected.d3dMetalD3D11StartupCrash.reset();
  expected.nativeOpenGLFailed.reset();
  expected.builtinSucceededOnRecord.reset();
  expected.unityD3D9FallbackBroken.reset();
  expected.unityLogCheckedAt.reset();
  expected.wineMetalGLFailed.reset();
  // The flags are plain booleans and go back to false, while reason and source are emptied. The
  // attempt counts are not listed here, so the comparison demands that they are unchanged.
  expected.dxmt.blocked = expected.dxvk->blocked = false;
  expected.dxmt.blockReason.reset();
  expected.dxmt.blockSourceID.reset();
  expected.dxvk->blockReason.reset();
  expected.dxvk->blockSourceID.reset();
  EXPECT_EQ(plan, expected);

  // A plan without a DXVK state keeps none.
  plan.dxvk.reset();
  // The plan has already been reset once, so this also shows that a second reset without a DXVK
  // state neither fails nor creates one.
  Store::resetDerivedOutcomes(plan);
  EXPECT_FALSE(plan.dxvk);
}

TEST_F(OutcomeIdentitiesTest, TheLastGoodBackendAnswersTheBuiltinQuestionFirst) {
  struct Case {
    GraphicsBackend lastKnownGood;
    bool builtin;
  };
  const auto rt = runtime();
  for (const auto c : {Case{GraphicsBackend::wineBuiltin, true}, Case{GraphicsBackend::d3DMetal, false}}) {
    GraphicsBackendPlan plan = learntPlan();
    plan.lastKnownGoodBackend = c.lastKnownGood;
    // With no answer stored, the refresh takes it from the last good backend: Wine built-in gives
    // true and D3DMetal gives false.
    plan.latestDecisiveOutcomeIsBuiltinSuccess.reset();
    Store::refreshOutcomeBinding(plan, nullptr, &rt, kNow, d3d12, false, false);
    EXPECT_EQ(plan.latestDecisiveOutcomeIsBuiltinSuccess, c.builtin);
  }
  // Answered before a change clears the last good backend.
  GraphicsBackendPlan previous = boundPlan();
  previous.lastKnownGoodBackend = GraphicsBackend::wineBuiltin;
  previous.latestDecisiveOutcomeIsBuiltinSuccess.reset();
  GraphicsBackendPlan plan = previous;
  // The new time changes the built-in backend, so this refresh also clears the last good backend.
  // The runtime object was made before the change, which means the file is looked at during the
  // refresh.
  setModified(d3dMetal, 1700000300);
  Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);
  EXPECT_FALSE(plan.lastKnownGoodBackend);
  // The order inside the refresh is what counts. If it cleared the last good backend first,
  // nothing would be left to derive this answer from.
  EXPECT_EQ(plan.latestDecisiveOutcomeIsBuiltinSuccess, true);
}

// The rebuild's and launch preparation's standard services refresh through this binding.
TEST_F(OutcomeIdentitiesTest, TheStandardServicesBindOutcomes) {
  // The expected plan comes from a direct call to refreshOutcomeBinding, and both services must
  // reach the same plan from the same input. The missing runtime keeps files out of it, so the new
  // DXVK version is the one change.
  const GraphicsBackendPlan previous = boundPlan();
  GraphicsBackendPlan expected = previous;
  expected.dxvkComponent->version = "2.8";
  Store::refreshOutcomeBinding(expected, &previous, nullptr, kNow, d3d12, false, false);
  // If the refresh had changed nothing, a service that did no work would pass as well. This rules
  // that out.
  ASSERT_NE(expected, previous);

  GraphicsBackendPlan launched = previous;
  launched.dxvkComponent->version = "2.8";
  // Launch preparation takes the runtime's files in prepared form, so even the missing runtime
  // goes through outcomeRuntimeFiles. The rebuild service below takes the plain pointer instead.
  Store::LaunchPreparationServices::standard().refreshOutcomeBinding(launched, previous, Store::outcomeRuntimeFiles(nullptr),
                                                                     kNow, d3d12, false, false);
  EXPECT_EQ(launched, expected);

  GraphicsBackendPlan rebuilt = previous;
  rebuilt.dxvkComponent->version = "2.8";
  GraphicsBackendPlanRebuild::Services::standard().refreshOutcomeBinding(rebuilt, &previous, nullptr, kNow, d3d12,
                                                                         false, false);
  EXPECT_EQ(rebuilt, expected);
}

// A Direct3D 10-only game's DXMT identity carries the bridge's sources from the runtime.
TEST_F(OutcomeIdentitiesTest, DXMTOfADirect3D10OnlyGameCarriesTheBridgeSources) {
  const fs::path fixtures = kelmar::testing::WineTestKit::windowsFixtureDir("x86_64");
  const fs::path debian = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  // Copying the game executable would fail without the fixture, so the test is skipped where the
  // Windows programs were not built.
  if (!fs::exists(fixtures / "pe-gui.exe")) GTEST_SKIP() << "the Windows build is off";
  const fs::path wineRoot = root / "wine";
  const fs::path library = wineRoot / "lib/wine/x86_64-windows";
  fs::create_directories(library);
  // The two D3D10 libraries are the bridge's sources, and DXMT needs both: the end of the test
  // shows that one missing file leaves it without an identity.
  for (const char* name : {"d3d10_1.dll", "d3d10.dll"}) fs::copy_file(debian / name, library / name);
  const fs::path game = temp / "Game";
  fs::create_directories(game / "bin");
  fs::copy_file(fixtures / "pe-gui.exe", game / "bin/Game.exe");

  GraphicsBackendPlan plan = learntPlan();
  plan.installRootPath = game.string();
  // The path is relative to the install root, so it must match where the fixture was copied to
  // under "Game".
  plan.analysis.executableRelativePaths = {"bin/Game.exe"};
  plan.analysis.isD3D10Only = true;
  plan.observedAPIIsD3D11 = false;
  plan.d3d10BridgeWineRootPath = wineRoot.string();
  // Stops here if the fields above no longer make the plan a D3D10-only one. The identity would
  // then not carry the libraries and the later failures would be hard to explain.
  ASSERT_TRUE(plan.isD3D10OnlyCandidate());
  const auto rt = runtime();

  // Taken before the loop sets the file times, to be compared with the identity afterwards.
  const auto identity = Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("dxmt");
  Elements expected{wineIdentity(), "seed-1", "0.6", "/runtime/components/dxmt/0.6", "d3d12-stub-1"};
  // The order is part of the expected text. "d3d10.dll" comes before "d3d10_1.dll" because a dot
  // sorts ahead of an underscore.
  for (const char* name : {"d3d10.dll", "d3d10_1.dll"}) {  // sorted by path
    setModified(library / name, 1700000400);
    // The size is read from the copied library, since it depends on the installed Wine. The time
    // is the fixed one set just above.
    expected.push_back(fileIdentity(library / name, std::to_string(fs::file_size(library / name)), "1700000400.0"));
  }
  EXPECT_EQ(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).at("dxmt"), Store::outcomeIdentity(expected));
  // The contents and sizes are the same as before and only the times differ, which is enough to
  // give DXMT another identity.
  EXPECT_NE(identity, Store::outcomeIdentity(expected));  // the sources' times moved

  // Without the bridge the stored DXMT identity stays and DXMT does not change.
  Store::refreshOutcomeBinding(plan, nullptr, &rt, kFirst, d3d12, false, false);
  const GraphicsBackendPlan previous = plan;
  fs::remove(library / "d3d10_1.dll");
  EXPECT_FALSE(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).count("dxmt"));
  // Now the Wine root of the bridge is gone as well. It has the same result as the missing
  // library: no DXMT identity, and not a shorter one without the sources.
  plan.d3d10BridgeWineRootPath.reset();
  EXPECT_FALSE(Store::outcomeRuntimeIdentities(plan, &rt, d3d12).count("dxmt"));
  // An identity that cannot be computed is no evidence of a change. The stored text stays, no
  // validity date is set, and the DXMT block learnt earlier remains in force.
  Store::refreshOutcomeBinding(plan, &previous, &rt, kNow, d3d12, false, false);
  EXPECT_EQ(plan.backendOutcomeIdentities->at("dxmt"), previous.backendOutcomeIdentities->at("dxmt"));
  EXPECT_TRUE(plan.backendOutcomeValidAfter->empty());
  EXPECT_TRUE(plan.dxmt.blocked);
}

}  // namespace

}  // namespace outcome_identities_test
