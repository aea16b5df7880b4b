// The external runtime locator over stand-in Game Porting Toolkit, CrossOver and
// evaluation-image trees laid under a temporary host root, with XML and binary
// property lists.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include "host/ExternalSteamRuntimeError.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "platform/HostRoot.h"
#include "support/TestSupport.h"

namespace kelmar::host {
namespace {

namespace fs = std::filesystem;
namespace L = ExternalSteamRuntimeLocator;

// Lays small runtime trees under a temporary host root and checks which Wine and D3DMetal files
// the locator picks, which versions it reads and which environment it composes. The fixture
// redirects the process-wide host root and fixes the variables that flow into expected
// environments, so both must be in place before a search runs. Tests write absolute paths through
// at(), which moves them below that root, and tree builders put down the files a runtime needs. A
// test then alters the tree or the search roots and compares the new answer, so the order of steps
// inside a test matters.
enum class PlistForm { xml, binary };

// A property list with text values (a value starting with '#' is written as a number).
void writePlist(const fs::path& file, const std::map<std::string, std::string>& values, PlistForm form = PlistForm::xml) {
  plist_t dict = plist_new_dict();
  // The dictionary takes ownership of each item set in it, so the single plist_free at the end
  // releases the values too. A value of "#3" is stored as the integer 3, which gives tests a
  // version key of the wrong type.
  for (const auto& [key, value] : values)
    plist_dict_set_item(dict, key.c_str(),
                        value.starts_with('#') ? plist_new_uint(std::stoull(value.substr(1))) : plist_new_string(value.c_str()));
  char* bytes = nullptr;
  uint32_t length = 0;
  if (form == PlistForm::xml)
    plist_to_xml(dict, &bytes, &length);
  else
    plist_to_bin(dict, &bytes, &length);
  // The length is passed on because binary property lists may contain zero bytes, where a plain C
  // string would stop. The string copies the library's buffer, so the buffer can be freed straight
  // afterwards.
  testing::writeFile(file, std::string(bytes, length));
  free(bytes);
  plist_free(dict);
}

// The owner's execute bit is what makes a file count as a Wine binary in these tests; writing the
// text alone would not set it.
void executable(const fs::path& file) {
  testing::writeFile(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all);
}

class Locator : public ::testing::Test {
 protected:
  testing::TempDir root;
  // PATH gets a fixed value because expected environments end in exactly ":/usr/bin:/bin". The two
  // DYLD variables are removed so that inherited folders, or values set by an earlier test, cannot
  // be appended to the expected lists.
  void SetUp() override {
    platform::HostRoot::setRoot(root.path());
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::unsetenv("DYLD_FRAMEWORK_PATH");
    ::unsetenv("DYLD_FALLBACK_LIBRARY_PATH");
  }
  // The host root is process-wide state, so it is reset here; otherwise later tests would resolve
  // paths into a folder that the TempDir member deletes.
  void TearDown() override { platform::HostRoot::setRoot({}); }

  fs::path at(const std::string& absolute) { return platform::HostRoot::resolve(absolute); }

