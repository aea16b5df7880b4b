// MetalFX support over real files in a temporary folder: the NGX links and which of
// them are the system's, their removal, the NGX rows against a registry held in memory,
// and the DLSS scan with its per-build cache in a real plan store.
#include "graphics/prefix/metalfx/MetalFXSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "base/Text.h"
#include "core/WineRegistryFile.h"
#include "core/WineRegistrySnapshot.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/SteamLibraryInventory.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace kelmar::graphics::prefix {
namespace {

using kelmar::testing::LogLines;

namespace fs = std::filesystem;
namespace MetalFX = MetalFXSupport;
namespace Routing = wiring::GraphicsBackendRouting;
namespace PlanStore = plans::GraphicsBackendPlanStore;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// A bottle, a Wine runtime with the NGX-on-MetalFX library, and a DXMT component in the
// runtime's components folder.
class NGXLinks : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it in declaration order, and because it
  // must outlive them.
  TempDir temp;
  fs::path bottle = temp.path() / "bottle";
  fs::path wineRoot = temp.path() / "runtime";
  // The copy sits inside a components folder, the trait that tells a DXMT source of the system's
  // from a foreign one in the tests below.
  fs::path dxmtRoot = temp.path() / "runtime" / "components" / "dxmt" / "0.6";
  fs::path bridge = wineRoot / Routing::kMetalFXBridgeRelativePath;
  fs::path dxmtNGX = dxmtRoot / Routing::kDXMTNGXRelativePath;

  void SetUp() override {
    // Just drive_c is made here. The kelmar folder is left to the code under test, so a test can
    // tell whether a call created it.
    fs::create_directories(bottle / "drive_c");
    writeFile(bridge, "bridge");
    writeFile(dxmtNGX, "dxmt");
  }
  fs::path folder(bool dxmt = false) const { return MetalFX::ngxDirectory(bottle, dxmt); }
  fs::path link(std::string_view name, bool dxmt = false) const { return folder(dxmt) / name; }
  // Looks at the item itself and not at what it leads to, so a link whose target is missing still
  // counts as a link. A regular file or an absent item gives nullopt.
  static std::optional<fs::path> target(const fs::path& path) {
    if (!fs::is_symlink(fs::symlink_status(path))) return std::nullopt;
    return fs::read_symlink(path);
  }
};

// The paths are spelled out here because the other tests reach the folders through ngxDirectory
// and would follow a changed location without noticing.
TEST_F(NGXLinks, FoldersLieUnderTheBottlesCDrive) {
  EXPECT_EQ(MetalFX::ngxDirectory(bottle, false), bottle / "drive_c/kelmar/ngx");
  EXPECT_EQ(MetalFX::ngxDirectory(bottle, true), bottle / "drive_c/kelmar/ngx-dxmt");
}

TEST_F(NGXLinks, LinksBothNamesToTheSourceAndKeepsThemOnRepeat) {
  ASSERT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  ASSERT_TRUE(MetalFX::ensureDXMTNGX(bottle, dxmtRoot));
  for (std::string_view name : MetalFX::kNGXFileNames) {
    EXPECT_EQ(target(link(name)), bridge) << name;
    EXPECT_EQ(target(link(name, true)), dxmtNGX) << name;
  }
  // A link remade to the same source would still pass a check of its target, so the identity of
  // the link is compared across the second call.
  const std::string before = RegistryDefaults::instance(link("nvngx.dll"));
  EXPECT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  EXPECT_EQ(RegistryDefaults::instance(link("nvngx.dll")), before);  // left as it was, not remade
}

TEST_F(NGXLinks, MissingSourceAnswersFalseAndCreatesNothing) {
  // Each call lacks its own source: the bridge file is deleted for the first, and the second gets
  // a DXMT root that does not exist.
  fs::remove(bridge);
  EXPECT_FALSE(MetalFX::ensureNGX(bottle, wineRoot));
  EXPECT_FALSE(MetalFX::ensureDXMTNGX(bottle, temp.path() / "no-dxmt"));
  // Both NGX folders lie under this parent, so its absence covers the two calls at once.
  EXPECT_FALSE(fs::exists(bottle / "drive_c/kelmar"));
}

