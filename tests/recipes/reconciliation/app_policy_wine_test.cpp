// The app-policy pass against Debian's Wine in a copied template prefix: the values and
// records a prepare leaves, a timed-out import, and the policy-paths tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/RecipeCatalogFixtures.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "recipes/reconciliation/CompatibilityRecipeLaunchPreparation.h"
#include "support/FixedWineRuntime.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::recipes {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Coordinator = CompatibilityRecipeLaunchCoordinator;
namespace Installer = CompatibilityRecipeAppPolicyInstaller;
namespace Catalog = kelmar::recipes::testing;

const std::string kAppPolicyPathsKey = "HKEY_CURRENT_USER\\Software\\Kelmar\\AppPolicyPaths";
// Policies by name live under the bare executable name, so every game.exe in the bottle shares
// this key, whatever its folder.
const std::string kAppPolicyGameKey = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game.exe\\Kelmar";

// The seven policies Debian's Wine can carry: they need no wrapper and no runtime marker.
const std::vector<std::string> kAppPolicySevenNames{
    "D3DMetalReportNVIDIA",         "DisableVuplexAcceleratedPaint", "MetalShaderCacheExpand",
    "MetalShaderCacheOwnDirectory", "RosettaCpuFidelity",            "RosettaSelfModifyingCodeStep",
    "StandardDisplayMode"};

// Exported registry text with Wine's line continuations joined.
std::string appPolicyJoinedExport(std::string text) {
  // A continued line ends in a backslash and CR LF, and the next one starts with spaces. Removing
  // the three characters and the indent turns a long hex value into one unbroken run that a plain
  // text search can match.
  for (size_t at; (at = text.find("\\\r\n")) != std::string::npos;) {
    size_t end = at + 3;
    while (end < text.size() && text[end] == ' ') ++end;
    text.erase(at, end - at);
  }
  return text;
}

// Produces the form a registry export uses, for example "61,00". The loop variable is unsigned
// because a byte such as C3 held in a signed char would print as ffffffc3.
std::string appPolicyHexOf(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02x", byte);
    out += (out.empty() ? "" : ",") + std::string(buffer);
  }
  return out;
}

class AppPolicyWine : public ::testing::Test {
 protected:
  Kit::RunLogs wineLogs{kelmar::core::AppPaths::logsDir()};
  const std::string id = "recipe-policies";
  fs::path prefix;
  fs::path system32;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  Catalog::SigningKey key;
  // The verifier is built from `key`, and the store and executor below from `temp`, so these
  // members have to stay in this order.
  CompatibilityRecipeCatalogVerifier verifier = Catalog::verifierFor(key);
  kelmar::testing::TempDir temp;
  CompatibilityRecipeCatalogStore store{temp / "recipes"};
  CompatibilityRecipeExecutor executor{temp / "manifest.json", temp / "backups", temp / "pending-transaction.json"};
  // Counts the calls to the launch-option hook, which stands in for the real reconciliation.
  int reconciled = 0;

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    // Only the parent directory is created here; the prefix itself comes from the template copy.
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
    system32 = prefix / "drive_c/windows/system32";
  }
  // Each test runs in its own copy of the prefix, whose Wine server would otherwise outlive the
  // test.
  void TearDown() override { Kit::stopServer(prefix); }

  // A catalog asking for all fifteen policies on app 10, whose plan lists game.exe
  // beside two file names that cannot be keys of their own.
  void cacheAllPolicies() {
    auto catalog = Catalog::catalogJSON(3, "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z");
    // A recipe holds at most four actions.
    nlohmann::json actions = nlohmann::json::array();
    int part = 0;
    for (const auto policy : allAppPolicies()) {
      actions.push_back({{"type", "wine.app_policy.set"}, {"policy", std::string(wireName(policy))}, {"enabled", true}});
      // A recipe is closed at four actions or at the last policy, so fifteen policies become
      // recipes of 4, 4, 4 and 3. Without the second condition the last three would be lost.
      if (actions.size() == 4 || policy == allAppPolicies().back()) {
        catalog["recipes"].push_back(Catalog::recipeJSON("policies-" + std::to_string(++part), "10", actions));
        actions = nlohmann::json::array();
      }
    }
    Catalog::cache(store, Catalog::signedEnvelope(key, catalog));
    graphics::plans::GraphicsBackendPlan plan;
    plan.steamAppID = 10;
    // A backslash separates subkeys in a registry path and a "]" closes the key header in a
    // registry file, so the second and third names could end up in the wrong key.
    plan.analysis.executableNames = {"game.exe", "sub\\game.exe", "odd]name.exe"};
    graphics::plans::GraphicsBackendPlanStore::save({plan}, core::AppPaths::compatibilityBackendPlansURL(),
                                                    std::chrono::system_clock::now());
    // An earlier pass applied an image-path table, so this one must settle it.
    Installer::writePathRecord(Installer::PathRecord({{"C:\\Games\\old.exe", {"StandardDisplayMode"}}}, std::nullopt),
                               system32);
  }
  bool prepare(const core::WineRuntimeLocating& locator) {
    library::SteamInstalledGame game;
    game.appID = 10;
    Coordinator::PrepareHooks hooks;
    // The answer is fixed so that the result does not depend on what runs on the test machine.
    hooks.steamIsRunning = [] { return false; };
    hooks.reconcileLaunchOptions = [this](auto&&...) {
      ++reconciled;
      // The empty summary reports no change to launch options, which leaves the app-policy pass as
      // the part under test.
      return CompatibilityRecipeApplySummary{};
    };
    return Coordinator::prepare(prefix, {game}, &locator, nullptr, std::chrono::system_clock::now(), verifier, store,
                                executor, hooks);
  }
  // A failed export gives an empty string, so a missing key and an empty result look the same to
  // the callers.
  std::string exported(const std::string& keyPath) {
    const auto text = core::WineRunner::exportRegistryKey(keyPath, id, runtime);
    return text ? appPolicyJoinedExport(*text) : std::string();
  }
};

