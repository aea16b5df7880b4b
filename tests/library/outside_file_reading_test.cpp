// Files found in game folders and bottles: a named pipe under a game file's name never
// stalls a reader, reads stop at what the caller asked for, and a file cut short after
// it was opened reads short instead of ending the process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "SyntheticPE.h"
#include "base/OutsideFile.h"
#include "library/PEImportAnalyzer.h"
#include "library/SteamGameBackendObserver.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::library;
using kelmar::OutsideFile;
using kelmar::readOutsideFile;
using kelmar::readOutsideFileHead;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;

namespace {

// A small manifest that the scanner accepts. The arguments go in without escaping, so they must
// not contain quotes or backslashes.
std::string manifest(const std::string& appid, const std::string& installdir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"name\"\t\t\"Game " + appid +
         "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + installdir + "\"\n}\n";
}

}  // namespace

// Opening a pipe for reading normally blocks until some program opens it for writing. Nobody does
// so here, so a reader that opens these files in the plain way would hang. Each block runs one
// reader against its own pipe and expects the answer it gives for an unreadable file.
TEST(OutsideFileReading, PipesNamedLikeGameFilesAreSkippedWithoutWaiting) {
  TempDir temp;
  const fs::path game = temp / "Game";
  const fs::path vendor = game / "Game/Binaries/Win64/Game-Win64-Shipping";  // no extension: looked into for MZ
  const fs::path plugin = game / "Game/Plugins/Vendor/Binaries/Win64/vendor.dll";
  makePipe(vendor);
  makePipe(plugin);
  const fs::path log = temp / "Player.log";
  makePipe(log);
  const fs::path data = temp / "Game_Data";
  makePipe(data / "app.info");
  const fs::path manifestFile = temp / "appmanifest_1.acf";
  makePipe(manifestFile);

  expectReturnsWithoutAWriter(vendor, "the candidate walk", [&] {
    const auto files = SteamGameGraphicsAnalyzer::candidateFiles(game);
    // The walk's result is fed straight into the analysis. The pipe may be left out by the first
    // or refused by the second; a parsed count of zero covers both.
    const auto analysis = SteamGameGraphicsAnalyzer::analysis(files, game, {});
    EXPECT_EQ(analysis.peParsedFileCount, 0);
  });
  expectReturnsWithoutAWriter(plugin, "the PE reader", [&] {
    // All three calls take a path and so open the pipe themselves; one careful entry point would
    // not protect the other two.
    EXPECT_FALSE(PEImportAnalyzer::analyze(plugin).isPE);
    EXPECT_FALSE(PEImportAnalyzer::machine(plugin));
    EXPECT_FALSE(PEImportAnalyzer::isBurnInstaller(plugin));
  });
  expectReturnsWithoutAWriter(log, "the log reader", [&] { EXPECT_FALSE(SteamGameBackendObserver::readLog(log)); });
  expectReturnsWithoutAWriter(data / "app.info", "the app.info reader",
                              [&] { EXPECT_FALSE(SteamGameBackendObserver::localLowFolder(data)); });
  expectReturnsWithoutAWriter(manifestFile, "the manifest reader", [&] {
    EXPECT_FALSE(SteamGameGraphicsAnalyzer::manifestAnalysisValues(manifestFile).buildID);
  });
}

TEST(OutsideFileReading, PipesInTheSteamFoldersOfABottleDoNotStallTheScan) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  fs::create_directories(bottle / "dosdevices");
  // The drive letter is a link, as in a Wine prefix. Its target is relative to `dosdevices`, hence
  // the `..` that leads to the bottle's own `drive_c`.
  fs::create_directory_symlink("../drive_c", bottle / "dosdevices/c:");
  // With the library list unreadable, the scan must still look into Steam's own `steamapps`
  // folder.
  makePipe(steam / "steamapps/libraryfolders.vdf");
  // One pipe and one real manifest side by side: the unreadable one costs only its own game, and
  // app 20 is still found.
  makePipe(steam / "steamapps/appmanifest_10.acf");
  writeFile(steam / "steamapps/appmanifest_20.acf", manifest("20", "Twenty"));
  expectReturnsWithoutAWriter(steam / "steamapps/libraryfolders.vdf", "the library scan", [&] {
    const auto games = SteamLibraryInventoryScanner::scan(bottle);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].appID, 20u);
  });
  SteamInstalledGame game;
  game.appID = 10;
  game.manifestURL = steam / "steamapps/appmanifest_10.acf";
  // Refreshing a single manifest throws where the scan skips, because here the caller asked for
  // exactly this file.
  expectReturnsWithoutAWriter(game.manifestURL, "refreshing a manifest",
                              [&] { EXPECT_THROW(SteamLibraryInventoryScanner::refreshManifest(game), kelmar::Error); });
}

