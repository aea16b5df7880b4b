// Proxy detection beside game executables and from recipes, the ownership manifest, and
// the reconcile over a registry kept in memory (the real registry is in the Wine test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "platform/SystemLog.h"
#include "recipes/CompatibilityRecipe.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace kelmar::graphics {
namespace {

using kelmar::testing::LogLines;

namespace fs = std::filesystem;
namespace Proxies = prefix::ModLoaderProxyOverrides;
using Proxies::Proxy;
using kelmar::testing::TempDir;
using recipes::CompatibilityRecipe;
using recipes::CompatibilityRecipeAction;
using ActionType = CompatibilityRecipeAction::ActionType;

// The enabled state has three values, since nullopt stands for an action that does not say.
CompatibilityRecipeAction recipeAction(ActionType type, std::optional<bool> enabled, std::string path) {
  return {.type = type, .enabled = enabled, .path = std::move(path)};
}
// The app ID is text in a recipe, so a test can also pass one that is not a number.
CompatibilityRecipe recipe(std::string appID, std::vector<CompatibilityRecipeAction> actions) {
  return {.steamAppID = std::move(appID), .actions = std::move(actions)};
}

// Builds 128 zero bytes that start with MZ and carry the mark from byte 64. A mark of up to 64
// bytes overwrites zeros, so the length stays 128, and an empty mark changes nothing.
std::string peBytes(std::string_view mark = {}) {
  std::string bytes(128, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes.replace(64, mark.size(), mark);
  return bytes;
}
void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // return. Existing content is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A bottle whose C: drive holds a Steam library, and a registry in memory standing in
// for Wine's: export writes .reg text of the rows, import applies a REGEDIT4 file.
class ProxyBottle : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path bottle;
  // Shares its name with a namespace, as plans does below. Lookup before :: ignores variables, so
  // library:: still means the namespace.
  fs::path library;
  std::vector<library::SteamInstalledGame> inventory;
  std::vector<plans::GraphicsBackendPlan> plans;
  // A list rather than a map, so rows export in the order they were added and keep the case of
  // their names.
  std::vector<std::pair<std::string, std::string>> rows;  // name, raw data
  std::vector<std::string> imports;
  // Counts the exports, so a test can show that the registry was not read at all.
  int exports = 0;
  int importStatus = 0;
  std::optional<std::string> readBackOverride;  // data every added row reads back as

  void SetUp() override {
    bottle = temp.path() / "bottle";
    fs::create_directories(bottle / "drive_c" / "windows" / "system32");
    fs::create_directories(bottle / "dosdevices");
    // The link is relative to dosdevices. It maps drive_c to C:, which is why the expected value
    // names begin with C:\Steam.
    fs::create_directory_symlink("../drive_c", bottle / "dosdevices" / "c:");
    library = bottle / "drive_c" / "Steam";
  }

  // Adds the game and a plan for it in step. The plan is the last in the list, so tests change it
  // through plans.back() or drop it with pop_back(). The folder itself appears on disk only when a
  // test writes a file below the returned path.
  fs::path addGame(std::uint64_t appID, const std::string& folder, std::vector<std::string> executables = {}) {
    library::SteamInstalledGame game;
    game.appID = appID;
    game.installDir = folder;
    game.libraryURL = library;
    inventory.push_back(game);
    plans::GraphicsBackendPlan plan;
    plan.steamAppID = appID;
    plan.analysis.executableRelativePaths = std::move(executables);
    plans.push_back(plan);
    return library / "steamapps" / "common" / folder;
  }

  // Gives the same text whichever key was asked for: the Wine key and, with the rows, its
  // DllOverrides subkey.
  std::optional<std::string> exportText() {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine]\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n";
    for (const auto& [name, data] : rows) {
      text += "\"" + core::WineRegistryFile::escape(name) + "\"=" + data + "\r\n";
    }
    return text;
  }
  void applyImport(const std::string& content) {
    const auto parsed = core::WineRegistrySnapshot::parse(content);
    // An import without the DllOverrides section makes at() throw, so content for another key
    // cannot pass unnoticed.
    for (const auto& line : parsed.at(Text::lowercased(std::string(Proxies::kDllOverridesKeyPath)))) {
      auto value = core::WineRegistrySnapshot::valueOfLine(line);
      ASSERT_TRUE(value);
      // The old row goes first, matched without regard to case, so a second import of a name
      // replaces it instead of adding a duplicate. For a deletion that is all there is to do.
      std::erase_if(rows, [&](const auto& row) { return Text::lowercased(row.first) == Text::lowercased(value->first); });
      if (value->second != "-") rows.emplace_back(value->first, readBackOverride.value_or(value->second));
    }
  }
  // An empty recipe list says that there are no recipes, while nullopt says that they could not be
  // determined. The difference decides whether rows may be taken back.
  std::vector<Proxy> reconcile(const std::optional<Proxies::Recipes>& recipes = Proxies::Recipes{},
                               std::optional<std::uint64_t> only = std::nullopt) {
    return Proxies::reconcile(
        bottle, inventory, plans, recipes, only,
        [this](const std::string& key) -> std::optional<std::string> {
          ++exports;
          EXPECT_TRUE(key == Proxies::kDllOverridesKeyPath || key == core::WineRegistrySnapshot::kWineRootKey);
          return exportText();
        },
        [this](const std::string& content) {
          imports.push_back(content);
          // The rows are applied even when the status reports a failure, so a test that goes on
          // after a failed import has to clear them itself.
          applyImport(content);
          return importStatus;
        });
  }
  fs::path manifest() const { return bottle / Proxies::kManifestRelativePath; }
  std::vector<Proxy> owned() const { return Proxies::loadOwned(manifest()); }
  // user.reg as Wine writes it, holding the given rows.
  void writeUserReg(const std::vector<std::pair<std::string, std::string>>& userRows) {
    // Separate from the rows in memory: a test calls this to play the moment when Wine has saved
    // its registry to disk.
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
                       "[Software\\\\Wine\\\\DllOverrides] 1702300000\n";
    for (const auto& [name, data] : userRows) text += "\"" + core::WineRegistryFile::escape(name) + "\"=" + data + "\n";
    writeFile(bottle / "user.reg", text);
  }
  // Compares names without regard to case, as the registry does, and returns the raw data with its
  // quotes.
  std::optional<std::string> row(std::string_view name) const {
    for (const auto& [n, d] : rows) {
      if (Text::lowercased(n) == Text::lowercased(name)) return d;
    }
    return std::nullopt;
  }
};

