// WineMetalGL's bottle wiring without Wine: the manifest codec and its dates, the
// global era, targets, the executable changes and canApply against user.reg text, the
// library install into temporary bottles, and the reconcile, take-back, apply and
// applyLive sequences over recording registry closures, concurrent callers included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "async/Cancellation.h"
#include "base/Json.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/WineMetalGLTree.h"
#include "support/LogLines.h"

namespace kelmar::graphics::installers {
namespace {

using kelmar::testing::LogLines;

namespace fs = std::filesystem;
namespace Prefix = WineMetalGLPrefix;
namespace Locator = WineMetalGLComponentLocator;
namespace Tree = testing::WineMetalGLTree;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using plans::GraphicsBackend;
using plans::GraphicsBackendPlan;
using Names = Prefix::Names;
using prefix::RegistryDefaults::Failure;

// Dereferences the parse result without checking it, so pass only literals that are valid ISO 8601
// dates.
Prefix::Date at(const char* iso) { return *Json::parseISO8601(iso); }
// The fixed clock handed to the calls that take a time. It lies after the era start of 3 December
// 2026 and before the 1 January 2027 recipe expiry used below, so that recipe still counts as
// current.
const Prefix::Date kNow = at("2026-12-10T12:00:00Z");

// A user.reg holding the AppDefaults rows given as (executable, raw data).
std::string userReg(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& global = "") {
  // The doubled escapes put two backslashes into the text, which is how Wine's user.reg stores a
  // single separator inside a key path.
  std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n";
  for (const auto& [exe, data] : rows) {
    text += "[Software\\\\Wine\\\\AppDefaults\\\\" + exe + "\\\\DllOverrides] 1765000000\n#time=1dc0\n";
    // The data goes in raw, so callers supply its quotes: "\"native\"" yields the line
    // "opengl32"="native".
    text += "\"opengl32\"=" + data + "\n\n";
  }
  // An empty string leaves out the whole global section. It does not write an empty value, so it
  // stands for a bottle without a global override.
  if (!global.empty()) text += "[Software\\\\Wine\\\\DllOverrides] 1765000000\n\"opengl32\"=" + global + "\n\n";
  return text;
}

// Builds a plan that meets each condition for WineMetalGL targets: the recommendation, an
// available component and an executable list. Tests start from it and spoil one condition at a
// time, so an empty result can be traced to that single change.
GraphicsBackendPlan routedPlan(std::uint64_t appID, std::vector<std::string> executables) {
  GraphicsBackendPlan plan;
  plan.steamAppID = appID;
  plan.gameName = "Game " + std::to_string(appID);
  plan.analysis.api = plans::GraphicsAPIKind::openGL;
  plan.analysis.executableNames = executables;
  plan.recommendedBackend = GraphicsBackend::wineMetalGL;
  plan.wineMetalGLComponent = plans::GraphicsComponentSnapshot{true, "1.0", "/runtime/winemetalgl", {}};
  plan.wineMetalGLExecutables = executables;
  plan.reason = "OpenGL detected.";
  return plan;
}

// ---- constants, codec, dates

TEST(WineMetalGLPrefixRules, KeyPathsAndTheEraStart) {
  EXPECT_EQ(Prefix::appDefaultsKeyPath("game.exe"), "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game.exe\\DllOverrides");
  EXPECT_EQ(Prefix::globalEraStart(), at("2026-12-03T00:00:00Z"));
  // The reference date is 1 January 2001. From there to 3 December 2026 are 9467 days, and 9467 *
  // 86400 = 817948800 seconds, the number that appears in the manifest bytes below.
  EXPECT_EQ(Json::referenceSeconds(Prefix::globalEraStart()), 817948800.0);
}

// Pins the stored form byte for byte: keys in alphabetical order, a space on both sides of the
// colon, absent optionals left out, and an empty list written as [] and so kept apart from no list
// at all. A date on a whole second has no decimal part, while half a second stays as .5.
TEST(WineMetalGLPrefixManifest, EncodesAsThePlatformCoderWithDatesSince2001) {
  struct Case {
    const char* name;
    Prefix::Manifest manifest;
    std::string bytes;
  };
  const Case cases[] = {
      {"default", {}, "{\n  \"global\" : false\n}"},
      {"everything",
       {true, std::vector<std::string>{"a.exe", "b.exe"}, at("2026-12-03T00:00:00Z")},
       "{\n  \"executables\" : [\n    \"a.exe\",\n    \"b.exe\"\n  ],\n  \"global\" : true,\n  \"globalUntil\" : 817948800\n}"},
      {"a fraction is kept",
       {false, std::vector<std::string>{}, at("2026-12-03T00:00:00.5Z")},
       "{\n  \"executables\" : [],\n  \"global\" : false,\n  \"globalUntil\" : 817948800.5\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Json::write(Prefix::encode(c.manifest), {.style = Json::Style::pretty}), c.bytes);
    // Decoding the expected bytes instead of the fresh output ties both directions to the same
    // fixed text, so an encoder and decoder that drift together still fail.
    EXPECT_EQ(Prefix::decodeManifest(Json::parse(c.bytes)), c.manifest);
  }
}

// Only "global" is required. A wrong type in an optional field discards the whole manifest, even
// when "global" was true, whereas null counts as absent and unknown keys are ignored. Dates must
// be numbers: an ISO string is rejected, and 817948801 reads as one second after the era start.
TEST(WineMetalGLPrefixManifest, AFileThatIsMissingOrDoesNotDecodeLoadsAsTheDefault) {
  TempDir temp;
  const fs::path url = temp / "m.json";
  EXPECT_EQ(Prefix::loadManifest(url), Prefix::Manifest{});
  const std::pair<const char*, Prefix::Manifest> cases[] = {
      {R"({"executables":["a.exe"]})", {}},
      {R"({"global":"yes"})", {}},
      {R"({"global":true,"executables":"a.exe"})", {}},
      {R"({"global":true,"globalUntil":"2026-12-03T00:00:00Z"})", {}},
      {"not json", {}},
      {R"({"global":true,"executables":null})", {true, std::nullopt, std::nullopt}},
      {R"({"global":false,"globalUntil":817948801,"extra":1})", {false, std::nullopt, at("2026-12-03T00:00:01Z")}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    writeFile(url, text);
    EXPECT_EQ(Prefix::loadManifest(url), expected);
  }
}

TEST(WineMetalGLPrefixManifest, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  TempDir temp;
  const fs::path url = Prefix::manifestURL(temp.path());
  EXPECT_EQ(url, temp / "drive_c/windows/system32/.kelmar-winemetalgl.json");
  // A neighbouring file makes the folder exist before the manifest does, as in a real bottle where
  // system32 is already populated.
  writeFile(url.parent_path() / "keep.dll", "x");
  Prefix::save({false, std::vector<std::string>{"a.exe"}, std::nullopt}, url);
  // The second save must leave b.exe alone in the list. Saving replaces the earlier content and
  // does not merge with it, so a caller has to pass the complete manifest each time.
  Prefix::save({false, std::vector<std::string>{"b.exe"}, std::nullopt}, url);
  EXPECT_EQ(readFile(url), "{\n  \"executables\" : [\n    \"b.exe\"\n  ],\n  \"global\" : false\n}");
  EXPECT_EQ(Prefix::loadManifest(url).ownedExecutables(), Names{"b.exe"});
  // A regular file stands where a parent folder would be needed, so the folder cannot be created.
  // The save has to throw here, because a silent failure would let a caller go on to the registry
  // without a stored claim.
  writeFile(temp / "file", "");
  EXPECT_ANY_THROW(Prefix::save({}, temp / "file/sub/m.json"));
}

TEST(WineMetalGLPrefixManifest, GlobalEraFromTheClaimOrItsEnd) {
  struct Case {
    const char* name;
    std::optional<Prefix::Manifest> manifest;
    std::optional<Prefix::GlobalEra> era;
  };
  // An era begins at this constant and not at a stored date. The manifest supplies only the end:
  // while the claim holds, its globalUntil is ignored and the end is distantFuture. Once released,
  // globalUntil is the end, and an end at or before the start leaves no era at all.
  const auto start = Prefix::globalEraStart();
  const Case cases[] = {
      {"no manifest", std::nullopt, std::nullopt},
      {"claimed", Prefix::Manifest{true, std::nullopt, at("2026-12-05T00:00:00Z")}, Prefix::GlobalEra{start, Prefix::distantFuture()}},
      {"taken back later", Prefix::Manifest{false, std::nullopt, at("2026-12-05T00:00:00Z")},
       Prefix::GlobalEra{start, at("2026-12-05T00:00:00Z")}},
      {"taken back at the start", Prefix::Manifest{false, std::nullopt, start}, std::nullopt},
      {"taken back before", Prefix::Manifest{false, std::nullopt, at("2026-11-01T00:00:00Z")}, std::nullopt},
      {"never claimed", Prefix::Manifest{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bottle for each case keeps one case's manifest from leaking into the next, which
    // matters for the case that saves none.
    TempDir bottle;
    if (c.manifest) Prefix::save(*c.manifest, Prefix::manifestURL(bottle.path()));
    EXPECT_EQ(Prefix::globalEra(bottle.path()), c.era);
  }
}

TEST(WineMetalGLPrefixManifest, TheDefaultBottleIsTheSteamBottle) {
  const fs::path steam = Prefix::steamBottleURL();
  EXPECT_EQ(steam.parent_path(), core::AppPaths::bottlesDir());
  // Holds only while the Steam bottle has no manifest yet, so this check must come before the save
  // below.
  EXPECT_FALSE(Prefix::globalEra());
  Prefix::save({true, std::nullopt, std::nullopt}, Prefix::manifestURL(steam));
  EXPECT_EQ(Prefix::globalEra(), (Prefix::GlobalEra{Prefix::globalEraStart(), Prefix::distantFuture()}));
  // The row is lower case and the question below is upper case. With no row found, X.exe would be
  // allowed, so the false answer shows both that the Steam bottle's user.reg was read and that
  // names are compared without regard to case.
  writeFile(steam / "user.reg", userReg({{"x.exe", "\"builtin\""}}));
  EXPECT_FALSE(Prefix::canApply({"X.exe"}, Prefix::steamPrefixUserRegistry()));
}

// ---- targets

TEST(WineMetalGLPrefixRules, TargetsOfAPlan) {
  struct Case {
    const char* name;
    std::function<void(GraphicsBackendPlan&)> change;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"routed", [](GraphicsBackendPlan&) {}, {"Game.exe"}},
      {"another recommendation", [](GraphicsBackendPlan& p) { p.recommendedBackend = GraphicsBackend::d3DMetal; }, {}},
      {"no component", [](GraphicsBackendPlan& p) { p.wineMetalGLComponent.reset(); }, {}},
      {"component unavailable", [](GraphicsBackendPlan& p) { p.wineMetalGLComponent->available = false; }, {}},
      {"protected", [](GraphicsBackendPlan& p) { p.overridePolicy = plans::GraphicsOverridePolicy::blockedProtectedGame; }, {}},
      {"no executable list", [](GraphicsBackendPlan& p) { p.wineMetalGLExecutables.reset(); }, {}},
      {"a recipe names WineMetalGL",
       [](GraphicsBackendPlan& p) {
         // A recipe that prefers this backend and has not expired widens the targets from
         // wineMetalGLExecutables to the names in the analysis, which is why Launcher.exe appears.
         p.recipeBackendPreference = GraphicsBackend::wineMetalGL;
         p.recipeBackendExpiresAt = at("2027-01-01T00:00:00Z");
       },
       {"Game.exe", "Launcher.exe"}},
      {"an expired recipe",
       [](GraphicsBackendPlan& p) {
         p.recipeBackendPreference = GraphicsBackend::wineMetalGL;
         // An expiry equal to the current time already counts as expired, so the targets fall back
         // to the narrower list.
         p.recipeBackendExpiresAt = kNow;
       },
       {"Game.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsBackendPlan plan = routedPlan(1, {"Game.exe", "Launcher.exe"});
    // Makes the two lists differ: the analysis still names Game.exe and Launcher.exe, this one
    // only Game.exe. Otherwise the result could not show which list was used.
    plan.wineMetalGLExecutables = std::vector<std::string>{"Game.exe"};
    c.change(plan);
    EXPECT_EQ(Prefix::targets(plan, kNow), c.targets);
  }
  // The combined set is lower case, so Game.exe from plan 1 and game.exe from plan 4 become one
  // entry and Other.EXE becomes other.exe. Plan 3 recommends another backend and adds nothing.
  GraphicsBackendPlan other = routedPlan(2, {"Other.EXE"});
  GraphicsBackendPlan none = routedPlan(3, {"None.exe"});
  none.recommendedBackend = GraphicsBackend::wineBuiltin;
  EXPECT_EQ(Prefix::desiredExecutables({routedPlan(1, {"Game.exe"}), other, none, routedPlan(4, {"game.exe"})}, kNow),
            (Names{"game.exe", "other.exe"}));
}

// ---- executable changes

TEST(WineMetalGLPrefixRules, ExecutableChangesAgainstUserRegistry) {
  // The four values that matter to ownership. Only native, in any case, counts as the system's
  // own; "native,builtin" contains the word but is treated as someone else's choice.
  const std::string registry = userReg({{"native.exe", "\"native\""},
                                        {"upper.exe", "\"NATIVE\""},
                                        {"builtin.exe", "\"builtin\""},
                                        {"both.exe", "\"native,builtin\""}});
  struct Case {
    const char* name;
    Names desired;
    // The names this call may change. Without a scope every name is open to change; with one, a
    // desired name outside it is not written and an owned name outside it stays owned.
    std::optional<Names> scope;
    Names owned;
    // Holds the rows to write, the rows to delete and the names owned afterwards, in that order.
    // In the scope case native.exe is in scope and no longer desired, so it is deleted, while
    // new.exe and old.exe lie outside: one is not written, the other stays owned.
    Prefix::ExecutableChanges expected;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt, {}, {{}, {}, {}}},
      {"desired, no value: written and owned", {"new.exe"}, std::nullopt, {}, {{"new.exe"}, {}, {"new.exe"}}},
      {"desired, native in any case: owned, nothing written", {"native.exe", "upper.exe"}, std::nullopt, {},
       {{}, {}, {"native.exe", "upper.exe"}}},
      {"desired, another value: never touched", {"builtin.exe", "both.exe"}, std::nullopt, {}, {{}, {}, {}}},
      {"owned, changed behind the system's back: let go, value kept", {"builtin.exe"}, std::nullopt, {"builtin.exe"},
       {{}, {}, {}}},
      {"owned, no longer desired: taken back", {}, std::nullopt, {"native.exe", "builtin.exe"},
       {{}, {"native.exe"}, {}}},
      {"owned row deleted by someone else: a harmless deletion", {}, std::nullopt, {"gone.exe"}, {{}, {"gone.exe"}, {}}},
      {"sorted lists", {"z.exe", "a.exe", "m.exe"}, std::nullopt, {"native.exe"},
       {{"a.exe", "m.exe", "z.exe"}, {"native.exe"}, {"a.exe", "m.exe", "z.exe"}}},
      {"outside the scope nothing changes", {"new.exe"}, Names{"other.exe", "native.exe"}, {"native.exe", "old.exe"},
       {{}, {"native.exe"}, {"old.exe"}}},
      {"names the writer refuses are neither written nor owned", {"bad[1].exe", "line\nbreak.exe", "sub\\key.exe", "ok.exe"},
       std::nullopt, {"own]ed.exe"}, {{"ok.exe"}, {}, {"ok.exe"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Prefix::executableChanges(c.desired, c.scope, c.owned, registry), c.expected);
  }
}

// Every name must pass, so one foreign value or one name that cannot be written refuses the whole
// list, even beside a name that would be fine. An empty list is refused too, as there is nothing
// to apply. An existing native row is no obstacle.
TEST(WineMetalGLPrefixRules, CanApplyOnlyWhereNoOtherOverrideStands) {
  const std::string registry = userReg({{"native.exe", "\"native\""}, {"builtin.exe", "\"builtin\""}});
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"new.exe"}, true},
      {{"Native.EXE", "new.exe"}, true},
      {{"builtin.exe"}, false},
      {{"new.exe", "BUILTIN.exe"}, false},
      {{"new.exe", "bad[.exe"}, false},
  };
  for (const auto& [names, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(names));
    EXPECT_EQ(Prefix::canApply(names, registry), expected);
  }
}

// ---- the bottle's files

class WineMetalGLPrefixBottle : public ::testing::Test {
 protected:
  // Must stay the first member. The paths below are initialised from it, and from each other, in
  // declaration order, so moving it down would build them from an object that does not exist yet.
  TempDir temp;
  fs::path bottle = temp / "bottle";
  fs::path runtimeRoot = temp / "steam-baseline";
  baseline::SteamBaselineRuntime runtime{runtimeRoot, runtimeRoot / "wine/bin/wine",
                                         runtimeRoot / "external/D3DMetal.framework/D3DMetal",
                                         runtimeRoot / "external/GStreamer.framework"};
  // The copy sits under the runtime root in a folder named after its version, where apply can
  // locate it. The tests of a withdrawn component and of a different current version depend on
  // this layout.
  fs::path copyRoot = runtimeRoot / Locator::kSubpath / "1.0";
  fs::path system32 = bottle / "drive_c/windows/system32";
  fs::path syswow64 = bottle / "drive_c/windows/syswow64";

  void SetUp() override {
    Tree::make(copyRoot);
    // Both system folders have to exist beforehand, because the install skips an architecture
    // whose folder is missing and does not create it.
    fs::create_directories(system32);
    fs::create_directories(syswow64);
  }
  WineMetalGLComponent copy() const { return {"1.0", copyRoot}; }
  // Reads from disk on each call, so a test sees what was really saved, even in the middle of an
  // import. A missing file gives the default manifest.
  Prefix::Manifest manifest() const { return Prefix::loadManifest(Prefix::manifestURL(bottle)); }
  // Replaces the whole manifest, including the global claim and its end date. The set supplies the
  // names in sorted order.
  void own(Names names, bool global = false) {
    Prefix::save({global, std::vector<std::string>(names.begin(), names.end()), std::nullopt}, Prefix::manifestURL(bottle));
  }
};

// Detects whether a file was replaced: a new file renamed into place has another inode, while one
// left alone keeps its number. A failed stat gives 0, and two of those compare equal, so use it
// only on files known to exist.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(WineMetalGLPrefixBottle, InstallsBothArchitecturesAndRewritesOnlyWhatDiffers) {
  EXPECT_FALSE(Prefix::filesPresent(bottle));
  ASSERT_TRUE(Prefix::installFiles(copy(), bottle));
  EXPECT_EQ(readFile(system32 / "opengl32.dll"), readFile(copyRoot / "forwarder/x86_64-windows/opengl32.dll"));
  EXPECT_EQ(readFile(system32 / "winemetalgl.dll"), readFile(copyRoot / "lib/wine/x86_64-windows/winemetalgl.dll"));
  EXPECT_EQ(readFile(syswow64 / "opengl32.dll"), readFile(copyRoot / "forwarder/i386-windows/opengl32.dll"));
  EXPECT_EQ(readFile(syswow64 / "winemetalgl.dll"), readFile(copyRoot / "lib/wine/i386-windows/winemetalgl.dll"));
  // The 64-bit and 32-bit sources differ in content, so the comparisons above would notice if the
  // architectures were swapped.
  EXPECT_NE(readFile(system32 / "opengl32.dll"), readFile(syswow64 / "opengl32.dll"));
  EXPECT_TRUE(Prefix::filesPresent(bottle));

  const ino_t before = inode(system32 / "opengl32.dll");
  // Spoils one of the four files. The next install must repair this one and leave its neighbours'
  // inodes unchanged, which shows that the comparison is made per file and not per folder.
  writeFile(syswow64 / "winemetalgl.dll", "stale");
  const ino_t untouched = inode(syswow64 / "opengl32.dll");
  EXPECT_TRUE(Prefix::installFiles(copy(), bottle));
  EXPECT_EQ(inode(system32 / "opengl32.dll"), before);
  EXPECT_EQ(inode(syswow64 / "opengl32.dll"), untouched);
  EXPECT_EQ(readFile(syswow64 / "winemetalgl.dll"), readFile(copyRoot / "lib/wine/i386-windows/winemetalgl.dll"));
}

TEST_F(WineMetalGLPrefixBottle, MissingFoldersSourcesAndFailedWrites) {
  // A bottle without syswow64 is a valid case: the install still reports success, and the folder
  // must not appear as a side effect.
  fs::remove_all(syswow64);
  EXPECT_TRUE(Prefix::installFiles(copy(), bottle));
  EXPECT_FALSE(fs::exists(syswow64));
  EXPECT_TRUE(fs::exists(system32 / "winemetalgl.dll"));

  // A missing source fails the install; the other file is still placed.
  fs::remove_all(system32);
  // Starts again from an empty folder, so the winemetalgl.dll found below must come from this
  // second install and not from the first.
  fs::create_directories(system32);
  fs::remove(copyRoot / "forwarder/x86_64-windows/opengl32.dll");
  EXPECT_FALSE(Prefix::installFiles(copy(), bottle));
  EXPECT_TRUE(fs::exists(system32 / "winemetalgl.dll"));
  EXPECT_FALSE(Prefix::filesPresent(bottle));

  // A destination that cannot be replaced is logged.
  Tree::make(copyRoot);
  // A folder with content at the destination name cannot be replaced by a file. The sources were
  // restored just before, so the destination is the only possible cause of the failure.
  fs::create_directories(system32 / "opengl32.dll/occupied");
  LogLines log;
  EXPECT_FALSE(Prefix::installFiles(copy(), bottle));
  EXPECT_TRUE(log.contains("Install WineMetalGL into the prefix failed: "));
}

// ---- registry sequences over recording closures

struct Registry {
  // Guards the recorded imports and the live value, since the closures may run on several threads
  // at once. The closures capture this object by pointer, so it must outlive every use of them.
  std::mutex mutex;
  std::vector<std::string> imports;
  // Returned by each import. Anything but 0 stands for a failed import and leaves the live value
  // as it was.
  std::int32_t status = 0;
  std::optional<std::string> live;         // data of the global value the export shows
  std::optional<std::string> liveAfter;    // what it shows after an import
  std::function<void()> duringImport;

  Prefix::ExportOperation exporter() {
    return [this](const std::string& keyPath) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      // The winmm value in the same key also contains the word native, so a search for that word
      // alone would answer wrongly. The text uses CRLF line ends.
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + keyPath + "]\r\n\"winmm\"=\"native,builtin\"\r\n";
      // The value name is in mixed case on purpose: a reader must match opengl32 without regard to
      // case.
      if (live) text += "\"OpenGL32\"=" + *live + "\r\n";
      return text;
    };
  }
  Prefix::ImportOperation importer() {
    return [this](const std::string& content) {
      // Runs before the lock is taken. Under the lock the mutex itself would keep imports apart,
      // and the concurrency test could never observe an overlap.
      if (duringImport) duringImport();
      std::lock_guard lock(mutex);
      imports.push_back(content);
      // A successful import makes the export show liveAfter. Left unset, it means the value is
      // gone, which is what a confirmed deletion looks like.
      if (status == 0) live = liveAfter;
      return status;
    };
  }
  Prefix::RegistryAccess access() { return {exporter(), importer()}; }
};

TEST_F(WineMetalGLPrefixBottle, ReconcileSavesOwnershipBeforeTheImportAndTheResultAfter) {
  // One row for each outcome: kept.exe is desired and already native, so it is owned without a
  // write; user.exe holds another value and is left alone; old.exe is owned but no longer desired
  // and is deleted. new.exe has no row and is written.
  writeFile(bottle / "user.reg", userReg({{"kept.exe", "\"native\""}, {"user.exe", "\"builtin\""}, {"old.exe", "\"native\""}}));
  own({"old.exe"});
  Registry registry;
  std::optional<Prefix::Manifest> duringImport;
  // Reads the manifest at the moment of the import, the only point where the intermediate
  // ownership can be seen.
  registry.duringImport = [&] { duringImport = manifest(); };
  LogLines log;

  EXPECT_EQ(Prefix::reconcileExecutables({"new.exe", "kept.exe", "user.exe"}, std::nullopt, bottle, registry.importer()),
            (Names{"kept.exe", "new.exe"}));
  ASSERT_EQ(registry.imports.size(), 1u);
  EXPECT_EQ(registry.imports[0],
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\new.exe\\DllOverrides]\n\"opengl32\"=\"native\"\n\n"
            "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\old.exe\\DllOverrides]\n\"opengl32\"=-\n\n");
  ASSERT_TRUE(duringImport);
  // Before the import the manifest holds the earlier claims plus the rows about to be written. If
  // the process ended during the import, both the new row and the one being deleted would still be
  // known as owned. kept.exe joins afterwards, and old.exe leaves only once its deletion has
  // succeeded.
  EXPECT_EQ(duringImport->executables, (std::vector<std::string>{"new.exe", "old.exe"}));
  EXPECT_EQ(manifest().executables, (std::vector<std::string>{"kept.exe", "new.exe"}));
  EXPECT_TRUE(log.contains("WineMetalGL prefix: opengl32=native for [\"new.exe\"]; taken back for [\"old.exe\"]"));
}

TEST_F(WineMetalGLPrefixBottle, AFailedImportKeepsTheRowsAboutToBeWritten) {
  // This bottle has no user.reg, which reads as a registry without rows, so new.exe counts as
  // unset and is due to be written.
  own({"old.exe"});
  Registry registry;
  registry.status = 5;
  try {
    Prefix::reconcileExecutables({"new.exe"}, std::nullopt, bottle, registry.importer());
    FAIL() << "no error";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure, Failure::importFailed(5));
  }
  // After a failure it is unknown which rows reached the registry. Keeping both names owned lets a
  // later reconcile write or delete them again, whereas dropping new.exe could leave a native row
  // that no one claims.
  EXPECT_EQ(manifest().executables, (std::vector<std::string>{"new.exe", "old.exe"}));
}

TEST_F(WineMetalGLPrefixBottle, NothingToChangeWritesNoFileAndAChangedClaimIsStoredWithoutImport) {
  writeFile(bottle / "user.reg", userReg({{"kept.exe", "\"native\""}, {"user.exe", "\"builtin\""}}));
  Registry registry;
  // With nothing desired and nothing owned, not even an empty manifest is created.
  EXPECT_EQ(Prefix::reconcileExecutables({}, std::nullopt, bottle, registry.importer()), Names{});
  EXPECT_FALSE(fs::exists(Prefix::manifestURL(bottle)));

  own({"kept.exe", "user.exe"}, true);
  const ino_t before = inode(Prefix::manifestURL(bottle));
  // user.exe stays owned although its value is builtin, because it lies outside the scope. The
  // result equals the stored claim, so the manifest is not rewritten, as the unchanged inode
  // shows.
  EXPECT_EQ(Prefix::reconcileExecutables({"kept.exe"}, Names{"kept.exe"}, bottle, registry.importer()), (Names{"kept.exe", "user.exe"}));
  EXPECT_EQ(inode(Prefix::manifestURL(bottle)), before);

  // The user's change drops the claim; the global claim is kept as it was.
  EXPECT_EQ(Prefix::reconcileExecutables({"kept.exe", "user.exe"}, std::nullopt, bottle, registry.importer()), Names{"kept.exe"});
  EXPECT_EQ(manifest(), (Prefix::Manifest{true, std::vector<std::string>{"kept.exe"}, std::nullopt}));
  EXPECT_TRUE(registry.imports.empty());
}

TEST_F(WineMetalGLPrefixBottle, NamesTheRegistryWriterRefusesAreSkippedAndLogged) {
  Registry registry;
  LogLines log;
  // Three names cannot form a row of their own: a bracket or a line break would damage the key
  // line, and a backslash would point to a different key. They are dropped one by one, and
  // good.exe is still imported and owned.
  const Names desired = {"bad]name.exe", "two\nlines.exe", "sub\\key.exe", "good.exe"};
  EXPECT_EQ(Prefix::reconcileExecutables(desired, std::nullopt, bottle, registry.importer()), Names{"good.exe"});
  ASSERT_EQ(registry.imports.size(), 1u);
  EXPECT_EQ(registry.imports[0].find("bad"), std::string::npos);
  EXPECT_EQ(registry.imports[0].find("lines"), std::string::npos);
  EXPECT_NE(registry.imports[0].find("good.exe"), std::string::npos);
  EXPECT_EQ(manifest().executables, std::vector<std::string>{"good.exe"});
  EXPECT_EQ(registry.imports[0].find("key.exe"), std::string::npos);
  EXPECT_TRUE(log.contains("WineMetalGL opengl32 row failed: Kelmar refused to write the registry key"));
  EXPECT_TRUE(log.contains("WineMetalGL opengl32 row failed: the executable name \"sub\\key.exe\" would name another"));
}

TEST_F(WineMetalGLPrefixBottle, ConcurrentReconcilesLoseNoOwnershipEntry) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  Registry registry;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  registry.duringImport = [&] {
    // fetch_add returns the earlier count, so a value above 0 means another thread is already
    // inside an import. The yield that follows gives other threads a chance to enter before the
    // count drops.
    if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
    std::this_thread::yield();
    inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "game" + std::to_string(t) + "-" + std::to_string(round) + ".exe";
        // Each caller adds its own row while keeping its earlier ones, as one game per session does.
        Names mine;
        for (int r = 0; r <= round; ++r) mine.insert("game" + std::to_string(t) + "-" + std::to_string(r) + ".exe");
        // The scope holds only the newest name, so each call adds one row and the earlier rows
        // stay owned as names outside it. Each call therefore has exactly one import to make.
        Prefix::reconcileExecutables(mine, Names{name}, bottle, registry.importer());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(registry.imports.size(), static_cast<size_t>(kThreads * kRounds));
  // Each call reads the manifest, adds a name and saves it. Were two calls to interleave, the
  // later save would erase the other's name and the count would fall below 8 * 10 = 80.
  EXPECT_EQ(manifest().ownedExecutables().size(), static_cast<size_t>(kThreads * kRounds));
}

TEST_F(WineMetalGLPrefixBottle, TakeBackGlobal) {
  const std::string deletion = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n\"opengl32\"=-\n\n";
  struct Case {
    const char* name;
    bool claimed;
    std::string userRegGlobal;  // empty: no value in user.reg
    std::optional<std::string> live;
    std::optional<std::string> liveAfter;
    std::int32_t status;
    std::optional<Failure> failure;
    bool imported;
    bool released;
  };
  // The checks run in order: the claim, then user.reg, then the live export. With no value in
  // user.reg the claim is released at once, even though the live value here is native. Only a live
  // native value, in any case, is deleted; a different or missing one just ends the claim.
  const Case cases[] = {
      {"not claimed", false, "\"native\"", "\"native\"", std::nullopt, 0, std::nullopt, false, false},
      {"no value in user.reg", true, "", "\"native\"", std::nullopt, 0, std::nullopt, false, true},
      {"the live value is the user's", true, "\"native\"", "\"builtin\"", std::nullopt, 0, std::nullopt, false, true},
      {"the live value is gone", true, "\"native\"", std::nullopt, std::nullopt, 0, std::nullopt, false, true},
      {"native: deleted and confirmed", true, "\"native\"", "\"Native\"", std::nullopt, 0, std::nullopt, true, true},
      {"import fails", true, "\"native\"", "\"native\"", std::nullopt, 3, Failure::importFailed(3), true, false},
      {"still there after the import", true, "\"native\"", "\"native\"", "\"native\"", 0, Failure::readBackMismatch(), true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's manifest and user.reg, so each case starts from its own state.
    fs::remove_all(bottle);
    const Prefix::Manifest before{c.claimed, std::vector<std::string>{"a.exe"}, std::nullopt};
    Prefix::save(before, Prefix::manifestURL(bottle));
    writeFile(bottle / "user.reg", userReg({}, c.userRegGlobal));
    Registry registry;
    registry.live = c.live;
    registry.liveAfter = c.liveAfter;
    registry.status = c.status;
    std::optional<Failure> failure;
    try {
      Prefix::takeBackGlobal(bottle, registry.exporter(), registry.importer(), kNow);
    } catch (const Failure& error) {
      failure = error;
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(registry.imports, c.imported ? std::vector<std::string>{deletion} : std::vector<std::string>{});
    const Prefix::Manifest released{false, before.executables, kNow};
    // A release clears the claim, keeps the executable list and records the time, which ends the
    // global era. After a failed import or a value that is still present, the manifest stays as it
    // was, so the next call tries again. A bottle without a claim gains no end date.
    EXPECT_EQ(manifest(), c.released ? released : before);
  }
}

TEST_F(WineMetalGLPrefixBottle, ApplyInstallsReconcilesAndTakesBackWithoutLibraries) {
  own({"old.exe"}, true);
  // Both an executable row and the global value are native and claimed, so a single apply has to
  // deal with each of them.
  writeFile(bottle / "user.reg", userReg({{"old.exe", "\"native\""}}, "\"native\""));
  Registry registry;
  registry.live = "\"native\"";
  const std::vector<GraphicsBackendPlan> plans = {routedPlan(1, {"Game.exe"})};

  EXPECT_EQ(Prefix::apply(&runtime, bottle, plans, kNow, registry.access(), Locator::Indeterminate{}), Names{"game.exe"});
  EXPECT_TRUE(Prefix::filesPresent(bottle));
  EXPECT_TRUE(fs::exists(syswow64 / "winemetalgl.dll"));
  EXPECT_EQ(manifest(), (Prefix::Manifest{false, std::vector<std::string>{"game.exe"}, kNow}));
  // Two imports in a fixed order: the global value is taken back first, then one import handles
  // the executable rows. The check below reads index 1 for that reason.
  ASSERT_EQ(registry.imports.size(), 2u);
  EXPECT_NE(registry.imports[1].find("AppDefaults\\game.exe\\DllOverrides]\n\"opengl32\"=\"native\""), std::string::npos);

  // Another version is current: no copy, so every owned row is taken back.
  EXPECT_EQ(Prefix::apply(&runtime, bottle, plans, kNow, registry.access(), Locator::Current{"2.0"}), Names{});
  ASSERT_EQ(registry.imports.size(), 3u);
  EXPECT_NE(registry.imports[2].find("AppDefaults\\game.exe\\DllOverrides]\n\"opengl32\"=-"), std::string::npos);
  // Without a runtime nothing can be located either.
  own({"game.exe"});
  EXPECT_EQ(Prefix::apply(nullptr, bottle, plans, kNow, registry.access(), Locator::Indeterminate{}), Names{});
}

TEST_F(WineMetalGLPrefixBottle, ApplyRemovesAWithdrawnComponentAndLogsFailuresButThrowsCancellation) {
  own({"game.exe"});
  Registry registry;
  const std::vector<GraphicsBackendPlan> plans = {routedPlan(1, {"Game.exe"})};
  // Withdrawal does two things: nothing is desired, so the owned row is taken back, and the
  // component's folder is deleted from the runtime.
  EXPECT_EQ(Prefix::apply(&runtime, bottle, plans, kNow, registry.access(), Locator::Withdrawn{}), Names{});
  EXPECT_FALSE(fs::exists(runtimeRoot / Locator::kSubpath));

  Tree::make(copyRoot);
  registry.status = 1;
  LogLines log;
  // A failed reconcile is logged and gives no value, which callers can tell apart from an empty
  // set, the result of a successful run that owns nothing.
  EXPECT_EQ(Prefix::apply(&runtime, bottle, plans, kNow, registry.access(), Locator::Indeterminate{}), std::nullopt);
  EXPECT_TRUE(log.contains("Reconcile WineMetalGL in the prefix failed: "));

  Prefix::save({true, std::nullopt, std::nullopt}, Prefix::manifestURL(bottle));
  writeFile(bottle / "user.reg", userReg({}, "\"native\""));
  // The export throws an ordinary error while the global claim stands. Apply must log it and carry
  // on with the rows, so a problem with the global value does not keep the game from getting its
  // own.
  Prefix::RegistryAccess broken{[](const std::string&) -> std::optional<std::string> { throw std::runtime_error("no wine"); },
                                registry.importer()};
  registry.status = 0;
  EXPECT_EQ(Prefix::apply(&runtime, bottle, plans, kNow, broken, Locator::Indeterminate{}), Names{"game.exe"});
  EXPECT_TRUE(log.contains("Take back the global WineMetalGL value failed: "));

  // Cancellation thrown from inside the import must pass through the handling that logs other
  // errors; swallowed, it would look like an ordinary failure and the work would go on.
  Prefix::RegistryAccess cancelled{registry.exporter(), [](const std::string&) -> std::int32_t { throw CancellationError(); }};
  own({"old.exe"});
  EXPECT_THROW(Prefix::apply(&runtime, bottle, plans, kNow, cancelled, Locator::Indeterminate{}), CancellationError);
  std::stop_source stop;
  // Here the registry works, so a stop requested before the call is enough by itself to end it
  // with the same exception.
  stop.request_stop();
  EXPECT_THROW(Prefix::apply(&runtime, bottle, plans, kNow, registry.access(), Locator::Indeterminate{}, stop.get_token()),
               CancellationError);
}

TEST_F(WineMetalGLPrefixBottle, ApplyLiveChangesOnlyTheGamesRows) {
  Registry registry;
  const GraphicsBackendPlan game = routedPlan(1, {"Game.exe", "Tool.exe"});
  GraphicsBackendPlan other = routedPlan(2, {"Other.exe"});
  // tool.exe belongs to the game and stale.exe to no plan. A full apply would take stale.exe back,
  // but the live change is limited to the game's own names and must leave it in place through all
  // the steps below.
  own({"stale.exe", "tool.exe"});

  // Without the libraries in the bottle nothing is desired: the game's owned row goes.
  EXPECT_FALSE(Prefix::applyLive(game, {game, other}, &runtime, bottle, kNow, registry.importer(), Locator::Indeterminate{}));
  EXPECT_EQ(manifest().ownedExecutables(), Names{"stale.exe"});

  ASSERT_TRUE(Prefix::installFiles(copy(), bottle));
  // With the libraries present both of the game's executables are desired. other.exe is not
  // written, although its plan is passed along, because only the first argument's rows are in
  // scope.
  EXPECT_TRUE(Prefix::applyLive(game, {game, other}, &runtime, bottle, kNow, registry.importer(), Locator::Indeterminate{}));
  EXPECT_EQ(manifest().ownedExecutables(), (Names{"game.exe", "stale.exe", "tool.exe"}));

  // No targets: the reconcile succeeds, the answer is still false.
  other.recommendedBackend = GraphicsBackend::d3DMetal;
  EXPECT_FALSE(Prefix::applyLive(other, {game, other}, &runtime, bottle, kNow, registry.importer(), Locator::Indeterminate{}));

  LogLines log;
  // A failed import is logged and answered with false, not thrown, so the caller of a live change
  // sees a plain refusal.
  registry.status = 2;
  const GraphicsBackendPlan third = routedPlan(3, {"Third.exe"});
  EXPECT_FALSE(Prefix::applyLive(third, {game, third}, &runtime, bottle, kNow, registry.importer(), Locator::Indeterminate{}));
  EXPECT_TRUE(log.contains("Apply WineMetalGL for a game in session failed: "));
}

TEST(WineMetalGLPrefixRules, LaunchRecord) {
  const GraphicsBackendPlan plan = routedPlan(620, {"Game.exe"});
  // The names are passed in lower case while the plan says Game.exe, so the record shows that it
  // takes the executables from the argument and only the identity and reason from the plan.
  const auto record = Prefix::launchRecord(plan, GraphicsBackend::wineMetalGL, {"game.exe"}, kNow);
  const auto kind = plans::GraphicsBackendLaunchRecord::Kind::preparedProfile;
  // The identifier depends on the app, backend, kind and time, so the same four inputs give the
  // same id.
  EXPECT_EQ(record.id, plans::GraphicsBackendLaunchRecord::identifier(620, GraphicsBackend::wineMetalGL, kind, kNow));
  EXPECT_EQ(record.steamAppID, 620u);
  EXPECT_EQ(record.gameName, "Game 620");
  EXPECT_EQ(record.executableNames, std::vector<std::string>{"game.exe"});
  EXPECT_EQ(record.backend, GraphicsBackend::wineMetalGL);
  EXPECT_EQ(record.launchedAt, kNow);
  EXPECT_EQ(record.reason, "OpenGL detected.");
  EXPECT_EQ(record.kind, plans::GraphicsBackendLaunchRecord::Kind::preparedProfile);
  // The record describes a prepared profile, and nothing about a running process is passed in, so
  // these optional details stay empty.
  EXPECT_FALSE(record.runtimeSelection);
  EXPECT_FALSE(record.nativeModules);
  EXPECT_FALSE(record.metalFX);
}

}  // namespace
}  // namespace kelmar::graphics::installers
