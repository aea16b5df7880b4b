// The VC14 runtime family fix without Wine: its manifest's two forms, the shallow walk
// that picks executables, the registry diff between what the manifests record and what
// is wanted, and whole runs over a temporary bottle with a counting importer.
#include <gtest/gtest.h>

#include <set>

#include "base/Json.h"
#include "base/Text.h"
#include "graphics/prefix/SteamCompatibilityFixInstaller.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Fix = SteamCompatibilityFixInstaller;
using Fix::AppDefault;
using Fix::LegacyManifest;
using Fix::ManagedManifest;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Results, manifests and registry sections list override names in sorted order, so expectations
// are built from this copy rather than from the constant's own order.
std::vector<std::string> sortedOverrides() {
  std::vector<std::string> names(Fix::kVC14RuntimeFamilyOverrides.begin(), Fix::kVC14RuntimeFamilyOverrides.end());
  std::sort(names.begin(), names.end());
  return names;
}

// The parsed date is dereferenced unchecked, so the text must be a valid whole-second UTC date.
Fix::Date at(const char* iso) { return *Json::parseISO8601(iso); }

TEST(SteamCompatibilityFixManifest, CurrentAndLegacyForms) {
  // Only the four required fields are present; the absent lists must decode as empty instead of
  // failing the whole manifest.
  const std::string minimal =
      R"({"schemaVersion":3,"updatedAt":"2026-01-31T12:00:00Z","fixID":"vc14-runtime-family-scoped-native",)"
      R"("payloadRelativeDirectory":"runtime-wow64/vcredist/x64"})";
  const auto current = Fix::decodeManagedManifest(minimal);
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->installedDLLs.empty() && current->globalDllOverrides.empty() && current->appDefaults.empty() &&
              current->legacyCleanups.empty());
  EXPECT_EQ(current->updatedAt, at("2026-01-31T12:00:00Z"));

  const std::string legacy =
      R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[{"executableName":"Old.exe",)"
      R"("steamAppID":10,"reason":"crash","dllOverrides":["msvcp140","concrt140"]}]})";
  // The current decoder refuses the version 1 form, which has neither fixID nor
  // payloadRelativeDirectory, so a legacy file cannot pass for a current one with empty lists.
  EXPECT_FALSE(Fix::decodeManagedManifest(legacy));
  const auto old = Fix::decodeLegacyManifest(legacy);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->appDefaults.at(0).executableName, "Old.exe");

  // Apart from the last entry, each is a legacy document with a single defect. One bad row rejects
  // the whole document; it is not skipped while the others are kept.
  const std::pair<const char*, std::string> unreadable[] = {
      {"a legacy row without reason",
       R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[{"executableName":"Old.exe",)"
       R"("steamAppID":10,"dllOverrides":[]}]})"},
      {"an app ID as a string",
       R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[{"executableName":"Old.exe",)"
       R"("steamAppID":"10","reason":"x","dllOverrides":[]}]})"},
      {"a negative app ID",
       R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[{"executableName":"Old.exe",)"
       R"("steamAppID":-1,"reason":"x","dllOverrides":[]}]})"},
      {"a date with fraction",
       R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00.5Z","appDefaults":[]})"},
      {"no JSON", "{"},
  };
  for (const auto& [what, text] : unreadable) EXPECT_FALSE(Fix::decodeLegacyManifest(text)) << what;
  // The current form is just as strict: a fraction of a second in the date, or a negative app ID
  // in one row, refuses everything.
  EXPECT_FALSE(Fix::decodeManagedManifest(
      R"({"schemaVersion":3,"updatedAt":"2026-01-31T12:00:00.250Z","fixID":"x","payloadRelativeDirectory":"y"})"));
  EXPECT_FALSE(Fix::decodeManagedManifest(
      R"({"schemaVersion":3,"updatedAt":"2026-01-31T12:00:00Z","fixID":"x","payloadRelativeDirectory":"y",)"
      R"("appDefaults":[{"executableName":"G.exe","steamAppID":-5,"dllOverrides":[]}]})"));

  // Written whole: every field, sorted keys, whole-second UTC date; and read back.
  ManagedManifest full;
  full.updatedAt = at("2026-02-01T10:20:30Z");
  full.installedDLLs = {{"msvcp140.dll", "drive_c/windows/system32/msvcp140.dll"}};
  // 18446744073709551615 is the largest 64-bit unsigned value. It survives the round trip only if
  // app IDs never pass through a signed or floating-point number.
  full.appDefaults = {{"Game.exe", 18446744073709551615ull, {"msvcp140"}}};
  full.legacyCleanups = {{"Old.exe", {"concrt140", "msvcp140"}}};
  const std::string encoded = Fix::encode(full);
  EXPECT_NE(encoded.find("\"updatedAt\" : \"2026-02-01T10:20:30Z\""), std::string::npos) << encoded;
  // This list was never filled, so finding its key shows that empty lists are written out too.
  EXPECT_NE(encoded.find("\"globalDllOverrides\" : ["), std::string::npos) << encoded;
  EXPECT_LT(encoded.find("\"appDefaults\""), encoded.find("\"fixID\""));
  EXPECT_EQ(Fix::decodeManagedManifest(encoded), full);
}

TEST(SteamCompatibilityFixManifest, StateMatchIgnoresOnlyTheDate) {
  ManagedManifest a;
  a.updatedAt = at("2026-01-01T00:00:00Z");
  a.appDefaults = {{"A.exe", 1, {"msvcp140"}}, {"B.exe", 2, {"msvcp140"}}};
  ManagedManifest b = a;
  b.updatedAt = at("2026-03-01T00:00:00Z");
  EXPECT_TRUE(Fix::managedManifestStateMatches(a, b));
  // The same two rows in another order count as a changed state, so whoever builds a manifest must
  // produce its lists in a stable order.
  std::swap(b.appDefaults[0], b.appDefaults[1]);
  EXPECT_FALSE(Fix::managedManifestStateMatches(a, b)) << "lists compare in stored order";
  // No stored manifest never matches, even though the other side is a valid one.
  EXPECT_FALSE(Fix::managedManifestStateMatches(std::nullopt, a));
  ManagedManifest c = a;
  c.installedDLLs = {{"x.dll", "drive_c/windows/system32/x.dll"}};
  EXPECT_FALSE(Fix::managedManifestStateMatches(a, c));
}

// A game folder laid out as the walk meets them.
class SteamCompatibilityFixWalk : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so temp has to stay above library, which is
  // built from it.
  TempDir temp;
  fs::path library = temp / "library";
  void touch(const fs::path& path) { writeFile(path, "MZ"); }
  // The folder a game resolves to is library/steamapps/common/installDir, the same place install()
  // names.
  library::SteamInstalledGame game(std::uint64_t appID, const std::string& installDir, const std::string& name = "G") {
    library::SteamInstalledGame g;
    g.appID = appID;
    g.name = name;
    g.installDir = installDir;
    g.libraryURL = library;
    return g;
  }
  fs::path install(const std::string& dir) { return library / "steamapps/common" / dir; }
};

TEST_F(SteamCompatibilityFixWalk, OnlyTheShallowPatternAndUnprotectedNamesQualify) {
  const fs::path g = install("Game");
  // Executables count in the root, in Binaries/Win64 or Binaries/WinGDK below it, and in the same
  // place one folder further down. bin/Inner.exe, the Win32 one and A/B/Binaries/Win64/Deep.exe
  // fall outside that pattern. SteamSetup.exe, the CefSharp helper and gameoverlayui.exe are in
  // the root but have protected names, and .Hidden.exe is left out as well.
  for (const char* relative : {"Game.exe", "Launcher.EXE", "bin/Inner.exe", "Game/Binaries/Win64/Game-Win64-Shipping.exe",
                               "Binaries/WinGDK/GDK.exe", "Binaries/Win32/Old.exe", "Engine/Binaries/Win64/Tool.exe",
                               "A/B/Binaries/Win64/Deep.exe", "SteamSetup.exe", "CefSharp.BrowserSubprocess.exe",
                               "gameoverlayui.exe", "UnityCrashHandler64.exe", "readme.txt", ".Hidden.exe"}) {
    touch(g / relative);
  }
  fs::create_directories(g / "Folder.exe");  // judged by name and place alone
  // The order ignores case: Game.exe comes before GDK.exe because "a" sorts before "d", where a
  // plain byte comparison would put the capital "D" first. UnityCrashHandler64.exe is in the list,
  // so crash handlers are not protected names.
  EXPECT_EQ(Fix::scopedGameExecutableNames(g),
            (std::vector<std::string>{"Folder.exe", "Game-Win64-Shipping.exe", "Game.exe", "GDK.exe", "Launcher.EXE",
                                      "Tool.exe", "UnityCrashHandler64.exe"}));
  const auto folders = Fix::scopedExecutableDirectories(g);
  // The root comes first. The other three are Binaries/WinGDK, Game/Binaries/Win64 and
  // Engine/Binaries/Win64; bin, A and Folder.exe add nothing.
  EXPECT_EQ(folders.front(), g);
  EXPECT_EQ(folders.size(), 4u) << "the root, its Binaries/WinGDK, and two sub-folders' Binaries/Win64";

  // Protected names match whatever their case.
  const std::pair<const char*, bool> names[] = {{"steam.exe", true},         {"STEAMerrorreporter.exe", true},
                                                {"libcef.exe", true},        {"GameOverlayUI.exe", true},
                                                {"html5app_steam.exe", true}, {"Game.exe", false}};
  for (const auto& [name, protectedName] : names) EXPECT_EQ(Fix::isProtectedExecutableName(name), protectedName) << name;
  EXPECT_EQ(Fix::relativePathComponents(g / "x/y.exe", g), (std::vector<std::string>{"x", "y.exe"}));
  // "Gamex" begins with the text "Game" but is a different folder. The comparison goes component
  // by component, so a sibling with a longer name is not taken as lying inside.
  EXPECT_EQ(Fix::relativePathComponents(temp / "Gamex/y.exe", temp / "Game"), std::nullopt);
  // The first three spellings all reduce to g, although no folder "a" exists, which leaves g and
  // the temporary folder.
  EXPECT_EQ(Fix::orderedUnique({g, g / ".", g / "a/../", temp.path()}).size(), 2u);
}

TEST_F(SteamCompatibilityFixWalk, FirstGameByAppIDWinsAndUnsafeNamesAreSkipped) {
  kelmar::testing::LogLines log;
  // The two launchers differ only in case, and the registry ignores case in key names, so they
  // compete for a single row.
  touch(install("High") / "launcher.exe");
  touch(install("Low") / "Launcher.exe");
  // An executable name becomes part of a registry key path written inside square brackets. A "]"
  // could end the header early, a backslash would split the key, and a line break would start a
  // new line of the import. A leading dash is refused too.
  touch(install("Low") / "Game [Beta].exe");
  touch(install("Low") / "-dash.exe");
  touch(install("Low") / "back\\slash.exe");
  touch(install("Low") / "line\nbreak.exe");
  touch(install("Low") / "zeta.exe");
  // High is listed first, yet app 10 is lower than app 20, so the row takes Low's spelling,
  // "Launcher.exe", and its ID. The game without a folder name and the one whose folder does not
  // exist add no rows and raise no error.
  const std::vector<library::SteamInstalledGame> inventory = {game(20, "High"), game(10, "Low"), game(5, ""),
                                                             game(7, "Missing")};
  const auto rows = Fix::desiredVC14AppDefaults(inventory);
  const auto overrides = sortedOverrides();
  EXPECT_EQ(rows, (std::vector<AppDefault>{{"Launcher.exe", 10, overrides}, {"zeta.exe", 10, overrides}}));
  for (const char* skipped : {"Game [Beta].exe", "-dash.exe", "back\\slash.exe", "line\nbreak.exe"}) {
    // The log shows a line break as an escape, so the name cannot forge an entry.
    EXPECT_TRUE(log.contains(Text::escapingControlCharacters(skipped))) << skipped;
  }
  EXPECT_TRUE(Fix::desiredVC14AppDefaults({}).empty());
}

TEST(SteamCompatibilityFixRegistry, DiffCases) {
  const auto overrides = sortedOverrides();
  const std::string head = "REGEDIT4\n\n";
  const std::string appKey = "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\";
  // Rows for one executable are written as "native" alone, unlike the global concrt140 value
  // further down, which is "native,builtin".
  std::string gameSection = appKey + "Game.exe\\DllOverrides]\n";
  for (const auto& name : overrides) gameSection += "\"" + name + "\"=\"native\"\n";
  gameSection += "\n";

  ManagedManifest previous;
  // The repeated name in Old.exe is deliberate input: the diff has to treat it as one value, both
  // when comparing with the wanted row and when writing the deletion.
  previous.appDefaults = {{"Game.exe", 1, overrides}, {"Old.exe", 2, {"msvcp140", "msvcp140"}}};
  ManagedManifest globals;
  // d3dx9_43 is not one of the runtime family's names, so it can only reach the diff through this
  // record.
  globals.globalDllOverrides = {"concrt140", "d3dx9_43"};
  LegacyManifest legacy;
  legacy.appDefaults = {{"Legacy.exe", 3, "r", {"vcruntime140", "msvcp140"}}, {"Game.exe", 1, "r", {"msvcp140"}}};

  std::string globalDeletes = "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n";
  std::set<std::string> deleted(overrides.begin(), overrides.end());
  // concrt140 is never deleted from the global key. That leaves eleven of the twelve family names
  // to delete.
  deleted.erase("concrt140");

  struct Case {
    const char* name;
    std::optional<ManagedManifest> previous;
    std::optional<LegacyManifest> legacy;
    std::vector<AppDefault> desired;
    std::string expected;
  };
  // After a legacy manifest the global section only deletes, and concrt140 is not mentioned in it
  // at all.
  std::string legacyGlobal = globalDeletes;
  for (const auto& name : deleted) legacyGlobal += "\"" + name + "\"=-\n";
  legacyGlobal += "\n";
  // When a current manifest records global values, the recorded d3dx9_43 is deleted along with the
  // family names, and the recorded concrt140 is set back to "native,builtin".
  std::set<std::string> withForeign = deleted;
  withForeign.insert("d3dx9_43");
  std::string ownedGlobal = globalDeletes;
  std::vector<std::string> ownedLines;
  for (const auto& name : withForeign) ownedLines.push_back("\"" + name + "\"=-\n");
  ownedLines.push_back("\"concrt140\"=\"native,builtin\"\n");
  // Deletions and writes share one name order, so the concrt140 write comes first, then the
  // d3dx9_43 deletion, then the remaining names.
  std::sort(ownedLines.begin(), ownedLines.end());
  for (const auto& line : ownedLines) ownedGlobal += line;
  ownedGlobal += "\n";

  // An empty string means there is nothing to import; the REGEDIT4 head appears only when a
  // section follows it. In the legacy case Game.exe was recorded with msvcp140 alone, yet its
  // section is written with all twelve names, and the sections run from the global key through
  // Game.exe to Legacy.exe.
  const Case cases[] = {
      {"nothing recorded, nothing wanted", std::nullopt, std::nullopt, {}, ""},
      {"one new row", std::nullopt, std::nullopt, {{"Game.exe", 1, overrides}}, head + gameSection},
      {"the same rows as recorded, case aside", previous, std::nullopt,
       {{"GAME.EXE", 1, overrides}, {"old.exe", 2, {"msvcp140"}}}, ""},
      {"a recorded row no longer wanted", previous, std::nullopt, {{"game.exe", 1, overrides}},
       head + appKey + "Old.exe\\DllOverrides]\n\"msvcp140\"=-\n\n"},
      {"a legacy manifest", std::nullopt, legacy, {{"Game.exe", 1, overrides}},
       head + legacyGlobal + gameSection + appKey + "Legacy.exe\\DllOverrides]\n\"msvcp140\"=-\n\"vcruntime140\"=-\n\n"},
      {"global values an older version owned", globals, std::nullopt, {}, head + ownedGlobal},
      {"a wanted row without overrides writes nothing", std::nullopt, std::nullopt, {{"Empty.exe", 1, {}}}, ""},
  };
  // Each case calls the diff directly on values, so no file or registry is involved and the text
  // must match to the last line break.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Fix::registryContent(c.previous, c.legacy, c.desired), c.expected);
  }
}