TEST_F(ProxyBottle, IsProxyTellsForeignDLLsFromWineOwnAndFromOtherFiles) {
  struct Case {
    std::string bytes;
    bool proxy;
  };
  // The mark has to match in full: a single changed letter at its end makes the file foreign
  // again. A file that does not begin with MZ is no proxy, whatever its name.
  const Case cases[] = {
      {peBytes(), true},
      {peBytes("Wine builtin DLL"), false},
      {peBytes("Wine placeholder DLL"), false},
      {peBytes("Wine builtin DLX"), true},
      {"MZ", true},  // too short to carry a mark
      {"just some text in a file named version.dll", false},
      {"", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path file = temp.path() / ("case" + std::to_string(index++) + ".dll");
    writeFile(file, c.bytes);
    EXPECT_EQ(Proxies::isProxy(file), c.proxy) << index;
  }
  EXPECT_FALSE(Proxies::isProxy(temp.path() / "missing.dll"));
  // A folder can be opened on some systems, so it is asked about as well as a missing file.
  EXPECT_FALSE(Proxies::isProxy(temp.path()));
  // A pipe a game ships as winmm.dll is no proxy, and asking does not wait for a writer.
  const fs::path pipe = temp.path() / "winmm.dll";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Runs on another thread so that a wait can be noticed: opening a pipe for reading blocks until
  // a writer comes.
  auto answer = std::async(std::launch::async, [&] { return Proxies::isProxy(pipe); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "isProxy waited for a writer";
    // The future of std::async waits in its destructor, so a stuck reader has to be released or
    // the test would hang. With O_NONBLOCK the open succeeds only once a reader has the pipe open,
    // hence the repeats. Closing the writer then gives the reader an end of file.
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
  }
  EXPECT_FALSE(answer.get());
}

TEST_F(ProxyBottle, DetectsProxiesBesideExecutablesOfUnprotectedPlannedGames) {
  // The four paths give two folders to search. Bin/Win64 and Bin//Win64 are the same one, and
  // ../Outside leaves the game folder and is dropped.
  const fs::path game = addGame(10, "Game", {"Bin/Win64/Game.exe", "../Outside/x.exe", "Launcher.exe", "Bin//Win64/Other.exe"});
  writeFile(game / "WinMM.DLL", peBytes());
  writeFile(game / "Bin" / "Win64" / "dinput8.dll", peBytes());
  writeFile(game / "Bin" / "Win64" / "version.dll", peBytes("Wine builtin DLL"));
  writeFile(game / "Bin" / "Win64" / "d3d11.dll", peBytes());          // not a proxy name
  writeFile(game / "Bin" / "winhttp.dll", peBytes());                  // no executable there
  // Lies exactly where the path with .. would lead, so following that path would add a third
  // result.
  writeFile(library / "steamapps" / "common" / "Outside" / "winmm.dll", peBytes());

  const fs::path protectedGame = addGame(20, "Protected");
  // The game has a proxy in its top folder, so the protection flag alone keeps it out of the
  // result.
  plans.back().antiCheat.emplace();
  plans.back().antiCheat->isProtected = true;
  writeFile(protectedGame / "winmm.dll", peBytes());

  const fs::path unplanned = addGame(30, "Unplanned");
  // Drops the plan that addGame just made, which leaves game 30 in the inventory without one.
  plans.pop_back();
  writeFile(unplanned / "winmm.dll", peBytes());

  // Has a plan but no folder name, so there is no place to search, and detection has to pass over
  // it.
  library::SteamInstalledGame noFolder;
  noFolder.appID = 40;
  noFolder.libraryURL = library;
  inventory.push_back(noFolder);
  plans.emplace_back().steamAppID = 40;

  // A second entry of the same game folder: the first game keeps the DLL.
  addGame(50, "Game");

  const auto found = Proxies::detect(inventory, plans, library::BottleDrives::drives(bottle));
  // The file on disk is WinMM.DLL, but the value name uses the plain lower-case proxy name. The
  // order is part of the comparison.
  const std::vector<Proxy> expected = {
      {10, "C:\\Steam\\steamapps\\common\\Game\\Bin\\Win64\\dinput8"},
      {10, "C:\\Steam\\steamapps\\common\\Game\\winmm"},
  };
  EXPECT_EQ(found, expected);
}

TEST_F(ProxyBottle, RecipeFilesCheckFilesOnlyForEnabledActions) {
  const fs::path game = addGame(10, "Game");
  writeFile(game / "Mods" / "Version.dll", peBytes());
  writeFile(game / "builtin" / "winmm.dll", peBytes("Wine builtin DLL"));
  writeFile(temp.path() / "elsewhere" / "winmm.dll", peBytes());
  // The path looks as if it were inside the game, but the file behind it lies elsewhere, so a
  // check of the text alone would accept it.
  fs::create_directory_symlink(temp.path() / "elsewhere", game / "linked");
  addGame(20, "Protected");
  plans.back().antiCheat.emplace();
  plans.back().antiCheat->isProtected = true;
  writeFile(library / "steamapps" / "common" / "Protected" / "winmm.dll", peBytes());

  // Defaults to the file override type, so the one action that passes another type stands out in
  // the list.
  auto action = [](std::optional<bool> enabled, std::string path, ActionType type = ActionType::nativeFileOverride) {
    return recipeAction(type, enabled, std::move(path));
  };
  // For enabled actions a single entry passes. The others fail for a missing file, Wine's own DLL,
  // a link out of the folder, a path with .., no enabled state, or another action type. Recipes 99
  // and ten match no game of the inventory.
  const Proxies::Recipes recipes = {
      recipe("10",
             {action(true, "Mods/Version.dll"), action(true, "Mods/missing.dll"), action(true, "builtin/winmm.dll"),
              action(true, "linked/winmm.dll"), action(true, "../Game/Mods/Version.dll"),
              action(std::nullopt, "Mods/Version.dll"), action(true, "Mods/Version.dll", ActionType::appPolicy),
              action(false, "Mods/gone.dll"), action(false, "Mods/Version.dll")}),
      recipe("20", {action(true, "winmm.dll"), action(false, "winmm.dll")}),
      recipe("99", {action(true, "Mods/Version.dll")}),
      recipe("ten", {action(true, "Mods/Version.dll")}),
  };
  const auto drives = library::BottleDrives::drives(bottle);
  const std::vector<Proxy> enabled = {{10, "C:\\Steam\\steamapps\\common\\Game\\Mods\\Version"}};
  EXPECT_EQ(Proxies::recipeFiles(recipes, inventory, plans, drives, true), enabled);
  // Disabled actions name rows to take back, so the file may be gone and the game may be
  // protected. Both would rule out an enabled action.
  const std::vector<Proxy> disabled = {{10, "C:\\Steam\\steamapps\\common\\Game\\Mods\\gone"},
                                       {10, "C:\\Steam\\steamapps\\common\\Game\\Mods\\Version"},
                                       {20, "C:\\Steam\\steamapps\\common\\Protected\\winmm"}};
  EXPECT_EQ(Proxies::recipeFiles(recipes, inventory, plans, drives, false), disabled);
}

TEST_F(ProxyBottle, ManifestIsPrettySortedAndDamageReadsAsOwningNothing) {
  // App 7 stands before app 3 on purpose: the list keeps the order it was given, and sorting
  // applies to the keys inside each object.
  const std::vector<Proxy> proxies = {{7, "C:\\B\\winmm"}, {3, "C:\\A\\Version"}};
  Proxies::save(proxies, manifest());
  EXPECT_EQ(AtomicFile::read(manifest()),
            "{\n  \"proxies\" : [\n    {\n      \"appID\" : 7,\n      \"valueName\" : \"C:\\\\B\\\\winmm\"\n    },\n"
            "    {\n      \"appID\" : 3,\n      \"valueName\" : \"C:\\\\A\\\\Version\"\n    }\n  ]\n}");
  EXPECT_EQ(owned(), proxies);

  LogLines log;
  // Damage at three depths: text that is not JSON, JSON without the list, and a list entry whose
  // app ID has the wrong type.
  for (std::string damaged : {"{not json", "{\"other\":[]}", "{\"proxies\":[{\"appID\":\"x\"}]}"}) {
    writeFile(manifest(), damaged);
    EXPECT_TRUE(owned().empty()) << damaged;
  }
  EXPECT_EQ(log.count("Mod loader proxy manifest: unreadable; treated as owning nothing"), 3u);
  fs::remove(manifest());
  EXPECT_TRUE(owned().empty());
  // The count stays at three because a missing manifest is the normal first state and is not
  // logged.
  EXPECT_EQ(log.count("Mod loader proxy manifest"), 3u);
}

TEST_F(ProxyBottle, NothingToDoRunsNoWineAndLeavesTheManifestAlone) {
  EXPECT_TRUE(reconcile().empty());
  EXPECT_EQ(exports, 0);
  EXPECT_FALSE(fs::exists(manifest()));

  // Every desired row already in user.reg, whatever its data.
  writeFile(addGame(10, "Game") / "winmm.dll", peBytes());
  // The row differs from the wanted one in the case of its name and in its data, yet it counts as
  // present, so a user's choice is not overwritten.
  writeUserReg({{"c:\\steam\\steamapps\\common\\game\\WINMM", "\"builtin\""}});
  EXPECT_TRUE(reconcile().empty());
  EXPECT_EQ(exports, 0);
  EXPECT_FALSE(fs::exists(manifest()));
  const auto lists = Proxies::configured(bottle);
  EXPECT_TRUE(lists.empty());  // not owned
}

TEST_F(ProxyBottle, AddsOwnsAndReadsBackMissingRows) {
  // These games list no executables, and the proxy is still found, because the top folder of a
  // game is searched in any case.
  writeFile(addGame(10, "Game") / "winmm.dll", peBytes());
  writeFile(addGame(20, "Other") / "version.dll", peBytes());
  rows.emplace_back("C:\\Steam\\steamapps\\common\\Other\\version", "\"builtin\"");  // live, not in user.reg
  LogLines log;
  // Since user.reg lacks both rows, the live registry is read. It already has the row of game 20,
  // so one row is added, and the other keeps its data and is not owned.
  const auto added = reconcile();
  const std::vector<Proxy> expected = {{10, "C:\\Steam\\steamapps\\common\\Game\\winmm"}};
  EXPECT_EQ(added, expected);
  EXPECT_EQ(owned(), expected);
  EXPECT_EQ(row("C:\\Steam\\steamapps\\common\\Game\\winmm"), "\"native,builtin\"");
  EXPECT_EQ(row("C:\\Steam\\steamapps\\common\\Other\\version"), "\"builtin\"");
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0],
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n"
            "\"C:\\\\Steam\\\\steamapps\\\\common\\\\Game\\\\winmm\"=\"native,builtin\"\n\n");
  EXPECT_EQ(log.count("Mod loader proxy DLLs: native-first: [\"C:\\\\Steam\\\\steamapps\\\\common\\\\Game\\\\winmm\"]; "
                      "taken back: []"),
            1u);

  // user.reg now shows the row: the next run does nothing.
  writeUserReg(rows);
  // Reset so that the next check counts the second run alone.
  exports = 0;
  EXPECT_TRUE(reconcile().empty());
  EXPECT_EQ(exports, 0);
  // The owned row is in user.reg, so its DLL is in the first list. Game 20 is missing because its
  // row is not in the manifest.
  EXPECT_EQ(Proxies::configured(bottle), (std::map<std::uint64_t, Proxies::ConfiguredDLLs>{{10, {{"winmm.dll"}, {}}}}));
}