TEST_F(NGXLinks, LinksIntoAnyRuntimeOrDXMTCopyAreReplaced) {
  // Neither of the two old targets exists on disk, so a link has to be recognised from the text of
  // its target. The second one points to a DXMT copy although it lies in the folder of the MetalFX
  // bridge, and it is replaced all the same.
  fs::create_directories(folder());
  fs::create_symlink("/old/runtime/lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll",
                     link("nvngx.dll"));
  fs::create_symlink("/elsewhere/components/dxmt/0.5/x86_64-windows/nvngx.dll", link("_nvngx.dll"));
  EXPECT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  EXPECT_EQ(target(link("nvngx.dll")), bridge);
  EXPECT_EQ(target(link("_nvngx.dll")), bridge);
}

// A name taken by anything that is not the system's own answers false and stays; the
// link of an earlier name, made before, stays too.
TEST_F(NGXLinks, ForeignItemsAreLeftAlone) {
  // One item placed in the NGX folder before the call, under one of the two file names.
  struct Case {
    const char* what;
    std::string_view name;
    std::optional<std::string> linkTarget;  // absent: a regular file
  };
  // The near misses differ from an own target in one trait each: a dxmt path without the
  // components folder above it, and the bridge's file name with .bak after it. Matching by a mere
  // part of the path would take both for the system's.
  const std::vector<Case> cases = {
      {"link elsewhere", "nvngx.dll", "/opt/nvidia/nvngx.dll"},
      {"DXMT name outside a components folder", "nvngx.dll", "/opt/dxmt/x86_64-windows/nvngx.dll"},
      {"bridge name with another ending", "nvngx.dll",
       "/r/lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll.bak"},
      {"regular file", "nvngx.dll", std::nullopt},
      {"second name a regular file", "_nvngx.dll", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    // Clears the item of the case before and any link the call made beside it, so each case starts
    // with a single item in the folder.
    fs::remove_all(bottle / "drive_c/kelmar");
    fs::create_directories(folder());
    const fs::path item = link(c.name);
    if (c.linkTarget) {
      fs::create_symlink(*c.linkTarget, item);
    } else {
      writeFile(item, "user's own");
    }
    EXPECT_FALSE(MetalFX::ensureNGX(bottle, wineRoot));
    if (c.linkTarget) {
      EXPECT_EQ(target(item), fs::path(*c.linkTarget));
    } else {
      EXPECT_EQ(kelmar::testing::readFile(item), "user's own");
    }
    // With the second name blocked, the first has already been linked, so a false answer does not
    // mean that the folder is unchanged.
    if (c.name == "_nvngx.dll") {
      EXPECT_EQ(target(link("nvngx.dll")), bridge);
    }
    // A foreign item is an expected state and not a file system error, so the failure line is not
    // written for it.
    EXPECT_EQ(log.count("Prepare MetalFX NGX files"), 0u);
  }
}

TEST_F(NGXLinks, FileSystemRefusalIsLoggedAndAnswersFalse) {
  LogLines log;
  // A regular file takes the place of the parent folder, so the NGX folder below it cannot be
  // created. The error must end as one log line and a false answer, not as an exception.
  writeFile(bottle / "drive_c/kelmar", "not a folder");
  EXPECT_FALSE(MetalFX::ensureNGX(bottle, wineRoot));
  EXPECT_EQ(log.count("Prepare MetalFX NGX files failed: "), 1u);
}

TEST_F(NGXLinks, RemovalTakesOwnLinksAndEmptyFolders) {
  ASSERT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  MetalFX::removeNGX(bottle, false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder())));
  // The parent goes as well once it is empty. The C: folder holds nothing else in this fixture, so
  // its survival shows that the clean-up stops below it.
  EXPECT_FALSE(fs::exists(bottle / "drive_c/kelmar"));
  EXPECT_TRUE(fs::exists(bottle / "drive_c"));
  EXPECT_TRUE(fs::exists(bridge));  // the link went, not its source
  MetalFX::removeNGX(bottle, false);  // nothing there: nothing happens
  // There is nothing to compare after these two calls: an exception would fail the test.
  MetalFX::removeNGX(temp.path() / "no-bottle", true);
}