  // A toolkit application: wine under Contents/Resources/wine, D3DMetal in lib/external.
  fs::path gptkApp(const std::string& absolute, const std::string& version) {
    const fs::path app = at(absolute);
    executable(app / "Contents/Resources/wine/bin/wine64");
    testing::writeFile(app / "Contents/Resources/wine/lib/external/D3DMetal.framework/D3DMetal", "d3d");
    // The framework's version differs from the application's own, so a test can tell which
    // property list a reported version came from.
    writePlist(app / "Contents/Resources/wine/lib/external/D3DMetal.framework/Resources/Info.plist",
               {{"CFBundleShortVersionString", "2.1"}});
    // Writing this one in binary form makes tests that use the builder cover both encodings, since
    // the framework list above is XML.
    writePlist(app / "Contents/Info.plist", {{"CFBundleShortVersionString", version}}, PlistForm::binary);
    return app;
  }
  // D3DMetal is a bare library here instead of a framework, so there is no property list beside it
  // to give a version.
  fs::path gptkPrefix(const std::string& absolute) {
    const fs::path prefix = at(absolute);
    executable(prefix / "bin/wine64");
    testing::writeFile(prefix / "lib/libD3DMetal.dylib", "d3d");
    return prefix;
  }
};

TEST_F(Locator, DefaultRootsLieUnderTheHostRootAndHome) {
  const auto& roots = ExternalSteamRuntimeSearchRoots::defaultRoots();
  EXPECT_EQ(roots.gptkPrefixes, (std::vector<fs::path>{at("/usr/local/opt/game-porting-toolkit"),
                                                       at("/opt/homebrew/opt/game-porting-toolkit")}));
  // The second entry comes from HOME unchanged: the user's own Applications folder is not moved
  // below the host root, while the system one is.
  EXPECT_EQ(roots.gptkApps, (std::vector<fs::path>{at("/Applications/Game Porting Toolkit.app"),
                                                   fs::path(std::getenv("HOME")) / "Applications/Game Porting Toolkit.app"}));
  EXPECT_EQ(roots.crossoverApps,
            (std::vector<fs::path>{at("/Applications/CrossOver.app"), at("/Applications/CrossOver Preview.app")}));
  EXPECT_TRUE(roots.gptkComponentRoots.empty());
  EXPECT_TRUE(roots.scansMountedEvaluationEnvironments);
}

// Both an application and a prefix exist on disk, so the first report shows precedence and not
// mere presence. The selected application is also on disk from the start but has no effect until
// its path joins the roots.
TEST_F(Locator, ApplicationWinsOverPrefixAndASelectedApplicationWinsOverTheDefault) {
  const fs::path app = gptkApp("/Applications/Game Porting Toolkit.app", " 3.0\n");
  const fs::path selected = gptkApp("/Users/me/Selected.app", "9.9");
  const fs::path prefix = gptkPrefix("/usr/local/opt/game-porting-toolkit");

  auto roots = ExternalSteamRuntimeSearchRoots::defaultRoots();
  auto report = L::report(roots);
  ASSERT_TRUE(report.gptkRuntime);
  EXPECT_EQ(report.gptkRuntime->wineBinaryURL, app / "Contents/Resources/wine/bin/wine64");
  EXPECT_EQ(report.gptkRuntime->version, "3.0") << "binary plist, trimmed";
  EXPECT_EQ(report.gptkRuntime->d3dMetalVersion, "2.1");
  EXPECT_TRUE(report.isGPTKReady());

  // List order is search order, so inserting at the front makes 9.9 win over the 3.0 application
  // that is still there.
  roots.gptkApps.insert(roots.gptkApps.begin(), selected);
  EXPECT_EQ(L::report(roots).gptkRuntime->version, "9.9");

  // Without applications the prefix is used, with its own environment.
  const auto fromPrefix = L::firstGPTKRuntime({prefix}, {});
  ASSERT_TRUE(fromPrefix);
  EXPECT_EQ(fromPrefix->d3dMetalURL, prefix / "lib/libD3DMetal.dylib");
  EXPECT_FALSE(fromPrefix->d3dMetalVersion) << "a plain library has no framework version";
  EXPECT_FALSE(fromPrefix->version);
  // With DYLD variables unset each list is just the prefix's lib folder, with no trailing colon.
  // PATH was set, so its old value follows the prefix's bin folder.
  EXPECT_EQ(fromPrefix->environmentOverrides,
            (std::map<std::string, std::string>{{"KELMAR_STEAM_RUNTIME", "Game Porting Toolkit"},
                                                {"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"},
                                                {"DYLD_FRAMEWORK_PATH", (prefix / "lib").string()},
                                                {"DYLD_FALLBACK_LIBRARY_PATH", (prefix / "lib").string()},
                                                {"WINEESYNC", "1"}}));
}

// Walks one prefix through the choices: wine64 first, then wine, then nothing. Each step changes
// one thing on disk and searches again, so every expectation depends on the steps before it.
TEST_F(Locator, WineExecutableChoice) {
  const fs::path prefix = gptkPrefix("/opt/p");
  executable(prefix / "bin/wine");
  EXPECT_EQ(L::firstGPTKRuntime({prefix}, {})->wineBinaryURL, prefix / "bin/wine64");
  // Dropping the execute bit while keeping the file shows that existence is not enough to be
  // chosen.
  fs::permissions(prefix / "bin/wine64", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(L::firstGPTKRuntime({prefix}, {})->wineBinaryURL, prefix / "bin/wine");
  fs::remove(prefix / "bin/wine");
  EXPECT_FALSE(L::firstGPTKRuntime({prefix}, {})) << "no executable wine";
  // An executable wine is put back first, so the missing library is the sole reason for the last
  // refusal.
  executable(prefix / "bin/wine");
  fs::remove(prefix / "lib/libD3DMetal.dylib");
  EXPECT_FALSE(L::firstGPTKRuntime({prefix}, {})) << "wine without D3DMetal is no runtime";
}

// D3DMetal is in neither place used by the tree builders, so it has to be found by searching the
// resources for its name. The search must accept a regular file and pass over folders and symbolic
// links.
TEST_F(Locator, ApplicationD3DMetalFoundByNameWithLibraryFoldersListedOnce) {
  const fs::path app = at("/Applications/Game Porting Toolkit.app");
  const fs::path resources = app / "Contents/Resources";
  executable(resources / "wine/bin/wine");
  fs::create_directories(resources / "wine/lib");
  // Decoys met before the real file: a folder and a link of that name.
  fs::create_directories(resources / "a/D3DMetal");
  testing::writeFile(resources / "b/target", "x");
  fs::create_symlink(resources / "b/target", resources / "b/D3DMetal");
  const fs::path framework = resources / "wine/lib/D3DMetal.framework";
  testing::writeFile(framework / "Versions/A/D3DMetal", "d3d");
  // Three property lists are tried in turn. This one has no version key, the next has the number 3
  // instead of text, and the last gives 2.0b3 through CFBundleVersion.
  writePlist(framework / "Versions/A/Resources/Info.plist", {{"CFBundleName", "D3DMetal"}});
  writePlist(framework / "Resources/Info.plist", {{"CFBundleShortVersionString", "#3"}});
  writePlist(framework / "Info.plist", {{"CFBundleVersion", "2.0b3"}}, PlistForm::binary);

  const auto runtime = L::firstGPTKAppRuntime({app});
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->d3dMetalURL, framework / "Versions/A/D3DMetal");
  EXPECT_EQ(runtime->d3dMetalVersion, "2.0b3") << "numeric value skipped, then the top-level plist";
  EXPECT_FALSE(runtime->version);
  // R/lib is missing; the folder two levels above D3DMetal comes after W/lib.
  const std::string lib = (resources / "wine/lib").string();
  // Two levels above Versions/A/D3DMetal is Versions, not the framework folder, which is why that
  // path appears in the list.
  const std::string versions = (framework / "Versions").string();
  EXPECT_EQ(runtime->environmentOverrides.at("DYLD_FRAMEWORK_PATH"), lib + ":" + versions);
  ::setenv("DYLD_FALLBACK_LIBRARY_PATH", "/opt/x", 1);
  EXPECT_EQ(L::firstGPTKAppRuntime({app})->environmentOverrides.at("DYLD_FALLBACK_LIBRARY_PATH"),
            lib + ":" + versions + ":/opt/x");
}

TEST_F(Locator, LibraryFolderListingAndPathValues) {
  // The first occurrence keeps its place and later repeats are dropped, so search priority
  // survives the removal of duplicates.
  EXPECT_EQ(L::orderedUnique({"/a", "/b", "/a", "/c", "/b"}), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(L::prependedPaths({}, "DYLD_FRAMEWORK_PATH"), "");
  ::setenv("DYLD_FRAMEWORK_PATH", "/sys", 1);
  EXPECT_EQ(L::prependedPaths({}, "DYLD_FRAMEWORK_PATH"), "/sys");
  EXPECT_EQ(L::prependedPaths({"/a", "/b"}, "DYLD_FRAMEWORK_PATH"), "/a:/b:/sys");
  ::setenv("DYLD_FRAMEWORK_PATH", "", 1);
  // An empty variable counts like an unset one: the result is "/a", not "/a:" with an empty entry
  // at its end.
  EXPECT_EQ(L::prependedPath("/a", "DYLD_FRAMEWORK_PATH"), "/a");

  // The D3DMetal grandparent equal to W/lib is listed once.
  const fs::path app = at("/Applications/G.app");
  executable(app / "Contents/Resources/wine/bin/wine64");
  testing::writeFile(app / "Contents/Resources/wine/lib/D3DMetal.framework/D3DMetal", "d3d");
  ::unsetenv("DYLD_FRAMEWORK_PATH");
  // Here D3DMetal lies directly in its framework folder, so two levels up is wine/lib itself, and
  // the two candidates collapse into one entry.
  const std::string wineLib = (app / "Contents/Resources/wine/lib").string();
  EXPECT_EQ(L::firstGPTKAppRuntime({app})->environmentOverrides.at("DYLD_FRAMEWORK_PATH"), wineLib);
}

// Uses the second default CrossOver location, with the first one absent. The bundle has just
// CFBundleVersion, so the version comes from the fallback key.
TEST_F(Locator, CrossOverRuntimeHasTwoOverridesAndRefusesDXVKAndMoltenVK) {
  const fs::path app = at("/Applications/CrossOver Preview.app");
  const fs::path c = app / "Contents/SharedSupport/CrossOver";
  executable(c / "bin/wine");
  testing::writeFile(c / "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal", "d3d");
  writePlist(app / "Contents/Info.plist", {{"CFBundleVersion", "24.0.1"}});

  const auto report = L::report(ExternalSteamRuntimeSearchRoots::defaultRoots());
  ASSERT_TRUE(report.crossoverRuntime);
  EXPECT_FALSE(report.isGPTKReady()) << "CrossOver alone does not make Apple graphics ready";
  const ExternalSteamRuntime& runtime = *report.crossoverRuntime;
  EXPECT_EQ(runtime.version, "24.0.1");
  // No DYLD entries are expected, unlike for a toolkit runtime; the whole map is compared so that
  // an extra key would fail.
  EXPECT_EQ(runtime.wineEnvironmentOverrides(),
            (std::map<std::string, std::string>{{"KELMAR_STEAM_RUNTIME", "CrossOver"},
                                                {"PATH", (c / "bin").string() + ":/usr/bin:/bin"}}));
  EXPECT_EQ(runtime.wineBinary(), c / "bin/wine");
  try {
    runtime.dxvkDLLs();
    FAIL();
  } catch (const ExternalSteamRuntimeError& error) {
    EXPECT_EQ(error, ExternalSteamRuntimeError::dxvkUnsupported("CrossOver"));
    EXPECT_EQ(error.description(), "DXVK is not managed by external Steam runtime: CrossOver");
  }
  try {
    // Asking through a clone shows that the copy keeps the concrete runtime's refusal and its
    // name.
    runtime.clone()->moltenVKRuntime();
    FAIL();
  } catch (const ExternalSteamRuntimeError& error) {
    EXPECT_EQ(error.description(), "MoltenVK is not managed by external Steam runtime: CrossOver");
    // Equality covers the runtime name as well as the kind of error.
    EXPECT_FALSE(error == ExternalSteamRuntimeError::moltenVKUnsupported("Game Porting Toolkit"));
  }
}

TEST_F(Locator, ComponentSourcesOnMountedImagesAndRoots) {
  // A volume with files in redist, one with both halves in different folders, one not
  // matching the name, one missing libd3dshared.
  const fs::path v1 = at("/Volumes/Evaluation environment for Windows games 2.1");
  testing::writeFile(v1 / "redist/lib/external/D3DMetal.framework/D3DMetal", "d3d");
  writePlist(v1 / "redist/lib/external/D3DMetal.framework/Resources/Info.plist", {{"CFBundleShortVersionString", "2.1"}});
  testing::writeFile(v1 / "redist/lib/external/libd3dshared.dylib", "s");
  const fs::path v2 = at("/Volumes/Evaluation environment for Windows games 3.0");
  testing::writeFile(v2 / "lib/D3DMetal.framework/D3DMetal", "d3d");
  testing::writeFile(v2 / "runtime-wow64/wine/lib/external/libd3dshared.dylib", "s");
  testing::writeFile(at("/Volumes/Other disk/lib/D3DMetal.framework/D3DMetal"), "d3d");
  testing::writeFile(at("/Volumes/Other disk/lib/libd3dshared.dylib"), "s");
  testing::writeFile(at("/Volumes/Evaluation environment for Windows games 1.0/lib/D3DMetal.framework/D3DMetal"), "d");

  const auto mounted = L::mountedGPTKComponentSources();
  // Of four volumes two qualify: the 1.0 image lacks the shared library, and "Other disk" has both
  // files but the wrong name. The results follow volume name order, 2.1 before 3.0.
  ASSERT_EQ(mounted.size(), 2u);
  // The reported root is the redist folder inside the volume, because both files were found there.
  // For the second volume it is the volume itself.
  EXPECT_EQ(mounted[0].rootURL, v1 / "redist");
  EXPECT_EQ(mounted[0].d3dMetalVersion, "2.1");
  EXPECT_EQ(mounted[1].rootURL, v2);
  EXPECT_EQ(mounted[1].libD3DSharedURL, v2 / "runtime-wow64/wine/lib/external/libd3dshared.dylib");

  const auto viaRedist = L::componentSource(v1);
  ASSERT_TRUE(viaRedist);
  EXPECT_EQ(viaRedist->rootURL, v1 / "redist");
  EXPECT_FALSE(L::componentSource(at("/Volumes/Evaluation environment for Windows games 1.0")));

  // A root given both ways is searched once, in its mounted place; mounted images come first.
  ExternalSteamRuntimeSearchRoots roots;
  // "Other disk" stands first on purpose: while scanning is on, v1 still wins as a mounted image,
  // and once scanning is off the given order decides. The volume name filter does not apply to
  // roots listed here.
  roots.gptkComponentRoots = {at("/Volumes/Other disk"), v1};
  EXPECT_EQ(L::report(roots).gptkComponentSource->rootURL, v1 / "redist");
  roots.scansMountedEvaluationEnvironments = false;
  EXPECT_EQ(L::report(roots).gptkComponentSource->rootURL, at("/Volumes/Other disk"));
  const auto report = L::report(roots);
  EXPECT_TRUE(report.isGPTKReady()) << "a component source alone is enough";

  // /Volumes missing: nothing mounted, no error.
  fs::remove_all(at("/Volumes"));
  EXPECT_TRUE(L::mountedGPTKComponentSources().empty());
}

// CFBundleShortVersionString is preferred and CFBundleVersion is the fallback. A value is passed
// over when it is not text or is blank after trimming, so " \n" with "6" gives "6", and a list
// with neither key gives no version.
TEST_F(Locator, PropertyListVersions) {
  const fs::path f = root / "Info.plist";
  struct Case {
    std::map<std::string, std::string> values;
    PlistForm form;
    std::optional<std::string> version;
  };
  for (const auto& c : std::vector<Case>{
           {{{"CFBundleShortVersionString", "  1.2.3\n"}}, PlistForm::xml, "1.2.3"},
           {{{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "77"}}, PlistForm::binary, "1.0"},
           {{{"CFBundleShortVersionString", "#5"}, {"CFBundleVersion", "5.0"}}, PlistForm::xml, "5.0"},
           {{{"CFBundleShortVersionString", " \n"}, {"CFBundleVersion", "6"}}, PlistForm::binary, "6"},
           {{{"CFBundleName", "x"}}, PlistForm::xml, std::nullopt},
       }) {
    writePlist(f, c.values, c.form);
    EXPECT_EQ(L::plistVersion(f), c.version) << c.values.begin()->second;
  }
  // Unreadable content and a missing file both give an empty result instead of an exception.
  testing::writeFile(f, "not a property list");
  EXPECT_FALSE(L::plistVersion(f));
  EXPECT_FALSE(L::plistVersion(root / "missing.plist"));
  // No component of this path is a framework folder, so there is no property list to look up.
  EXPECT_FALSE(L::frameworkVersion("/usr/lib/libD3DMetal.dylib"));
  EXPECT_EQ(L::frameworkRoot("/x/D3DMetal.framework/Versions/A/D3DMetal"), fs::path("/x/D3DMetal.framework"));
}

}  // namespace
}  // namespace kelmar::host
