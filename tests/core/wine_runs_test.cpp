// The Wine operations on a bottle against a stand-in `wine` and `wineserver` (shell
// scripts that record what they were given), in a real bottle folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/ManagedDXVK.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "core/WineRegistryFile.h"
#include "support/TestSupport.h"

namespace kelmar::core {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Each call appends one line to "calls": the arguments joined by spaces, the DLL overrides and the
// Vulkan driver file, parted by "|". So `wine cmd /c exit` with d3d11=b reads "cmd /c
// exit|d3d11=b|". The line is written before any hanging, sleeping or failing, so a call that is
// stopped or fails still shows. The files that steer the script are named after the first
// argument. With "silent-exports" holding 1, the first export writes 0 back and exits 1; the next
// reads 0, writes -1 and goes on to answer.
const char* const kFakeWine = R"sh(#!/bin/sh
echo "$*|$WINEDLLOVERRIDES|$VK_ICD_FILENAMES" >> "$RECORD/calls"
# A test that cancels a running command reads this pipe to learn that it runs.
if [ -p "$RECORD/hang-$1" ]; then echo running > "$RECORD/hang-$1"; exec sleep 30; fi
# A test of time limits names a command that takes this many seconds.
if [ -f "$RECORD/slow-$1" ]; then sleep "$(cat "$RECORD/slow-$1")"; fi
if [ "$1 $2" = "reg import" ]; then cp "$3" "$RECORD/last-import"; fi
# Wine ending an export with status 1 and not a word, as many times as the file says.
if [ "$1 $2" = "reg export" ] && [ -s "$RECORD/silent-exports" ]; then
  n=$(cat "$RECORD/silent-exports"); echo $((n - 1)) > "$RECORD/silent-exports"
  if [ "$n" -gt 0 ]; then exit 1; fi
fi
if [ "$1 $2" = "reg export" ] && [ -f "$RECORD/export-body" ]; then cp "$RECORD/export-body" "$4"; fi
# What reg prints, as it does for a missing key.
if [ "$1 $2" = "reg export" ] && [ -f "$RECORD/export-says" ]; then cat "$RECORD/export-says"; fi
s=0; [ -f "$RECORD/status-$1" ] && s=$(cat "$RECORD/status-$1")
exit $s
)sh";

// The steering files here carry the option in their names, as in "status-server-k" or
// "slow-server-w". An ignored TERM is inherited by the `sleep` the shell starts, so a `-w` that
// hangs takes no notice of a polite request to end and lasts its three seconds unless it is killed
// outright.
const char* const kFakeWineserver = R"sh(#!/bin/sh
echo "server $*|$WINEPREFIX" >> "$RECORD/calls"
if [ "$1" = -w ] && [ -f "$RECORD/hang-w" ]; then trap '' TERM; sleep 3; fi
if [ -f "$RECORD/slow-server$1" ]; then exec sleep "$(cat "$RECORD/slow-server$1")"; fi
s=0; [ -f "$RECORD/status-server$1" ] && s=$(cat "$RECORD/status-server$1")
exit $s
)sh";

// The tests set the fields directly before an operation. A clone is a copy of the fields as they
// stand at that moment, so later changes to the original do not reach it.
class FakeRuntime : public WineRuntimeLocating {
 public:
  fs::path root;
  // Must hold RECORD: both scripts find their record folder through that variable alone.
  std::map<std::string, std::string> overrides;
  std::vector<fs::path> dlls;
  MoltenVKRuntime moltenVK;

  fs::path wineBinary() const override { return root / "bin" / "wine"; }
  std::vector<fs::path> dxvkDLLs() const override { return dlls; }
  MoltenVKRuntime moltenVKRuntime() const override { return moltenVK; }
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return overrides; }
  std::unique_ptr<WineRuntimeLocating> clone() const override { return std::make_unique<FakeRuntime>(*this); }
};

// Answers that there is nothing to restore. What counts for the tests is that a restorer is set at
// all, since a run with DXVK is expected to throw when there is none.
class NullRestorer : public WineRunner::BuiltinDLLRestoring {
  std::map<fs::path, std::string> d3d9RestorationData(const std::vector<fs::path>&,
                                                      const std::optional<fs::path>&) const override {
    return {};
  }
  bool restoreIfMissing(const std::string&, const fs::path&, const std::optional<fs::path>&) const override {
    return false;
  }
};

