// The prepare script runner with real bash scripts: progress lines read back from the
// log (also split across writes), the exit status, the watcher as the only completion,
// the environment table, the log names and the script lookup.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
using kelmar::baseline::SteamBaselineRuntimeFingerprint;
using kelmar::baseline::SteamBaselineRuntimePreparationError;
using kelmar::baseline::SteamBaselineRuntimePreparationProgress;
using kelmar::baseline::SteamBaselineRuntimeProgressLogParser;
using kelmar::components::RuntimeComponentID;
using kelmar::components::RuntimeComponentLockEntry;
using kelmar::components::RuntimeComponentResolvedSet;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Progress = SteamBaselineRuntimePreparationProgress;

namespace {

// Builds a resolved set with the four archives the script is fed. Only the identifier and the
// local path are filled in, and the files themselves are not created. With the folder "/cache" the
// seed's path becomes "/cache/seed.tar.xz", which the environment tests look for.
RuntimeComponentResolvedSet componentSet(const fs::path& folder) {
  RuntimeComponentResolvedSet set{"macos", "stable", {}};
  const std::pair<RuntimeComponentID, const char*> files[] = {{RuntimeComponentID::steamBaselineSeed, "seed.tar.xz"},
                                                              {RuntimeComponentID::gstreamer, "gstreamer.tar.xz"},
                                                              {RuntimeComponentID::dxmt, "dxmt.tar.xz"},
                                                              {RuntimeComponentID::dxvk, "dxvk.tar.xz"}};
  for (const auto& [id, name] : files) {
    RuntimeComponentLockEntry entry;
    entry.componentID = id;
    entry.localPath = folder / name;
    set.components[id] = entry;
  }
  return set;
}

// Collects progress in order of arrival. The handler takes the lock, so it may be called from
// another thread. The tests read the list without the lock, which is sound only after the run has
// returned.
struct Recorder {
  std::mutex mutex;
  std::vector<Progress> seen;
  kelmar::baseline::PreparationProgressHandler handler() {
    // Captures this, so the recorder must outlive every run that was given its handler.
    return [this](const Progress& p) {
      std::lock_guard guard(mutex);
      seen.push_back(p);
    };
  }
};

class PrepareScriptRunnerTest : public ::testing::Test {
 protected:
  // Writes the body as a bash script, runs it to its end and returns its exit status. The script
  // file is overwritten on each call, while the log is shared by all runs of one test.
  int32_t run(const std::string& body, Recorder& recorder, preparer::PrepareScriptRunSeams seams = {},
              std::optional<SteamBaselineRuntimeFingerprint> fingerprint = std::nullopt) {
    writeFile(script(), "#!/bin/bash\n" + body);
    return preparer::runPrepareScript(script(), runtimeDir(), log(), {}, fingerprint, componentSet(dir_.path()), true,
                                      recorder.handler(), seams);
  }
  fs::path script() const { return dir_.path() / "prepare.sh"; }
  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  // The fixture does not make the logs folder, so a run that starts without one relies on the
  // runner to create it.
  fs::path log() const { return dir_.path() / "logs/run.log"; }
  TempDir dir_;
};

}  // namespace