// Whole runs: a payload of twelve small files, a bottle whose system32 holds Wine's own
// msvcp140.dll stand-in (carrying Wine's mark) and a user's vcruntime140.dll.
class SteamCompatibilityFixRun : public ::testing::Test {
 protected:
  // Each path below is built from one above it, so this order of declaration matters.
  TempDir temp;
  fs::path runtime = temp / "runtime";
  fs::path bottle = temp / "bottle";
  fs::path system32 = bottle / "drive_c/windows/system32";
  fs::path library = temp / "library";
  std::vector<std::string> imports;
  std::int32_t status = 0;

  // "MZ" and 62 zero bytes fill the first 64 bytes, which puts the mark at offset 64, straight
  // after the DOS header, where Wine keeps it in its own DLLs. The tag follows at offset 96.
  static std::string wineMarked(const std::string& tag) {
    std::string bytes = "MZ" + std::string(62, '\0') + "Wine builtin DLL" + std::string(16, '\0');
    return bytes + tag;
  }
  void SetUp() override {
    // Every payload file contains its own name, so a test can tell from the bytes which file was
    // copied where.
    for (const auto& name : Fix::vc14RuntimeFamilyDLLNames()) {
      writeFile(runtime / Fix::kVC14PayloadRelativeDirectory / name, "payload " + name);
    }
    // The two DLLs already in place cover both sides of the overwrite rule: one with Wine's mark
    // may be replaced, one without it and not listed in a manifest belongs to the user. The
    // remaining ten names do not exist yet.
    writeFile(system32 / "msvcp140.dll", wineMarked("wine's"));
    writeFile(system32 / "vcruntime140.dll", "MZ the user's own");
    writeFile(library / "steamapps/common/Game/Game.exe", "MZ");
  }
  std::vector<library::SteamInstalledGame> inventory() const {
    library::SteamInstalledGame g;
    g.appID = 42;
    g.name = "Game";
    g.installDir = "Game";
    g.libraryURL = library;
    return {g};
  }
  // Leaving out games stands for the one-game inventory, which is different from passing an empty
  // list. An empty root stands for having no runtime, and the date is passed in so that tests can
  // see whether a manifest was rewritten.
  Fix::ApplyResult run(std::optional<fs::path> root, const char* now,
                       std::optional<std::vector<library::SteamInstalledGame>> games = std::nullopt) {
    if (!games) games = inventory();
    return Fix::applyKnownFixes(root, bottle, games, [this](const std::string& content) {
      // The text is recorded before the status is returned, so a failed import shows up in imports
      // too.
      imports.push_back(content);
      return status;
    }, at(now));
  }
};