// The scripts are started as programs of their own, so they need the execute bit on top of their
// text.
void makeExecutable(const fs::path& path, const std::string& text) {
  writeFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// Splits at newlines without an empty piece after the last one: "a\nb\n" gives "a" and "b". Empty
// lines in between are kept, and a last line with no newline still counts, because its end is
// taken as the end of the text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// With the error code passed in, a log folder that does not exist yet gives an empty list instead
// of an exception. Directory order is unspecified, hence the sort; back() is therefore the last
// log by name.
std::vector<fs::path> logFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AppPaths::logsDir(), ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class WineRuns : public ::testing::Test {
 protected:
  TempDir temp;
  FakeRuntime runtime;
  // Has to stay below `temp`: members are initialised in the order they are declared, and this one
  // is built from it.
  fs::path record = temp / "record";
  const std::string bottleId = "test-bottle";
  fs::path bottle;

  // WINEDLLOVERRIDES is cleared first, because a value in the test process's own environment could
  // turn up in the recorded calls, whose middle field the tests compare exactly.
  void SetUp() override {
    ::unsetenv("WINEDLLOVERRIDES");
    fs::create_directories(record);
    runtime.root = temp / "runtime";
    makeExecutable(runtime.root / "bin" / "wine", kFakeWine);
    makeExecutable(runtime.root / "bin" / "wineserver", kFakeWineserver);
    // RECORD steers the scripts; the second variable is there to be found again in a log header.
    runtime.overrides = {{"RECORD", record.string()}, {"KELMAR_STEAM_RUNTIME", "Test Runtime"}};
    bottle = BottleManager::create(bottleId);
  }
  // The restorer is set on the class, not on an object, so it would outlive the test that set it
  // and reach the next one, which may expect none.
  void TearDown() override { WineRunner::setBuiltinDLLRestorer(nullptr); }

  // The file appears with the first script that starts, so an empty list means that nothing was
  // run. It grows through the whole test: indexes count from the test's start, not from the latest
  // operation.
  std::vector<std::string> calls() {
    return fs::exists(record / "calls") ? lines(readFile(record / "calls")) : std::vector<std::string>{};
  }
  // The status is tied to the first argument, so "reg" covers imports, exports and queries alike.
  // It holds until it is written again; a program without such a file exits with 0.
  void setStatus(const std::string& program, int status) {
    writeFile(record / ("status-" + program), std::to_string(status));
  }
  // Looks only at the top level of the bottle folder, which is where the recorded import and
  // export paths point. rfind with position 0 tests for a prefix without searching the rest of the
  // name.
  std::vector<std::string> temporaryFilesInBottle() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bottle)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".kelmar-", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // Leaves a DLL together with the manifest that lists it, which makes the next run without DXVK
  // remove the DLL and update the prefix. That run uses the files up, so they have to be placed
  // again for each run that is to meet them.
  void placeManagedDLL() {
    const fs::path system32 = WineRunner::dxvkSystemFolder(bottle);
    writeFile(system32 / "d3d11.dll", "dxvk");
    writeFile(WineRunner::managedDXVKManifestURL(system32), R"(["d3d11.dll"])");
  }
};