TEST(ProgressLineParserTest, ReadsThePayloadAfterTheMarker) {
  struct Case {
    std::string line;
    std::optional<Progress> expected;
  };
  // The first marker starts the payload and the next two colons split it, so "a:b" and a second
  // marker stay in the message. Numbers may carry a sign and surrounding blanks, and the message
  // is trimmed. An empty message gets the default text, but a missing third field gives nothing.
  // The twenty-digit total does not fit an integer and rejects the line instead of being clamped.
  const Case cases[] = {
      {"kelmar-progress:2:5:", Progress{2, 5, "Preparing Windows Steam setup"}},
      {"kelmar-progress:2:5:a:b", Progress{2, 5, "a:b"}},
      {"kelmar-progress: 3 :\t6\t:  Unpacking seed  ", Progress{3, 6, "Unpacking seed"}},
      {"[12:00] noise kelmar-progress:+1:-4:x", Progress{1, -4, "x"}},
      {"kelmar-progress:1:2:first kelmar-progress:9:9:second", Progress{1, 2, "first kelmar-progress:9:9:second"}},
      {"kelmar-progress:x:3:y", std::nullopt},
      {"kelmar-progress:1:3", std::nullopt},
      {"kelmar-progress::3:y", std::nullopt},
      {"kelmar-progress:1:99999999999999999999:y", std::nullopt},
      {"KELMAR-PROGRESS:1:2:y", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SteamBaselineRuntimeProgressLogParser::progressUpdate(c.line), c.expected) << c.line;
}

// Feeds the parser in pieces, as reads from a growing log would deliver them, and checks that
// nothing is reported before its line has ended.
TEST(ProgressLineParserTest, WaitsForTheEndOfALineAndKnowsEverySeparator) {
  std::vector<Progress> seen;
  SteamBaselineRuntimeProgressLogParser parser([&](const Progress& p) { seen.push_back(p); });
  parser.consume("kelmar-progress:1:9:o");
  EXPECT_TRUE(seen.empty());
  // Completes "o" to "one". The carriage return and line feed together must yield this one update
  // and no extra one.
  parser.consume("ne\r\n");
  // Besides the ASCII line ends these are the UTF-8 forms of U+0085, U+2028 and U+2029. The last
  // two differ only in their final byte.
  const std::string separators[] = {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  std::string text;
  // Steps 2 to 8 go to the seven separators in turn. One that is not recognised would glue two
  // lines together and leave its neighbour's step out.
  int step = 2;
  for (const auto& separator : separators) text += "kelmar-progress:" + std::to_string(step++) + ":9:m" + separator;
  parser.consume(text);
  // A character cut by a read is kept until its last byte arrives.
  parser.consume("kelmar-progress:9:9:caf\xC3");
  parser.consume("\xA9");
  // One update from "one" and seven from the separators. The ninth line has no end yet and is
  // still held back.
  EXPECT_EQ(seen.size(), 8u);
  // Hands out the last line although no separator followed, as is needed when a script ends
  // without a newline.
  parser.flush();
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.front(), (Progress{1, 9, "one"}));
  // Index 0 holds step 1, so index i holds step i + 1, up to step 8 at index 7.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(seen[i].currentStep, i + 1);
  EXPECT_EQ(seen.back(), (Progress{9, 9, "caf\xC3\xA9"}));
  EXPECT_TRUE(parser.pending().empty());
}

TEST_F(PrepareScriptRunnerTest, ReportsLinesSplitAcrossWritesAndReturnsTheExitStatus) {
  Recorder recorder;
  // The pause leaves half a message in the log for a while, so a read is likely to see "Unpa"
  // alone. The doubled backslash lets bash's printf, not the C++ compiler, turn \n into a newline.
  const int32_t status = run(
      "printf 'kelmar-progress:1:3:Unpa'\n"
      "sleep 0.4\n"
      "printf 'cking\\nnoise\\n'\n"
      "echo 'to stderr' >&2\n"
      "printf 'kelmar-progress:3:3:last line without end'\n"
      "exit 7\n",
      recorder);
  EXPECT_EQ(status, 7);
  // Exactly two entries: the half line was not reported by itself, the noise gave nothing, and the
  // unfinished last line was still delivered before the run returned.
  EXPECT_EQ(recorder.seen, (std::vector<Progress>{{1, 3, "Unpacking"}, {3, 3, "last line without end"}}));
  const std::string logged = readFile(log());
  // Standard error lands in the same log as standard output.
  EXPECT_NE(logged.find("to stderr"), std::string::npos);
  EXPECT_NE(logged.find("noise"), std::string::npos);
}

TEST_F(PrepareScriptRunnerTest, AppendsToAnExistingLog) {
  writeFile(log(), "earlier run\n");
  Recorder recorder;
  EXPECT_EQ(run("echo kelmar-progress:1:1:done\n", recorder), 0);
  // The exact text also shows that the runner writes no header or footer of its own into the log.
  EXPECT_EQ(readFile(log()), "earlier run\nkelmar-progress:1:1:done\n");
  // The earlier run's text is read too; it has no progress line here.
  EXPECT_EQ(recorder.seen, (std::vector<Progress>{{1, 1, "done"}}));
}

TEST_F(PrepareScriptRunnerTest, TheWatcherCompletesARunWhoseEndIsNeverReported) {
  Recorder recorder;
  preparer::PrepareScriptRunSeams seams;
  // Holds back the normal notice that the process ended. The run can then return only through the
  // watcher, which must still deliver the real status, 3, and all the progress.
  seams.deliverTermination = false;
  EXPECT_EQ(run("echo kelmar-progress:2:2:watched\nexit 3\n", recorder, seams), 3);
  EXPECT_EQ(recorder.seen, (std::vector<Progress>{{2, 2, "watched"}}));
}

// A script that does not exist is reported through the return value, not by an exception. The test
// asks only for a non-zero status and leaves the exact number open.
TEST_F(PrepareScriptRunnerTest, AMissingScriptEndsTheShellWithAFailureStatus) {
  Recorder recorder;
  const int32_t status = preparer::runPrepareScript(dir_.path() / "absent.sh", runtimeDir(), log(), {}, std::nullopt,
                                                    componentSet(dir_.path()), false, recorder.handler());
  EXPECT_NE(status, 0);
}

TEST_F(PrepareScriptRunnerTest, EnvironmentFollowsTheContract) {
  // Passed in place of the process's own environment, so the result does not depend on the machine
  // that runs the test.
  const std::map<std::string, std::string> inherited = {
      {"KELMAR_TEST_MODE", "1"},
      {"KELMAR_STEAM_BASELINE_DEVELOPER_TOOLS", "1"},
      {"KELMAR_TEST_PRINT_GPTK_OVERLAY_FINGERPRINT_ROOT", "/x"},
      {"KELMAR_STEAM_BASELINE_ROOT", "/somewhere/else"},
      {"KELMAR_DXMT_VERSION", "from-the-app"},
      {"GPTK_APP", "/inherited/app"},
      {"HOME", "/home/user"},
  };
  const auto set = componentSet("/cache");
  auto env = preparer::prepareEnvironment("/rt", {}, std::nullopt, set, false, inherited);
  // Each count is 0 or 1, so the sum is zero only when all three variables have been dropped.
  EXPECT_EQ(env.count("KELMAR_TEST_MODE") + env.count("KELMAR_STEAM_BASELINE_DEVELOPER_TOOLS") +
                env.count("KELMAR_TEST_PRINT_GPTK_OVERLAY_FINGERPRINT_ROOT"),
            0u);
  // Replaces the inherited "/somewhere/else": the root is derived from the runtime folder given to
  // the call.
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_ROOT"], "/rt/steam-baseline");
  EXPECT_EQ(env["KELMAR_RUNTIME_DIR"], "/rt");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_GPTK_OVERLAY_CACHE_ROOT"], "/rt/gptk-overlay-cache");
  // The script publishes the runtime but leaves the commit to the preparer, which can then still
  // roll the publish back when a later step fails.
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_DEFER_RUNTIME_COMMIT"], "1");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_REFRESH_RUNTIME"], "0");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_SEED_ROOT"], "/cache/seed.tar.xz");
  EXPECT_EQ(env["KELMAR_DXVK_COMPONENT_ARCHIVE"], "/cache/dxvk.tar.xz");
  // Without a fingerprint or locations, the application's own values pass through.
  EXPECT_EQ(env["KELMAR_DXMT_VERSION"], "from-the-app");
  // Uses count because operator[] would insert an empty value and so could not tell an absent
  // variable from an empty one.
  EXPECT_EQ(env.count("KELMAR_STEAM_BASELINE_SEED_SHA256"), 0u);
  EXPECT_EQ(env["GPTK_APP"], "/inherited/app");
  EXPECT_EQ(env["HOME"], "/home/user");

  // Filled by position: schema, seed digest, script digest (absent here), GStreamer digest, DXMT
  // version, DXVK version, then the version and digest of the Apple graphics.
  const SteamBaselineRuntimeFingerprint f{3, "seed", std::nullopt, "gst", "0.9", "2.7", "1.0", "apple"};
  env = preparer::prepareEnvironment("/rt", {"/Applications/GPTK.app", std::nullopt, "/redist"}, f, set, true, inherited);
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_REFRESH_RUNTIME"], "1");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_SCHEMA_VERSION"], "3");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_SEED_SHA256"], "seed");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_PREPARE_SCRIPT_SHA256"], "");
  EXPECT_EQ(env["KELMAR_STEAM_BASELINE_GSTREAMER_SHA256"], "gst");
  // With a fingerprint present its version wins over the inherited "from-the-app", which passed
  // through in the first half.
  EXPECT_EQ(env["KELMAR_DXMT_VERSION"], "0.9");
  EXPECT_EQ(env["KELMAR_DXVK_VERSION"], "2.7");
  EXPECT_EQ(env["GPTK_APP"], "/Applications/GPTK.app");
  // A location that is not given leaves its variable out instead of setting it to an empty text.
  EXPECT_EQ(env.count("GPTK_PREFIX"), 0u);
  EXPECT_EQ(env["GPTK_REDIST"], "/redist");
}

