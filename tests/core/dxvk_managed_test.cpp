// The DXVK DLLs this layer places in a bottle: ownership manifest, override rows,
// install and removal, with real files in a temporary bottle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "core/ManagedDXVK.h"
#include "core/WineRegistryFile.h"
#include "support/TestSupport.h"

namespace kelmar::core {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Records what the installer asks of it; supplies marked bytes for d3d8/d3d9.
class RecordingRestorer : public WineRunner::BuiltinDLLRestoring {
 public:
  // The overridden methods are const, so these logs have to be mutable.
  mutable std::vector<std::vector<fs::path>> dataRequests;
  mutable std::vector<std::string> restored;

  std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>& destinations,
                                                      const std::optional<fs::path>&) const override {
    dataRequests.push_back(destinations);
    std::map<fs::path, std::string> blocks;
    for (const auto& destination : destinations) {
      const std::string name = destination.filename().string();
      // Names other than these two get no entry in the map. The installer then turns to
      // restoreIfMissing() for them, as the d3d10.dll case below shows.
      if (name == "d3d8.dll" || name == "d3d9.dll") {
        blocks[destination] = "wine " + name;
        blocks[destination.parent_path() / "wined3d.dll"] = "wine wined3d.dll";
      }
    }
    return blocks;
  }
  // Writes the file whether or not one is there and logs the name, so a test can see which names
  // came this way.
  bool restoreIfMissing(const std::string& fileName, const fs::path& prefixDirectory,
                        const std::optional<fs::path>&) const override {
    restored.push_back(fileName);
    writeFile(prefixDirectory / fileName, "wine " + fileName);
    return true;
  }
};

class ManagedDXVK : public ::testing::Test {
 protected:
  // The paths below are built from temp, so it must be declared before them.
  TempDir temp;
  fs::path bottle = temp / "bottle";
  fs::path system32 = WineRunner::dxvkSystemFolder(bottle);
  fs::path dxvk = temp / "dxvk" / "x64";
  RecordingRestorer restorer;

  // Creates the source files and returns their paths in the given order. The "dxvk" prefix in the
  // contents sets them apart from restored "wine" files, so the bytes show where an installed DLL
  // came from.
  std::vector<fs::path> sources(const std::vector<std::string>& names) {
    std::vector<fs::path> paths;
    for (const auto& name : names) {
      writeFile(dxvk / name, "dxvk " + name);
      paths.push_back(dxvk / name);
    }
    return paths;
  }
  std::string manifestText() { return readFile(WineRunner::managedDXVKManifestURL(system32)); }
  void writeManifest(const std::string& text) { writeFile(WineRunner::managedDXVKManifestURL(system32), text); }
};

TEST_F(ManagedDXVK, ManifestReading) {
  EXPECT_TRUE(WineRunner::readManagedDXVKManifest(system32).empty());  // missing
  // One wrong element spoils the whole array: the number 3 makes the third case empty although
  // "d3d11.dll" is valid. In a proper array, names are lower-cased and unknown ones such as
  // "other.dll" are dropped.
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"not json", {}},
      {R"({"d3d11.dll":true})", {}},
      {R"(["d3d11.dll",3])", {}},
      {R"(["D3D11.DLL","other.dll","dxgi.dll"])", {"d3d11.dll", "dxgi.dll"}},
  };
  for (const auto& [text, expected] : cases) {
    writeManifest(text);
    EXPECT_EQ(WineRunner::readManagedDXVKManifest(system32), expected) << text;
  }
}

TEST_F(ManagedDXVK, OverrideContent) {
  const std::string header = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\n";
  // Each known DLL gets a row. Requested ones are set to "native,builtin", and the others get
  // "=-", which deletes the value in this registry format, so overrides from an earlier run do not
  // linger. "D3D11" and "d3d11" merge into one row.
  EXPECT_EQ(WineRunner::dxvkOverrideRegistryContent({"D3D11", "dxgi", "d3d11"}),
            header +
                "\"d3d10\"=-\n\"d3d10_1\"=-\n\"d3d10core\"=-\n\"d3d11\"=\"native,builtin\"\n\"d3d8\"=-\n\"d3d9\"=-\n"
                "\"dxgi\"=\"native,builtin\"\n\n");
  EXPECT_EQ(
      WineRunner::dxvkOverrideRegistryContent({}),
      header + "\"d3d10\"=-\n\"d3d10_1\"=-\n\"d3d10core\"=-\n\"d3d11\"=-\n\"d3d8\"=-\n\"d3d9\"=-\n\"dxgi\"=-\n\n");
}