TEST_F(NGXLinks, RemovalKeepsForeignItemsAndTheFoldersHoldingThem) {
  ASSERT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  // One own link is swapped for a regular file of the same name while the other stays, which gives
  // removal a mixed folder.
  fs::remove(link("nvngx.dll"));
  writeFile(link("nvngx.dll"), "user's own");
  MetalFX::removeNGX(bottle, false);
  EXPECT_EQ(kelmar::testing::readFile(link("nvngx.dll")), "user's own");
  // Each name is judged by itself: the foreign file under the first does not save the system's
  // link under the second.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link("_nvngx.dll"))));

  // The folder is still there because the foreign file kept it, so the new link can be made
  // without creating the folder again.
  fs::remove(link("nvngx.dll"));
  fs::create_symlink("/opt/nvidia/nvngx.dll", link("_nvngx.dll"));
  MetalFX::removeNGX(bottle, false);
  EXPECT_EQ(target(link("_nvngx.dll")), fs::path("/opt/nvidia/nvngx.dll"));
}

TEST_F(NGXLinks, RemovingOneFolderKeepsTheSharedParentWhileTheOtherExists) {
  ASSERT_TRUE(MetalFX::ensureNGX(bottle, wineRoot));
  ASSERT_TRUE(MetalFX::ensureDXMTNGX(bottle, dxmtRoot));
  // The shared parent still holds the DXMT folder after this call, so it has to stay. The second
  // removal empties it, and then it goes too.
  MetalFX::removeNGX(bottle, false);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_EQ(target(link("nvngx.dll", true)), dxmtNGX);
  MetalFX::removeNGX(bottle, true);
  EXPECT_FALSE(fs::exists(bottle / "drive_c/kelmar"));
}

TEST(NGXRegistryData, OwnCorePathAndDriverFlag) {
  // The data is given raw, as a .reg file writes it after the equals sign, with quotes and doubled
  // backslashes. An absent value is nullopt.
  struct Case {
    std::optional<std::string> data;
    bool ownCorePath;
    bool driverFlag;
  };
  // A core path must be one whole quoted string. Case and backslashes at the end do not matter:
  // the fourth row decodes to c:\Kelmar\Ngx-DXMT with two backslashes after it and still matches,
  // while ngx2 is another folder. A driver flag is dword: with exactly eight hex digits, whatever
  // their value, so 0000abcd passes but a single digit or a space at the end does not.
  const std::vector<Case> cases = {
      {R"("C:\\kelmar\\ngx")", true, false},
      {R"("C:\\kelmar\\ngx-dxmt")", true, false},
      {R"("C:\\KELMAR\\NGX\\")", true, false},
      {R"("c:\\Kelmar\\Ngx-DXMT\\\\")", true, false},
      {R"("C:\\kelmar\\ngx2")", false, false},
      {R"("C:\\kelmar")", false, false},
      {R"("D:\\kelmar\\ngx")", false, false},
      {R"(C:\\kelmar\\ngx)", false, false},     // not quoted
      {R"("C:\\kelmar\\ngx)", false, false},    // no closing quote
      {R"("C:\kelmar\ngx")", false, false},     // single backslashes escape k and n
      {R"("C:\\kelmar\\ngx\")", false, false},  // the last quote is escaped: unterminated
      {R"("C:\\kelmar\\ngx" "")", false, false},
      {R"(")", false, false},
      {"", false, false},
      {std::nullopt, false, false},
      {"dword:00000001", false, true},
      {"DWORD:FFFFFFFF", false, true},
      {"dword:0000abcd", false, true},
      {R"("1")", false, false},  // a string value of the GUID name
      {"dword:1", false, false},
      {"dword:0000000g", false, false},
      {"dword:00000001 ", false, false},
      {"hex:01,00,00,00", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.value_or("<absent>"));
    // Both questions are put to each row, so data of one kind is also shown not to pass as the
    // other.
    EXPECT_EQ(MetalFX::isOwnNGXCorePath(c.data), c.ownCorePath);
    EXPECT_EQ(MetalFX::isNGXDriverFlag(c.data), c.driverFlag);
  }
}