TEST_F(WineRuns, MissingBottleIsBottleNotFound) {
  try {
    WineRunner::run("nobottle", {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard);
    FAIL();
  } catch (const WineError& error) {
    EXPECT_EQ(error, WineError::bottleNotFound("nobottle"));
    EXPECT_EQ(error.description(), "Bottle not found: \"nobottle\"");
  }
  EXPECT_THROW(WineRunner::exportRegistryKey("HKEY_CURRENT_USER\\X", "nobottle", runtime), WineError);
  EXPECT_THROW(WineRunner::updatePrefix("nobottle", runtime), WineError);
  // An id that cannot name a bottle fails as a BottleError, a different type from the WineError
  // for a well-formed id without a bottle.
  EXPECT_THROW(WineRunner::run("a/b", {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard), BottleError);
}

TEST_F(WineRuns, RunClearsOverridesThenRunsTheCommandAndReturnsItsStatus) {
  runtime.overrides["WINEDLLOVERRIDES"] = "d3d11=b";
  setStatus("cmd", 1);
  EXPECT_EQ(WineRunner::run(bottleId, {"cmd", "/c", "exit"}, runtime, false, WineRunner::CommandPurpose::standard), 1);
  const auto seen = calls();
  // One call clears the DXVK overrides in the registry, the other is the command itself. Without
  // managed DLLs in the bottle there is no prefix update between them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rfind("reg import " + (bottle / ".kelmar-dxvk-overrides-").string(), 0), 0u) << seen[0];
  // The import adds "mscoree=" behind the runtime's own overrides, while the standard command
  // below gets the runtime's overrides alone. In Wine an empty value after the "=" disables that
  // DLL.
  EXPECT_NE(seen[0].find(".reg|d3d11=b;mscoree=|"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[1], "cmd /c exit|d3d11=b|");
  // The script copied the file while `reg import` ran, so its content can be checked although the
  // run has deleted the original.
  EXPECT_EQ(readFile(record / "last-import"), WineRunner::dxvkOverrideRegistryContent({}));
  EXPECT_TRUE(temporaryFilesInBottle().empty());

  // The same command as maintenance gets "mscoree=" as well; the purpose alone makes the
  // difference. Its status 1 is still returned, not thrown.
  EXPECT_EQ(WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::maintenance), 1);
  EXPECT_EQ(calls().back(), "cmd|d3d11=b;mscoree=|");
}

TEST_F(WineRuns, RunUpdatesThePrefixOnlyWhenManagedDLLsWereRemoved) {
  WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard);
  EXPECT_EQ(calls().size(), 2u);

  placeManagedDLL();
  WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard);
  auto seen = calls();
  // Two calls from the first run and three from this one: index 2 is the override import, 3 the
  // prefix update and 4 the command. The update comes after the DLLs are gone and before the
  // command starts.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3], "wineboot --update|mscoree=|");
  EXPECT_EQ(seen[4], "cmd||");
  EXPECT_FALSE(fs::exists(WineRunner::dxvkSystemFolder(bottle) / "d3d11.dll"));

  // The run above removed the DLL, so without placing it again this run would skip the update and
  // never meet the failing wineboot.
  placeManagedDLL();
  setStatus("wineboot", 3);
  try {
    WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard);
    FAIL();
  } catch (const WineError& error) {
    EXPECT_EQ(error.description(), "Wine prefix update failed, exit code: 3");
  }
  EXPECT_EQ(calls().back(), "wineboot --update|mscoree=|");  // the command never started
}

// Status 2 from the override import throws, unlike a status from importRegistryContent, which is
// handed back to the caller. The single recorded call shows that the command was not started with
// old overrides still in the registry.
TEST_F(WineRuns, FailingOverrideImportStopsTheRun) {
  setStatus("reg", 2);
  EXPECT_THROW(WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard), DXVKError);
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(temporaryFilesInBottle().empty());
}

TEST_F(WineRuns, RunWithDXVKSetsUpDLLsOverridesAndVulkanDriver) {
  writeFile(temp / "dxvk" / "x64" / "d3d11.dll", "dxvk d3d11");
  writeFile(temp / "dxvk" / "x64" / "dxgi.dll", "dxvk dxgi");
  runtime.dlls = {temp / "dxvk" / "x64" / "d3d11.dll", temp / "dxvk" / "x64" / "dxgi.dll"};
  // Neither file is written: the test follows only the path of the JSON file, into the environment
  // and the log.
  runtime.moltenVK = {temp / "mvk" / "libMoltenVK.dylib", temp / "mvk" / "MoltenVK_icd.json"};
  const std::string icd = runtime.moltenVK.icdJSONURL.string();

  // Without the restorer nothing is touched.
  EXPECT_THROW(WineRunner::run(bottleId, {"cmd"}, runtime, true, WineRunner::CommandPurpose::standard), Error);
  EXPECT_TRUE(calls().empty());

  WineRunner::setBuiltinDLLRestorer(std::make_shared<NullRestorer>());
  for (const auto& log : logFiles()) fs::remove(log);  // so the one left is this run's
  WineRunner::run(bottleId, {"cmd"}, runtime, true, WineRunner::CommandPurpose::standard);
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  // The driver path is given to the override import as well as to the command, while "mscoree=" is
  // given to the import only.
  EXPECT_NE(seen[0].find("|mscoree=|" + icd), std::string::npos) << seen[0];
  EXPECT_EQ(seen[1], "cmd||" + icd);
  // Overrides are named after the DLL files without their extension.
  EXPECT_EQ(readFile(record / "last-import"), WineRunner::dxvkOverrideRegistryContent({"d3d11", "dxgi"}));
  EXPECT_EQ(readFile(WineRunner::dxvkSystemFolder(bottle) / "dxgi.dll"), "dxvk dxgi");
  ASSERT_EQ(logFiles().size(), 1u);
  const std::string header = readFile(logFiles().back());
  // The newlines on both sides make this a match of a whole header line, so a longer name or value
  // would not pass.
  EXPECT_NE(header.find("\nVK_ICD_FILENAMES=" + icd + "\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\nKELMAR_STEAM_RUNTIME=Test Runtime\n"), std::string::npos) << header;
}

