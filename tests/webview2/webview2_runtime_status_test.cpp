// The WebView2 runtime's status in a prefix laid out on disk, the per-game requirement,
// and the launch-time memo over both.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/TestSupport.h"
#include "webview2/WebView2LaunchSupport.h"
#include "webview2/WebView2Requirement.h"
#include "webview2/WebView2RuntimeStatus.h"

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using kelmar::webview2::WebView2HostEvidence;
using kelmar::webview2::WebView2Requirement;
using kelmar::webview2::WebView2RuntimeStatus;
namespace LaunchSupport = kelmar::webview2::WebView2LaunchSupport;
namespace InstallLog = kelmar::webview2::WebView2InstallLog;

namespace {

using Reason = WebView2RuntimeStatus::BrokenReason;

// In hive text a backslash within a key name is doubled, so each one takes four in this literal.
// The newline at the end lets statusHive put value lines straight below the header.
const char* const kStatusMachineKey =
    "[Software\\\\Wow6432Node\\\\Microsoft\\\\EdgeUpdate\\\\Clients\\\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}] 1700000000\n";
const char* const kStatusUserKey =
    "[Software\\\\Microsoft\\\\EdgeUpdate\\\\Clients\\\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}] 1700000000\n";

// Values are passed as finished hive lines, quotes and escapes included, so a case can write a
// dword or an odd location exactly as it would stand on disk.
std::string statusHive(const char* key, const std::vector<std::string>& values) {
  std::string text = "WINE REGISTRY Version 2\n\n";
  text += key;
  for (const auto& value : values) text += value + "\n";
  return text;
}

// The folder detect falls back to when the machine-wide key has a version but no location; the
// per-user key gets no such fallback.
fs::path statusApplication(const fs::path& prefix) {
  return prefix / "drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application";
}

// Two bytes are enough because the status depends on the file being there, not on its being a
// program that runs.
void statusPlantExecutable(const fs::path& folder) { writeFile(folder / "msedgewebview2.exe", "MZ"); }

// One prefix layout and the status it must give. Both folder lists are relative to
// statusApplication, so files elsewhere on the drive can't be described here.
struct StatusCase {
  const char* name;
  std::vector<std::string> machine;  // value lines under the machine-wide key; empty: no key
  std::vector<std::string> user;
  std::vector<std::string> executables;  // version folders (under the default folder) with the executable
  // Folders made without the executable, which detect must pass over even when their name is the
  // highest version.
  std::vector<std::string> emptyFolders;
  // For an installed status the executable is the placeholder EXE, which the loop swaps in before
  // comparing.
  WebView2RuntimeStatus expected;
};

TEST(WebView2RuntimeStatusDetect, RegistrationsAndFiles) {
  const std::string pv = "\"pv\"=\"120.0.2210.91\"";
  // Each case gets its own temporary prefix, so the real executable path is not yet known while
  // the table is built.
  const auto installedAt = [](const char* version) {
    return WebView2RuntimeStatus::installed(version, fs::path("EXE"));  // executable checked separately
  };
  const std::vector<StatusCase> cases = {
      {"nothing", {}, {}, {}, {}, WebView2RuntimeStatus::missing()},
      {"machine-wide at the default folder", {pv}, {}, {"120.0.2210.91"}, {}, installedAt("120.0.2210.91")},
      {"pv 0.0.0.0 ignored", {"\"pv\"=\"0.0.0.0\""}, {}, {}, {}, WebView2RuntimeStatus::missing()},
      {"three numbers ignored", {"\"pv\"=\"120.0.1\""}, {}, {}, {}, WebView2RuntimeStatus::missing()},
      {"dword pv ignored", {"\"pv\"=dword:00000001"}, {}, {}, {}, WebView2RuntimeStatus::missing()},
      {"location on drive D", {pv, "\"location\"=\"D:\\\\Edge\""}, {}, {"120.0.2210.91"}, {},
       WebView2RuntimeStatus::broken(Reason::invalidLocation)},
      {"empty location", {pv, "\"location\"=\"\""}, {}, {}, {}, WebView2RuntimeStatus::broken(Reason::invalidLocation)},
      {"root of C", {pv, "\"location\"=\"C:\\\\\""}, {}, {}, {}, WebView2RuntimeStatus::broken(Reason::invalidLocation)},
      {"a .. piece", {pv, "\"location\"=\"C:\\\\x\\\\..\\\\y\""}, {}, {}, {},
       WebView2RuntimeStatus::broken(Reason::invalidLocation)},
      {"per-user without location", {}, {pv}, {"120.0.2210.91"}, {}, WebView2RuntimeStatus::broken(Reason::invalidLocation)},
      {"machine files missing, per-user installed",
       {pv},
       {"\"pv\"=\"121.0.0.1\"", "\"location\"=\"C:\\\\Program Files (x86)\\\\Microsoft\\\\EdgeWebView\\\\Application\""},
       {"121.0.0.1"},
       {},
       installedAt("121.0.0.1")},
      {"machine files missing, per-user invalid: the first failure", {pv}, {"\"pv\"=\"121.0.0.1\""}, {}, {},
       WebView2RuntimeStatus::broken(Reason::registeredFilesMissing, "120.0.2210.91")},
      {"location with doubled backslashes maps to the default folder",
       {pv, "\"location\"=\"C:\\\\Program Files (x86)\\\\Microsoft\\\\EdgeWebView\\\\Application\""},
       {},
       {"120.0.2210.91"},
       {},
       installedAt("120.0.2210.91")},
      {"unregistered files: the highest with an executable",
       {},
       {},
       {"120.0.1.2", "121.0.0.1"},
       {"SetupMetrics", "122.0.0.0"},
       WebView2RuntimeStatus::broken(Reason::unregisteredFiles, "121.0.0.1")},
  };
  for (const auto& c : cases) {
    TempDir prefixDir;
    const fs::path prefix = prefixDir.path();
    // An empty list writes no hive at all, so those rows also cover a prefix where the file is
    // absent.
    if (!c.machine.empty()) writeFile(prefix / "system.reg", statusHive(kStatusMachineKey, c.machine));
    if (!c.user.empty()) writeFile(prefix / "user.reg", statusHive(kStatusUserKey, c.user));
    for (const auto& version : c.executables) statusPlantExecutable(statusApplication(prefix) / version);
    for (const auto& folder : c.emptyFolders) fs::create_directories(statusApplication(prefix) / folder);
    auto status = WebView2RuntimeStatus::detect(prefix);
    // The path is checked here against the version that detect itself reported, then replaced by
    // the placeholder so that the equality below compares the remaining fields.
    if (status.isInstalled()) {
      EXPECT_EQ(status.executable, statusApplication(prefix) / status.version / "msedgewebview2.exe") << c.name;
      EXPECT_EQ(status.applicationDirectory(), statusApplication(prefix)) << c.name;
      status.executable = "EXE";
    } else {
      // This holds for unregistered files too: an executable was found there, yet no directory is
      // offered.
      EXPECT_FALSE(status.applicationDirectory()) << c.name;
    }
    EXPECT_EQ(status, c.expected) << c.name << ": " << status.summary();
  }
}

// The version appears in the text only for the broken reasons that carry one; an invalid location
// is built without it.
TEST(WebView2RuntimeStatusDetect, Summaries) {
  EXPECT_EQ(WebView2RuntimeStatus::installed("1.2.3.4", "x").summary(), "installed 1.2.3.4");
  EXPECT_EQ(WebView2RuntimeStatus::broken(Reason::registeredFilesMissing, "1.2.3.4").summary(),
            "broken: files missing for 1.2.3.4");
  EXPECT_EQ(WebView2RuntimeStatus::broken(Reason::unregisteredFiles, "121.0.0.1").summary(),
            "broken: unregistered 121.0.0.1");
  EXPECT_EQ(WebView2RuntimeStatus::broken(Reason::invalidLocation).summary(), "broken: invalid location");
  EXPECT_EQ(WebView2RuntimeStatus::missing().summary(), "missing");
}

// Rows that meet two conditions at once pin which rule wins. A protected game with a recipe and no
// evidence gives protectedGame, not hostNotFound, and a 32-bit host with unknown modes gives
// not64BitHost, not the recipe's requirement.
TEST(WebView2RequirementResolve, RuleOrder) {
  using R = WebView2Requirement;
  using Why = R::IneligibleReason;
  // Returns a filled optional, so a row without any host evidence passes std::nullopt itself. The
  // host is 64-bit unless a row says otherwise.
  const auto evidence = [](std::optional<WebView2HostEvidence::Marker> marker, std::optional<std::string> distribution,
                           std::optional<std::string> hosting, bool x64 = true) {
    return std::optional<WebView2HostEvidence>(WebView2HostEvidence{marker, distribution, hosting, "Game.exe", x64});
  };
  const auto ext = WebView2HostEvidence::Marker::extensionManager;
  const auto loader = WebView2HostEvidence::Marker::loader;
  const struct {
    const char* name;
    std::optional<WebView2HostEvidence> evidence;
    bool recipe;
    bool isProtected;
    R expected;
  } cases[] = {
      {"detected", evidence(ext, "evergreen", "windowed"), false, false, R::required(R::Source::detected)},
      {"composition hosting", evidence(ext, "evergreen", "visual"), false, false, R::ineligible(Why::compositionHosting)},
      {"fixed version", evidence(ext, "fixed", "windowed"), false, false, R::ineligible(Why::fixedVersion)},
      {"no modes, no recipe", evidence(ext, std::nullopt, std::nullopt), false, false, R::ineligible(Why::modeUnconfirmed)},
      {"no modes, recipe", evidence(ext, std::nullopt, std::nullopt), true, false, R::required(R::Source::recipe)},
      {"loader, protected, no recipe", evidence(loader, std::nullopt, std::nullopt), false, true, R::notRequired()},
      {"loader, recipe, protected", evidence(loader, std::nullopt, std::nullopt), true, true, R::ineligible(Why::protectedGame)},
      {"no evidence, recipe", std::nullopt, true, false, R::ineligible(Why::hostNotFound)},
      {"no evidence, recipe, protected", std::nullopt, true, true, R::ineligible(Why::protectedGame)},
      {"32-bit host, recipe", evidence(loader, std::nullopt, std::nullopt, false), true, false, R::ineligible(Why::not64BitHost)},
      {"no marker, no recipe", evidence(std::nullopt, "evergreen", "windowed"), false, false, R::notRequired()},
  };
  for (const auto& c : cases) EXPECT_EQ(R::resolve(c.evidence, c.recipe, c.isProtected), c.expected) << c.name;
}

// Moves a file's modification time so the memo's stamp changes without a sleep.
void statusTouch(const fs::path& path, int secondsAhead) {
  // The offset counts from now, not from the file's old time, so repeated touches of one file need
  // growing offsets: system.reg gets 5 and later 15.
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(secondsAhead));
}