// The three NGX keys with their rows: system.reg as Wine writes it to disk and a live
// registry the closures export from and import into.
class NGXRows : public ::testing::Test {
 protected:
  using Rows = std::map<std::string, std::map<std::string, std::string>>;  // key path, name, raw data
  TempDir temp;
  fs::path bottle = temp.path() / "bottle";
  // Starts equal to system.reg. A test changes it afterwards to play a registry that has moved on
  // since the file was written.
  Rows live;
  // The keys asked for, in order and with repeats, which shows when the registry is read before
  // and after an import.
  std::vector<std::string> exported;
  std::vector<std::string> imports;
  // What the import closure returns. It is independent of importApplies, so an import can report
  // success and still change nothing.
  int importStatus = 0;
  bool importApplies = true;

  // The name is also that of a namespace. Writing core:: still finds the namespace, because lookup
  // before :: passes over variables.
  const std::string core = std::string(MetalFX::kNGXCoreKeyPath);
  const std::string global = std::string(MetalFX::kNGXGlobalKeyPath);
  const std::string driver = std::string(MetalFX::kNVLDDMKMKeyPath);
  const std::string flag = std::string(MetalFX::kNGXDriverFlagName);

  void SetUp() override { fs::create_directories(bottle); }

  // Writes the rows into system.reg (relative to HKEY_LOCAL_MACHINE) and the live registry.
  void setRows(const Rows& rows) {
    // The same rows go to both places, so file and live registry agree until a test changes one of
    // them.
    live = rows;
    std::string text = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
    for (const auto& [key, values] : rows) {
      // Each key must begin with this root, since its length is cut off unchecked:
      // HKEY_LOCAL_MACHINE\Software becomes Software, the relative form that system.reg uses.
      std::string relative = key.substr(std::string_view("HKEY_LOCAL_MACHINE\\").size());
      std::string escaped;
      // Section names in system.reg double their backslashes, so A\B is written as A\\B.
      for (char c : relative) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      text += "[" + escaped + "] 1702300000\n#time=1da2b3c4d5e6f70\n";
      // The name is escaped but the data goes in as it is, so the rows must already hold it in
      // registry file form.
      for (const auto& [name, data] : values) text += "\"" + core::WineRegistryFile::escape(name) + "\"=" + data + "\n";
      text += "\n";
    }
    writeFile(bottle / "system.reg", text);
  }

  std::optional<std::string> exportKey(const std::string& key) {
    // Recorded before the lookup, so a request for a key that does not exist is counted as well.
    exported.push_back(key);
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string wanted = Text::lowercased(key);
    bool any = false;
    for (const auto& [path, values] : live) {
      // The key and its subkeys, as reg export gives them.
      const std::string lowered = Text::lowercased(path);
      // The added backslash keeps the match to whole key names: for a\b it takes a\b\c but not
      // a\bc.
      if (lowered != wanted && !lowered.starts_with(wanted + "\\")) continue;
      any = true;
      text += "[" + path + "]\r\n";
      for (const auto& [name, data] : values) {
        text += "\"" + core::WineRegistryFile::escape(name) + "\"=" + data + "\r\n";
      }
      text += "\r\n";
    }
    // Nullopt stands for a missing key. A key whose rows are all gone still exports as an empty
    // section.
    if (!any) return std::nullopt;
    return text;
  }

  std::int32_t import(const std::string& content) {
    // The content is kept even when it is not applied, so tests can check what a failing import
    // was given.
    imports.push_back(content);
    if (!importApplies) return importStatus;
    for (const auto& [key, lines] : core::WineRegistrySnapshot::parse(content)) {
      for (const auto& line : lines) {
        const auto value = core::WineRegistrySnapshot::valueOfLine(line);
        if (!value || value->second != "-") continue;
        for (auto& [path, values] : live) {
          // Just the live path is lowered here, because the parsed content already gives its keys
          // in lower case.
          if (Text::lowercased(path) != key) continue;
          const std::string name = Text::lowercased(value->first);
          std::erase_if(values, [&](const auto& row) { return Text::lowercased(row.first) == name; });
        }
      }
    }
    return importStatus;
  }