TEST_F(ProxyBottle, TakesBackOnlyRowsStillHoldingExactlyOurValue) {
  addGame(30, "Planless");
  // Game 30 is installed but has no plan, so whether its row is still wanted cannot be known.
  plans.pop_back();
  // One entry for each outcome: unchanged and unwanted, changed by someone else, belonging to a
  // game without a plan, and already deleted from the registry.
  const std::vector<Proxy> before = {{10, "C:\\Gone\\winmm"}, {11, "C:\\Changed\\winmm"}, {30, "C:\\Planless\\winmm"},
                                     {12, "C:\\Deleted\\winmm"}};
  Proxies::save(before, manifest());
  rows = {{"C:\\Gone\\winmm", "\"native,builtin\""},
          {"C:\\Changed\\winmm", "\"native\""},
          {"C:\\Planless\\winmm", "\"native,builtin\""}};

  // Undetermined recipes or one game only: nothing is taken back.
  EXPECT_TRUE(reconcile(std::nullopt).empty());
  // A run for one game sees only part of what is wanted, so rows of other games must not be judged
  // by it.
  EXPECT_TRUE(reconcile(Proxies::Recipes{}, 10).empty());
  EXPECT_EQ(owned(), before);
  EXPECT_TRUE(imports.empty());

  LogLines log;
  // The result names added rows, so it is empty although one row is taken back.
  EXPECT_TRUE(reconcile().empty());
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0], "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n\"C:\\\\Gone\\\\winmm\"=-\n\n");
  EXPECT_EQ(row("C:\\Gone\\winmm"), std::nullopt);
  EXPECT_EQ(row("C:\\Changed\\winmm"), "\"native\"");
  EXPECT_EQ(row("C:\\Planless\\winmm"), "\"native,builtin\"");
  // Ownership ends for the changed and the deleted row too, without touching the registry. Only
  // the undecided game keeps its entry.
  EXPECT_EQ(owned(), (std::vector<Proxy>{{30, "C:\\Planless\\winmm"}}));
  EXPECT_EQ(log.count("Mod loader proxy DLLs: native-first: []; taken back: [\"C:\\\\Gone\\\\winmm\"]"), 1u);
}

