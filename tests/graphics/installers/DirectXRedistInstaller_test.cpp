// The DirectX redistributable's probes, records and helpers on temporary bottles, and
// the install decisions and attempt bookkeeping with the Wine and process handling
// replaced (the real runs are in the Wine test beside this one).
#include "graphics/installers/DirectXRedistInstaller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>

#include "fixtures/windows/dxsetup-standin/ProbeImage.h"
#include "async/Cancellation.h"
#include "base/Json.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"
#include "support/FixedWineRuntime.h"

namespace kelmar::graphics::installers {
namespace {

using kelmar::testing::LogLines;

namespace fs = std::filesystem;
namespace DX = DirectXRedistInstaller;
using DX::DLLKind;
using DX::SteamMarker;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// The mark is 16 bytes and replaces as many, so the image keeps its length and the rest of its
// headers. The image must reach at least to offset 64, or replace throws.
std::string builtinImage(std::uint16_t machine) {
  std::string image = dxprobe::peImage(machine);
  const std::string mark = "Wine builtin DLL";
  image.replace(64, mark.size(), mark);
  return image;
}

// Puts a bottle in the state that status() calls installed: each probed DLL as a native 64-bit
// image in system32 and a native 32-bit one in syswow64. Swapping the machines would make them all
// invalid.
void installAll(const fs::path& prefix) {
  for (const auto name : DX::probeDLLs) {
    writeFile(prefix / "drive_c/windows/system32" / name, dxprobe::peImage(DX::kMachineAMD64));
    writeFile(prefix / "drive_c/windows/syswow64" / name, dxprobe::peImage(DX::kMachineI386));
  }
}

TEST(DirectXRedistProbe, KindsOfOneDLL) {
  TempDir dir;
  writeFile(dir / "native64.dll", dxprobe::peImage(DX::kMachineAMD64));
  writeFile(dir / "native32.dll", dxprobe::peImage(DX::kMachineI386));
  writeFile(dir / "builtin64.dll", builtinImage(DX::kMachineAMD64));
  // Long enough to hold headers, but it does not start with MZ; short.dll has the MZ and nothing
  // after it. Both exist and are therefore invalid, not missing.
  writeFile(dir / "text.dll", std::string(200, 'x'));
  writeFile(dir / "short.dll", "MZ");
  // The link exists but its target does not, so the probe has to follow links to answer missing.
  fs::create_symlink(dir / "gone.dll", dir / "dangling.dll");
  struct Case {
    const char* file;
    std::uint16_t machine;
    DLLKind expected;
  } cases[] = {
      {"native64.dll", DX::kMachineAMD64, DLLKind::native},
      {"native32.dll", DX::kMachineI386, DLLKind::native},
      {"builtin64.dll", DX::kMachineAMD64, DLLKind::builtin},
      {"builtin64.dll", DX::kMachineI386, DLLKind::invalid},  // the wrong machine for syswow64
      {"native32.dll", DX::kMachineAMD64, DLLKind::invalid},
      {"text.dll", DX::kMachineAMD64, DLLKind::invalid},
      {"short.dll", DX::kMachineAMD64, DLLKind::invalid},
      {"absent.dll", DX::kMachineAMD64, DLLKind::missing},
      {"dangling.dll", DX::kMachineAMD64, DLLKind::missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DX::dllKind(dir / c.file, c.machine), c.expected) << c.file << " " << c.machine;
  }
}

TEST(DirectXRedistProbe, StatusNeedsEveryDLLNativeInBothFolders) {
  TempDir dir;
  const fs::path prefix = dir / "bottle";
  installAll(prefix);
  // The explicit empty list keeps the installer search out of this test. Passing nullopt instead
  // would search the bottle's own Steam libraries.
  auto status = DX::status(prefix, std::vector<fs::path>{});
  EXPECT_TRUE(status.isInstalled());
  EXPECT_EQ(status.system32.size(), 4u);
  EXPECT_EQ(status.syswow64.at("xinput1_3.dll"), DLLKind::native);

  fs::remove(prefix / "drive_c/windows/syswow64/xinput1_3.dll");
  status = DX::status(prefix, std::vector<fs::path>{});
  EXPECT_EQ(status.syswow64.at("xinput1_3.dll"), DLLKind::missing);
  EXPECT_EQ(status.system32.at("xinput1_3.dll"), DLLKind::native);
  EXPECT_FALSE(status.isInstalled());

  // The file is back and has the right machine, but as Wine's builtin. Presence alone does not
  // count as installed.
  writeFile(prefix / "drive_c/windows/syswow64/xinput1_3.dll", builtinImage(DX::kMachineI386));
  EXPECT_FALSE(DX::status(prefix, std::vector<fs::path>{}).isInstalled());
  EXPECT_TRUE(DX::Status{}.isInstalled());  // no entries at all count as native
}

TEST(DirectXRedistProbe, InstallerSearchKeepsTheLibraryOrder) {
  TempDir dir;
  const fs::path prefix = dir / "bottle";
  const fs::path steamRoot = prefix / DX::steamRootRelativePath;
  const fs::path other = dir / "Games";
  writeFile(steamRoot / DX::installerRelativePath, "MZ");
  writeFile(other / DX::installerRelativePath, "MZ");

  // Both libraries hold the installer, so the order of the list decides. In the next line the
  // first library lacks it and the search moves on to the second.
  EXPECT_EQ(DX::installerURL({other, steamRoot}), other / DX::installerRelativePath);
  EXPECT_EQ(DX::installerURL({dir / "none", steamRoot}), steamRoot / DX::installerRelativePath);
  EXPECT_EQ(DX::installerURL({}), std::nullopt);
  // An empty list looks for nothing; no list means the bottle's own Steam libraries.
  EXPECT_EQ(DX::status(prefix, std::vector<fs::path>{}).installerPath, std::nullopt);
  EXPECT_EQ(DX::status(prefix, std::nullopt).installerPath, (steamRoot / DX::installerRelativePath).string());
  // A folder of that name is no installer.
  fs::remove(steamRoot / DX::installerRelativePath);
  // The path exists again, now as a directory, so a bare existence check would wrongly report an
  // installer.
  fs::create_directories(steamRoot / DX::installerRelativePath);
  EXPECT_EQ(DX::status(prefix, std::nullopt).installerPath, std::nullopt);
}

TEST(DirectXRedistProbe, SteamMarkerInSystemRegistry) {
  // The registry file doubles the backslashes in section names, and the C++ literal doubles them
  // once more, so four here are two in the text. The header ends with a line feed, so each case
  // can append its values directly.
  const std::string header =
      "[Software\\\\Wow6432Node\\\\Valve\\\\Steam\\\\Apps\\\\CommonRedist\\\\DirectX\\\\Jun2010] 1700000000\n"
      "#time=1da0c0a2b3c4d5e\n";
  // An unreadable value does not end the search: after dword:zz a later dword:2 still gives set.
  // Values are hex and must fit 32 bits, so 100000000, which is 2^32, is treated as absent. A
  // value counts only inside the exact section, not in a subkey or after the next header.
  struct Case {
    const char* name;
    std::string text;
    SteamMarker expected;
  } cases[] = {
      {"set", header + "\"dxsetup\"=dword:00000001\n", SteamMarker::set},
      {"zero", header + "\"dxsetup\"=dword:00000000\n", SteamMarker::zero},
      {"unreadable value", header + "\"dxsetup\"=dword:zz\n", SteamMarker::absent},
      {"later line reads", header + "\"dxsetup\"=dword:zz\n\"dxsetup\"=dword:2\n", SteamMarker::set},
      {"too large", header + "\"dxsetup\"=dword:100000000\n", SteamMarker::absent},
      {"empty value", header + "\"dxsetup\"=dword:\n", SteamMarker::absent},
      {"upper case", "[SOFTWARE\\\\WOW6432NODE\\\\VALVE\\\\STEAM\\\\APPS\\\\COMMONREDIST\\\\DIRECTX\\\\JUN2010]\r\n"
                     "\"DXSETUP\"=DWORD:0000000A\r\n",
       SteamMarker::set},
      {"after the section ended", header + "\n[Software\\\\Other] 1\n\"dxsetup\"=dword:00000001\n",
       SteamMarker::absent},
      {"subkey", "[Software\\\\Wow6432Node\\\\Valve\\\\Steam\\\\Apps\\\\CommonRedist\\\\DirectX\\\\Jun2010\\\\x]\n"
                 "\"dxsetup\"=dword:00000001\n",
       SteamMarker::absent},
      {"other sections first", "[Software\\\\A] 1\n\"dxsetup\"=dword:1\n\n" + header + "\"dxsetup\"=dword:1\n",
       SteamMarker::set},
      {"Unicode line separator", header + "\"x\"=\"1\"\u2028\"dxsetup\"=dword:1", SteamMarker::set},
      {"nothing", "WINE REGISTRY Version 2\n", SteamMarker::absent},
  };
  for (const auto& c : cases) EXPECT_EQ(DX::steamMarker(c.text), c.expected) << c.name;
}

TEST(DirectXRedistPaths, WindowsPathOfAFile) {
  // The test creates none of these paths, so the conversion works on the text of the path alone.
  const fs::path prefix = "/home/u/bottles/steam";
  // A file below drive_c gets a C: path and everything else a Z: path from the root. The
  // comparison goes by whole components, so drive_cx is outside, and drive_c itself is not below
  // itself. Dot segments are resolved first: drive_c/../outside.exe leaves the drive and becomes a
  // Z: path.
  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {prefix / "drive_c/Program Files (x86)/Steam/a.exe", "C:\\Program Files (x86)\\Steam\\a.exe"},
      {"/Volumes/Games/a.exe", "Z:\\Volumes\\Games\\a.exe"},
      {prefix / "drive_c", "Z:\\home\\u\\bottles\\steam\\drive_c"},
      {prefix / "drive_c/", "Z:\\home\\u\\bottles\\steam\\drive_c"},
      {prefix / "drive_cx/a.exe", "Z:\\home\\u\\bottles\\steam\\drive_cx\\a.exe"},
      {prefix / "drive_c/x/../y/./b.exe", "C:\\y\\b.exe"},
      {prefix / "drive_c/../outside.exe", "Z:\\home\\u\\bottles\\steam\\outside.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(DX::windowsPath(c.file, prefix), c.expected) << c.file;
  // Both arguments are normalised: the "." in the file and the trailing slash on the bottle do not
  // prevent the match.
  EXPECT_EQ(DX::windowsPath(fs::path("/home/u/bottles/./steam/drive_c/a.exe"), "/home/u/bottles/steam/"), "C:\\a.exe");
}

// AT_SYMLINK_NOFOLLOW sets the times of a link itself. Without it, the link in FileIdentity would
// pass the new time on to its target and keep its own.
void setModified(const fs::path& file, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DirectXRedistPaths, FileIdentity) {
  TempDir dir;
  const fs::path wine = dir / "wine";
  writeFile(wine, std::string(123, 'w'));
  setModified(wine, 1700000000, 0);
  // The identity is path, size and modification time joined by bars: 123 bytes at 1700000000 s
  // gives "|123|1700000000.0". Half a second more, 500000000 ns, changes the end to ".5". A file
  // that is not there gets -1 for both numbers instead of an error.
  EXPECT_EQ(DX::fileIdentity(wine), wine.string() + "|123|1700000000.0");
  setModified(wine, 1700000000, 500000000);
  EXPECT_EQ(DX::fileIdentity(wine), wine.string() + "|123|1700000000.5");
  EXPECT_EQ(DX::fileIdentity(dir / "a/b/wine"), (dir / "a/b/wine").string() + "|-1|-1.0");
  // The path as given, and the link's own attributes.
  fs::create_symlink(wine, dir / "link");
  // The time differs from the target's 1700000000, so finding 1600000000 in the identity proves
  // that the link was not followed.
  setModified(dir / "link", 1600000000, 0);
  const std::string linkIdentity = DX::fileIdentity(dir / "link");
  EXPECT_EQ(linkIdentity.rfind((dir / "link").string() + "|", 0), 0u) << linkIdentity;
  EXPECT_NE(linkIdentity.find("|1600000000.0"), std::string::npos) << linkIdentity;
}

TEST(DirectXRedistPaths, PackageTargetsMustNotBeLinks) {
  TempDir dir;
  const fs::path bottle = dir / "bottle";
  const fs::path system32 = bottle / "drive_c/windows/system32";
  writeFile(system32 / "kernel32.dll", "x");
  writeFile(system32 / "d3dx9_42.dll", "x");
  // No syswow64 at all: nothing to check there.
  EXPECT_TRUE(DX::packageTargetsAreSafe(bottle));

  fs::create_symlink(system32 / "kernel32.dll", system32 / "xinput9_1_0.dll");  // no prefix matches
  EXPECT_TRUE(DX::packageTargetsAreSafe(bottle));

  {
    LogLines log;
    // The upper-case name shows that the prefix match ignores case. Being a link is enough to fail
    // the check, whatever it points to.
    fs::create_symlink("/etc/passwd", system32 / "D3DX9_43.dll");
    EXPECT_FALSE(DX::packageTargetsAreSafe(bottle));
    EXPECT_TRUE(log.contains("DirectX redist: Skipped: system32/D3DX9_43.dll is a symlink")) << log.lines().size();
    fs::remove(system32 / "D3DX9_43.dll");
  }
  {
    LogLines log;
    fs::create_directories(bottle / "drive_c/windows/syswow64");
    fs::create_symlink("/tmp", bottle / "drive_c/windows/syswow64/d3dx10.dll");
    EXPECT_FALSE(DX::packageTargetsAreSafe(bottle));
    EXPECT_TRUE(log.contains("Skipped: syswow64/d3dx10.dll is a symlink"));
    // The directory has to go, because the next block creates a plain file under the same name.
    fs::remove_all(bottle / "drive_c/windows/syswow64");
  }
  {
    // A "folder" that cannot be listed fails the check.
    LogLines log;
    writeFile(bottle / "drive_c/windows/syswow64", "not a folder");
    EXPECT_FALSE(DX::packageTargetsAreSafe(bottle));
    EXPECT_TRUE(log.contains("DirectX redist: Skipped: cannot list syswow64: "));
  }
}

TEST(DirectXRedistRecord, CompactJSONWithoutAbsentKeys) {
  TempDir dir;
  const fs::path url = dir / "record.json";
  // The fields are runtime identity, attempts, last exit code and cleanup pending. With no exit
  // code the file holds three keys, since an absent value is left out and not written as null.
  const DX::State running{"/r/wine|10|1.5", 2, std::nullopt, true};
  ASSERT_TRUE(DX::write(running, url));
  const std::string text = kelmar::testing::readFile(url);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find("lastExitCode"), std::string::npos) << text;
  const auto parsed = Json::parse(text);
  EXPECT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed.at("cleanupPending"), true);
  EXPECT_EQ(DX::readState(url), running);