TEST_F(AppPolicyWine, PrepareWritesTheAvailablePoliciesDeletesTheOthersAndRecordsThem) {
  cacheAllPolicies();
  // An earlier pass wrote all fifteen: the eight this runtime cannot honour must go.
  std::vector<core::WineRegistryValue> all;
  for (const auto policy : allAppPolicies()) all.push_back(core::WineRegistryValue::dword(Installer::valueName(policy), 1));
  ASSERT_EQ(core::WineRunner::importRegistryContent(core::WineRegistryFile::content({{kAppPolicyGameKey, all}}), id, runtime), 0)
      << wineLogs;
  // The earlier manifest lists the same fifteen names as the registry, so values and record agree
  // before the pass begins. The names are sorted because the list of policies need not be in
  // alphabetical order.
  Installer::Manifest earlier;
  for (const auto& value : all) earlier.executables["game.exe"].push_back(value.name);
  std::sort(earlier.executables["game.exe"].begin(), earlier.executables["game.exe"].end());
  Installer::writeManifest(earlier, system32);

  kelmar::testing::LogLines log;
  EXPECT_TRUE(prepare(runtime)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(reconciled, 1);

  const std::string text = exported(kAppPolicyGameKey);
  for (const auto policy : allAppPolicies()) {
    const std::string name = Installer::valueName(policy);
    const bool kept = std::count(kAppPolicySevenNames.begin(), kAppPolicySevenNames.end(), name) > 0;
    // One comparison covers both directions: a policy among the seven must be present with the
    // value 1, and any other must not be there with that value.
    EXPECT_EQ(text.find("\"" + name + "\"=dword:00000001") != std::string::npos, kept) << name << "\n" << text;
  }
  std::string list;
  for (const auto& name : kAppPolicySevenNames) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  // The manifest is compared as whole text, so a leftover claim or an extra executable would show
  // up. The names have to be in sorted order for this to match.
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(system32)), "{\"executables\":{\"game.exe\":[" + list + "]}}");
  // The table an earlier pass applied is emptied through the tool, and confirmed.
  EXPECT_FALSE(fs::exists(Installer::pathRecordURL(system32)));
  // The helper program stays installed in the bottle for later runs, whereas the table file it
  // reads is removed after use.
  EXPECT_TRUE(fs::exists(system32 / Coordinator::kPathHelperFileName));
  EXPECT_FALSE(fs::exists(system32 / Coordinator::kPathTableFileName));
  // The log quotes the name and escapes its backslash, hence four backslashes in this literal.
  EXPECT_TRUE(log.contains("executable name skipped, it cannot name a registry key: \"sub\\\\game.exe\""));
  EXPECT_TRUE(log.contains("executable name skipped, it cannot name a registry key: \"odd]name.exe\""));
  EXPECT_EQ(log.count("Apply compatibility recipe app policies failed"), 0u);
}