TEST_F(ProxyBottle, OnlyTheNamedGameIsAddedWhenAddingForOneApp) {
  writeFile(addGame(10, "Game") / "winmm.dll", peBytes());
  writeFile(addGame(20, "Other") / "winmm.dll", peBytes());
  // The proxy of game 10 is just as missing, but it has to wait for a run that covers it.
  EXPECT_EQ(reconcile(Proxies::Recipes{}, 20), (std::vector<Proxy>{{20, "C:\\Steam\\steamapps\\common\\Other\\winmm"}}));
  EXPECT_EQ(row("C:\\Steam\\steamapps\\common\\Game\\winmm"), std::nullopt);
}

TEST_F(ProxyBottle, FailedImportOrReadBackThrowsWithTheRowsAlreadyOwned) {
  writeFile(addGame(10, "Game") / "winmm.dll", peBytes());
  const std::vector<Proxy> expected = {{10, "C:\\Steam\\steamapps\\common\\Game\\winmm"}};
  importStatus = 1;
  try {
    reconcile();
    FAIL() << "no error";
  } catch (const prefix::RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure.kase(), prefix::RegistryDefaults::Failure::Case::importFailed);
    EXPECT_EQ(failure.status(), 1);
  }
  // Ownership is recorded before the import runs. A row that did arrive despite the error can then
  // still be taken back later.
  EXPECT_EQ(owned(), expected);

  importStatus = 0;
  // The failed import above left its row in memory. Without this the second run would find it
  // present and import nothing.
  rows.clear();
  // Makes the added row read back with other data, so the import succeeds and the check after it
  // fails.
  readBackOverride = "\"builtin\"";
  try {
    reconcile();
    FAIL() << "no error";
  } catch (const prefix::RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure.kase(), prefix::RegistryDefaults::Failure::Case::readBackMismatch);
  }
  EXPECT_EQ(owned(), expected);  // recorded once, though added twice
}