  // cleanupPending false must come back as false, not as unset; the two are different states.
  const DX::State finished{"/r/wine|10|1.5", 3, -1, false};
  ASSERT_TRUE(DX::write(finished, url));
  EXPECT_EQ(DX::readState(url), finished);

  // Identity and attempts are required. The other two may be missing, null is accepted as missing
  // for the exit code, and unknown keys are ignored. Types are strict: "1" is no number, 1 is no
  // boolean, and 4294967296 does not fit a 32-bit exit code. Whatever cannot be read gives no
  // state, not an exception.
  struct Case {
    const char* text;
    std::optional<DX::State> expected;
  } cases[] = {
      {R"({"runtimeIdentity":"a","attempts":1})", DX::State{"a", 1, std::nullopt, std::nullopt}},
      {R"({"runtimeIdentity":"a","attempts":1,"lastExitCode":null,"extra":true})", DX::State{"a", 1}},
      {R"({"runtimeIdentity":"a"})", std::nullopt},
      {R"({"attempts":1})", std::nullopt},
      {R"({"runtimeIdentity":"a","attempts":"1"})", std::nullopt},
      {R"({"runtimeIdentity":"a","attempts":1,"lastExitCode":4294967296})", std::nullopt},
      {R"({"runtimeIdentity":"a","attempts":1,"cleanupPending":1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"runtimeIdentity":)", std::nullopt},
  };
  for (const auto& c : cases) {
    writeFile(url, c.text);
    EXPECT_EQ(DX::readState(url), c.expected) << c.text;
  }
  EXPECT_EQ(DX::readState(dir / "missing.json"), std::nullopt);
}

TEST(DirectXRedistRecord, FailedWriteIsLoggedAndReported) {
  TempDir dir;
  LogLines log;
  // The parent folder does not exist, and write must not create it. The caller learns of the
  // failure from the return value.
  EXPECT_FALSE(DX::write(DX::State{"a", 1}, dir / "no-folder/record.json"));
  EXPECT_TRUE(log.contains("Record DirectX redist attempt failed: "));
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

TEST(DirectXRedistDiagnostics, SnapshotOfABottle) {
  TempDir dir;
  const fs::path prefix = dir / "bottle";
  installAll(prefix);
  fs::remove(prefix / "drive_c/windows/system32/d3dx11_43.dll");
  auto snapshot = DX::diagnosticsSnapshot(prefix);
  EXPECT_FALSE(snapshot.installerPresent);
  // There is no system.reg yet, which is unreadable. Absent is kept for a registry that was read
  // and has no marker.
  EXPECT_EQ(snapshot.steamMarker, SteamMarker::unreadable);
  EXPECT_EQ(snapshot.system32.at("d3dx11_43.dll"), DLLKind::missing);
  EXPECT_EQ(snapshot.kelmarAttempts, std::nullopt);
  auto encoded = DX::encode(snapshot);
  // An unset optional is left out of the JSON, and decoding restores it as unset, so the round
  // trip below compares equal.
  EXPECT_FALSE(encoded.contains("kelmarAttempts"));
  EXPECT_EQ(encoded.at("steamMarker"), "unreadable");
  EXPECT_EQ(encoded.at("system32").at("d3dx11_43.dll"), "missing");
  EXPECT_EQ(DX::decodeDiagnosticsSnapshot(encoded), snapshot);

  writeFile(prefix / DX::steamRootRelativePath / DX::installerRelativePath, "MZ");
  writeFile(prefix / "system.reg",
            "WINE REGISTRY Version 2\n\n"
            "[Software\\\\Wow6432Node\\\\Valve\\\\Steam\\\\Apps\\\\CommonRedist\\\\DirectX\\\\Jun2010] 1\n"
            "\"dxsetup\"=dword:00000000\n");
  // Stored at stateURL, where the snapshot looks for it; the 2 attempts and exit code 7 must
  // reappear in the snapshot.
  ASSERT_TRUE(DX::write(DX::State{"id", 2, 7, false}, DX::stateURL(prefix)));
  snapshot = DX::diagnosticsSnapshot(prefix);
  EXPECT_TRUE(snapshot.installerPresent);
  EXPECT_EQ(snapshot.steamMarker, SteamMarker::zero);
  EXPECT_EQ(snapshot.kelmarAttempts, 2);
  EXPECT_EQ(snapshot.kelmarLastExitCode, 7);
  encoded = DX::encode(snapshot);
  EXPECT_EQ(encoded.at("kelmarAttempts"), 2);
  EXPECT_EQ(DX::decodeDiagnosticsSnapshot(encoded), snapshot);

  // Decoding is strict, unlike readState: a missing DLL table or an unknown kind name throws
  // instead of giving an empty result.
  auto missingKey = encoded;
  missingKey.erase("syswow64");
  EXPECT_THROW(DX::decodeDiagnosticsSnapshot(missingKey), Json::DecodingError);
  auto badKind = encoded;
  badKind["system32"]["d3dx9_43.dll"] = "gone";
  EXPECT_THROW(DX::decodeDiagnosticsSnapshot(badKind), Json::DecodingError);
}

TEST(DirectXRedistDecisions, DependsOnTheRedistDepot) {
  // The depot number must stand in quotes inside the first SharedDepots block, and the block name
  // is case-sensitive. So "2289901", an unquoted 228990 and the same number under InstalledDepots
  // do not count.
  struct Case {
    const char* name;
    std::string text;
    bool expected;
  } cases[] = {
      {"listed", "\"AppState\"\n{\n\t\"SharedDepots\"\n\t{\n\t\t\"228990\"\t\t\"228980\"\n\t}\n}\n", true},
      {"listed second", "\"SharedDepots\" { \"228981\" \"228980\" \"228990\" \"228980\" }", true},
      {"elsewhere only", "\"InstalledDepots\"\n{\n\t\"228990\"\n\t{\n\t}\n}\n\"SharedDepots\"\n{\n\t\"1\" \"2\"\n}\n", false},
      {"longer number", "\"SharedDepots\" { \"2289901\" \"228980\" }", false},
      {"unquoted", "\"SharedDepots\" { 228990 }", false},
      {"no block", "\"appid\" \"228990\"", false},
      {"case differs", "\"shareddepots\" { \"228990\" \"1\" }", false},
      {"only the first block counts", "\"SharedDepots\" { \"1\" \"2\" }\n\"SharedDepots\" { \"228990\" \"1\" }", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DX::dependsOnRedist(c.text), c.expected) << c.name;
}

// ---- The install with its Wine and process handling replaced ----

using FakeRuntime = kelmar::testing::FixedWineRuntime;

// A bottle with one dependent game and Steam's installer, and fakes that count.
struct InstallBench {
  // The order of these members matters: bottle is built from dir, steamRoot from bottle, and
  // runtime from wine, and members are initialised in the order they are declared.
  TempDir dir;
  fs::path bottle = dir / "bottle";
  fs::path steamRoot = bottle / DX::steamRootRelativePath;
  fs::path wine = dir / "runtime/bin/wine";
  FakeRuntime runtime{wine};
  std::vector<library::SteamInstalledGame> games;

  struct Run {
    std::vector<std::string> arguments;
    double timeLimit;
  };
  std::vector<Run> runs;
  int shutdowns = 0;
  int cleanups = 0;
  // What the fakes do.
  std::function<std::int32_t()> installer = [] { return 0; };
  bool installerWritesDLLs = false;
  bool shutdownThrows = false;
  // The answer to whether the installation processes are confirmed stopped; false makes
  // installIfNeeded throw and leaves the record pending.
  bool cleanupResult = true;
  std::stop_source stopSource;

  // Builds the state in which exactly one run is due: Wine and the installer exist, both DLL
  // folders are empty, and game 1 lists the depot with state flags 4. The installer is a two-byte
  // file, since nothing here executes it.
  InstallBench() {
    writeFile(wine, "#!/bin/sh\n");
    fs::create_directories(bottle / "drive_c/windows/system32");
    fs::create_directories(bottle / "drive_c/windows/syswow64");
    writeFile(steamRoot / DX::installerRelativePath, "MZ");
    addGame(1, "\"AppState\" { \"SharedDepots\" { \"228990\" \"228980\" } }", 4);
  }

  // The manifest is also written to disk, because the install decision reads the depots from
  // manifestURL and not from the game entry.
  void addGame(std::uint64_t appID, const std::string& manifest, std::optional<std::int64_t> stateFlags) {
    library::SteamInstalledGame game;
    game.appID = appID;
    game.libraryURL = steamRoot;
    game.manifestURL = steamRoot / ("steamapps/appmanifest_" + std::to_string(appID) + ".acf");
    game.stateFlags = stateFlags;
    writeFile(game.manifestURL, manifest);
    games.push_back(game);
  }

  // The lambdas capture this, so the seams may not outlive the bench. Each install() call builds a
  // new set, while counters and settings stay in the bench and carry over from one call to the
  // next.
  DX::InstallSeams seams() {
    DX::InstallSeams s;
    s.runMaintenance = [this](const std::string& id, const std::vector<std::string>& arguments,
                              const core::WineRuntimeLocating&, double timeLimit, std::stop_token) {
      EXPECT_EQ(id, "steam");
      // Noted before installer() may throw, so a run that fails to start is counted as well.
      runs.push_back({arguments, timeLimit});
      // While the installer runs the record says so.
      const auto record = DX::readState(DX::stateURL(bottle));
      // The record must be on disk before the installer starts, with the cleanup pending and no
      // exit code. If the application ended in mid-run, the next call would find it and confirm
      // the stop first.
      EXPECT_TRUE(record && record->cleanupPending == true && !record->lastExitCode);
      // The DLLs have to be there before the exit code is returned, because the status is probed
      // again after the run.
      if (installerWritesDLLs) installAll(bottle);
      return installer();
    };
    s.shutdown = [this](const std::string&, const core::WineRuntimeLocating&) -> std::int32_t {
      // Counted before the throw, so a failing shutdown still shows up in the number of calls.
      ++shutdowns;
      if (shutdownThrows) throw std::runtime_error("wineboot is gone");
      return 0;
    };
    s.cleanup = [this](const fs::path& url) {
      EXPECT_EQ(url, bottle);
      ++cleanups;
      return cleanupResult;
    };
    return s;
  }

  void install(const FakeRuntime& with) {
    // The token is taken at the time of the call, so a test can put a new stop source in place
    // between installs.
    DX::installIfNeeded("steam", bottle, games, with, stopSource.get_token(), seams());
  }
  void install() { install(runtime); }
  std::optional<DX::State> record() { return DX::readState(DX::stateURL(bottle)); }
};

class DirectXRedistInstall : public ::testing::Test, public InstallBench {};

TEST_F(DirectXRedistInstall, NothingRunsWithoutNeedOrInstaller) {
  struct Case {
    const char* name;
    // Each change takes away one condition from a bench that would otherwise run the installer, so
    // an empty run list can be put down to that one condition.
    std::function<void(InstallBench&)> arrange;
  } cases[] = {
      {"not fully installed", [](auto& t) { t.games.front().stateFlags = 0x2; }},
      {"invalid flag set", [](auto& t) { t.games.front().stateFlags = 0x4 | 0x1; }},
      {"no SharedDepots entry",
       [](auto& t) { writeFile(t.games.front().manifestURL, "\"AppState\" { \"appid\" \"228990\" }"); }},
      {"manifest unreadable", [](auto& t) { fs::remove(t.games.front().manifestURL); }},
      {"already installed", [](auto& t) { installAll(t.bottle); }},
      {"no installer", [](auto& t) { fs::remove(t.steamRoot / DX::installerRelativePath); }},
      {"no wine", [](auto& t) { t.runtime = FakeRuntime(std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bench for each case, not the fixture's own, so no files, counts or records carry over.
    InstallBench fresh;
    c.arrange(fresh);
    fresh.install();
    EXPECT_TRUE(fresh.runs.empty());
    // A launch that runs nothing must not use up one of the three attempts.
    EXPECT_EQ(fresh.record(), std::nullopt);
    EXPECT_EQ(fresh.shutdowns + fresh.cleanups, 0);
  }
}

TEST_F(DirectXRedistInstall, ACleanRunNeedsNoStop) {
  installerWritesDLLs = true;
  LogLines log;
  install();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].arguments,
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Steamworks "
                                      "Shared\\_CommonRedist\\DirectX\\Jun2010\\DXSETUP.exe",
                                      "/silent"}));
  EXPECT_EQ(runs[0].timeLimit, 180);
  // Exit code 0 without a cancellation means the installer ended by itself, so neither shutdown
  // nor cleanup is called and the record closes with cleanupPending false.
  EXPECT_EQ(shutdowns + cleanups, 0);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, 0, false}));
  EXPECT_TRUE(log.contains("DirectX redist: DXSETUP exited 0, installed=true, attempt 1"));
  // Installed now: the next launch runs nothing.
  install();
  EXPECT_EQ(runs.size(), 1u);
}