TEST_F(WineRuns, ImportWritesUTF16AndLeavesNoFileWhateverTheStatus) {
  const std::string text = WineRegistryFile::content(
      {WineRegistryFile::Section{"HKEY_CURRENT_USER\\Software\\Kelmar", {WineRegistryValue("é", "1")}}});
  // Both statuses come back as return values, and the temporary file has to be gone after either.
  // The script copies the file unchanged, so the comparison with importData covers every byte,
  // including the encoding of the non-ASCII name.
  for (int status : {0, 5}) {
    setStatus("reg", status);
    EXPECT_EQ(WineRunner::importRegistryContent(text, bottleId, runtime), status);
    EXPECT_EQ(readFile(record / "last-import"), WineRegistryFile::importData(text));
    EXPECT_TRUE(temporaryFilesInBottle().empty());
  }
  const auto seen = calls();
  EXPECT_EQ(seen.back().rfind("reg import " + (bottle / ".kelmar-registry-import-").string(), 0), 0u);
  EXPECT_NE(seen.back().find("|mscoree=|"), std::string::npos);
}

// The stop is requested before the call, so the operation must throw without starting a process;
// the empty call list shows that none was.
TEST_F(WineRuns, ImportChecksCancellationFirst) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(WineRunner::importRegistryContent("REGEDIT4\n", bottleId, runtime, stop.get_token()), Error);
  EXPECT_TRUE(calls().empty());
}

