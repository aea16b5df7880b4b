#pragma once
// Real Wine for tests (label "wine"): the stand-in runtime folder assembled from
// Debian's Wine, and the template prefix made once per test run by the wine_template
// fixture, copied per test.
//
// Hosts that run 64-bit code only: some kernels refuse i386 executables, so Debian's
// 32-bit Wine loader fails there with "Exec format error" and no 32-bit Windows program
// can run. The fixture asks the kernel once per run (host32BitSupport()); a test that
// must execute 32-bit Windows code skips there with the reason in its output
// (KELMAR_SKIP_WITHOUT_32BIT_HOST), and runs as usual wherever the host can. On such a
// host wineboot leaves the template's syswow64 empty, so the fixture places there what
// wineboot would have: for every file of system32 that Wine also builds for i386, the
// i386 build from the runtime's i386-windows folder, at the same relative path
// (printer drivers, which sit in architecture-named folders, excepted). File checks of
// a complete prefix (kernel32.dll, d3d9.dll, ... in syswow64, built for i386) then
// hold; running any of those files still needs a host that executes 32-bit code.
// Stand-in Windows programs are x86_64 unless a test is about 32-bit code.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelmar::testing::WineTestKit {

// WINEDEBUG of the tests' Wine runs: Wine's messages off but for the error channel of
// virtual memory, whose one line tells a process that failed before any of its command
// ran (it could not map the data it shares with its server) from the program's own
// silent failure (core/WineServerLoss.h); both runners then run the command once more.
inline constexpr const char* kWineDebug = "-all,err+virtual";

// Stops the wineserver (and with it every Wine process) of each Wine prefix found below
// `root`, so that nothing keeps writing into a folder about to be removed.
void stopServersUnder(const std::filesystem::path& root) noexcept;

// <build>/test-wine/runtime: a runtime root in the layout the runtime locator expects:
//   <root>/0.1/wine/bin/wine        (scripts/stand-in-wine, which execs /usr/lib/wine/wine64)
//   <root>/0.1/wine/bin/wineserver  (script that execs /usr/lib/wine/wineserver64)
//   <root>/0.1/wine/lib/wine/x86_64-windows, i386-windows, x86_64-unix, i386-unix
//                                   (links to Debian's folders, where installed)
//   <root>/0.1/manifest.json
// Assembled by the fixture; tests only read it.
std::filesystem::path standInRuntimeRoot();
// <standInRuntimeRoot>/0.1/wine/bin/wine
std::filesystem::path wineBinary();
// <standInRuntimeRoot>/0.1/wine/bin/wineserver
std::filesystem::path wineserverBinary();

// The template prefix (wineboot -i with WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG=kWineDebug),
// less what no test uses and every server session would start: winemenubuilder, the
// HID and USB bus devices, and the event log service at start-up (wine-template-setup).
std::filesystem::path templatePrefix();

// How a prefix copy is made. layered: in a test process with mounts of its own, an
// overlay whose lower layer is the template and whose upper layer (outside the test's
// folders) takes every write, so nothing reaches the template and little is written;
// where the mount is refused, a whole copy. whole: always a whole copy, for a test that
// renames or moves the prefix folder itself (a mount point cannot be renamed) or
// removes it with fs::remove_all (a mount point cannot be removed).
enum class PrefixCopy { layered, whole };

// Copies the template prefix to `destination` (which must not exist), symlinks kept
// as symlinks. The copy has no running wineserver, and its server will sit in a
// temporary folder of its own, never in another copy's. A layered copy goes when the
// TempDir holding it goes. Throws std::runtime_error when the fixture has not made the
// template (the test was not run through ctest).
// A copy that is a bottle of the application (<root>/bottles/<id>) has the logs its
// runs write in <root>/logs printed when the running test fails, but for those a
// RunLogs has shown already.
void copyTemplatePrefix(const std::filesystem::path& destination, PrefixCopy kind = PrefixCopy::layered);
// Whether `prefix` is a layered copy (an overlay mounted there).
bool isLayeredCopy(const std::filesystem::path& prefix);
// Removes a copy of either kind (a layered one detached first) before its TempDir goes,
// for a test that needs the folder gone. Its server must have ended (stopServer).
void removePrefixCopy(const std::filesystem::path& prefix);

// Waits for the wineserver of `prefix` to exit (wineserver -k then -w), so a test can
// read system.reg/user.reg or delete the folder.
void stopServer(const std::filesystem::path& prefix);

// The Windows programs built by the same CMake run with mingw-w64, per architecture
// ("x86_64" or "i686"; anything else throws std::invalid_argument):
//   windowsBinaryDir(arch)  <build>/windows/<arch>           deliverables (windows/<dir>)
//   windowsFixtureDir(arch) <build>/windows/<arch>/fixtures  test programs (tests/fixtures/windows/<dir>)
// Test executables in tests/windows depend on the build of both.
std::filesystem::path windowsBinaryDir(const std::string& arch);
std::filesystem::path windowsFixtureDir(const std::string& arch);

