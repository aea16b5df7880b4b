// Files of the Steam bottle and of the runtime that the Steam start reads: a named pipe
// put at such a name is answered as unreadable at once, never waited on, and a module is
// searched in pieces, so a marker across two pieces is still found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/OutsideFile.h"
#include "base/Sha256.h"
#include "baseline/digests/FileContentSearch.h"
#include "baseline/SteamBaselinePrefixBaselineSyncChecks.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace sync = kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Each pipe case puts a named pipe where a reader expects a regular file and calls the reader
// through expectReturnsWithoutAWriter, because opening a pipe for reading normally blocks until
// something opens it for writing. The readers report the failure in their own ways: the stamp
// counts as an update to run, the checks answer false, the optional results are empty, and the
// digest and whole-file reads throw PosixError. The last test uses regular files and moves Wine
// Mono's version text around the seams between read pieces. The runtime built here has only its
// wine script and wine.inf on disk; its other two paths name nothing.
SteamBaselineRuntime runtimeAt(const fs::path& root) {
  const fs::path wine = root / "wine/bin/wine";
  writeFile(wine, "#!/bin/sh\n");
  writeFile(root / "wine/share/wine/wine.inf", "[Version]\n");
  return {root, wine, root / "wine/lib/external/D3DMetal.framework/D3DMetal", root / "wine/lib/GStreamer.framework"};
}

// Every row names its path twice, once for the pipe and once inside the call. The two must stay
// the same file, or the reader would meet a missing file and the row would no longer test a pipe.
TEST(BottleRuntimePipeReading, EachReaderAnswersAPipeAsUnreadable) {
  TempDir temp;
  const auto runtime = runtimeAt(temp / "steam-baseline");
  const fs::path bottle = temp / "bottle";
  const fs::path wineRoot = temp / "steam-baseline/wine";

  const struct {
    const char* what;
    fs::path pipe;
    // The calls capture the test's locals by reference, so they may run only while the test body
    // is active.
    std::function<void()> call;
  } rows[] = {
      {"the prefix update stamp", bottle / ".update-timestamp",
       [&] { EXPECT_TRUE(sync::wineUpdatePending(runtime, bottle)) << "an unreadable stamp is an update to run"; }},
      {"a module's PE header", bottle / "drive_c/windows/system32/dxgi.dll",
       [&] { EXPECT_FALSE(sync::isPortableExecutable(bottle / "drive_c/windows/system32/dxgi.dll", std::nullopt)); }},
      {"a runtime module searched for a marker", wineRoot / "lib/wine/x86_64-unix/winegstreamer.so",
       [&] {
         // An unreadable module gives the same answer as a readable one without the marker, so a
         // caller cannot tell the two apart from this result.
         EXPECT_FALSE(kelmar::baseline::FileContentSearch::contains(wineRoot / "lib/wine/x86_64-unix/winegstreamer.so",
                                                                    "marker"));
       }},
      {"Wine Mono's expected version", wineRoot / "lib/wine/x86_64-windows/mscoree.dll",
       [&] { EXPECT_EQ(kelmar::baseline::WineMonoComponentLocator::expectedVersion(wineRoot), std::nullopt); }},
      {"the runtime manifest", temp / "steam-baseline/manifest.json",
       [&] {
         // An unreadable manifest is answered as an absent one, with no exception for the caller
         // to handle.
         EXPECT_EQ(kelmar::baseline::SteamBaselineRuntimeCurrentness::manifest(temp / "steam-baseline"), std::nullopt);
       }},
      {"a digest of a file", bottle / "digested.dll",
       [&] { EXPECT_THROW(kelmar::Sha256::hexOfFile(bottle / "digested.dll"), kelmar::PosixError); }},
      {"a document read whole", bottle / "document.json",
       [&] { EXPECT_THROW(kelmar::AtomicFile::read(bottle / "document.json"), kelmar::PosixError); }},
  };
  for (const auto& row : rows) {
    makePipe(row.pipe);
    expectReturnsWithoutAWriter(row.pipe, row.what, row.call);
  }
}

// The entries are handed to digest directly because a walk would not deliver this pipe to the
// read: the lenient walk leaves it out and the strict one throws. Here a.dll is read first, so the
// failure comes in the middle of the digest.
TEST(BottleRuntimePipeReading, ATreeDigestRefusesAPipeSwappedInForAFile) {
  TempDir temp;
  writeFile(temp / "tree/a.dll", "a");
  makePipe(temp / "tree/b.dll");
  // Listed as a file by an earlier walk, a pipe by the time it is read.
  const std::vector<kelmar::baseline::SteamBaselineRuntimeCurrentness::TreeEntry> entries = {
      {temp / "tree/a.dll", "a.dll"}, {temp / "tree/b.dll", "b.dll"}};
  // Skipping b.dll would give a digest for a tree that lacks a listed file, so the whole digest
  // has to fail.
  expectReturnsWithoutAWriter(temp / "tree/b.dll", "a tree digest", [&] {
    EXPECT_THROW(kelmar::baseline::SteamBaselineRuntimeCurrentness::digest(entries), kelmar::PosixError);
  });
}

TEST(BottleRuntimePipeReading, WineMonosVersionIsFoundAcrossThePiecesOfTheModule) {
  // Following each byte with a zero gives UTF-16LE for ASCII text only, which is enough for the
  // marker and the version digits.
  const auto utf16 = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  // The 16 characters take 32 bytes, 22 of them for the prefix up to the second hyphen. The two
  // 0xFF bytes form a unit that cannot belong to a version, so the version ends at 9.4.0.
  const std::string marked = utf16("\\wine-mono-9.4.0") + std::string(2, '\xff');
  // The module is read in pieces of 1 MiB: the marker before, across and after a seam.
  for (const std::size_t at : {std::size_t{100}, (std::size_t{1} << 20) - 7, (std::size_t{1} << 20) - 25,
                               (std::size_t{3} << 20) + 5}) {
    TempDir temp;
    // The filler's length decides where the seam cuts. With 7 bytes before it, the cut falls
    // inside the first "n" of the prefix; with 25, it falls inside the first dot of 9.4.0; at 3
    // MiB + 5 the marker lies wholly in the fourth piece.
    std::string bytes(at, 'M');
    bytes += marked;
    bytes += std::string(4096, 'Z');
    writeFile(temp / "wine/lib/wine/x86_64-windows/mscoree.dll", bytes);
    EXPECT_EQ(kelmar::baseline::WineMonoComponentLocator::expectedVersion(temp / "wine"), "9.4.0") << at;
  }
  // The version is the last thing in the module.
  TempDir temp;
  // The 15 characters take 30 bytes, so the file is exactly 1 MiB long and nothing follows the
  // version to end it.
  writeFile(temp / "wine/lib/wine/x86_64-windows/mscoree.dll",
            std::string((std::size_t{1} << 20) - 30, 'M') + utf16("\\wine-mono-10.1"));
  EXPECT_EQ(kelmar::baseline::WineMonoComponentLocator::expectedVersion(temp / "wine"), "10.1");
}

}  // namespace