TEST_F(SteamCompatibilityFixRun, InstallsOwnFilesKeepsTheUsersAndChangesNothingTheSecondTime) {
  kelmar::testing::LogLines log;
  const auto first = run(runtime, "2026-01-01T00:00:00Z");
  std::vector<std::string> all = Fix::vc14RuntimeFamilyDLLNames();
  std::vector<std::string> withoutUsers = all;
  std::erase(withoutUsers, "vcruntime140.dll");
  EXPECT_TRUE(first.payloadAvailable);
  EXPECT_EQ(first.copiedDLLNames, withoutUsers) << "Wine's marked copy replaced, the user's kept";
  // Copied means written by this run, installed means equal to the payload afterwards. Here the
  // two lists agree; on the second run the first is empty and the other is unchanged.
  EXPECT_EQ(first.installedDLLNames, withoutUsers);
  EXPECT_EQ(first.appliedExecutableNames, std::vector<std::string>{"Game.exe"});
  EXPECT_EQ(first.appliedOverrideNames, sortedOverrides());
  EXPECT_EQ(readFile(system32 / "vcruntime140.dll"), "MZ the user's own");
  EXPECT_EQ(readFile(system32 / "msvcp140.dll"), "payload msvcp140.dll");
  EXPECT_TRUE(log.contains("Keep prefix graphics DLL"));
  ASSERT_EQ(imports.size(), 1u);
  const auto manifest = Fix::readManagedManifest(system32);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->installedDLLs.size(), 11u) << "only files equal to the payload are listed";
  // Kept as raw text, because comparing bytes also shows a changed date, which a comparison of
  // states would ignore.
  const std::string written = readFile(first.manifestURL);

  const auto second = run(runtime, "2026-02-01T00:00:00Z");
  EXPECT_TRUE(second.copiedDLLNames.empty());
  EXPECT_EQ(second.installedDLLNames, withoutUsers);
  EXPECT_EQ(imports.size(), 1u) << "nothing to import";
  EXPECT_EQ(readFile(first.manifestURL), written) << "not rewritten: the date stays";
  EXPECT_EQ(readFile(system32 / "vcruntime140.dll"), "MZ the user's own") << "kept again";

  // A listed DLL that changed is the fix's own and is copied again.
  writeFile(system32 / "msvcp140.dll", "payload msvcp140.dlX");
  // The altered text is as long as the payload, so a comparison of sizes would miss the change. It
  // has no Wine mark either, so only its entry in the manifest allows it to be overwritten.
  EXPECT_EQ(run(runtime, "2026-03-01T00:00:00Z").copiedDLLNames, std::vector<std::string>{"msvcp140.dll"});
}

