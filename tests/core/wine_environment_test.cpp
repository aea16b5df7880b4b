/*
 * Checks how the environment of a Wine child is built and how a run is described in its log.
 * Inherited variables are filtered first, the overrides are laid on top, and the values tied to
 * the bottle, such as its prefix, win over both. The bottle's folder also holds the recorded msync
 * mode, which is why several cases create a real temporary one. The helpers for debug channels,
 * DLL overrides and locale are also tried alone with tables of input and expected output.
 */
#include <gtest/gtest.h>

#include "core/WineRunner.h"
#include "support/TestSupport.h"

using namespace kelmar::core;
using Env = WineRunner::Environment;

TEST(WineEnvironment, FiltersInheritedButNotOverrides) {
  const Env inherited{{"DYLD_INSERT_LIBRARIES", "x"}, {"MTL_CAPTURE_ENABLED", "1"}, {"KELMAR_GFX_DIR_DXMT", "/d"},
                      {"WINEDLLPATH", "/p"},          {"CODEX_CI", "1"},             {"__XPC_DYLD_LIBRARY_PATH", "y"},
                      {"HOME", "/home/u"},            {"METALX", "keep? no"}};
  const Env env = WineRunner::wineProcessEnvironment(inherited, {}, "/b");
  for (const char* gone : {"DYLD_INSERT_LIBRARIES", "MTL_CAPTURE_ENABLED", "KELMAR_GFX_DIR_DXMT", "WINEDLLPATH", "CODEX_CI",
                           "__XPC_DYLD_LIBRARY_PATH"})
    EXPECT_EQ(env.count(gone), 0u) << gone;
  EXPECT_EQ(env.at("HOME"), "/home/u");
  EXPECT_EQ(env.count("METALX"), 1u);  // "METAL_" is the prefix, not "METAL"

  // The same names that were dropped above survive when they come as overrides, so the filter has
  // to run on the inherited set before the two are merged.
  const Env fromRuntime = WineRunner::wineProcessEnvironment(inherited, {{"DYLD_INSERT_LIBRARIES", "rt"}, {"WINEDLLPATH", "/rt"}}, "/b");
  EXPECT_EQ(fromRuntime.at("DYLD_INSERT_LIBRARIES"), "rt");
  EXPECT_EQ(fromRuntime.at("WINEDLLPATH"), "/rt");
}

TEST(WineEnvironment, SystemValuesAndPrecedence) {
  kelmar::testing::TempDir bottle;
  struct Case {
    // The default of "1" applies when neither side names the variable. An empty text counts as a
    // value and is kept, so a test for emptiness in place of presence would break the last row.
    Env inherited, overrides;
    const char* avx;
  } cases[] = {
      {{}, {}, "1"},
      {{{"ROSETTA_ADVERTISE_AVX", "0"}}, {}, "0"},
      {{}, {{"ROSETTA_ADVERTISE_AVX", "0"}}, "0"},
      {{{"ROSETTA_ADVERTISE_AVX", ""}}, {}, ""},
  };
  for (const auto& c : cases) {
    const Env env = WineRunner::wineProcessEnvironment(c.inherited, c.overrides, bottle.path().string());
    EXPECT_EQ(env.at("ROSETTA_ADVERTISE_AVX"), c.avx);
  }
  // An override can't move the prefix or switch msync on. For WINEDEBUG the override replaces the
  // inherited "warn+all" instead of joining it, and "+pid" is added afterwards.
  const Env env = WineRunner::wineProcessEnvironment(
      {{"WINEDEBUG", "warn+all"}}, {{"WINEPREFIX", "/elsewhere"}, {"WINEMSYNC", "1"}, {"WINEDEBUG", "err+all"}},
      bottle.path().string());
  EXPECT_EQ(env.at("WINEPREFIX"), bottle.path().string());
  EXPECT_EQ(env.at("WINEMSYNC"), "0");  // no recorded mode
  EXPECT_EQ(env.at("WINEDEBUG"), "err+all,+pid");
}