// reg answers every export: with the file, or with an error status and a message saying
// why (for a missing key too, in Wine's interface language). A run that wrote neither,
// or that shows a process of Wine's failed before its command ran, gave no answer, so
// the export runs once more; a second such run is a failure, never a missing key.
TEST_F(WineRuns, ExportDecidesByFileStatusAndWhatRegSaid) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
  const std::string complete = "REGEDIT4\n\n[" + key + "]\n\"d3d11\"=\"native\"\n";
  const std::string notFound = "reg: Unable to find the specified registry key\r\n";
  const std::string retryNote = "# the export ended before reg answered and wrote no file; it runs once more\n";
  // start.exe, which runs reg, when reg's process could not map the data it shares with
  // the server.
  const std::string regNeverRan =
      "Application could not be started, or no application associated with the specified file.\r\n"
      "ShellExecuteEx failed: Internal error.\r\n\r\n"
      "0068:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n";

  // One export: what the scripts are told to do, then what must come of it. `failure` is the
  // status carried by the error, and 0 is a real value there: reg reported success but left no
  // usable file. `runs` counts every start of wine, silent ones included.
  struct Case {
    const char* name;
    std::optional<std::string> body;
    int status;
    std::optional<std::string> says;  // what reg prints
    int silentRuns;                   // runs that end with status 1 and print nothing first
    std::optional<int32_t> failure;   // absent: the body comes back
    int runs;
  };
  // "a silent failure, then the key" starts with a count of 1: the first run exits 1 without a
  // word, the second reads 0, copies the body and exits 0, so the key comes back after 2 runs. In
  // "another key's text" the section name merely begins with the wanted key, which must not pass
  // for it. The message in another language shows that a missing key is not recognised by reg's
  // English wording.
  const std::vector<Case> cases = {
      {"the key", complete, 0, std::nullopt, 0, std::nullopt, 1},
      {"a missing key", std::nullopt, 1, notFound, 0, std::nullopt, 1},
      {"a missing key in another language", std::nullopt, 1, "reg: \xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0\r\n", 0,
       std::nullopt, 1},
      {"success without a file", std::nullopt, 0, std::nullopt, 0, 0, 1},
      {"a file and an error", complete, 1, std::nullopt, 0, 1, 1},
      {"another key's text", "REGEDIT4\n\n[" + key + "X]\n", 0, std::nullopt, 0, 0, 1},
      {"a silent failure, then the key", complete, 0, std::nullopt, 1, std::nullopt, 2},
      {"a silent failure, then a missing key", std::nullopt, 1, notFound, 1, std::nullopt, 2},
      {"two silent failures", std::nullopt, 1, std::nullopt, 2, 1, 2},
      {"reg's process failing before it ran, twice", std::nullopt, 1, regNeverRan, 0, 1, 2},
      {"a missing key beside a line of Wine's", std::nullopt, 1, "fixme:reg:x\n" + notFound, 0, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, so each case starts from the same state
    // whatever the one before it left. Dropping "calls" lets the number of runs be counted from
    // zero.
    fs::remove(record / "export-body");
    fs::remove(record / "export-says");
    fs::remove(record / "calls");
    if (c.body) writeFile(record / "export-body", *c.body);
    if (c.says) writeFile(record / "export-says", *c.says);
    writeFile(record / "silent-exports", std::to_string(c.silentRuns));
    setStatus("reg", c.status);
    for (const auto& log : logFiles()) fs::remove(log);  // so the one left is this export's
    if (!c.failure) {
      // Compares optionals: a case with a body expects that very text, and a case without one
      // expects an empty result, which is how a missing key reads.
      EXPECT_EQ(WineRunner::exportRegistryKey(key, bottleId, runtime), c.body);
    } else {
      try {
        WineRunner::exportRegistryKey(key, bottleId, runtime);
        ADD_FAILURE() << "no failure";
      } catch (const WineError& error) {
        EXPECT_EQ(error, WineError::registryExportFailed(key, *c.failure));
      }
    }
    EXPECT_TRUE(temporaryFilesInBottle().empty());
    const auto seen = calls();
    EXPECT_EQ(seen.size(), static_cast<size_t>(c.runs));
    for (const auto& call : seen) {
      EXPECT_EQ(call.rfind("reg export " + key + " " + (bottle / ".kelmar-registry-export-").string(), 0), 0u) << call;
      EXPECT_NE(call.find(".reg /y|mscoree=|"), std::string::npos) << call;
    }
    // Every run goes to the export's one log, a run once more after its note.
    ASSERT_EQ(logFiles().size(), 1u);
    const std::string log = readFile(logFiles().back());
    const size_t note = log.find(retryNote);
    if (c.runs == 1) {
      EXPECT_EQ(note, std::string::npos) << log;
    } else if (note == std::string::npos) {
      ADD_FAILURE() << "no note of the second run in " << log;
    } else {
      EXPECT_EQ(note, log.rfind(retryNote)) << log;  // noted once
      // Only the text behind the note belongs to the second run, and it must be exactly what reg
      // printed. A run that failed before reg started may have put the same text in front of the
      // note too.
      if (c.says) {
        EXPECT_EQ(log.substr(note + retryNote.size()), *c.says);
      }
    }
  }
}