TEST_F(ManagedDXVK, FreshInstallCopiesAndRecords) {
  // The sources are not in alphabetical order, yet the manifest below is sorted. With no earlier
  // manifest there is nothing to restore.
  WineRunner::installDXVKDLLs(sources({"d3d11.dll", "dxgi.dll", "d3d10core.dll"}), bottle, temp / "wine", restorer);
  for (const std::string name : {"d3d11.dll", "dxgi.dll", "d3d10core.dll"}) {
    EXPECT_EQ(readFile(system32 / name), "dxvk " + name);
  }
  EXPECT_EQ(manifestText(), R"(["d3d10core.dll","d3d11.dll","dxgi.dll"])");
  EXPECT_TRUE(restorer.restored.empty());
}

TEST_F(ManagedDXVK, InstallPutsWineBackForStaleNames) {
  for (const std::string name : {"d3d9.dll", "d3d10.dll", "d3d11.dll", "dxgi.dll"}) writeFile(system32 / name, "old");
  writeFile(system32 / "other.dll", "foreign");
  writeManifest(R"(["d3d10.dll","d3d11.dll","d3d9.dll","dxgi.dll","other.dll"])");

  // Of the recorded names, d3d9 and d3d10 are not requested this time, so Wine's files must
  // replace them. d3d9 comes from the restoration data together with wined3d.dll, and d3d10 comes
  // through restoreIfMissing().
  WineRunner::installDXVKDLLs(sources({"d3d11.dll", "dxgi.dll"}), bottle, temp / "wine", restorer);

  EXPECT_EQ(readFile(system32 / "d3d9.dll"), "wine d3d9.dll");
  EXPECT_EQ(readFile(system32 / "wined3d.dll"), "wine wined3d.dll");
  EXPECT_EQ(readFile(system32 / "d3d10.dll"), "wine d3d10.dll");
  EXPECT_EQ(restorer.restored, std::vector<std::string>{"d3d10.dll"});
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), "dxvk d3d11.dll");
  // Being named in the manifest is not enough: a name outside the known DLLs is left alone and
  // drops out of the new manifest.
  EXPECT_EQ(readFile(system32 / "other.dll"), "foreign");
  EXPECT_EQ(manifestText(), R"(["d3d11.dll","dxgi.dll"])");
}

// A copy that fails part way must not leave a DLL it already placed unrecorded, or
// the next run without DXVK would never take it out again.
TEST_F(ManagedDXVK, FailedInstallStillRecordsWhatItPlaced) {
  writeManifest(R"(["d3d9.dll"])");
  writeFile(system32 / "d3d9.dll", "old dxvk");
  auto dlls = sources({"d3d11.dll"});
  // The valid source comes first, so d3d11.dll is already in place when the second copy fails.
  dlls.push_back(dxvk / "dxgi.dll");  // missing source: the copy fails
  EXPECT_THROW(WineRunner::installDXVKDLLs(dlls, bottle, temp / "wine", restorer), fs::filesystem_error);
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), "dxvk d3d11.dll");
  const auto recorded = WineRunner::readManagedDXVKManifest(system32);
  EXPECT_TRUE(recorded.count("d3d11.dll"));
  // dxgi.dll is recorded although it was never copied. Naming too much is harmless for the removal
  // below, which passes over absent files, while naming too little would leave a DLL behind.
  EXPECT_TRUE(recorded.count("dxgi.dll"));

  EXPECT_TRUE(WineRunner::removeManagedDXVKDLLs(bottle));
  EXPECT_FALSE(fs::exists(system32 / "d3d11.dll"));
}

TEST_F(ManagedDXVK, FailedRestoreLeavesPreviousAndRequestedNamesRecorded) {
  writeManifest(R"(["d3d11.dll"])");
  writeFile(system32 / "d3d11.dll", "dxvk");
  // Fails in the restoring step, unlike the test above, where a copy fails.
  class Throwing : public RecordingRestorer {
    std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>&,
                                                        const std::optional<fs::path>&) const override {
      throw Error("Test", 1, "no runtime");
    }
  } throwing;
  EXPECT_THROW(WineRunner::installDXVKDLLs(sources({"dxgi.dll"}), bottle, std::nullopt, throwing), Error);
  // The manifest is the union of old and new names, so the d3d11.dll from the earlier run can
  // still be found and removed later.
  EXPECT_EQ(WineRunner::readManagedDXVKManifest(system32), (std::set<std::string>{"d3d11.dll", "dxgi.dll"}));
}