TEST(WineEnvironment, MSyncFollowsTheRecordedMode) {
  kelmar::testing::TempDir bottle;
  // The entry that comes last, which also has the higher "at", decides: disabled at 1, enabled at
  // 2, so the result is "1".
  kelmar::testing::writeFile(bottle / ".kelmar-msync.json", R"({"history":[{"at":1,"enabled":false},{"at":2,"enabled":true}]})");
  EXPECT_EQ(WineRunner::wineProcessEnvironment({}, {}, bottle.path().string()).at("WINEMSYNC"), "1");
  // A file that can't be parsed counts as no recorded mode: the value is "0" and nothing is
  // thrown.
  kelmar::testing::writeFile(bottle / ".kelmar-msync.json", "{broken");
  EXPECT_EQ(WineRunner::wineProcessEnvironment({}, {}, bottle.path().string()).at("WINEMSYNC"), "0");
}

TEST(WineEnvironment, WineDebugValue) {
  // The value is a comma-separated list that must end up containing "+pid". Empty items go, so
  // "-all,,err+all" becomes "-all,err+all,+pid". A present "+pid" is recognised despite spaces
  // around it, but "+PID" is not the same item. A value of spaces alone is not treated as absent,
  // hence the leading comma in the last row.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "+pid"},
      {"", "+pid"},
      {"warn+all", "warn+all,+pid"},
      {" fixme-all , +pid", " fixme-all , +pid"},
      {"-all,,err+all", "-all,err+all,+pid"},
      {"+PID", "+PID,+pid"},
      {"   ", ",+pid"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(WineRunner::wineDebugValue(in), out) << in.value_or("<absent>");
}

TEST(WineEnvironment, MaintenanceDisablesMscoree) {
  // Entries are separated by semicolons and the names in an entry by commas. An entry that names
  // mscoree is dropped whole, so "mshtml,mscoree=" loses mshtml too. Case, a leading "*" and
  // spaces are ignored in the match, but "mscoree.dll" is another name and stays. The closing
  // "mscoree=" has no load order, which disables the DLL in Wine.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "mscoree="},
      {"d3d11,dxgi=n,b;*MSCOREE=b", "d3d11,dxgi=n,b;mscoree="},
      {"mshtml,mscoree=", "mscoree="},
      {"mscoree.dll=n", "mscoree.dll=n;mscoree="},
      {";;d3d9=n;; mscoree =b", "d3d9=n;mscoree="},
  };
  for (const auto& [in, out] : cases) {
    // The extra variable shows that the rest of the environment passes through unchanged.
    Env env{{"OTHER", "x"}};
    if (in) env["WINEDLLOVERRIDES"] = *in;
    const Env m = WineRunner::maintenanceEnvironment(env);
    EXPECT_EQ(m.at("WINEDLLOVERRIDES"), out) << in.value_or("<absent>");
    EXPECT_EQ(m.at("OTHER"), "x");
  }
}

TEST(WineLogHeader, ExactText) {
  const std::string base = "# Kelmar Wine invocation\nbottle=steam\nwine=/rt/bin/wine\nprogram=C:\\a.exe\nargv=C:\\a.exe -x y\n";
  const std::vector<std::string> cmd{"C:\\a.exe", "-x", "y"};
  // Only listed, non-empty keys, in the table's order.
  EXPECT_EQ(WineRunner::logHeaderText("steam", cmd, "/rt/bin/wine",
                                      {{"WINEDLLOVERRIDES", "a=n"}, {"WINEPREFIX", "/b"}, {"HOME", "/h"}, {"WINEESYNC", ""}},
                                      std::nullopt),
            base + "WINEPREFIX=/b\nWINEDLLOVERRIDES=a=n\n");
  // Nothing printed: an empty line after argv.
  EXPECT_EQ(WineRunner::logHeaderText("steam", cmd, "/rt/bin/wine", {}, std::nullopt), base + "\n");
  // Maintenance line only when it differs.
  EXPECT_EQ(WineRunner::logHeaderText("steam", cmd, "/rt/bin/wine", {}, Env{{"WINEDLLOVERRIDES", "mscoree="}}),
            base + "\nWINEDLLOVERRIDES.maintenance=mscoree=\n");
  // Both environments hold the same override, so a maintenance line would add nothing and is left
  // out.
  EXPECT_EQ(WineRunner::logHeaderText("steam", cmd, "/rt/bin/wine", {{"WINEDLLOVERRIDES", "mscoree="}},
                                      Env{{"WINEDLLOVERRIDES", "mscoree="}}),
            base + "WINEDLLOVERRIDES=mscoree=\n");
  // An empty command still prints its program and argv lines, with nothing after the equals sign.
  // The empty maintenance environment has no override to report.
  EXPECT_EQ(WineRunner::logHeaderText("b", {}, "/w", {}, Env{}), "# Kelmar Wine invocation\nbottle=b\nwine=/w\nprogram=\nargv=\n\n");
}