// A command stopped while it runs ends as cancellation, whatever status the stopped
// child left: a terminated export must not read as a missing key, nor a terminated
// import or prefix update as their failures.
TEST_F(WineRuns, StopWhileTheChildRunsEndsAsCancellation) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Kelmar";
  struct Case {
    const char* name;
    const char* program;  // the command that is running when the stop comes
    std::function<void(std::stop_token)> operation;
  };
  const std::vector<Case> cases = {
      {"export", "reg", [&](std::stop_token stop) { WineRunner::exportRegistryKey(key, bottleId, runtime, stop); }},
      {"import", "reg",
       [&](std::stop_token stop) { WineRunner::importRegistryContent("REGEDIT4\n", bottleId, runtime, stop); }},
      {"override import of a run", "reg",
       [&](std::stop_token stop) {
         WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard, stop);
       }},
      {"prefix update of a run", "wineboot",
       [&](std::stop_token stop) {
         // Placed within the operation so that the run reaches its prefix update. The override
         // import before it passes, since only the pipe for wineboot exists in this case.
         placeManagedDLL();
         WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard, stop);
       }},
      {"the command of a run", "cmd",
       [&](std::stop_token stop) {
         WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard, stop);
       }},
      {"prefix update", "wineboot", [&](std::stop_token stop) { WineRunner::updatePrefix(bottleId, runtime, stop); }},
      {"maintenance", "setup.exe",
       [&](std::stop_token stop) { WineRunner::runMaintenance(bottleId, {"setup.exe"}, runtime, 60, {}, stop); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script looks for a pipe named after its first argument, so only the chosen command hangs
    // and the steps before it run through.
    const fs::path pipe = record / (std::string("hang-") + c.program);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::stop_source source;
    // Runs on a thread of its own because opening the pipe below blocks until the script opens the
    // other end. The future carries the operation's exception to the get() that checks it.
    auto outcome = std::async(std::launch::async, [&] { c.operation(source.get_token()); });
    {
      std::ifstream running(pipe);  // opens once the command writes: it runs now
      std::string line;
      std::getline(running, line);
      EXPECT_EQ(line, "running");
    }
    source.request_stop();
    EXPECT_THROW(outcome.get(), CancellationError);
    // Several cases hang "reg": mkfifo fails on an existing name, and a pipe left behind would
    // also hold up the override import of the later runs.
    fs::remove(pipe);
    EXPECT_TRUE(temporaryFilesInBottle().empty());
  }
}

TEST_F(WineRuns, MaintenanceRunsAppendExtraOverridesAfterMscoree) {
  // The empty entry is skipped, so the list becomes "mscoree=;mshtml=" with no stray separator at
  // the end.
  EXPECT_EQ(WineRunner::runMaintenance(bottleId, {"installer.exe", "/S"}, runtime, 0, {"mshtml=", ""}), 0);
  EXPECT_EQ(calls().back(), "installer.exe /S|mscoree=;mshtml=|");
  WineRunner::updatePrefix(bottleId, runtime);
  EXPECT_EQ(calls().back(), "wineboot --update|mscoree=|");
  // The last call of creating a prefix is a query of a key, not wineboot; a time limit on prefix
  // creation therefore covers a reg command too.
  WineRunner::initializePrefix(bottleId, runtime);
  EXPECT_EQ(calls().back(), "reg query HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion|mscoree=|");
  setStatus("wineboot", 4);
  // A failing shutdown hands back wineboot's status, here 4, where a failing prefix update within
  // a run throws.
  EXPECT_EQ(WineRunner::shutdown(bottleId, runtime, -1), 4);
  EXPECT_EQ(calls().back(), "wineboot -k|mscoree=|");
}

// The record line begins with "server", so the given file really was started in place of wine,
// with the bottle folder as its prefix. The log header must name that same file.
TEST_F(WineRuns, GivenExecutableLeadsTheLoggedCommandOnly) {
  const fs::path tool = runtime.root / "bin" / "wineserver";
  WineRunner::runWineboot(bottleId, {"-k"}, runtime, std::nullopt, tool, {});
  EXPECT_EQ(calls().back(), "server -k|" + bottle.string());
  const std::string header = readFile(logFiles().back());
  EXPECT_NE(header.find("\nwine=" + tool.string() + "\nprogram=wineserver\nargv=wineserver -k\n"), std::string::npos)
      << header;
}

TEST_F(WineRuns, KillServerWithoutWineserverUsesTheFallback) {
  fs::remove(runtime.root / "bin" / "wineserver");
  const size_t logsBefore = logFiles().size();
  EXPECT_NO_THROW(WineRunner::killServer(bottleId, runtime, 12, 0));
  // With no wineserver to run, the fallback stands in for its status: 0 counts as stopped, 3 is
  // reported as 3, and no fallback at all is reported as -1.
  for (auto [fallback, expected] : {std::pair<std::optional<int32_t>, int32_t>{std::nullopt, -1}, {3, 3}}) {
    try {
      WineRunner::killServer(bottleId, runtime, 12, fallback);
      ADD_FAILURE();
    } catch (const WineError& error) {
      EXPECT_EQ(error, WineError::serverStopFailed(expected));
    }
  }
  // No new log and no recorded call: the fallback is decided without starting any process.
  EXPECT_EQ(logFiles().size(), logsBefore);
  EXPECT_TRUE(calls().empty());

  // stopServer still works without a wineserver, and here wineboot's status decides: 0 passes, 2
  // throws.
  EXPECT_NO_THROW(WineRunner::stopServer(bottleId, runtime, 12));
  setStatus("wineboot", 2);
  EXPECT_THROW(WineRunner::stopServer(bottleId, runtime, 12), WineError);
}