TEST_F(DirectXRedistInstall, AtMostThreeAttemptsPerRuntime) {
  installer = [] { return 3; };
  // The DLLs stay missing, so each launch would try again. The fourth finds 3 attempts recorded
  // for this Wine and runs nothing. Each failed run brings one shutdown and one cleanup, hence 3
  // of both.
  for (int launch = 1; launch <= 4; ++launch) install();
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(shutdowns, 3);
  EXPECT_EQ(cleanups, 3);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 3, 3, false}));

  // Another Wine executable starts the count again.
  writeFile(wine, "#!/bin/sh\n# another build\n");
  install();
  EXPECT_EQ(runs.size(), 4u);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, 3, false}));
}

TEST_F(DirectXRedistInstall, AStopThatCannotBeConfirmedBlocksUntilItIs) {
  installer = [] { return -1; };  // timed out
  cleanupResult = false;
  try {
    install();
    FAIL() << "expected processesNotStopped";
  } catch (const DX::InstallationError& error) {
    EXPECT_EQ(error, DX::InstallationError::processesNotStopped());
    EXPECT_EQ(error.description(),
              "Kelmar could not confirm that DirectX installation has stopped. Steam was not started. Please try again.");
  }
  // The timed-out run keeps its attempt and exit code, but the pending flag stays true because the
  // stop was not confirmed.
  const DX::State pending{DX::fileIdentity(wine), 1, -1, true};
  EXPECT_EQ(record(), pending);

  // The next call confirms first, before looking at any game.
  games.clear();
  // Even with no game that needs the package the call throws: an open cleanup blocks the launch by
  // itself. No installer ran, so the attempt count in the record stays at 1.
  EXPECT_THROW(install(), DX::InstallationError);
  EXPECT_EQ(shutdowns, 2);
  EXPECT_EQ(cleanups, 2);
  EXPECT_EQ(record(), pending);

  // Confirmed: the record is closed and the normal decision follows (a new attempt).
  cleanupResult = true;
  // State flags that are unknown do not rule a game out, unlike flags that lack the installed bit.
  addGame(2, "\"SharedDepots\"\n{\n\"228990\" \"228980\"\n}", std::nullopt);
  installer = [] { return 0; };
  install();
  EXPECT_EQ(runs.size(), 2u);
  // The third cleanup is the confirmation at the start of this call. The run after it exits with 0
  // and needs none.
  EXPECT_EQ(cleanups, 3);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 2, 0, false}));
}