TEST(WineRunLog, OpensANamedFileInLogs) {
  WineRunner::RunLog log = WineRunner::openRunLog("wine");
  ASSERT_TRUE(log.fd.has_value());
  EXPECT_TRUE(std::filesystem::exists(log.path));
  EXPECT_NE(log.path.filename().string().find("-wine-"), std::string::npos);
}

// A Wine child turns arguments and paths into Windows text through its character type:
// it gets a UTF-8 one whatever the caller's locale, and keeps the caller's otherwise.
// "qq_QQ" stands for a locale the host does not have.
TEST(WineEnvironment, EveryChildGetsAUTF8CharacterType) {
  // LC_CTYPE is added when the effective character type isn't UTF-8. With LANG=C.UTF-8 and a
  // missing LC_MESSAGES, the bad variable goes and LANG already supplies UTF-8, so nothing is
  // added. With a missing LANG, nothing usable is left and LC_CTYPE=C.UTF-8 is set.
  const struct Case {
    const char* name;
    Env locale;
    Env expected;
  } cases[] = {
      {"no locale", {}, {{"LC_CTYPE", "C.UTF-8"}}},
      {"LANG=C", {{"LANG", "C"}}, {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}},
      {"LANG=POSIX", {{"LANG", "POSIX"}}, {{"LANG", "POSIX"}, {"LC_CTYPE", "C.UTF-8"}}},
      {"LC_CTYPE=C over a UTF-8 LANG", {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C"}}, {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C.UTF-8"}}},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, {{"LANG", "C.UTF-8"}}},
      {"LANG=C.utf8", {{"LANG", "C.utf8"}}, {{"LANG", "C.utf8"}}},
      {"LC_CTYPE=C.UTF-8 under LANG=C", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}},
      {"LC_ALL=C.UTF-8 over LANG=C", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}, {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}},
      // LC_ALL overrides LC_CTYPE: it becomes LANG, which the other categories read.
      {"LC_ALL=C over UTF-8 settings",
       {{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LC_MESSAGES", "C.UTF-8"}},
       {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}},
      {"an empty LC_ALL counts as unset", {{"LANG", "C"}, {"LC_ALL", ""}}, {{"LANG", "C"}, {"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}}},
      // A locale the host lacks leaves the child entirely in C, whatever LC_CTYPE says.
      {"a missing UTF-8 LANG", {{"LANG", "qq_QQ.UTF-8"}}, {{"LC_CTYPE", "C.UTF-8"}}},
      {"a missing LC_MESSAGES beside a UTF-8 LANG", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "qq_QQ"}}, {{"LANG", "C.UTF-8"}}},
      {"a missing LC_ALL", {{"LANG", "C.UTF-8"}, {"LC_ALL", "qq_QQ.ISO-8859-1"}}, {{"LC_CTYPE", "C.UTF-8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env caller = c.locale;
    caller["HOME"] = "/home/u";
    caller["LC_TERMINAL"] = "iTerm2";  // not a locale category
    Env expected = c.expected;
    expected["HOME"] = "/home/u";
    expected["LC_TERMINAL"] = "iTerm2";
    // The whole maps are compared, so a variable wrongly kept fails the case just as a missing one
    // does.
    EXPECT_EQ(WineRunner::withUTF8CharacterType(caller), expected);
  }

  // Every Wine child's environment passes the rule, the runtime's overrides included.
  kelmar::testing::TempDir bottle;
  // LC_ALL=C arrives as an override, so the locale rule has to run after the merge. Its value
  // moves to LANG, replacing C.UTF-8, and LC_CTYPE then restores the UTF-8 character type.
  const Env env = WineRunner::wineProcessEnvironment({{"LANG", "C.UTF-8"}}, {{"LC_ALL", "C"}}, bottle.path().string());
  EXPECT_EQ(env.count("LC_ALL"), 0u);
  EXPECT_EQ(env.at("LANG"), "C");
  EXPECT_EQ(env.at("LC_CTYPE"), "C.UTF-8");
}