TEST_F(WineRuns, KillServerIsConfirmedByWait) {
  setStatus("server-k", 1);  // "-k" is not judged
  EXPECT_NO_THROW(WineRunner::killServer(bottleId, runtime, 12, std::nullopt));
  EXPECT_EQ(calls(), (std::vector<std::string>{"server -k|" + bottle.string(), "server -w|" + bottle.string()}));

  setStatus("server-w", 1);
  try {
    // The fallback of 0 does not hide the failure, because a wineserver exists and the status of
    // its `-w` is what counts.
    WineRunner::killServer(bottleId, runtime, 12, 0);
    FAIL();
  } catch (const WineError& error) {
    EXPECT_EQ(error, WineError::serverStopFailed(1));
  }
}

TEST_F(WineRuns, WaitOutlivingTheLimitIsATimeOut) {
  // The wait would last three seconds and ignores TERM, against a limit of 0.3. The error has to
  // name the step that ran out of time and the limit that applied.
  writeFile(record / "hang-w", "");
  try {
    WineRunner::killServer(bottleId, runtime, 0.3, std::nullopt);
    FAIL();
  } catch (const WineError& error) {
    EXPECT_EQ(error, WineError::timedOut("wineserver -w", 0.3));
  }
}

TEST_F(WineRuns, LimitsComeFromTheCallerOrTheKindAndTheSeamReplacesBoth) {
  using WineRunner::RunKind;
  // A positive limit from the caller is used as it is; an absent, zero or negative one falls back
  // to the default of the kind.
  EXPECT_EQ(WineRunner::timeLimit(RunKind::registry), WineRunner::defaultTimeLimit(RunKind::registry));
  EXPECT_EQ(WineRunner::timeLimit(RunKind::registry, 5), 5);
  EXPECT_EQ(WineRunner::timeLimit(RunKind::maintenance, 0), WineRunner::defaultTimeLimit(RunKind::maintenance));
  EXPECT_EQ(WineRunner::timeLimit(RunKind::serverStop, -1), WineRunner::defaultTimeLimit(RunKind::serverStop));
  {
    WineRunner::ScopedTimeLimit outer(RunKind::registry, 2);
    {
      // The innermost scope wins even over the caller's 5, and only for its own kind. When it
      // ends, the outer value of 2 is back, and after that the caller's 5 counts again.
      WineRunner::ScopedTimeLimit inner(RunKind::registry, 0.5);
      EXPECT_EQ(WineRunner::timeLimit(RunKind::registry, 5), 0.5);
      EXPECT_EQ(WineRunner::timeLimit(RunKind::installer, 5), 5);
    }
    EXPECT_EQ(WineRunner::timeLimit(RunKind::registry, 5), 2);
  }
  EXPECT_EQ(WineRunner::timeLimit(RunKind::registry, 5), 5);
}