TEST(OutsideFileReading, ManifestsBeyondTheReadersBoundAreNotRead) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path steam = bottle / "drive_c/Program Files (x86)/Steam";
  fs::create_directories(bottle / "dosdevices");
  fs::create_directory_symlink("../drive_c", bottle / "dosdevices/c:");
  // Valid KeyValues, padded past the bound with a comment.
  std::string huge = manifest("30", "Thirty") + "// " + std::string(4u << 20, 'x') + "\n";
  writeFile(steam / "steamapps/appmanifest_30.acf", huge);
  writeFile(steam / "steamapps/appmanifest_40.acf", manifest("40", "Forty"));
  const auto games = SteamLibraryInventoryScanner::scan(bottle);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].appID, 40u);
  SteamInstalledGame game;
  game.appID = 30;
  game.manifestURL = steam / "steamapps/appmanifest_30.acf";
  // Caught by hand instead of with `EXPECT_THROW`, because the error's code is checked as well as
  // its type.
  try {
    SteamLibraryInventoryScanner::refreshManifest(game);
    ADD_FAILURE() << "a manifest over the bound was read";
  } catch (const SteamLibraryFileError& error) {
    EXPECT_EQ(error.fileCode(), SteamLibraryFileError::Code::fileReadCorruptFile);
  }
  // A file over the bound gives no result at all, not a shortened one. `readOutsideFileHead` is
  // the call for a beginning, and it does not mind how long the file is.
  EXPECT_FALSE(readOutsideFile(game.manifestURL, 4u << 20));
  EXPECT_EQ(readOutsideFileHead(game.manifestURL, 10)->size(), 10u) << "a head is only what was asked for";
}

TEST(OutsideFileReading, AFileCutShortAfterItWasOpenedReadsShortAndNeverFaults) {
  TempDir temp;
  const fs::path path = temp / "Game.exe";
  fixture::SyntheticPE pe;
  fixture::addImports(pe, {{"d3d11.dll", {"D3D11CreateDevice"}}});
  auto bytes = pe.build();
  // The file grows to 3'145'728 bytes, with a second copy of the DLL name placed 64 bytes before
  // its end. The cuts below remove both copies and everything the import tables point to.
  bytes.resize(3 << 20, 0x41);  // pages well past the headers
  const std::string needle = "d3d11.dll";
  std::copy(needle.begin(), needle.end(), bytes.end() - 64);
  {
    // The stream lives in its own block, so it is flushed and closed before the file is opened for
    // reading.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The control: before any cut the name is found and the file parses as a PE, so the failures
  // further down come from the cut.
  const auto whole = OutsideFile::open(path);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->contains({"d3d11.dll"}));
  EXPECT_TRUE(PEImportAnalyzer::analyze(Bytes(*whole), path).isPE);

  // Another program cuts the file while it is open: every later read stays inside it.
  const auto file = OutsideFile::open(path);
  // `file` is read after the first cut. `untouched` is opened now but first read when the file is
  // empty, so nothing read earlier can help it.
  const auto untouched = OutsideFile::open(path);
  ASSERT_TRUE(file && untouched);
  // Cuts the file in place. Both handles were opened on this same file, so they see the change.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  EXPECT_EQ(file->size(), bytes.size()) << "the size when it was opened";
  // Offset 2'097'152 lies inside the size noted at opening but past the new end at 100. `size()`
  // is therefore no promise that the bytes still exist.
  EXPECT_EQ(file->byteAt(2 << 20), 0) << "past the new end reads as zero";
  EXPECT_EQ(file->read(0, 1 << 20)->size(), 100u);
  std::string piece(4096, 'x');  // a reused buffer that held a longer piece before
  ASSERT_TRUE(file->readInto(0, 1 << 20, piece));
  EXPECT_EQ(piece, std::string(reinterpret_cast<const char*>(bytes.data()), 100));
  // Starting exactly at the new end succeeds with an empty piece. Reaching the end is not an
  // error, and the buffer must lose its former 100 bytes.
  ASSERT_TRUE(file->readInto(100, 1 << 20, piece));
  EXPECT_TRUE(piece.empty()) << "past the new end";
  EXPECT_FALSE(file->contains({"d3d11.dll"}));
  const auto analysis = PEImportAnalyzer::analyze(Bytes(*file), path);
  EXPECT_TRUE(analysis.imports.empty()) << "its import tables are gone";
  EXPECT_FALSE(PEImportAnalyzer::isBurnInstaller(Bytes(*file)));
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_FALSE(PEImportAnalyzer::machine(Bytes(*untouched))) << "nothing is left to read";
  EXPECT_FALSE(PEImportAnalyzer::analyze(Bytes(*untouched), path).isPE);
  // Opens the path anew, now with a length of zero, and must come back without evidence instead of
  // failing.
  EXPECT_TRUE(SteamGameGraphicsAnalyzer::importedGraphicsEvidence({path}, temp.path()).evidence.empty());
}