// Only the library is written; the bin/wine path names the root from which it is found and need
// not exist.
TEST(WebView2LaunchSupportMemo, ForeignWindowSurfaceMarker) {
  TempDir runtimes;
  const auto library = [&](const char* root) { return runtimes / root / "lib/wine/x86_64-unix/win32u.so"; };
  const auto binary = [&](const char* root) { return runtimes / root / "bin/wine"; };
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  writeFile(library("a"), std::string("\x7f" "ELF...KELMAR_FOREIGN_WINDOW_SURFACE...", 38));
  // One letter short of the marker, so a partial match must not count.
  writeFile(library("b"), "\x7f" "ELF...KELMAR_FOREIGN_WINDOW_SURFAC");
  EXPECT_TRUE(LaunchSupport::supportsForeignWindowSurface(binary("a")));
  EXPECT_FALSE(LaunchSupport::supportsForeignWindowSurface(binary("b")));
  // With no library under the root the answer is false, not an error.
  EXPECT_FALSE(LaunchSupport::supportsForeignWindowSurface(binary("missing")));
  // A replaced library with the marker (new size) answers true on the next call.
  writeFile(library("b"), "KELMAR_FOREIGN_WINDOW_SURFACE");
  // The false answer given for b above must not stick: the file shrank from 35 bytes to 29.
  EXPECT_TRUE(LaunchSupport::supportsForeignWindowSurface(binary("b")));
  // The change to b leaves the answer for a as it was.
  EXPECT_TRUE(LaunchSupport::supportsForeignWindowSurface(binary("a")));
}