TEST_F(ManagedDXVK, Removal) {
  writeFile(system32 / "D3D11.DLL", "dxvk");  // placed under another spelling
  writeFile(system32 / "other.dll", "foreign");
  writeManifest(R"(["d3d11.dll","dxgi.dll","other.dll"])");
  // The result tells whether a file was removed. The manifest's lower-case name matches the
  // upper-case file, and the absent dxgi.dll does no harm.
  EXPECT_TRUE(WineRunner::removeManagedDXVKDLLs(bottle));
  EXPECT_FALSE(fs::exists(system32 / "D3D11.DLL"));
  EXPECT_TRUE(fs::exists(system32 / "other.dll"));
  EXPECT_FALSE(fs::exists(WineRunner::managedDXVKManifestURL(system32)));

  // Files already gone by hand: nothing removed, the manifest still goes.
  writeManifest(R"(["d3d11.dll"])");
  EXPECT_FALSE(WineRunner::removeManagedDXVKDLLs(bottle));
  EXPECT_FALSE(fs::exists(WineRunner::managedDXVKManifestURL(system32)));

  writeManifest("{broken");
  writeFile(system32 / "d3d11.dll", "wine");
  // A broken manifest reads as empty, so the d3d11.dll beside it counts as not placed by this
  // layer and stays. The manifest itself is still deleted.
  EXPECT_FALSE(WineRunner::removeManagedDXVKDLLs(bottle));
  EXPECT_TRUE(fs::exists(system32 / "d3d11.dll"));
  EXPECT_FALSE(fs::exists(WineRunner::managedDXVKManifestURL(system32)));

  // A bottle that does not exist gives false instead of an error.
  EXPECT_FALSE(WineRunner::removeManagedDXVKDLLs(temp / "no-bottle"));
}

// A stand-in `wine` that records its arguments and the file it was asked to import.
fs::path fakeWine(const TempDir& temp, int status) {
  // The third argument is the registry file. The script copies it because the caller deletes it
  // before the test can look, and its exit status is chosen by the test.
  const fs::path script = temp / "bin" / "wine";
  writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD/args\"\ncp \"$3\" \"$RECORD/imported\"\nexit " +
                        std::to_string(status) + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST_F(ManagedDXVK, ApplyOverridesImportsTheContentAndRemovesTheFile) {
  const fs::path registryFile = bottle / ".kelmar-dxvk-overrides-test.reg";
  // RECORD tells the script where to write, and PATH lets it find cp.
  const WineRunner::Environment environment{{"RECORD", temp.path().string()}, {"PATH", "/usr/bin:/bin"}};

  // DLL paths are reduced to lower-case names without the extension: "D3D11.dll" gives the row for
  // d3d11.
  WineRunner::applyDXVKRegistryOverrides({dxvk / "D3D11.dll", dxvk / "dxgi.dll"}, fakeWine(temp, 0), environment,
                                         std::nullopt, registryFile);
  EXPECT_EQ(readFile(temp / "args"), "reg\nimport\n" + registryFile.string() + "\n");
  EXPECT_EQ(readFile(temp / "imported"), WineRunner::dxvkOverrideRegistryContent({"d3d11", "dxgi"}));
  EXPECT_FALSE(fs::exists(registryFile));

  try {
    // The DLLs are passed with dxgi first, but the message lists them sorted. The registry file
    // must also go when the import fails.
    WineRunner::applyDXVKRegistryOverrides({dxvk / "dxgi.dll", dxvk / "d3d11.dll"}, fakeWine(temp, 1), environment,
                                           std::nullopt, registryFile);
    FAIL();
  } catch (const DXVKError& error) {
    EXPECT_EQ(error.description(), "Failed to set DXVK overrides for d3d11, dxgi, exit code: 1");
  }
  EXPECT_FALSE(fs::exists(registryFile));
}

// A write that stops part way (here: the file-size limit is reached) throws and
// leaves no partial override file in the bottle; nothing runs.
TEST_F(ManagedDXVK, FailedOverrideWriteLeavesNoFileBehind) {
  const fs::path registryFile = bottle / ".kelmar-dxvk-overrides-test.reg";
  const WineRunner::Environment environment{{"RECORD", temp.path().string()}, {"PATH", "/usr/bin:/bin"}};
  // The script has to be written before the limit is lowered, since the limit applies to every
  // file this process writes.
  const fs::path wine = fakeWine(temp, 0);
  fs::create_directories(bottle);

  // Over the limit a write fails with EFBIG instead of raising SIGXFSZ.
  struct sigaction ignore {}, previousAction {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  // Sixteen bytes end inside the key line that follows "REGEDIT4", so the write starts and then
  // stops. Just the soft limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // EXPECT_THROW lets the test go on after a mismatch, so the limit and the signal handling are
  // still put back.
  EXPECT_THROW(WineRunner::applyDXVKRegistryOverrides({}, wine, environment, std::nullopt, registryFile), Error);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::sigaction(SIGXFSZ, &previousAction, nullptr);

  EXPECT_FALSE(fs::exists(registryFile));
  // The script writes this file when it runs, so its absence shows that the import was not
  // started.
  EXPECT_FALSE(fs::exists(temp / "args"));
}

}  // namespace
}  // namespace kelmar::core