TEST_F(DirectXRedistInstall, AFailingShutdownLeavesTheDecisionToTheCleanup) {
  installer = [] { return 1; };
  shutdownThrows = true;
  LogLines log;
  // The exception from shutdown is logged and goes no further. Cleanup is still called, and its
  // true closes the record, so install() returns normally.
  install();
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(log.contains("Stop DirectX installation failed: wineboot is gone"));
  EXPECT_TRUE(log.contains("DirectX redist: Installation processes confirmed stopped=true"));
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, 1, false}));
}

TEST_F(DirectXRedistInstall, CancellationStillConfirmsTheStop) {
  // Code 0, but the launch was cancelled meanwhile.
  installer = [this] {
    // The stop is requested while the installer runs, so the cancellation can only be noticed
    // after exit code 0 came back. That code is still recorded, but the stop is confirmed as well,
    // which a clean run without cancellation skips.
    stopSource.request_stop();
    return 0;
  };
  EXPECT_THROW(install(), CancellationError);
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, 0, false}));

  // The run itself reports the cancellation: no exit code is recorded.
  fs::remove(DX::stateURL(bottle));
  stopSource = std::stop_source();
  installer = []() -> std::int32_t { throw CancellationError(); };
  EXPECT_THROW(install(), CancellationError);
  EXPECT_EQ(cleanups, 2);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, std::nullopt, false}));

  // Cancelled before anything: nothing is looked at.
  stopSource.request_stop();
  EXPECT_THROW(install(), CancellationError);
  // Still the two runs from above: the early cancellation threw before a third could start.
  EXPECT_EQ(runs.size(), 2u);
}