// Each run of the Wine layer, its caller naming no limit or a long one, ends at the
// (shortened) limit of its kind as a time-out, and leaves no temporary file behind.
TEST_F(WineRuns, EveryRunButSteamsEndsAtItsLimitAsATimeOut) {
  using WineRunner::RunKind;
  const std::string key = "HKEY_CURRENT_USER\\Software\\Kelmar";
  // `slow` is the suffix of the steering file, so "server-k" slows wineserver's `-k`. `step` is
  // the text expected in the error; it names the command without the key or the file path. `kind`
  // follows the operation and not the program: a reg command falls under prefixCreation when it is
  // part of creating a prefix.
  struct Case {
    const char* name;
    const char* slow;  // the command that does not finish
    RunKind kind;
    const char* step;
    std::function<void()> operation;
  };
  const std::vector<Case> cases = {
      {"export", "reg", RunKind::registry, "wine reg export",
       [&] { WineRunner::exportRegistryKey(key, bottleId, runtime); }},
      {"import", "reg", RunKind::registry, "wine reg import",
       [&] { WineRunner::importRegistryContent("REGEDIT4\n", bottleId, runtime, {}, 600); }},
      {"override import of a run", "reg", RunKind::registry, "wine reg import",
       [&] { WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard); }},
      {"prefix update of a run", "wineboot", RunKind::prefixUpdate, "wine wineboot --update",
       [&] {
         placeManagedDLL();
         WineRunner::run(bottleId, {"cmd"}, runtime, false, WineRunner::CommandPurpose::standard);
       }},
      {"installer", "setup.exe", RunKind::installer, "wine setup.exe /S",
       [&] {
         WineRunner::run(bottleId, {"setup.exe", "/S"}, runtime, false,
                         WineRunner::CommandPurpose::maintenance, {}, 600);
       }},
      {"prefix update", "wineboot", RunKind::prefixUpdate, "wine wineboot --update",
       [&] { WineRunner::updatePrefix(bottleId, runtime); }},
      {"prefix creation", "reg", RunKind::prefixCreation, "wine reg query",
       [&] { WineRunner::initializePrefix(bottleId, runtime, {}, 600); }},
      {"shutdown", "wineboot", RunKind::serverStop, "wine wineboot -k",
       [&] { WineRunner::shutdown(bottleId, runtime, 600); }},
      {"server stop", "server-k", RunKind::serverStop, "wineserver -k",
       [&] { WineRunner::killServer(bottleId, runtime, 600, std::nullopt); }},
      {"maintenance without a limit of its own", "setup.exe", RunKind::maintenance, "wine setup.exe",
       [&] { WineRunner::runMaintenance(bottleId, {"setup.exe"}, runtime, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path slow = record / (std::string("slow-") + c.slow);
    writeFile(slow, "30");
    // Shortens only the kind under test, so the other steps of the same operation keep their usual
    // limits. It also replaces the 600 seconds some cases pass, which would otherwise outlast the
    // 30-second sleep.
    WineRunner::ScopedTimeLimit shortened(c.kind, 0.3);
    try {
      c.operation();
      ADD_FAILURE() << "finished";
    } catch (const WineError& error) {
      EXPECT_EQ(error, WineError::timedOut(c.step, 0.3)) << error.text() << " " << error.status();
    }
    // A "slow-reg" left behind would hold up the override import in the later case that is meant
    // to reach wineboot.
    fs::remove(slow);
    EXPECT_TRUE(temporaryFilesInBottle().empty());
  }
}

// A hand-off to the running Steam is a standard run with a limit of its caller's: it
// ends there as a time-out, while Steam's own start (no limit given) runs on.
TEST_F(WineRuns, AStandardRunEndsAtTheLimitItsCallerGives) {
  writeFile(record / "slow-Steam.exe", "30");
  try {
    WineRunner::run(bottleId, {"Steam.exe", "-silent", "steam://run/570"}, runtime, false,
                    WineRunner::CommandPurpose::standard, {}, 0.3);
    ADD_FAILURE() << "finished";
  } catch (const WineError& error) {
    // The step names the program and its first argument; the address passed after them is left
    // out.
    EXPECT_EQ(error, WineError::timedOut("wine Steam.exe -silent", 0.3)) << error.text();
  }
  EXPECT_TRUE(temporaryFilesInBottle().empty());
}

TEST_F(WineRuns, SteamsOwnRunHasNoLimit) {
  using WineRunner::RunKind;
  // Every limit but the registry's (the override import before the command must still
  // finish, however loaded the machine) is far shorter than the command.
  std::vector<std::unique_ptr<WineRunner::ScopedTimeLimit>> shortened;
  for (RunKind kind :
       {RunKind::prefixUpdate, RunKind::prefixCreation, RunKind::serverStop, RunKind::installer, RunKind::maintenance}) {
    // Held by pointer in a vector so that all the limits stay in force until the test ends, not
    // just for one turn of the loop.
    shortened.push_back(std::make_unique<WineRunner::ScopedTimeLimit>(kind, 0.2));
  }
  // The command takes one second against limits of 0.2, so any of them applied to it would end the
  // run as a time-out. Getting status 6 back shows that it ran to its own end.
  writeFile(record / "slow-steam.exe", "1");
  setStatus("steam.exe", 6);
  EXPECT_EQ(WineRunner::run(bottleId, {"steam.exe"}, runtime, false, WineRunner::CommandPurpose::standard), 6);
}

}  // namespace
}  // namespace kelmar::core