// The Apple graphics identity the preparer required reaches the script with the folder
// it was read from; without one, nothing of it does, not even the application's own.
TEST_F(PrepareScriptRunnerTest, TheRequiredAppleGraphicsReachTheScriptWithItsFolder) {
  // All three variables start with inherited values, so a case that expects them absent fails if
  // even one leaks through.
  const std::map<std::string, std::string> inherited = {
      {"KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT", "/inherited/overlay"},
      {"KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION", "0.1"},
      {"KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256", "inherited"},
  };
  // The base without Apple graphics. The two fingerprints below are copies that differ only in
  // those fields, so any change in the result comes from them.
  const SteamBaselineRuntimeFingerprint plain{3, "seed", std::nullopt, "gst", "0.9", "2.7", std::nullopt, std::nullopt};
  SteamBaselineRuntimeFingerprint apple = plain;
  apple.appleGraphicsVersion = "3.0";
  apple.appleGraphicsFingerprintSHA256 = "apple";
  SteamBaselineRuntimeFingerprint unversioned = apple;
  unversioned.appleGraphicsVersion.reset();
  struct Case {
    const char* what;
    std::optional<SteamBaselineRuntimeFingerprint> fingerprint;
    std::optional<fs::path> redist;
    std::optional<std::string> root, version, digest;  // absent: not in the environment
  };
  // The digest decides whether the three variables exist: without a version they are still set,
  // with the version empty. A redistributable folder takes the place of the overlay cache as the
  // root, but does not by itself bring the variables in when no Apple graphics are required.
  const Case cases[] = {
      {"the cache", apple, std::nullopt, "/rt/gptk-overlay-cache", "3.0", "apple"},
      {"the redistributable folder", apple, "/redist", "/redist", "3.0", "apple"},
      {"no version", unversioned, std::nullopt, "/rt/gptk-overlay-cache", "", "apple"},
      {"no Apple graphics required", plain, "/redist", std::nullopt, std::nullopt, std::nullopt},
      {"no fingerprint", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // Returns nothing for an absent variable and an empty string for an empty one, a difference the
  // "no version" case depends on.
  const auto value = [](const std::map<std::string, std::string>& env, const char* key) -> std::optional<std::string> {
    const auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& c : cases) {
    const auto env =
        preparer::prepareEnvironment("/rt", {std::nullopt, std::nullopt, c.redist}, c.fingerprint, componentSet("/cache"), false, inherited);
    EXPECT_EQ(value(env, "KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_ROOT"), c.root) << c.what;
    EXPECT_EQ(value(env, "KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_VERSION"), c.version) << c.what;
    EXPECT_EQ(value(env, "KELMAR_STEAM_BASELINE_APPLE_GRAPHICS_SHA256"), c.digest) << c.what;
  }
}

// Covers the name and the folder of the log. The folder depends on whether the runtime folder is
// the application's own or another one.
TEST_F(PrepareScriptRunnerTest, LogNamesAreUniqueAndLandInTheRightFolder) {
  const fs::path a = preparer::preparationLogURL(runtimeDir());
  const fs::path b = preparer::preparationLogURL(runtimeDir());
  // Two calls in a row can fall into the same second, so the timestamp alone would not keep the
  // names apart.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), runtimeDir() / "logs");
  const std::string name = a.filename().string();
  // Only the length is compared with the sample name. Stopping on a mismatch also keeps the
  // indexing below within the name: eight date digits put the T at index 8, and six time digits
  // put the Z at 15.
  ASSERT_EQ(name.size(), std::string("20260101T000000Z-ABCDEF12-steam-baseline-runtime-prepare.log").size()) << name;
  EXPECT_EQ(name[8], 'T');
  EXPECT_EQ(name[15], 'Z');
  EXPECT_TRUE(name.ends_with("-steam-baseline-runtime-prepare.log"));
  // The call only makes up a name; no file is created by it.
  EXPECT_FALSE(fs::exists(a));

  EXPECT_EQ(preparer::preparationLogURL(kelmar::core::AppPaths::runtimeDir()).parent_path(), kelmar::core::AppPaths::logsDir());
  // Through a symbolic link, the application's runtime folder is still its own.
  fs::create_directory_symlink(kelmar::core::AppPaths::runtimeDir(), dir_.path() / "linked-runtime");
  // Comparing the paths as text would miss the link and choose "linked-runtime/logs" instead.
  EXPECT_EQ(preparer::preparationLogURL(dir_.path() / "linked-runtime").parent_path(), kelmar::core::AppPaths::logsDir());
}

TEST_F(PrepareScriptRunnerTest, ScriptLookupHonoursTheOverrideAndListsEveryPathTried) {
  const fs::path empty = dir_.path() / "Empty.app";
  fs::create_directories(empty / "Contents/Resources");
  // Replaces the main bundle for the whole process with one that has no script. The last line of
  // the test undoes this, or later tests would look in the empty bundle.
  kelmar::platform::Bundle::setMainForTesting(empty);
  writeFile(dir_.path() / "plain.sh", "exit 0\n");  // not executable: run through the shell anyway
  ::setenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT", (dir_.path() / "plain.sh").c_str(), 1);
  EXPECT_EQ(preparer::bundledPrepareScriptURL(kelmar::platform::Bundle::main()), dir_.path() / "plain.sh");

  ::setenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT", (dir_.path() / "gone.sh").c_str(), 1);
  // Moves into the temporary folder so that a script near the folder the tests were started from
  // cannot be found. The old folder is restored afterwards, before the temporary one is removed.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  try {
    preparer::bundledPrepareScriptURL(kelmar::platform::Bundle::main());
    ADD_FAILURE() << "no script should be found";
  } catch (const SteamBaselineRuntimePreparationError& error) {
    EXPECT_EQ(error.kase(), SteamBaselineRuntimePreparationError::Case::prepareScriptMissing);
    // An override that points to a missing file does not end the search: it is listed first, the
    // bundle's resources second, and four more places follow.
    ASSERT_EQ(error.searched().size(), 6u);
    EXPECT_EQ(error.searched()[0], (dir_.path() / "gone.sh").string());
    EXPECT_EQ(error.searched()[1], (empty / "Contents/Resources/prepare_steam_baseline_runtime.sh").string());
  }
  fs::current_path(previous);
  ::unsetenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT");

  // The bundle of the build tree ships the script.
  kelmar::platform::Bundle::setMainForTesting(kelmar::testing::bundleDir());
  EXPECT_EQ(preparer::bundledPrepareScriptURL(kelmar::platform::Bundle::main()).filename(),
            "prepare_steam_baseline_runtime.sh");
  kelmar::platform::Bundle::setMainForTesting(std::nullopt);
}

// A stop request ends the script, also one that ignores SIGTERM, and the run returns
// only after it has ended.
TEST_F(PrepareScriptRunnerTest, AStopRequestEndsTheScriptInsteadOfWaitingForIt) {
  struct Case {
    const char* name;
    const char* prologue;
  };
  // An empty trap makes bash ignore SIGTERM, and the sleep it starts inherits that. In the second
  // case the run can therefore return only if the script is ended by other means.
  const Case cases[] = {{"ends on SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pidFile = dir_.path() / "script.pid";
    // Without this the second case could read the pid left by the first and pass without its own
    // script having started.
    fs::remove(pidFile);
    // A requested stop cannot be taken back, so each case needs a source of its own.
    std::stop_source stop;
    // The script reports its pid through a progress line; the stop follows it.
    auto progress = [&](const Progress& p) {
      // The stop is requested from inside the progress callback, so the runner has to cope with
      // being stopped while it is reporting.
      if (p.message.rfind("pid ", 0) == 0) stop.request_stop();
    };
    // $$ is the pid of the shell itself. The file is written before the progress line, so it
    // exists by the time the stop is requested. The endless loop makes sure that the script does
    // not finish by itself.
    writeFile(script(), std::string("#!/bin/bash\n") + c.prologue + "echo $$ > '" + pidFile.string() +
                            "'\necho \"kelmar-progress:1:5:pid $$\"\nwhile :; do sleep 0.1; done\n");
    // Each case has its own log because a run also reads the text already there: an earlier "pid"
    // line would trigger the stop before the new script had written its file.
    const fs::path logURL = dir_.path() / "logs" / (std::string(c.name) + ".log");
    const int32_t status = preparer::runPrepareScript(script(), runtimeDir(), logURL, {}, std::nullopt,
                                                      componentSet(dir_.path()), true, progress, {}, stop.get_token());
    EXPECT_NE(status, 0);
    ASSERT_TRUE(fs::exists(pidFile));
    const pid_t pid = std::stoi(readFile(pidFile));
    // Signal 0 delivers nothing and only tests whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so this also shows that the runner collected
    // it.
    EXPECT_NE(::kill(pid, 0), 0) << "the script is gone";
    // ESRCH means that there is no such process. A failure for lack of permission would mean that
    // it still exists.
    EXPECT_EQ(errno, ESRCH);
  }
}