  // Joins the code under test to the registry in memory. True means that rows were taken back,
  // false that there were none to take.
  bool clear() {
    return MetalFX::clearNGXCorePath(
        bottle, [this](const std::string& key) { return exportKey(key); },
        [this](const std::string& content) { return import(content); });
  }
};

TEST_F(NGXRows, RemovesOnlyTheSystemsRowsAndConfirmsThem) {
  // Two rows are the system's. The other two are a neighbour value under the same key and a flag
  // of the right name that holds a string instead of a dword.
  setRows({{core, {{"FullPath", R"("C:\\KELMAR\\NGX\\")"}, {"Other", R"("kept")"}}},
           {global, {{flag, "dword:00000001"}}},
           {driver, {{flag, R"("1")"}}}});
  EXPECT_TRUE(clear());

  // Both deletions travel in one import, although they belong to different keys.
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0],
            core::WineRegistryFile::content({{core, {core::WineRegistryValue::deleting("FullPath")}},
                                             {global, {core::WineRegistryValue::deleting(flag)}}}));
  // Confirmed once before and once after the import; the foreign row's key is never exported.
  EXPECT_EQ(exported, (std::vector<std::string>{core, global, core, global}));
  EXPECT_EQ(live[core], (std::map<std::string, std::string>{{"Other", R"("kept")"}}));
  EXPECT_TRUE(live[global].empty());
  EXPECT_EQ(live[driver].at(flag), R"("1")");
}

TEST_F(NGXRows, NoOwnRowsRunsNoRegistryTool) {
  // No keys at all, a foreign path, and values of the right names with data of the wrong form.
  // Each is ruled out from system.reg alone.
  const std::vector<Rows> states = {
      {},
      {{core, {{"FullPath", R"("C:\\Program Files\\NVIDIA\\NGX")"}}}},
      {{core, {{"FullPath", R"(C:\\kelmar\\ngx)"}}}, {global, {{flag, R"("0")"}}}, {driver, {{flag, "hex:01"}}}},
  };
  for (const auto& rows : states) {
    setRows(rows);
    EXPECT_FALSE(clear());
  }
  // A missing file counts as holding no own rows and is not an error.
  fs::remove(bottle / "system.reg");
  EXPECT_FALSE(clear());
  // Checked after the last call, so it covers the missing file as well as the three states.
  EXPECT_TRUE(exported.empty());
  EXPECT_TRUE(imports.empty());
}

TEST_F(NGXRows, ARowChangedInTheLiveRegistryStays) {
  setRows({{core, {{"FullPath", R"("C:\\kelmar\\ngx")"}}}, {driver, {{flag, "dword:00000001"}}}});
  // The file still names two own rows, but the live registry has another path in one and lacks the
  // other. The file only proposes rows, and the export decides.
  live[core]["FullPath"] = R"("C:\\Program Files\\NVIDIA\\NGX")";
  live[driver].erase(flag);
  EXPECT_FALSE(clear());
  EXPECT_EQ(exported, (std::vector<std::string>{core, driver}));
  EXPECT_TRUE(imports.empty());
  EXPECT_EQ(live[core]["FullPath"], R"("C:\\Program Files\\NVIDIA\\NGX")");
}

TEST_F(NGXRows, FailuresOfImportAndReadBackAreThrown) {
  setRows({{driver, {{flag, "dword:00000001"}}}});
  // The first round plays a tool that fails: it returns 1 and leaves the row where it was.
  importStatus = 1;
  importApplies = false;
  try {
    clear();
    // ADD_FAILURE lets the test go on to the second round, where FAIL would return at once.
    ADD_FAILURE() << "no error";
  } catch (const RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure, RegistryDefaults::Failure::importFailed(1));
  }
  EXPECT_EQ(exported.size(), 1u);  // no read-back after a failed import

  // Now the import reports success while the row is still there, which only the second export can
  // reveal.
  importStatus = 0;
  try {
    clear();
    ADD_FAILURE() << "no error";
  } catch (const RegistryDefaults::Failure& failure) {
    EXPECT_EQ(failure, RegistryDefaults::Failure::readBackMismatch());
  }
}