TEST_F(DirectXRedistInstall, ARunThatCannotStartStillConfirmsTheStop) {
  installer = []() -> std::int32_t { throw std::runtime_error("bad CPU type"); };
  LogLines log;
  // The start error is logged and does not reach the caller, so it does not hold up the launch.
  // The attempt still counts, with no exit code.
  install();
  EXPECT_TRUE(log.contains("DirectX redist failed: bad CPU type"));
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(record(), (DX::State{DX::fileIdentity(wine), 1, std::nullopt, false}));
}

TEST_F(DirectXRedistInstall, InstallerOutsideTheBottleGetsAZPath) {
  // Removes the copy inside the bottle, which would otherwise be found first and give a C: path.
  fs::remove(steamRoot / DX::installerRelativePath);
  const fs::path library = dir / "Volumes/Games";
  writeFile(library / DX::installerRelativePath, "MZ");
  writeFile(steamRoot / "steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"Z:" +
                [&] {
                  std::string p = library.string();
                  std::string out;
                  // The vdf text escapes each backslash, so every slash of the path becomes two of
                  // them in the file.
                  for (char c : p) out += (c == '/') ? std::string("\\\\") : std::string(1, c);
                  return out;
                }() +
                "\"\n\t}\n}\n");
  // Wine maps drive letters through these links: z: leads to the root, so the library's Z: path
  // resolves to the real folder in the temporary directory.
  if (!fs::exists(bottle / "dosdevices")) {
    fs::create_directories(bottle / "dosdevices");
    fs::create_symlink("../drive_c", bottle / "dosdevices/c:");
    fs::create_symlink("/", bottle / "dosdevices/z:");
  }
  install();
  ASSERT_EQ(runs.size(), 1u);
  std::string expected = "Z:" + (library / DX::installerRelativePath).string();
  for (auto& c : expected) c = (c == '/') ? '\\' : c;
  EXPECT_EQ(runs[0].arguments.at(0), expected);
}

TEST_F(DirectXRedistInstall, UnsafeTargetsOrAnUnwritableRecordRunNothing) {
  {
    // One of the probed DLL names as a link. The targets are checked before the attempt is
    // recorded, so neither a run nor a record results, and install() returns without throwing.
    fs::create_symlink("/etc/passwd", bottle / "drive_c/windows/system32/xinput1_3.dll");
    install();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(record(), std::nullopt);
    fs::remove(bottle / "drive_c/windows/system32/xinput1_3.dll");
  }
  {
    LogLines log;
    // With this folder gone the attempt cannot be recorded, and without a record nothing may run:
    // the limit of three attempts and the pending cleanup both rest on it.
    fs::remove_all(bottle / "drive_c/windows/system32");
    install();
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(log.contains("DirectX redist: Skipped: could not record the attempt"));
    EXPECT_EQ(shutdowns + cleanups, 0);
  }
}

}  // namespace
}  // namespace kelmar::graphics::installers