// Whether this host executes 32-bit x86 programs, as the wine_template fixture found
// (<build>/test-wine/host-i386). `reason` says why not (empty when it can). Throws
// std::runtime_error when the fixture has not run.
struct HostSupport {
  bool runs32BitCode = false;
  std::string reason;
};
const HostSupport& host32BitSupport();

// In a test body: skips the test, with the reason in its output, on a host that
// cannot execute 32-bit x86 code.
#define KELMAR_SKIP_WITHOUT_32BIT_HOST()                                                          \
  do {                                                                                            \
    const auto& kelmarHost32 = ::kelmar::testing::WineTestKit::host32BitSupport();               \
    if (!kelmarHost32.runs32BitCode) GTEST_SKIP() << "32-bit Windows code cannot run here: " << kelmarHost32.reason; \
  } while (false)

// The result of one wine command.
struct WineResult {
  // The exit status of the command, or minus the signal number that ended it.
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Runs wineBinary() with `arguments` (the Windows program first) in `prefix`, with
// WINEPREFIX, WINEDEBUG=kWineDebug and WINEDLLOVERRIDES="mscoree,mshtml=" over the test's
// environment, stdin from /dev/null, and both output streams captured. Independent of
// the production process runner on purpose: it checks the Wine set-up itself.
// Kills the command and throws std::runtime_error when it outlives `timeout`.
// wineserver ends on its own a few seconds after its last client, and a client that
// connects just as it ends fails before anything ran (status 1, no output but
// "wine client error:<thread>: recvmsg: <reason>"), as does one that cannot map the data
// it shares with its server: such a command runs once more, and a second failure is
// returned as it is (core/WineServerLoss.h).
WineResult runWine(const std::filesystem::path& prefix, const std::vector<std::string>& arguments,
                   std::chrono::seconds timeout = std::chrono::seconds(120));

// The same with exactly `environment` (which names the prefix), for tests of the
// environment the production code gives a Wine child.
WineResult runWineWithEnvironment(const std::vector<std::string>& arguments,
                                  const std::map<std::string, std::string>& environment,
                                  std::chrono::seconds timeout = std::chrono::seconds(120));

// The fault above, made on purpose: starts the server of `prefix` (which must have
// none running) and holds it stopped, so the next Wine client of the prefix connects
// but gets no answer; once that client waits for its first answer, the server is
// ended (SIGKILL), as when its idle time runs out just then. The client then fails
// with "wine client error:0: recvmsg: Connection reset by peer"; the next client
// starts a new server as usual. The destructor ends the server if no client came.
class ServerEndsAtNextConnect {
 public:
  explicit ServerEndsAtNextConnect(const std::filesystem::path& prefix);
  ~ServerEndsAtNextConnect();
  ServerEndsAtNextConnect(const ServerEndsAtNextConnect&) = delete;
  ServerEndsAtNextConnect& operator=(const ServerEndsAtNextConnect&) = delete;

  // Waits up to `timeout` for a client to be dropped; whether one was.
  bool waitForDroppedClient(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The per-run logs that the Wine layer writes (one file per run in `folder`, the
// application's logs folder), for a test to show beside a Wine status it did not
// expect: what a failed run wrote is only there. Streamed into a failure message, it
// gives every log written in the folder since it was made (since it was last streamed,
// once it has been), in the order the runs ended, each under its file name (of a long
// log its start and its end).
//   Kit::RunLogs wineLogs{core::AppPaths::logsDir()};
//   ASSERT_EQ(WineRunner::importRegistryContent(text, id, runtime), 0) << wineLogs;
// Where the runs are judged inside the code under test (a thrown error, a state left
// behind) rather than by a status the test reads, the logs show all the same: when the
// test has failed by the time a RunLogs goes, it prints the logs no failure message
// has shown.
class RunLogs {
 public:
  explicit RunLogs(std::filesystem::path folder);
  ~RunLogs();
  RunLogs(const RunLogs&) = delete;
  RunLogs& operator=(const RunLogs&) = delete;

  // The logs not shown yet, which from then on count as shown.
  std::string newLogs() const;

 private:
  friend std::ostream& operator<<(std::ostream& out, const RunLogs& logs);
  std::filesystem::path folder_;
  mutable std::set<std::string> shown_;
};
std::ostream& operator<<(std::ostream& out, const RunLogs& logs);

// "<pid> <command>" of every process whose environment names `prefix` as WINEPREFIX
// (Windows programs and the wineserver alike), for tests that check nothing is left.
std::vector<std::string> processesOfPrefix(const std::filesystem::path& prefix);

}  // namespace kelmar::testing::WineTestKit