TEST_F(NGXRows, ErrorsOfTheClosuresPassUnchanged) {
  setRows({{global, {{flag, "dword:00000001"}}}});
  // A type the code under test cannot know, so catching it here shows that the error was not
  // turned into a registry failure.
  struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(MetalFX::clearNGXCorePath(
                   bottle, [](const std::string&) -> std::optional<std::string> { throw ToolError("export"); },
                   [](const std::string&) -> std::int32_t { return 0; }),
               ToolError);
  // The export works this time, so the row is confirmed and control reaches the import that
  // throws.
  EXPECT_THROW(MetalFX::clearNGXCorePath(
                   bottle, [this](const std::string& key) { return exportKey(key); },
                   [](const std::string&) -> std::int32_t { throw ToolError("import"); }),
               ToolError);
}

TEST(DLSSInstallScan, FindsTheFileAnywhereInAnyCase) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative to the install folder
    std::optional<bool> expected;
  };
  // The whole file name has to match, in any case: nvngx_dlssg.dll and a name ending in .bak
  // contain the wanted name or most of it and still do not count.
  const std::vector<Case> cases = {
      {"deep, upper case", {"bin/x64/plugins/NVNGX_DLSS.DLL", "bin/x64/Game.exe"}, true},
      {"top level", {"nvngx_dlss.dll"}, true},
      {"in a hidden folder", {".cache/deep/Nvngx_Dlss.dll"}, true},
      {"other NGX files only", {"bin/nvngx.dll", "bin/nvngx_dlssg.dll", "bin/nvngx_dlss.dll.bak"}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    // Made separately because the empty case writes no file. Without the folder its answer would
    // be unknown instead of false.
    fs::create_directories(temp.path() / "Game");
    for (const auto& file : c.files) writeFile(temp.path() / "Game" / file, "x");
    EXPECT_EQ(MetalFX::shipsDLSS(temp.path() / "Game"), c.expected);
  }
}

TEST(DLSSInstallScan, LinksAreNotFollowedAndAnUnlistableRootIsUnknown) {
  TempDir temp;
  writeFile(temp.path() / "Shared" / "nvngx_dlss.dll", "x");
  fs::create_directories(temp.path() / "Game");
  // The file can be reached only through this link. Following links would turn the answer into
  // true and could lead the scan out of the game folder.
  fs::create_directory_symlink(temp.path() / "Shared", temp.path() / "Game" / "shared");
  EXPECT_EQ(MetalFX::shipsDLSS(temp.path() / "Game"), false);
  // Unknown is kept apart from false: false means the folder was searched and the file was not
  // there.
  EXPECT_EQ(MetalFX::shipsDLSS(temp.path() / "Missing"), std::nullopt);
  writeFile(temp.path() / "File", "x");
  EXPECT_EQ(MetalFX::shipsDLSS(temp.path() / "File"), std::nullopt);
}

// A game in a Steam library with its plan in a real plan store.
class DLSSGameScan : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path store = temp.path() / "compatibility" / "backend-plans.json";
  library::SteamInstalledGame game;

  void SetUp() override {
    game.appID = 620;
    game.name = "Portal 2";
    game.installDir = "Portal 2";
    game.libraryURL = temp.path() / "library";
    game.buildID = "200";
    game.stateFlags = 4;
    // The install path is derived from the library and the folder name, so it can be asked for
    // only after both are set.
    fs::create_directories(*game.installationURL() / "bin");
  }
  // Saves the plan with a fixed time, against which a later write by the scan can be told by its
  // update time.
  void storePlan(std::optional<MetalFX::DLSSScan> scan) {
    auto plan = plans::testing::minimalPlan(620);
    plan.dlssScan = scan;
    PlanStore::save({plan}, store, plans::testing::at("2026-03-14T09:16:00Z"));
  }
  // Nullopt covers both a store without plans and a plan without a scan.
  std::optional<MetalFX::DLSSScan> stored() {
    const auto plans = PlanStore::load(store);
    return plans.empty() ? std::nullopt : plans[0].dlssScan;
  }
  void shipDLSS() { writeFile(*game.installationURL() / "bin" / "nvngx_dlss.dll", "x"); }
  // The result comes through get(), so each test waits for the scan to end before it looks at the
  // store.
  std::optional<MetalFX::DLSSScan> scan() { return MetalFX::shipsDLSS(game, store).get(); }
};