TEST_F(ProxyBottle, NamesTheRegistryWriterRefusesAreSkippedAndTheRestApply) {
  // The line break in the folder name ends up in the value name, which the registry writer
  // refuses. The brackets of the other folder are accepted.
  writeFile(addGame(10, "Bad\nFolder") / "winmm.dll", peBytes());
  writeFile(addGame(20, "Good [1]") / "winmm.dll", peBytes());
  LogLines log;
  // The refused row costs one log line and no exception, and it enters neither the manifest nor
  // the import.
  const auto added = reconcile();
  EXPECT_EQ(added, (std::vector<Proxy>{{20, "C:\\Steam\\steamapps\\common\\Good [1]\\winmm"}}));
  EXPECT_EQ(owned(), added);
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].find("Bad"), std::string::npos);
  EXPECT_EQ(log.count("Mod loader proxy DLL row failed"), 1u);
}

TEST_F(ProxyBottle, RecipeFilesConfirmedFollowsUserRegistry) {
  const fs::path game = addGame(10, "Game");
  writeFile(game / "Mods" / "winmm.dll", peBytes());
  const std::string value = "C:\\Steam\\steamapps\\common\\Game\\Mods\\winmm";
  const std::string disabledValue = "C:\\Steam\\steamapps\\common\\Game\\Mods\\version";
  const Proxies::Recipes enabledRecipe = {recipe("10", {recipeAction(ActionType::nativeFileOverride, true, "Mods/winmm.dll")})};
  const Proxies::Recipes disabledRecipe = {recipe("10", {recipeAction(ActionType::nativeFileOverride, false, "Mods/version.dll")})};

  EXPECT_TRUE(Proxies::recipeFilesConfirmed({}, inventory, plans, bottle));
  // An action of another type asks for no registry row, so there is nothing left to confirm.
  EXPECT_TRUE(Proxies::recipeFilesConfirmed({recipe("10", {recipeAction(ActionType::appPolicy, true, "x.exe")})}, inventory, plans, bottle));
  EXPECT_FALSE(Proxies::recipeFilesConfirmed(enabledRecipe, inventory, plans, bottle));  // no user.reg
  // The data is compared without regard to case, so Native,Builtin confirms the row as well.
  writeUserReg({{value, "\"Native,Builtin\""}});
  EXPECT_TRUE(Proxies::recipeFilesConfirmed(enabledRecipe, inventory, plans, bottle));
  // The row is still in user.reg, but an enabled action needs its file too, so the recipe is no
  // longer confirmed.
  fs::remove(game / "Mods" / "winmm.dll");
  EXPECT_FALSE(Proxies::recipeFilesConfirmed(enabledRecipe, inventory, plans, bottle));

  // A disabled action's row matters only when the system owns it.
  writeUserReg({{disabledValue, "\"native,builtin\""}});
  EXPECT_TRUE(Proxies::recipeFilesConfirmed(disabledRecipe, inventory, plans, bottle));
  // The manifest makes the same row the system's own, and an own row of a disabled action still
  // has to be taken back.
  Proxies::save({{10, disabledValue}}, manifest());
  EXPECT_FALSE(Proxies::recipeFilesConfirmed(disabledRecipe, inventory, plans, bottle));
  writeUserReg({});
  EXPECT_TRUE(Proxies::recipeFilesConfirmed(disabledRecipe, inventory, plans, bottle));
  // The manifest still owns the row but user.reg no longer has it, so the DLL moves to the second
  // list.
  EXPECT_EQ(Proxies::configured(bottle), (std::map<std::uint64_t, Proxies::ConfiguredDLLs>{{10, {{}, {"version.dll"}}}}));
}

TEST_F(ProxyBottle, RecipeProxiesJoinDetectedOnesWithoutDuplicates) {
  const fs::path game = addGame(10, "Game");
  writeFile(game / "winmm.dll", peBytes());
  writeFile(game / "Mods" / "dinput8.dll", peBytes());
  // The first action names the DLL that detection finds by itself, in other letters. The second
  // names one in a folder without an executable, which detection does not search.
  const Proxies::Recipes recipes = {recipe("10", {recipeAction(ActionType::nativeFileOverride, true, "WINMM.dll"),
                                                  recipeAction(ActionType::nativeFileOverride, true, "Mods/dinput8.dll")})};
  // Detected rows come first and keep their spelling, and the recipe adds just the one that is
  // new.
  EXPECT_EQ(reconcile(recipes), (std::vector<Proxy>{{10, "C:\\Steam\\steamapps\\common\\Game\\winmm"},
                                                    {10, "C:\\Steam\\steamapps\\common\\Game\\Mods\\dinput8"}}));
}

}  // namespace
}  // namespace kelmar::graphics