// The steps build on one another: each starts from the files and the remembered status the
// previous one left, so their order matters.
TEST(WebView2LaunchSupportMemo, CachedStatusFollowsTheStampedFiles) {
  TempDir prefixDir;
  const fs::path prefix = prefixDir.path();
  const std::string pv = "\"pv\"=\"120.0.2210.91\"";
  writeFile(prefix / "system.reg", statusHive(kStatusMachineKey, {pv}));
  // An empty hive is there from the start, so the later step changes an existing user.reg instead
  // of creating one.
  writeFile(prefix / "user.reg", "WINE REGISTRY Version 2\n");
  const fs::path versionFolder = statusApplication(prefix) / "120.0.2210.91";
  statusPlantExecutable(versionFolder);
  ASSERT_TRUE(LaunchSupport::cachedRuntimeStatus(prefix).isInstalled());

  // Unchanged stamps: the registry is not read again (a rewrite that keeps the size and
  // the modification time is not seen).
  const auto systemTime = fs::last_write_time(prefix / "system.reg");
  // The zeros keep the 13 characters of 120.0.2210.91, so the size stays equal. Had the hive been
  // read again, the status could not be installed, since no executable lies under that version.
  writeFile(prefix / "system.reg", statusHive(kStatusMachineKey, {"\"pv\"=\"000.0.0000.00\""}));
  // Must follow the write, which sets a new modification time.
  fs::last_write_time(prefix / "system.reg", systemTime);
  EXPECT_TRUE(LaunchSupport::cachedRuntimeStatus(prefix).isInstalled());
  // Puts the real registration back under a new stamp, so that the remembered status and the disk
  // agree before the next step.
  writeFile(prefix / "system.reg", statusHive(kStatusMachineKey, {pv}));
  statusTouch(prefix / "system.reg", 5);
  ASSERT_TRUE(LaunchSupport::cachedRuntimeStatus(prefix).isInstalled());

  // Deleting only the executable is seen at once, through the version folder's stamp.
  fs::remove(versionFolder / "msedgewebview2.exe");
  // Removing an entry already updates the folder's time, but a coarse file clock could leave it
  // equal; the explicit move rules that out.
  statusTouch(versionFolder, 10);
  EXPECT_EQ(LaunchSupport::cachedRuntimeStatus(prefix),
            WebView2RuntimeStatus::broken(Reason::registeredFilesMissing, "120.0.2210.91"));
  // A broken runtime routes nothing, although its version is known.
  EXPECT_TRUE(LaunchSupport::routedDirectories(prefix).empty());

  // A registration added to user.reg shows on the next call.
  fs::remove_all(statusApplication(prefix));
  // With the application folder gone as well, no leftover files can turn missing into
  // unregisteredFiles.
  writeFile(prefix / "system.reg", "WINE REGISTRY Version 2\n");
  statusTouch(prefix / "system.reg", 15);
  EXPECT_EQ(LaunchSupport::cachedRuntimeStatus(prefix), WebView2RuntimeStatus::missing());
  // A per-user registration needs its location. C:\Edge\App maps to drive_c/Edge/App in the
  // prefix, with the version folder beneath it.
  writeFile(prefix / "user.reg",
            statusHive(kStatusUserKey, {"\"pv\"=\"121.0.0.1\"", "\"location\"=\"C:\\\\Edge\\\\App\""}));
  statusPlantExecutable(prefix / "drive_c/Edge/App/121.0.0.1");
  statusTouch(prefix / "user.reg", 20);
  EXPECT_EQ(LaunchSupport::cachedRuntimeStatus(prefix).version, "121.0.0.1");
  // The routed directory is the one that holds the version folders, not the version folder itself.
  EXPECT_EQ(LaunchSupport::routedDirectories(prefix), std::vector<std::string>{(prefix / "drive_c/Edge/App").string()});
}

