#pragma once
// Shared helpers for every test executable. The test main (TestMain.cpp):
//  - points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME at a fresh
//    temporary folder for the process (each CTest test is its own process), so no
//    test touches the real account;
//  - sets KELMAR_BUNDLE_DIR to the build tree's Kelmar.app;
//  - for tests of the session_services and wine_display fixtures, starts a desktop
//    session of the process's own (Xvfb, a D-Bus session bus, an unlocked
//    gnome-keyring) and sets DISPLAY and DBUS_SESSION_BUS_ADDRESS to it;
//  - installs a RunLoopMainThread on the test's thread as the main thread;
//  - gives URL errors the string tables' lookup (L10n::tr), as the application does.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::async {
class RunLoopMainThread;
}

namespace kelmar::testing {

// A fresh folder removed (read-only subtrees included) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The main thread the test main installed.
async::RunLoopMainThread& testMainThread();

// The source tree and the build tree (from the test main, never from a compile line, so
// that the compiler cache serves a build of the same sources in another folder).
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// The build tree's application bundle, which KELMAR_BUNDLE_DIR names for the code under test.
std::filesystem::path bundleDir();

// Whether process `pid` belongs to this test: its environment holds a location in the
// test process's own folder (HOME, which every process the test starts inherits, or a
// Wine prefix in a TempDir), read through a live thread when the main one has ended.
// False for a process of another test or user, or one gone.
bool isOwnProcess(std::int32_t pid);

// Writes `text` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& text);
std::string readFile(const std::filesystem::path& path);
// The same as bytes.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
// How many times `part` stands in `text` (overlapping ones each counted).
std::size_t occurrences(std::string_view text, std::string_view part);

}  // namespace kelmar::testing
