// observed-backends.json: its document form, the two refreshes' merge rules over real
// logs in a fixture bottle, and the binding of observations to a plan's analysis scope.
#include <gtest/gtest.h>

#include <thread>

#include "support/BottleFixture.h"
#include "base/Json.h"
#include "library/ObservedBackendStore.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
namespace Store = ObservedBackendStore;
namespace plans = kelmar::graphics::plans;
using kelmar::library::fixture::at;
using kelmar::library::fixture::Bottle;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using API = ObservedGraphicsAPI;
using Kind = EngineGraphicsDeclaration::Kind;

namespace {

// Passed as the current time to refreshes that read logs. It lies after every log time used here,
// the latest being 1'800'000'000.
const auto kStoreNow = at(2'000'000'000);

// The defaults describe a strong observation: a reported API from an unambiguous source. `backend`
// keeps its own default, which `displayLabel` shows as "Not detected". Tests weaken single fields
// from there.
ObservedBackendRecord record(std::uint64_t id, API api, kelmar::Json::Date observedAt,
                             std::optional<bool> unambiguous = true, std::optional<Kind> kind = Kind::reportedAPI) {
  ObservedBackendRecord r;
  r.steamAppID = id;
  r.api = api;
  r.sourceEngine = "unreal";
  r.observedAt = observedAt;
  r.declarationKind = kind;
  r.hasUnambiguousInstallSource = unambiguous;
  return r;
}

// Each test gets its own bottle holding one installed game, app 300. `unrealLog` supplies the
// evidence a refresh finds, `plan` the scope that evidence may be bound to, and `url` the document
// both end up in. The executable on disk and the fingerprint in `plan` must agree, or the scope
// checks fail for the wrong reason.
class ObservedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bottle.install("Shooter") / "ShooterGame/Binaries/Win64");
    // "MZ game" is 7 bytes long. That size and the time set below are repeated in the fingerprint
    // built by `plan`, so change them together.
    writeFile(bottle.install("Shooter") / "ShooterGame/Binaries/Win64/Shooter.exe", "MZ game");
    fixture::setModified(bottle.install("Shooter") / "ShooterGame/Binaries/Win64/Shooter.exe", at(1'600'000'000));
  }
  // An Unreal log in the install folder: unambiguous, reported D3D12 unless told otherwise.
  void unrealLog(kelmar::Json::Date modified, const std::string& rhi = "LogD3D12RHI: Chosen D3D12 Adapter: 0\n") {
    // The path is the same on every call, so a later call replaces the earlier log and a test has
    // only one observation at a time.
    bottle.write(bottle.install("Shooter") / "ShooterGame/Saved/Logs/ShooterGame.log", rhi, modified);
  }
  // The plan as the rebuild would describe it, scanned at `scannedAt`.
  ObservedPlanScope plan(kelmar::Json::Date scannedAt) {
    // Only the scan time varies between calls. It enters neither the fingerprint nor the
    // executable list, which is why tests can compare against `plan(at(0))`.
    ObservedPlanScope scope;
    scope.steamAppID = 300;
    scope.scanIdentityMatches = true;
    scope.analysis.api = plans::GraphicsAPIKind::d3d10Or11;
    scope.analysis.scannedAt = scannedAt;
    scope.analysis.executableRelativePaths = {"ShooterGame/Binaries/Win64/Shooter.exe"};
    plans::SteamGameAnalysisFingerprint fingerprint;
    fingerprint.steamAppID = 300;
    fingerprint.candidateFiles = {{"ShooterGame/Binaries/Win64/Shooter.exe", 7, 1'600'000'000}};
    scope.analysisFingerprint = fingerprint;
    return scope;
  }
  // Must stay the first member: `shooter` and `url` are initialised from it, and members are
  // initialised in the order they are declared.
  Bottle bottle;
  SteamInstalledGame shooter = bottle.game(300, "Shooter");
  fs::path url = bottle.temp / "compat/observed-backends.json";
};

TEST_F(ObservedStore, MissingFileAndEmptyRefreshWriteAnEmptyDocument) {
  EXPECT_TRUE(Store::load(url).empty());
  // An empty list of plans differs from `std::nullopt`: the list is used as given, while `nullopt`
  // asks the installed plan loader.
  EXPECT_TRUE(Store::refresh({}, std::vector<ObservedPlanScope>{}, url, at(1'700'000'000)).empty());
  const auto document = kelmar::Json::parse(readFile(url));
  EXPECT_EQ(document.at("schemaVersion"), 2);
  // 1'700'000'000 seconds after the epoch, written as UTC text in whole seconds.
  EXPECT_EQ(document.at("updatedAt"), "2023-11-14T22:13:20Z");
  EXPECT_EQ(document.at("records"), nlohmann::json::array());
}

TEST_F(ObservedStore, DocumentRoundTripSortedByAppIDAndFirstDuplicateWins) {
  Store::Records records{{30, record(30, API::vulkan, at(1'700'000'000))},
                         {4, record(4, API::openGL, at(1'700'000'001), std::nullopt, std::nullopt)}};
  Store::save(records, url, at(1'700'000'005));
  EXPECT_EQ(Store::load(url), records);
  const auto text = readFile(url);
  // The order is numeric. Sorted as text, "30" would come before "4". The search strings also rely
  // on the writer putting a space on both sides of the colon.
  EXPECT_LT(text.find("\"steamAppID\" : 4"), text.find("\"steamAppID\" : 30"));
  // Absent optional fields are not written.
  EXPECT_EQ(text.find("declarationKind\" : null"), std::string::npos);

  auto document = kelmar::Json::parse(text);
  // Index 0 is app 4 because the file is sorted. The altered copy is appended behind it, so the
  // OpenGL record is the first of the two and must win over "metal".
  auto duplicate = document["records"][0];
  duplicate["api"] = "metal";
  document["records"].push_back(duplicate);
  writeFile(url, document.dump());
  EXPECT_EQ(Store::load(url).at(4).api, API::openGL);
  // An empty inventory still rewrites every loaded record with a new time; the
  // duplicate is gone.
  Store::refresh({}, std::vector<ObservedPlanScope>{}, url, at(1'700'000'100));
  document = kelmar::Json::parse(readFile(url));
  EXPECT_EQ(document["records"].size(), 2u);
  // 100 seconds after the 22:13:20 of 1'700'000'000, which shows the time comes from this refresh
  // and not from the loaded document.
  EXPECT_EQ(document["updatedAt"], "2023-11-14T22:15:00Z");
}

TEST_F(ObservedStore, UndecodableDocumentsReadAsEmpty) {
  // Broken JSON, a missing `updatedAt`, a record without its required fields, a negative app ID
  // and an unknown API name. The last three documents hold a single bad record, so dropping just
  // that record also leaves nothing.
  for (const std::string text : {"{", R"({"schemaVersion":2,"records":[]})",
                                 R"({"schemaVersion":2,"updatedAt":"2024-01-01T00:00:00Z","records":[{"steamAppID":1}]})",
                                 R"({"schemaVersion":2,"updatedAt":"2024-01-01T00:00:00Z","records":[{"steamAppID":-1,"api":"vulkan","backend":"dxvk","sourceEngine":"unity","observedAt":"2024-01-01T00:00:00Z"}]})",
                                 R"({"schemaVersion":2,"updatedAt":"2024-01-01T00:00:00Z","records":[{"steamAppID":1,"api":"DirectX","backend":"dxvk","sourceEngine":"unity","observedAt":"2024-01-01T00:00:00Z"}]})"}) {
    writeFile(url, text);
    EXPECT_TRUE(Store::load(url).empty()) << text;
  }
  // An unfamiliar schema version does not stop the load. `declarationKind` is null and
  // `hasUnambiguousInstallSource` is missing altogether; both read as absent.
  writeFile(url,
            R"({"schemaVersion":9,"updatedAt":"2024-01-01T00:00:00Z","records":[{"steamAppID":1,"api":"vulkan","backend":"dxvk","sourceEngine":"unity","observedAt":"2024-01-01T00:00:00Z","declarationKind":null}]})");
  const auto loaded = Store::load(url);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_FALSE(loaded.at(1).declarationKind);
  EXPECT_FALSE(loaded.at(1).hasUnambiguousInstallSource);
}

TEST_F(ObservedStore, AnUndecodableRecordIsSkippedAndTheOthersKept) {
  const std::string good =
      R"({"steamAppID":7,"api":"vulkan","backend":"dxvk","sourceEngine":"unity","observedAt":"2024-01-01T00:00:00Z"})";
  const std::string bad =
      R"({"steamAppID":8,"api":"DirectX","backend":"dxvk","sourceEngine":"unity","observedAt":"2024-01-01T00:00:00Z"})";
  // The bad record stands first, so a reader that gave up at the first failure would lose the good
  // one behind it.
  writeFile(url, R"({"schemaVersion":2,"updatedAt":"2024-01-01T00:00:00Z","records":[)" + bad + "," + good + "]}");
  const auto loaded = Store::load(url);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at(7).api, API::vulkan);
  // The next refresh keeps the good record instead of emptying the file.
  Store::refresh({}, std::vector<ObservedPlanScope>{}, url, at(1'800'000'000));
  EXPECT_EQ(Store::load(url).size(), 1u);
  EXPECT_EQ(Store::load(url).count(7), 1u);
}

TEST_F(ObservedStore, AnUndecodableDocumentIsSetAsideBeforeTheNextRefreshWrites) {
  const std::string broken = R"({"schemaVersion":2,"updatedAt":"2024-01-01T00:00:00Z","records":[{"steamAppID":7,)";
  // Setting the file aside belongs to loading, so it must happen both for a bare `load` and for a
  // refresh, which loads before it writes.
  for (const bool throughRefresh : {false, true}) {
    // Clears the aside file of the previous round, so that the count of exactly one below holds
    // for this round alone.
    fs::remove_all(url.parent_path());
    writeFile(url, broken);
    if (throughRefresh) {
      Store::refresh({}, std::vector<ObservedPlanScope>{}, url, at(1'800'000'000));
    } else {
      EXPECT_TRUE(Store::load(url).empty());
    }
    std::vector<fs::path> asides;
    for (const auto& entry : fs::directory_iterator(url.parent_path())) {
      if (entry.path().filename().string().starts_with("observed-backends.json.unreadable-")) asides.push_back(entry.path());
    }
    ASSERT_EQ(asides.size(), 1u) << throughRefresh;
    EXPECT_EQ(readFile(asides.front()), broken);
    // After `load` alone the name is free, since the broken file was moved away. A refresh then
    // writes a new document under it.
    EXPECT_EQ(fs::exists(url), throughRefresh);
  }
}

TEST_F(ObservedStore, GeneralRefreshKeepsStoredRecordsUntilANewerSecond) {
  // A log replaces the stored record only from a later whole second. In the third case the
  // fractions differ, but both times fall in second 1'700'000'000, so the stored record stays. One
  // second later the weaker D3D11 log wins even over an unambiguous D3D12 record: time decides,
  // not strength.
  const struct {
    const char* name;
    ObservedBackendRecord stored;
    kelmar::Json::Date logTime;
    const char* rhi;
    bool replaced;
  } cases[] = {
      {"same instant", record(300, API::direct3D11, at(1'700'000'000)), at(1'700'000'000),
       "LogD3D11RHI: Chosen D3D11 Adapter\n", false},
      {"later instant", record(300, API::direct3D11, at(1'700'000'000)), at(1'700'000'001),
       "LogD3D11RHI: Chosen D3D11 Adapter\n", true},
      // A profile-free install log is unambiguous; this one names another game's root.
      {"unambiguous D3D12 vs weaker, same second",
       record(300, API::direct3D12, at(1'700'000'000, 100)), at(1'700'000'000, 900),
       "LogInit: Base Directory: C:/x/steamapps/common/Other/\nLogD3D11RHI: Chosen D3D11 Adapter\n", false},
      {"unambiguous D3D12 vs weaker, next second", record(300, API::direct3D12, at(1'700'000'000, 100)),
       at(1'700'000'001), "LogInit: Base Directory: C:/x/steamapps/common/Other/\nLogD3D11RHI: Chosen D3D11 Adapter\n",
       true},
  };
  for (const auto& c : cases) {
    Store::save({{300, c.stored}}, url, at(1'700'000'000));
    // Compare with the loaded record, not with `c.stored`: the fraction of a second is lost in the
    // file, and that alone would look like a replacement.
    const auto stored = Store::load(url).at(300);  // times are stored in whole seconds
    unrealLog(c.logTime, c.rhi);
    const auto merged = Store::refresh({shooter}, std::vector<ObservedPlanScope>{}, url, kStoreNow);
    EXPECT_EQ(merged.at(300) != stored, c.replaced) << c.name;
    EXPECT_EQ(Store::load(url), merged) << c.name;
  }
}

TEST_F(ObservedStore, RefreshBindsReliableObservationsToThePlan) {
  unrealLog(at(1'700'000'000, 500));
  // Scanned a second earlier: bound.
  auto merged = Store::refresh({shooter}, std::vector{plan(at(1'699'999'999))}, url, kStoreNow);
  // The observation is from second 1'700'000'000 and the scan from 1'699'999'999, so the scan is
  // strictly earlier and its fingerprint and executables are copied into the record.
  EXPECT_EQ(merged.at(300).analysisFingerprint, plan(at(0)).analysisFingerprint);
  EXPECT_EQ(merged.at(300).executableRelativePaths, plan(at(0)).analysis.executableRelativePaths);
  // The record is bound through a plan with a D3D10/11 verdict but checked against one that says
  // D3D12. That verdict is accepted only together with `hasD3D12On7FreeAPI`.
  EXPECT_TRUE(merged.at(300).isApplicable(shooter, [&] {
    auto p = plan(at(1'699'999'999));
    p.analysis.api = plans::GraphicsAPIKind::d3d12;
    p.hasD3D12On7FreeAPI = true;
    return p;
  }()));
  // Scanned in the same second, or a requested API: stored as observed.
  fs::remove(url);
  // The log is half a second later than the scan, but in whole seconds the two are equal, so their
  // order counts as unknown. The observation is still stored, only without a binding.
  merged = Store::refresh({shooter}, std::vector{plan(at(1'700'000'000))}, url, kStoreNow);
  EXPECT_FALSE(merged.at(300).analysisFingerprint);
  fs::remove(url);
  // This line tells which API was asked for, not which one ran. The scan below is far older than
  // the log, so only the kind of declaration can prevent the binding.
  unrealLog(at(1'700'000'000, 500), "LogRHI: Using Default RHI: D3D12\n");
  merged = Store::refresh({shooter}, std::vector{plan(at(1'600'000'000))}, url, kStoreNow);
  EXPECT_EQ(merged.at(300).declarationKind, Kind::requestedAPI);
  EXPECT_FALSE(merged.at(300).executableRelativePaths);
}

TEST_F(ObservedStore, RefreshWithoutPlansUsesTheInstalledLoader) {
  unrealLog(at(1'700'000'000, 500));
  // The loader is shared state outside the fixture, and this lambda captures the fixture by
  // reference. It has to be removed before the test ends, or a later refresh would call into a
  // destroyed object.
  Store::setPlanLoader([&] { return std::optional(std::vector{plan(at(1'600'000'000))}); });
  const auto bound = Store::refresh({shooter}, std::nullopt, url, kStoreNow);
  // Cleared before the checks, so that a throwing `at` below cannot leave the loader installed.
  Store::setPlanLoader({});
  EXPECT_TRUE(bound.at(300).analysisFingerprint);
  fs::remove(url);
  // With no loader the observation is recorded all the same, just unbound.
  EXPECT_FALSE(Store::refresh({shooter}, std::nullopt, url, kStoreNow).at(300).analysisFingerprint);
}

TEST_F(ObservedStore, D3D12RefreshRules) {
  // Stored times are whole seconds; "not later" is the same instant here.
  const Store::Records before{{300, record(300, API::direct3D12, at(1'700'000'000), false)}};
  // Spans 1'699'999'000 to 1'700'000'999, which takes in all the log times in the table. The log
  // written after the loop, at 1'800'000'000, falls outside.
  const std::vector window{SteamGameBackendObserver::RunWindow{at(1'699'999'000), at(1'700'000'999)}};
  // Within the same second an unambiguous D3D12 log replaces a record marked ambiguous, but not
  // one whose flag is absent: `false` is a known weakness, `nullopt` is not treated as one. A log
  // that shows another API is ignored here, even when it is newer.
  const struct {
    const char* name;
    std::optional<bool> storedFlag;
    kelmar::Json::Date logTime;
    const char* rhi;
    bool replaced;
  } cases[] = {
      {"ambiguous stored, same second, not later", false, at(1'700'000'000), "LogD3D12RHI: x\n", true},
      {"flag absent, same second", std::nullopt, at(1'700'000'000), "LogD3D12RHI: x\n", false},
      {"later observation", true, at(1'700'000'950), "LogD3D12RHI: x\n", true},
      {"not D3D12", false, at(1'700'000'950), "LogD3D11RHI: Chosen D3D11 Adapter\n", false},
  };
  for (const auto& c : cases) {
    auto stored = before;
    stored.at(300).hasUnambiguousInstallSource = c.storedFlag;
    Store::save(stored, url, at(1'700'000'000));
    const auto writtenBefore = readFile(url);
    unrealLog(c.logTime, c.rhi);
    Store::refreshD3D12(shooter, {shooter}, window, std::vector<ObservedPlanScope>{}, url, kStoreNow);
    const auto after = Store::load(url);
    // Comparing the optional with `true` is false for both `false` and an absent flag.
    EXPECT_EQ(after.at(300).hasUnambiguousInstallSource == true, c.replaced) << c.name;
    if (!c.replaced) {
      // Unlike the general refresh, this one leaves the file alone when nothing is replaced. A
      // rewrite would show in `updatedAt`, which would move from 1'700'000'000 to `kStoreNow`.
      EXPECT_EQ(readFile(url), writtenBefore) << c.name;  // nothing written
    }
  }
  // A log outside every run window counts for nothing.
  fs::remove(url);
  unrealLog(at(1'800'000'000));
  Store::refreshD3D12(shooter, {shooter}, window, std::nullopt, url, kStoreNow);
  EXPECT_FALSE(fs::exists(url));
}

TEST_F(ObservedStore, FailedWriteKeepsTheResult) {
  // A plain file takes the place of the folder, so the document cannot be created beneath it.
  writeFile(bottle.temp / "compat", "a file where the folder should be");
  unrealLog(at(1'700'000'000));
  // The refresh keeps the write error to itself and returns the merged records, so callers can
  // still use them. A direct `save` reports the same failure by throwing.
  EXPECT_EQ(Store::refresh({shooter}, std::vector<ObservedPlanScope>{}, url, kStoreNow).size(), 1u);
  EXPECT_THROW(Store::save({}, url, kStoreNow), std::exception);
}

TEST_F(ObservedStore, ConcurrentRefreshesLoseNoRecord) {
  auto other = bottle.game(400, "Other");
  fs::create_directories(bottle.install("Other") / "OtherGame/Binaries");
  unrealLog(at(1'700'000'000));
  bottle.write(bottle.install("Other") / "OtherGame/Saved/Logs/OtherGame.log", "LogD3D11RHI: Chosen D3D11 Adapter\n",
               at(1'700'000'000));
  // Both threads load, merge and save the same document, each with a different game. If those
  // steps interleaved, the later save would drop the record the other thread had just added.
  std::thread first([&] { Store::refresh({shooter}, std::vector<ObservedPlanScope>{}, url, kStoreNow); });
  std::thread second([&] { Store::refresh({other}, std::vector<ObservedPlanScope>{}, url, kStoreNow); });
  // Both threads use the fixture and locals by reference, so they must end before the result is
  // read and before the test returns.
  first.join();
  second.join();
  EXPECT_EQ(Store::load(url).size(), 2u);
}

class Applicability : public ObservedStore {
 protected:
  // A record that meets every condition for `plan`: observed at 1'700'000'000, unambiguous,
  // reported, and carrying the plan's own fingerprint and executables.
  ObservedBackendRecord bound() {
    auto r = record(300, API::direct3D11, at(1'700'000'000));
    r.analysisFingerprint = plan(at(0)).analysisFingerprint;
    r.executableRelativePaths = plan(at(0)).analysis.executableRelativePaths;
    return r;
  }
};

TEST_F(Applicability, EveryConditionIsNeeded) {
  // Scan and observation are only a tenth of a second apart but fall in different whole seconds,
  // which is enough. The "same second" case moves the observation to .950 against the scan's .900:
  // later, yet refused.
  const auto scope = plan(at(1'699'999'999, 900));
  EXPECT_TRUE(bound().isApplicable(shooter, scope));
  // Each case spoils one condition of a pair that otherwise applies, so the refusal comes from
  // that condition. An absent `hasUnambiguousInstallSource` counts as ambiguous.
  const struct {
    const char* name;
    std::function<void(ObservedBackendRecord&, ObservedPlanScope&)> change;
  } cases[] = {
      {"requested API", [](auto& r, auto&) { r.declarationKind = Kind::requestedAPI; }},
      {"D3D12 verdict without a 12on7-free API", [](auto&, auto& p) { p.analysis.api = plans::GraphicsAPIKind::d3d12; }},
      {"other app", [](auto& r, auto&) { r.steamAppID = 301; }},
      {"other fingerprint", [](auto& r, auto&) { r.analysisFingerprint->manifestPath = "x"; }},
      {"no executable scope", [](auto& r, auto&) { r.executableRelativePaths.reset(); }},
      {"ambiguous", [](auto& r, auto&) { r.hasUnambiguousInstallSource.reset(); }},
      {"same second as the scan", [](auto& r, auto&) { r.observedAt = at(1'699'999'999, 950); }},
      {"scan identity moved", [](auto&, auto& p) { p.scanIdentityMatches = false; }},
  };
  for (const auto& c : cases) {
    // Fresh copies for each case, so that changes do not add up.
    auto r = bound();
    auto p = scope;
    c.change(r, p);
    EXPECT_FALSE(r.isApplicable(shooter, p)) << c.name;
  }
  EXPECT_EQ(bound().displayLabel(), "Not detected (D3D11)");
  auto dxvk = bound();
  dxvk.backend = ObservedGraphicsBackend::dxvk;
  EXPECT_EQ(dxvk.displayLabel(), "DXVK (D3D11)");
  // An ambiguous source hides both the backend and the API, although DXVK is still set in the
  // record.
  dxvk.hasUnambiguousInstallSource = false;
  EXPECT_EQ(dxvk.displayLabel(), "Not detected");
}

TEST_F(Applicability, CurrentScopeFollowsTheFilesOnDisk) {
  const fs::path exe = bottle.install("Shooter") / "ShooterGame/Binaries/Win64/Shooter.exe";
  auto scope = plan(at(0));
  // `currentScope` compares the plan's fingerprint with the files as they are now: the same path,
  // 7 bytes and second 1'600'000'000.
  EXPECT_TRUE(ObservedBackendRecord::currentScope(shooter, scope));
  auto climbing = scope;
  climbing.analysis.executableRelativePaths = {"../Outside.exe"};
  writeFile(bottle.install("Outside.exe"), "MZ game");
  // The outside file exists and the fingerprint names the same climbing path, so the refusal is
  // not due to a missing file or a missing fingerprint entry.
  climbing.analysisFingerprint->candidateFiles[0].relativePath = climbing.analysis.executableRelativePaths[0];
  EXPECT_FALSE(ObservedBackendRecord::currentScope(shooter, climbing));
  auto none = scope;
  none.analysis.executableRelativePaths.clear();
  EXPECT_FALSE(ObservedBackendRecord::currentScope(shooter, none));
  auto notReady = shooter;
  // The files are unchanged here; the game's state alone takes the scope away.
  notReady.stateFlags = 0x404;  // downloading
  EXPECT_FALSE(ObservedBackendRecord::currentScope(notReady, scope));

  fixture::setModified(exe, at(1'600'000'000, 999));  // same whole second
  EXPECT_TRUE(ObservedBackendRecord::currentScope(shooter, scope));
  fixture::setModified(exe, at(1'600'000'001));
  EXPECT_FALSE(ObservedBackendRecord::currentScope(shooter, scope));
  // Puts the matching time back before the size is tested, so that the previous mismatch does not
  // carry over.
  fixture::setModified(exe, at(1'600'000'000));
  writeFile(exe, "MZ game!");
  // Writing moved the modification time, so it is set again. What remains different is the size, 8
  // bytes against 7.
  fixture::setModified(exe, at(1'600'000'000));
  EXPECT_FALSE(ObservedBackendRecord::currentScope(shooter, scope));

  // A link inside the install folder that leads outside it.
  writeFile(bottle.temp / "elsewhere/Shooter.exe", "MZ game");
  fixture::setModified(bottle.temp / "elsewhere/Shooter.exe", at(1'600'000'000));
  // The name must be free first, since `create_symlink` fails on an existing one. The link's
  // target has the expected size and time, so only its real location outside the install folder
  // can refuse it.
  fs::remove(exe);
  fs::create_symlink(bottle.temp / "elsewhere/Shooter.exe", exe);
  EXPECT_FALSE(ObservedBackendRecord::currentScope(shooter, scope));
}

}  // namespace