TEST_F(DLSSGameScan, ScansOnceAndRecordsTheResultForTheBuild) {
  storePlan(std::nullopt);
  shipDLSS();
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{"200", true}));
  EXPECT_EQ(stored(), (MetalFX::DLSSScan{"200", true}));
  EXPECT_GT(PlanStore::load(store)[0].updatedAt, plans::testing::at("2026-03-14T09:16:00Z"));

  // Cached for the build: the disk is not looked at again.
  fs::remove(*game.installationURL() / "bin" / "nvngx_dlss.dll");
  // The file is gone by now, so a fresh scan would answer false. True can only come from the plan.
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{"200", true}));

  // A new build scans again and replaces the cached answer.
  game.buildID = "201";
  // The stored build 200 does not match 201, so the folder is searched again and the deleted file
  // gives false.
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{"201", false}));
  EXPECT_EQ(stored(), (MetalFX::DLSSScan{"201", false}));
}

TEST_F(DLSSGameScan, TwoAbsentBuildIDsMatch) {
  // The install folder holds no DLSS file, so a new scan would answer false. The true below shows
  // that two absent IDs count as the same build.
  game.buildID.reset();
  storePlan(MetalFX::DLSSScan{std::nullopt, true});
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{std::nullopt, true}));
}

TEST_F(DLSSGameScan, AnUnreadableInstallFolderKeepsTheOlderScan) {
  // The stored build 100 differs from the game's 200, so the cached answer does not apply and a
  // scan is tried.
  storePlan(MetalFX::DLSSScan{"100", true});
  fs::remove_all(*game.installationURL());
  const std::string before = kelmar::testing::readFile(store);
  EXPECT_EQ(scan(), std::nullopt);
  // A failed scan must not replace the older result, not even with an empty one, so the store is
  // compared as a whole.
  EXPECT_EQ(kelmar::testing::readFile(store), before);
}

TEST_F(DLSSGameScan, AGameNotReadyIsUnknownWithoutReadingAnything) {
  // An undecodable store would be set aside by any load.
  writeFile(store, "{ not json");
  shipDLSS();
  // The first value has the ready bit together with another one, the second has that other bit
  // without it, and the last has no bit at all.
  for (std::int64_t flags : {0x4 | 0x400, 0x2 | 0x400, 0x0}) {
    game.stateFlags = flags;
    EXPECT_EQ(scan(), std::nullopt) << flags;
  }
  // The flags are put back first, so that the empty folder name is the sole reason for the next
  // answer.
  game.stateFlags = 4;
  game.installDir = "";
  EXPECT_EQ(scan(), std::nullopt);
  EXPECT_EQ(kelmar::testing::readFile(store), "{ not json");
  // One entry means the damaged store was neither moved aside nor joined by another file.
  EXPECT_EQ(std::distance(fs::directory_iterator(store.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DLSSGameScan, WithoutAPlanTheAnswerStandsAndNothingIsWritten) {
  shipDLSS();
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{"200", true}));
  // The answer is given although there is no plan to keep it in, and the scan does not create a
  // store for it.
  EXPECT_FALSE(fs::exists(store));

  // A store that holds another game's plan offers no place for the result either.
  auto other = plans::testing::minimalPlan(70, "Half-Life");
  PlanStore::save({other}, store, plans::testing::at("2026-03-14T09:16:00Z"));
  const std::string before = kelmar::testing::readFile(store);
  EXPECT_EQ(scan(), (MetalFX::DLSSScan{"200", true}));
  EXPECT_EQ(kelmar::testing::readFile(store), before);
}

}  // namespace
}  // namespace kelmar::graphics::prefix