TEST_F(SteamCompatibilityFixRun, AnIncompletePayloadTakesTheRowsBackAndRemovesTheManifest) {
  run(runtime, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(fs::exists(system32 / Fix::kManifestName));
  // The payload counts only when all twelve files are there; with one gone, the other eleven are
  // not used either.
  fs::remove(runtime / Fix::kVC14PayloadRelativeDirectory / "vcomp140.dll");
  const auto result = run(runtime, "2026-01-02T00:00:00Z");
  EXPECT_FALSE(result.payloadAvailable);
  EXPECT_TRUE(result.copiedDLLNames.empty() && result.installedDLLNames.empty() && result.appliedOverrideNames.empty());
  // The first import wrote the rows and the second takes them back.
  ASSERT_EQ(imports.size(), 2u);
  // concrt140 is the first name in sorted order, so its deletion directly follows the section
  // header.
  EXPECT_NE(imports[1].find("[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides]\n\"concrt140\"=-"),
            std::string::npos)
      << imports[1];
  // Once the rows are taken back there is nothing left to record, so the file goes away instead of
  // staying with empty lists.
  EXPECT_FALSE(fs::exists(system32 / Fix::kManifestName));
  EXPECT_EQ(readFile(system32 / "msvcp140.dll"), "payload msvcp140.dll") << "copied DLLs stay";

  // No runtime and nothing recorded: nothing to do.
  imports.clear();
  // The run before this one removed the manifest, so no recorded row is left to delete and the
  // importer is not called.
  EXPECT_FALSE(run(std::nullopt, "2026-01-03T00:00:00Z").payloadAvailable);
  EXPECT_TRUE(imports.empty());
}

TEST_F(SteamCompatibilityFixRun, AFailedImportLeavesTheManifestAsItWas) {
  status = 1;
  try {
    run(runtime, "2026-01-01T00:00:00Z");
    ADD_FAILURE() << "no error";
  } catch (const Fix::SteamCompatibilityFixError& error) {
    EXPECT_EQ(error.exitCode(), 1);
    // The message lists the override names in sorted order, followed by the importer's status.
    EXPECT_EQ(std::string(error.what()),
              "Failed to apply Steam compatibility overrides for concrt140, msvcp140, msvcp140_1, msvcp140_2, "
              "msvcp140_atomic_wait, msvcp140_codecvt_ids, vcamp140, vccorlib140, vcomp140, vcruntime140, "
              "vcruntime140_1, vcruntime140_threads, exit code: 1");
  }
  // The manifest is written only after the import succeeds. Written earlier, it would record rows
  // the registry never received, and the next diff would find nothing to do.
  EXPECT_FALSE(fs::exists(system32 / Fix::kManifestName));
  // An empty inventory wants no rows: no scan, nothing imported.
  status = 0;
  imports.clear();
  // An explicit empty list is passed, because leaving it out would make run() fall back to the
  // one-game inventory.
  const auto result = run(runtime, "2026-01-01T00:00:00Z", std::vector<library::SteamInstalledGame>{});
  EXPECT_TRUE(result.appliedExecutableNames.empty() && result.appliedOverrideNames.empty());
  EXPECT_TRUE(imports.empty());
}

TEST_F(SteamCompatibilityFixRun, ALegacyManifestIsCleanedOnceAndReplaced) {
  // The old overrides are stored as msvcp140, concrt140, and the deletions below are expected in
  // sorted order.
  writeFile(system32 / Fix::kManifestName,
            R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[{"executableName":"Old.exe",)"
            R"("steamAppID":10,"reason":"crash","dllOverrides":["msvcp140","concrt140"]}]})");
  run(runtime, "2026-01-01T00:00:00Z");
  // The clean-up of the old rows and the new Game.exe rows travel in a single import.
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_NE(imports[0].find("AppDefaults\\Old.exe\\DllOverrides]\n\"concrt140\"=-\n\"msvcp140\"=-"), std::string::npos);
  EXPECT_NE(imports[0].find("[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n"), std::string::npos);
  const auto manifest = Fix::readManagedManifest(system32);
  ASSERT_TRUE(manifest);
  // The manifest that replaces the legacy one notes which rows were taken back, with their names
  // sorted.
  EXPECT_EQ(manifest->legacyCleanups,
            (std::vector<ManagedManifest::LegacyCleanup>{{"Old.exe", {"concrt140", "msvcp140"}}}));
  // The next run writes the manifest again, now without the clean-ups.
  run(runtime, "2026-01-02T00:00:00Z");
  // The rows are the same as before, but dropping the clean-ups changes the state, and that is
  // enough for a rewrite.
  EXPECT_TRUE(Fix::readManagedManifest(system32)->legacyCleanups.empty());
}

// Rows read back from a stored or legacy manifest pass the writer's check too: one
// stored name with "]" or a line break would make every later run throw.
TEST_F(SteamCompatibilityFixRun, StoredRowsTheRegistryCannotHoldAreDroppedAsTheyAreRead) {
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"current", [] {
         // The document is built with encode() so that the line breaks inside the names are
         // escaped as JSON requires; the decoder then hands them back as real line breaks.
         ManagedManifest stored;
         stored.updatedAt = at("2025-05-01T08:00:00Z");
         // Two rows have an executable name that cannot be a key. The third has a usable name with
         // one bad override beside a good one, so only that override should be lost.
         stored.appDefaults = {{"Bad]Name.exe", 1, {"msvcp140"}},
                               {"line\nbreak.exe", 1, {"msvcp140"}},
                               {"Old.exe", 1, {"msvcp140", "bad\nvalue"}}};
         return Fix::encode(stored);
       }()},
      {"legacy",
       R"({"schemaVersion":1,"updatedAt":"2025-05-01T08:00:00Z","appDefaults":[)"
       R"({"executableName":"Bad]Name.exe","steamAppID":1,"reason":"r","dllOverrides":["msvcp140"]},)"
       R"({"executableName":"Old.exe","steamAppID":1,"reason":"r","dllOverrides":["msvcp140"]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    imports.clear();
    // Both cases share one bottle, so this replaces the manifest the previous case left behind and
    // brings the stored rows back into the diff.
    writeFile(system32 / Fix::kManifestName, c.document);
    kelmar::testing::LogLines log;
    EXPECT_NO_THROW(run(runtime, "2026-01-01T00:00:00Z"));
    ASSERT_EQ(imports.size(), 1u);
    // Old.exe is still cleaned up. Names are sorted, so "bad\nvalue" would come before msvcp140 if
    // it were written, and this search for msvcp140 right after the header would fail.
    EXPECT_NE(imports[0].find("AppDefaults\\Old.exe\\DllOverrides]\n\"msvcp140\"=-"), std::string::npos) << imports[0];
    EXPECT_NE(imports[0].find("AppDefaults\\Game.exe\\DllOverrides]"), std::string::npos);
    // A dropped row is not deleted from the registry either, since its name cannot be written as a
    // key.
    EXPECT_EQ(imports[0].find("Bad]Name"), std::string::npos);
    EXPECT_TRUE(log.contains("dropped stored row whose executable name cannot name a registry key: Bad]Name.exe"));
    const auto manifest = Fix::readManagedManifest(system32);
    ASSERT_TRUE(manifest);
    // The new manifest holds just the wanted row, so the unusable rows are gone from the stored
    // record after one run.
    ASSERT_EQ(manifest->appDefaults.size(), 1u);
    EXPECT_EQ(manifest->appDefaults[0].executableName, "Game.exe");
  }
}

}  // namespace
}  // namespace kelmar::graphics::prefix