TEST(WebView2LaunchSupportMemo, RoutedDefaultFolderAndStamps) {
  TempDir prefixDir;
  const fs::path prefix = prefixDir.path();
  writeFile(prefix / "system.reg", statusHive(kStatusMachineKey, {"\"pv\"=\"120.0.2210.91\""}));
  statusPlantExecutable(statusApplication(prefix) / "120.0.2210.91");
  const auto routed = LaunchSupport::routedDirectories(prefix);
  // An assertion rather than an expectation, because front() on an empty vector is undefined.
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_TRUE(routed.front().ends_with("drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application"));
  // A stamp ends in the file's size, as the five-byte file below shows. No real file has size -1,
  // so an absent file's stamp differs from that of any present one.
  EXPECT_EQ(LaunchSupport::stamp(prefix / "missing"), "-1:-1");
  writeFile(prefix / "sized", "12345");
  EXPECT_TRUE(LaunchSupport::stamp(prefix / "sized").ends_with(":5"));
}

TEST(WebView2InstallLogEntry, UpdatesKeepOtherFields) {
  // Needs an untouched log: the entry is shared by the whole process, so a test that ran earlier
  // in it must have left it empty.
  EXPECT_EQ(InstallLog::current(), InstallLog::Entry{});
  InstallLog::update([](InstallLog::Entry& e) { e.lastPhase = "downloading"; });
  // The callback receives the current entry, not a fresh one, which is why the phase set just
  // before survives.
  InstallLog::update([](InstallLog::Entry& e) { e.lastError = "failed"; });
  EXPECT_EQ(InstallLog::current(), (InstallLog::Entry{"downloading", "failed"}));
  // Clears the shared entry so that later tests in the same process find it empty.
  InstallLog::update([](InstallLog::Entry& e) { e = {}; });
}

}  // namespace
