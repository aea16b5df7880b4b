#pragma once
// Real Wine for tests (label "wine"): the stand-in runtime folder assembled from
// Debian's Wine, and the template prefix made once per test run by the wine_template
// fixture, copied per test.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kelmar::testing::WineTestKit {

// <build>/test-wine/runtime: a runtime root in the layout the runtime locator expects:
//   <root>/0.1/wine/bin/wine        (script that execs /usr/lib/wine/wine64)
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

// The template prefix (wineboot -i with WINEDLLOVERRIDES="mscoree,mshtml=", WINEDEBUG=-all).
std::filesystem::path templatePrefix();

// Copies the template prefix to `destination` (which must not exist), symlinks kept
// as symlinks. The copy has no running wineserver. Throws std::runtime_error when the
// fixture has not made the template (the test was not run through ctest).
void copyTemplatePrefix(const std::filesystem::path& destination);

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

// The result of one wine command.
struct WineResult {
  // The exit status of the command, or minus the signal number that ended it.
  int exitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Runs wineBinary() with `arguments` (the Windows program first) in `prefix`, with
// WINEPREFIX, WINEDEBUG=-all and WINEDLLOVERRIDES="mscoree,mshtml=" over the test's
// environment, stdin from /dev/null, and both output streams captured. Independent of
// the production process runner on purpose: it checks the Wine set-up itself.
// Kills the command and throws std::runtime_error when it outlives `timeout`.
WineResult runWine(const std::filesystem::path& prefix, const std::vector<std::string>& arguments,
                   std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace kelmar::testing::WineTestKit