TEST(OutsideFileReading, OnlyRegularFilesAreRead) {
  TempDir temp;
  fs::create_directories(temp / "folder.dll");
  EXPECT_FALSE(OutsideFile::open(temp / "folder.dll"));
  // A device that delivers zeros without end, so a reader that waits for the end of the file would
  // never finish.
  EXPECT_FALSE(OutsideFile::open("/dev/zero"));
  EXPECT_FALSE(OutsideFile::open(temp / "missing.dll"));
  writeFile(temp / "small.txt", "12345");
  // The bound is inclusive: 5 bytes are refused with a bound of 4 and read in full with a bound of
  // 5.
  EXPECT_FALSE(OutsideFile::open(temp / "small.txt", 4));
  EXPECT_EQ(readOutsideFile(temp / "small.txt", 5), "12345");
  fs::create_symlink(temp / "small.txt", temp / "link.txt");
  EXPECT_EQ(readOutsideFile(temp / "link.txt", 5), "12345") << "a link is read as its target";
}

TEST(OutsideFileReading, TheIdentityTellsEveryNewVersionOfAFileApart) {
  TempDir temp;
  const fs::path path = temp / "Player.log";
  writeFile(path, "first");
  const auto first = OutsideFile::open(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(OutsideFile::open(path)->identity(), first->identity()) << "the same version twice";

  // Written in place to the same length, with the old modification time put back: only
  // the time's nanoseconds could tell, so they are set apart explicitly.
  writeFile(path, "other");
  // `UTIME_OMIT` leaves the access time alone. The remainder keeps the nanoseconds valid:
  // 999'999'999 plus one wraps to 0, still different from before, while the seconds stay the same.
  const timespec times[2] = {{0, UTIME_OMIT},
                             {first->identity().modifiedSeconds, (first->identity().modifiedNanoseconds + 1) % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto rewritten = OutsideFile::open(path);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten->identity(), first->identity());

  // Replaced by another file of the same length and time: a new inode.
  writeFile(temp / "new.log", "third");
  // "third" has the same 5 bytes in length and now gets the same time to the nanosecond. The new
  // file is created while the old one still exists, so the two cannot share an inode number.
  const timespec same[2] = {{0, UTIME_OMIT},
                            {rewritten->identity().modifiedSeconds, rewritten->identity().modifiedNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "new.log").c_str(), same, 0), 0);
  fs::rename(temp / "new.log", path);
  const auto replaced = OutsideFile::open(path);
  ASSERT_TRUE(replaced);
  // Shows that the times really are equal, so the difference checked next must come from the file
  // itself.
  EXPECT_EQ(replaced->identity().modifiedNanoseconds, rewritten->identity().modifiedNanoseconds);
  EXPECT_NE(replaced->identity(), rewritten->identity());
}