// An import that never ends is cut at the registry limit and counts as a failed one:
// the claim stays, the final record is not written, and the table still goes through
// the tool.
TEST_F(AppPolicyWine, ATimedOutImportKeepsTheClaim) {
  cacheAllPolicies();
  const fs::path script = temp / "wine-hanging-reg";
  // Only the "reg" command hangs; everything else goes on to the real Wine, so the path helper
  // still works. With `exec` the sleep replaces the shell, and ending that process ends the sleep
  // as well.
  kelmar::testing::writeFile(script, "#!/bin/sh\nif [ \"$1\" = reg ]; then exec sleep 600; fi\nexec '" +
                                         Kit::wineBinary().string() + "' \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all);
  kelmar::testing::FixedWineRuntime hanging{script};
  kelmar::testing::LogLines log;
  {
    // The shortened limit covers the prepare alone. The export at the end of the test runs under
    // the normal limit.
    core::WineRunner::ScopedTimeLimit shortened(core::WineRunner::RunKind::registry, 3);
    // A failed import does not make the prepare itself fail.
    EXPECT_TRUE(prepare(hanging)) << ::testing::PrintToString(log.lines());
  }
  std::string list;
  for (const auto& name : kAppPolicySevenNames) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  // The seven names appear under "claimed" while "executables" stays empty: the pass noted what it
  // was about to write, and nothing was confirmed.
  EXPECT_EQ(kelmar::testing::readFile(Installer::manifestURL(system32)),
            "{\"claimed\":{\"game.exe\":[" + list + "]},\"executables\":{}}");
  // An import that is cut off is reported with the status -1, and the line must appear exactly
  // once.
  EXPECT_EQ(log.count("Compatibility recipe app policies: reg import exited -1"), 1u);
  EXPECT_EQ(log.count("Apply compatibility recipe app policies failed"), 0u);
  // The old table's record is gone, which shows that the helper ran and was confirmed even after
  // the import had failed.
  EXPECT_FALSE(fs::exists(Installer::pathRecordURL(system32)));
  // The export uses the fixture's own runtime, not the hanging script, so an empty result here
  // does not come from the script.
  EXPECT_EQ(exported(kAppPolicyGameKey), "");
}

TEST_F(AppPolicyWine, ThePathHelperSetsAndClearsTheTable) {
  // The second image has a non-ASCII letter and no policies, so the round trip covers the UTF-16
  // conversion and the bare "=" form as well.
  const Installer::PathTable table{{"C:\\Games\\G\\Bin\\Game.exe", {CompatibilityRecipeAction::AppPolicy::standardDisplayMode}},
                                   {"D:\\Caf\xc3\xa9\\x.exe", {}}};
  const std::string bytes = Installer::pathTableData(table);
  ASSERT_EQ(Coordinator::runPathHelper(bytes, system32, id, runtime), 0);
  // hex(7) is how an export writes a REG_MULTI_SZ. The trailing line break in the search text
  // makes sure that the value ends where the table does.
  EXPECT_NE(exported(kAppPolicyPathsKey).find("\"Paths\"=hex(7):" + appPolicyHexOf(bytes) + "\r\n"), std::string::npos)
      << exported(kAppPolicyPathsKey);
  EXPECT_FALSE(fs::exists(system32 / Coordinator::kPathTableFileName));

  // An identical copy stays; one that differs is replaced.
  const fs::path installed = system32 / Coordinator::kPathHelperFileName;
  struct stat first {};
  ASSERT_EQ(::stat(installed.c_str(), &first), 0);
  ASSERT_EQ(Coordinator::runPathHelper(bytes, system32, id, runtime), 0);
  struct stat second {};
  ASSERT_EQ(::stat(installed.c_str(), &second), 0);
  // An equal inode number shows that the second run did not put a new file in place of the
  // installed one.
  EXPECT_EQ(first.st_ino, second.st_ino);
  std::string program = kelmar::testing::readFile(installed);
  // Flipping one bit keeps the length, so the difference can be found only by comparing contents.
  program.back() ^= 1;
  kelmar::testing::writeFile(installed, program);

  // Bad input changes nothing; an empty table removes the value.
  EXPECT_EQ(Coordinator::runPathHelper("abc", system32, id, runtime), 2);
  EXPECT_EQ(kelmar::testing::readFile(installed), kelmar::testing::readFile(*Coordinator::bundledPathHelper()));
  EXPECT_NE(exported(kAppPolicyPathsKey).find("\"Paths\"="), std::string::npos);
  ASSERT_EQ(Coordinator::runPathHelper("", system32, id, runtime), 0);
  EXPECT_EQ(exported(kAppPolicyPathsKey).find("\"Paths\"="), std::string::npos);
  EXPECT_FALSE(fs::exists(system32 / Coordinator::kPathTableFileName));
}

// The tool itself, run directly, over its input and registry cases.
TEST_F(AppPolicyWine, ThePolicyPathsToolCases) {
  const fs::path tool = Kit::windowsBinaryDir("x86_64") / "kelmar-app-policy-paths.exe";
  // The tool is copied in by hand because this test bypasses `runPathHelper`, which would
  // otherwise install it.
  fs::copy_file(tool, system32 / "kelmar-app-policy-paths.exe");
  // Writes the bytes to C:\table.bin as the bottle sees it and passes that path to the tool. Each
  // run shares the prefix, so the registry value carries over from one call to the next.
  const auto runWith = [&](const std::string& bytes) {
    kelmar::testing::writeFile(prefix / "drive_c/table.bin", bytes);
    return Kit::runWine(prefix, {"C:\\windows\\system32\\kelmar-app-policy-paths.exe", "C:\\table.bin"});
  };
  const std::string u16ab("a\0b\0\0\0\0\0", 8);  // "ab", its NUL, the closing NUL
  struct ToolCase {
    const char* name;
    std::string bytes;
    int status;
    const char* line;
  };
  // The order matters. "absent" needs a bottle with no value yet, the bad inputs must leave it
  // that way, and "unchanged" depends on the table written just before it. The four-byte case ends
  // its string but lacks the closing NUL of the list. The size 1048578 is two bytes above the
  // largest accepted file and even, so an odd length plays no part in its refusal.
  const std::vector<ToolCase> cases{
      {"empty file, no key", "", 0, "paths: absent\n"},
      {"four bytes", std::string("a\0\0\0", 4), 2, "paths: bad input\n"},
      {"an empty string inside", std::string("a\0\0\0\0\0b\0\0\0\0\0", 12), 2, "paths: bad input\n"},
      {"odd length", std::string("a\0\0\0\0\0x", 7), 2, "paths: bad input\n"},
      {"over the limit", std::string(1048578, 'a'), 2, "paths: bad input\n"},
      {"a table", u16ab, 0, "paths: written\n"},
      {"the same table", u16ab, 0, "paths: unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runWith(c.bytes);
    // The tool's own error text is attached to a wrong status, and the trace above names the case.
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_EQ(result.standardError, c.line);
  }
  EXPECT_EQ(exported(kAppPolicyPathsKey).find("\"Paths\"=hex(7):61,00,62,00,00,00,00,00\r\n") != std::string::npos, true)
      << exported(kAppPolicyPathsKey);

  // A file of exactly 1 MiB is accepted.
  std::string full(1048576, '\0');
  // Filling the low byte of each unit up to offset 1048570 makes one string of 524286 characters.
  // The last four bytes stay zero as its NUL and the closing one, so the file is a valid table
  // that uses the whole size.
  for (size_t i = 0; i + 4 < full.size(); i += 2) full[i] = 'x';
  const auto fullRun = runWith(full);
  EXPECT_EQ(fullRun.exitStatus, 0) << fullRun.standardError;

  // A REG_SZ holding the table's bytes is a different value and gets rewritten.
  ASSERT_EQ(core::WineRunner::importRegistryContent(
                "REGEDIT4\n\n[" + kAppPolicyPathsKey + "]\n\"Paths\"=hex(1):61,00,62,00,00,00,00,00\n\n", id, runtime),
            0) << wineLogs;
  auto rewritten = runWith(u16ab);
  EXPECT_EQ(rewritten.exitStatus, 0) << rewritten.standardError;
  // The bytes are equal and only the type differs, so "unchanged" here would mean that the tool
  // had compared the data alone.
  EXPECT_EQ(rewritten.standardError, "paths: written\n");
  auto deleted = runWith("");
  // The same empty input said "absent" in the first case. It says "deleted" now because there is a
  // value to remove.
  EXPECT_EQ(deleted.standardError, "paths: deleted\n");
  // The tool takes exactly one argument. Two of them give the usage line with status 2, the same
  // status as bad input, so only the text tells the two apart.
  const auto usage = Kit::runWine(prefix, {"C:\\windows\\system32\\kelmar-app-policy-paths.exe", "a", "b"});
  EXPECT_EQ(usage.exitStatus, 2) << usage.standardError;
  EXPECT_EQ(usage.standardError, "paths: usage: kelmar-app-policy-paths <table file>\n");
}

}  // namespace
}  // namespace kelmar::recipes
