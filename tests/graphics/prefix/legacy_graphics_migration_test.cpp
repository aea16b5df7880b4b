// The legacy graphics clean-up on a bottle in a temporary folder: the ownership
// proofs (bytes equal but for the builtin-mark slot, the stub's marker), deferral, the
// report's lists, the override take-back against an in-memory registry with Wine's
// export form, the manifest rewrite, entries that leave drive_c, and the entry that
// waits for the launch journal. Component and runtime files are Debian's real Wine
// DLLs, copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

#include "base/Json.h"
#include "base/Text.h"
#include "core/WineRegistrySnapshot.h"
#include "core/WineRuntimeLocating.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "graphics/prefix/LegacyGraphicsMigration.h"
#include "graphics/wiring/WinePEMarks.h"
#include "launch/journal/ScopedLaunchJournalGate.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "support/FixedWineRuntime.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
namespace Migration = LegacyGraphicsMigration;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using plans::GraphicsBackend;
using plans::ManagedGraphicsManifest;

const fs::path kDebianWine64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

using FakeRuntime = kelmar::testing::FixedWineRuntime;

// HKCU keys in memory, exported in the form `reg export` writes and changed by the
// deletions of imported REGEDIT4 text.
struct FakeRegistry {
  // Lines are kept exactly as an export shows them, such as "d3d11"="native,builtin" with its
  // quotes.
  std::map<std::string, std::vector<std::string>> keys;  // lower-case key path -> value lines
  std::vector<std::string> imports;
  int exports = 0;
  // Any other value than 0 makes the importer record the text, change nothing and return that
  // status.
  std::int32_t importStatus = 0;
  // Makes an import report success while the values stay, the case that reading the registry back
  // afterwards has to catch.
  bool ignoreDeletions = false;

  // Adds a line without replacing one of the same name, so setting a value twice leaves two lines.
  void set(const std::string& key, const std::string& line) { keys[Text::lowercased(key)].push_back(line); }
  // Asking for a key that is not there creates it empty, and later exports would then show it as
  // an empty section.
  const std::vector<std::string>& lines(const std::string& key) { return keys[Text::lowercased(key)]; }

  Migration::ExportOperation exporter() {
    // The closure holds a pointer to this registry, so the registry must outlive the operation.
    // Both are used within one run() here.
    return [this](const std::string& key) -> std::optional<std::string> {
      ++exports;
      const std::string wanted = Text::lowercased(key);
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
      // The Wine root key counts as present even when nothing is stored under it. Any other key
      // that is absent, with nothing below it, gives no export.
      bool any = wanted == Text::lowercased(std::string(core::WineRegistrySnapshot::kWineRootKey));
      for (const auto& [path, values] : keys) {
        // The backslash is part of the prefix so that subkeys match and siblings do not: a wanted
        // "...\game" takes "...\game\x" but not "...\game.exe".
        if (path != wanted && path.rfind(wanted + "\\", 0) != 0) continue;
        any = true;
        text += "[" + path + "]\r\n";
        for (const auto& line : values) text += line + "\r\n";
        text += "\r\n";
      }
      if (!any) return std::nullopt;
      return text;
    };
  }
  Migration::ImportOperation importer() {
    return [this](const std::string& content) {
      // The text is recorded before the status is looked at, so failed imports are counted too.
      imports.push_back(content);
      if (importStatus != 0 || ignoreDeletions) return importStatus;
      std::string key;
      size_t start = 0;
      while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
          // Cuts one character off each end, so "[HKEY_X\A]" becomes "hkey_x\a". This expects
          // lines ended by a bare line feed; a carriage return would be cut instead of the
          // bracket.
          key = Text::lowercased(line.substr(1, line.size() - 2));
        } else if (auto value = core::WineRegistrySnapshot::valueOfLine(line); value && value->second == "-") {
          // A line such as "d3d11"=- parses to the name d3d11 with the data "-" and removes that
          // value whatever its letter case. The header, blank lines and plain values fall through
          // unused.
          std::erase_if(keys[key], [&](const std::string& existing) {
            auto named = core::WineRegistrySnapshot::valueOfLine(existing);
            return named && Text::lowercased(named->first) == Text::lowercased(value->first);
          });
        }
      }
      return 0;
    };
  }
};

// Works on its own copy and leaves the caller's string alone; at() throws when the offset lies
// beyond the end.
std::string withByte(std::string bytes, size_t offset, char value) {
  bytes.at(offset) = value;
  return bytes;
}

class LegacyMigration : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path bottle = temp / "bottle";
  fs::path system32 = bottle / "drive_c/windows/system32";
  fs::path syswow64 = bottle / "drive_c/windows/syswow64";
  fs::path games = bottle / "drive_c/Games";
  fs::path wineRoot = temp / "runtime/wine";
  // Built from wineRoot, which must therefore be declared above it.
  FakeRuntime runtime{wineRoot / "bin/wine"};
  // Both components are installed by default; a test resets one to see what can still be decided
  // without it.
  std::optional<DXMTComponent> dxmt;
  std::optional<DXVKComponent> dxvk;
  FakeRegistry registry;
  // Debian's builds: the runtime's d3d10 family, DXVK's d3d9/d3d11, DXMT's d3d11.
  std::string wineD3D10, dxvkD3D11, dxmtD3D11, dxvkD3D9;

  void SetUp() override {
    if (!fs::exists(kDebianWine64 / "d3d10.dll")) GTEST_SKIP() << "Debian's wine64 is not installed";
    fs::create_directories(system32);
    fs::create_directories(syswow64);
    writeFile(wineRoot / "bin/wine", "#!/bin/sh\n");
    for (const char* name : {"d3d10.dll", "d3d10_1.dll", "d3d12.dll", "d3d9.dll", "d3d8.dll", "wined3d.dll"}) {
      fs::create_directories(wineRoot / "lib/wine/x86_64-windows");
      fs::copy_file(kDebianWine64 / name, wineRoot / "lib/wine/x86_64-windows" / name);
    }
    wineD3D10 = readFile(wineRoot / "lib/wine/x86_64-windows/d3d10.dll");
    dxvkD3D11 = readFile(kDebianWine64 / "d3d11.dll");
    // The changed byte makes DXVK's d3d9 differ from the one in the runtime, outside the bytes
    // that comparisons skip, so a match proves DXVK as the source.
    dxvkD3D9 = withByte(readFile(kDebianWine64 / "d3d9.dll"), 200, 'V');
    // The same change with another letter keeps DXMT's d3d11 apart from DXVK's, which is otherwise
    // the same Debian file.
    dxmtD3D11 = withByte(dxvkD3D11, 200, 'M');

    DXVKComponent c;
    c.rootURL = temp / "dxvk";
    for (const char* name : {"d3d9.dll", "d3d11.dll"}) c.dllURLs.push_back(c.rootURL / "x64" / name);
    writeFile(c.rootURL / "x64/d3d11.dll", dxvkD3D11);
    writeFile(c.rootURL / "x64/d3d9.dll", dxvkD3D9);
    dxvk = c;
    dxmt = DXMTComponent::at(temp / "dxmt", "1.0");
    writeFile(temp / "dxmt/x86_64-windows/d3d11.dll", dxmtD3D11);
    // The space after \xFE ends the hex escape; without it the b of "bridge" would be read as one
    // more hex digit.
    writeFile(temp / "dxmt/x86_64-unix/winemetal.so", "\xCF\xFA\xED\xFE bridge");
  }

  void writeManifest(const std::vector<std::string>& files,
                     const std::vector<ManagedGraphicsManifest::AppDefault>& rows = {}) {
    ManagedGraphicsManifest manifest;
    manifest.schemaVersion = 3;
    // A fixed date in the past, so that a rewrite which stamps the current time would show.
    manifest.updatedAt = *Json::parseISO8601("2025-06-01T10:00:00Z");
    manifest.managedFiles = files;
    manifest.appDefaults = rows;
    // Goes through the installer's own writer, so the file has the bytes that writer gives it and
    // can be compared as text later.
    plans::GraphicsBackendInstaller::writeManagedManifest(manifest, system32);
  }
  fs::path manifestURL() const { return system32 / ".kelmar-managed-graphics.json"; }
  // Assumes a manifest that exists and can be decoded, so it is for tests that expect one to be
  // left.
  ManagedGraphicsManifest manifest() const { return *plans::GraphicsBackendInstaller::readManagedManifest(system32); }

  Migration::Report run() {
    // Fresh operations are made for each run, but they share the one registry, so its counters and
    // values carry over between runs in a test.
    return Migration::run("legacy", bottle, runtime, dxmt, dxvk, registry.importer(), registry.exporter());
  }
};

// A PE image (Debian's d3d11) marked in the slot as Wine marks builtins.
std::string marked(const std::string& bytes) {
  std::string out = bytes;
  const auto& mark = wiring::GraphicsBackendRouting::builtinMark();
  // Copies the mark over the bytes from offset 64 on, so the length stays the same and the input
  // has to reach beyond the mark.
  std::copy(mark.begin(), mark.end(), out.begin() + 64);
  return out;
}

const std::string kAppDefaults = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides";

// Every row names DXMT and the same app id; the tests vary the executable and the DLL names.
ManagedGraphicsManifest::AppDefault row(std::string executable, std::vector<std::string> dlls) {
  return {std::move(executable), GraphicsBackend::dxmt, std::move(dlls), 440};
}

// The slot is bytes 64 to 95. Changes at its first and last byte are ignored, those at 63 and 96
// are not. Lengths must agree, and the rule needs at least one byte after the slot: 97 bytes pass,
// 96 do not.
TEST(LegacyMigrationProofs, EqualityIgnoresOnlyTheMarkSlot) {
  const std::string base(200, 'a');
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {base, base, true},
      {base, withByte(withByte(base, 64, 'x'), 95, 'y'), true},
      {base, withByte(base, 63, 'x'), false},
      {base, withByte(base, 96, 'x'), false},
      {base, base + "a", false},
      {std::string(96, 'a'), withByte(std::string(96, 'a'), 70, 'x'), false},  // too short for the slot rule
      {std::string(97, 'a'), withByte(std::string(97, 'a'), 70, 'x'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(Migration::sameIgnoringBuiltinMark(c.a, c.b), c.same) << c.a.size();
}

TEST(LegacyMigrationProofs, ExpectedLineAndDecidability) {
  EXPECT_EQ(Migration::expectedLine("d3d11", "native,builtin"), "\"d3d11\"=\"native,builtin\"");
  // Backslash and quote each get a backslash in front: the four characters a\"b come out as a\\\"b
  // between the outer quotes.
  EXPECT_EQ(Migration::expectedLine("a\\\"b", "c"), "\"a\\\\\\\"b\"=\"c\"");

  const std::optional<DXMTComponent> dxmt = DXMTComponent::at("/dxmt", "1");
  // An empty component is enough, because whether a name can be decided depends on the component
  // being installed and not on its files.
  const std::optional<DXVKComponent> dxvk = DXVKComponent{};
  const std::optional<fs::path> root = fs::path("/wine");
  struct Case {
    const char* name;
    bool withDXMT, withDXVK, withRoot, decidable;
  } cases[] = {
      {"D3D12.dll", false, false, false, true},    {"winemetal.so", true, false, false, true},
      {"winemetal.dll", false, true, true, false}, {"d3d9.dll", false, true, false, true},
      {"d3d8.dll", true, false, true, false},      {"d3d10_1.dll", false, false, true, true},
      {"d3d10.dll", true, true, false, false},     {"d3d11.dll", true, true, false, true},
      {"dxgi.dll", true, false, true, false},
  };
  // Each name needs its possible sources at hand: d3d12 none, as its marker is in the file;
  // winemetal DXMT; d3d8 and d3d9 DXVK; the d3d10 pair the runtime. d3d11 is decided with both
  // components there, while dxgi with DXMT alone is not.
  for (const auto& c : cases) {
    EXPECT_EQ(Migration::canProve(c.name, c.withDXMT ? dxmt : std::nullopt, c.withDXVK ? dxvk : std::nullopt,
                                  c.withRoot ? root : std::nullopt),
              c.decidable)
        << c.name;
  }
}

TEST_F(LegacyMigration, ProofsOfOwnership) {
  const std::string& marker = D3D12Unavailable::marker();
  writeFile(games / "a/d3d11.dll", withByte(withByte(dxvkD3D11, 64, 'x'), 95, 'y'));     // DXVK, slot differs
  // Offset 300 lies outside the slot, so this one byte is enough to lose the proof.
  writeFile(games / "b/d3d11.dll", withByte(dxvkD3D11, 300, '!'));                       // one byte off
  writeFile(games / "c/d3d11.dll", dxmtD3D11);                                           // DXMT's own
  writeFile(games / "d/d3d12.dll", std::string(1000, 'z') + marker);                     // the stub
  // Ends in the marker just like the file before it, but is 1,048,577 bytes long in all, one more
  // than 1 MiB, so its size alone rules it out.
  writeFile(games / "e/d3d12.dll", std::string(1048577 - marker.size(), 'z') + marker);  // too large
  writeFile(games / "f/winemetal.so", "\xCF\xFA\xED\xFE bridge");
  writeFile(games / "g/winemetal.so", "\xCF\xFA\xED\xFE other");
  writeFile(games / "h/d3d10.dll", withByte(wineD3D10, 70, 'q'));  // the runtime's, slot differs
  writeFile(games / "i/d3d11.dll", "MZ not a PE image");
  struct Case {
    const char* path;
    bool proven;
  } cases[] = {{"a/d3d11.dll", true},  {"b/d3d11.dll", false},      {"c/d3d11.dll", true},     {"d/d3d12.dll", true},
               {"e/d3d12.dll", false}, {"f/winemetal.so", true},    {"g/winemetal.so", false}, {"h/d3d10.dll", true},
               {"i/d3d11.dll", false}, {"missing/d3d11.dll", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Migration::isKelmarCopy(games / c.path, dxmt, dxvk, wineRoot), c.proven) << c.path;
  }
  // Without the component that supplied them, the same bytes prove nothing.
  EXPECT_FALSE(Migration::isKelmarCopy(games / "c/d3d11.dll", std::nullopt, dxvk, wineRoot));
  EXPECT_FALSE(Migration::isKelmarCopy(games / "h/d3d10.dll", dxmt, dxvk, std::nullopt));
  EXPECT_FALSE(Migration::isKelmarCopy(games / "f/winemetal.so", std::nullopt, dxvk, wineRoot));
  // A pipe under a managed name proves nothing and is not waited on.
  fs::create_directories(games / "p");
  // Opening a pipe for reading normally blocks until someone opens it for writing, and here nobody
  // does.
  ASSERT_EQ(::mkfifo((games / "p/d3d11.dll").c_str(), 0600), 0);
  // The async policy forces a thread of its own. A deferred call would never report ready, and the
  // wait below would not end.
  auto answer = std::async(std::launch::async, [&] { return Migration::isKelmarCopy(games / "p/d3d11.dll", dxmt, dxvk, wineRoot); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the proof waited for a writer";
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      // A proof stuck on the pipe is set free by a writer that opens and closes. O_NONBLOCK keeps
      // this open from hanging when no reader is there. Without it the future's destructor would
      // wait for ever and the failure would never be shown.
      const int writer = ::open((games / "p/d3d11.dll").c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
  }
  EXPECT_FALSE(answer.get());
}

TEST_F(LegacyMigration, WithoutManifestNothingHappens) {
  EXPECT_TRUE(run().isEmpty());
  // No export at all means that the manifest is looked for before Wine's registry is asked.
  EXPECT_EQ(registry.exports, 0);
  EXPECT_TRUE(registry.imports.empty());
}

TEST_F(LegacyMigration, UndecodableManifestIsAnError) {
  writeFile(manifestURL(), "{not json");
  EXPECT_EQ(std::string(readFile(manifestURL())), "{not json");
  try {
    // The error has to be thrown, not reported as an empty result, since an empty report means
    // that there was nothing to do.
    run();
    FAIL() << "no error";
  } catch (const LegacyGraphicsMigrationError& error) {
    EXPECT_EQ(error, LegacyGraphicsMigrationError::manifestUnreadable());
    // The text is checked word for word because it speaks to the user; it gives no file name or
    // cause.
    EXPECT_EQ(error.description(),
              "The Windows Steam environment upgrade did not finish. Try again. If it keeps failing, you can keep the "
              "old environment and set up a new one.");
  }
  EXPECT_EQ(registry.exports, 0);
}

TEST_F(LegacyMigration, DefersWhenNothingInstalledCanDecide) {
  dxmt.reset();
  // The copy is not DXVK's, and without DXMT it cannot be told whether it was DXMT's, so the entry
  // stays open.
  writeFile(system32 / "d3d11.dll", withByte(dxvkD3D11, 300, '!'));
  writeFile(system32 / "d3d10.dll", marked(wineD3D10));  // decidable through the runtime
  writeManifest({"d3d11.dll", "d3d10.dll", "missing.dll"}, {row("Game.exe", {"d3d11"})});
  registry.set(kAppDefaults, "\"d3d11\"=\"native,builtin\"");
  const std::string before = readFile(manifestURL());

  Migration::Report expected;
  // One open entry holds back the whole run: the d3d10 copy that could be restored, the override
  // row and the manifest all stay. missing.dll is not on disk and is not reported.
  expected.deferredFiles = {"d3d11.dll"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(readFile(manifestURL()), before);
  EXPECT_EQ(registry.exports, 0);
  EXPECT_EQ(registry.lines(kAppDefaults).size(), 1u);
  EXPECT_EQ(readFile(system32 / "d3d10.dll"), marked(wineD3D10));
}

TEST_F(LegacyMigration, WithDXMTTheRowGoesAndTheUndecidedCopyStays) {
  dxvk.reset();
  const std::string unknown = withByte(dxvkD3D11, 300, '!');
  writeFile(system32 / "d3d11.dll", unknown);
  writeManifest({"d3d11.dll"}, {row("Game.exe", {"d3d11"})});
  registry.set(kAppDefaults, "\"d3d11\"=\"native,builtin\"");

  Migration::Report expected;
  // Kept files are those left on disk, and retained ones also stay in the manifest. This copy is
  // both, because it could still turn out to be managed once DXVK is there.
  expected.keptFiles = {"d3d11.dll"};
  expected.retainedFiles = {"d3d11.dll"};
  expected.removedOverrides = {"Game.exe: d3d11"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(readFile(system32 / "d3d11.dll"), unknown);
  EXPECT_TRUE(registry.lines(kAppDefaults).empty());
  const auto rewritten = manifest();
  EXPECT_EQ(rewritten.managedFiles, std::vector<std::string>{"d3d11.dll"});
  // The rows leave the manifest once their overrides are dealt with, so a later run does not take
  // them back again.
  EXPECT_TRUE(rewritten.appDefaults.empty());
}

TEST_F(LegacyMigration, OverrideRowsTakenBackOnlyWhileUnchanged) {
  const std::string other = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Other.exe\\DllOverrides";
  // Two rows for Game.exe both name d3d11, which must be reported once. "absent" has no value in
  // the registry and appears in neither list.
  writeManifest({}, {row("Game.exe", {"d3d11", "dxgi", "WineMetal"}), row("Game.exe", {"d3d11", "absent"}),
                     row("Other.exe", {"winemetal", "d3d10core"})});
  registry.set(kAppDefaults, "\"D3D11\"=\"NATIVE,BUILTIN\"");  // letter case only
  registry.set(kAppDefaults, "\"dxgi\"=\"builtin\"");          // the user's now
  // For winemetal the order written was builtin first, unlike the other DLLs, so this value counts
  // as unchanged.
  registry.set(kAppDefaults, "\"WineMetal\"=\"builtin,native\"");
  registry.set(kAppDefaults, "\"unrelated\"=\"native\"");
  registry.set(other, "\"winemetal\"=\"native,builtin\"");  // not what was written for winemetal
  registry.set(other, "\"d3d10core\"=\"native,builtin\"");

  Migration::Report expected;
  // The lists are sorted by byte value, which puts the capital W before the small d.
  expected.removedOverrides = {"Game.exe: WineMetal", "Game.exe: d3d11", "Other.exe: d3d10core"};
  expected.keptOverrides = {"Game.exe: dxgi", "Other.exe: winemetal"};
  EXPECT_EQ(run(), expected);
  // The deletions for both executables go into a single import, so Wine is run once for them.
  EXPECT_EQ(registry.imports.size(), 1u);
  EXPECT_EQ(registry.lines(kAppDefaults),
            (std::vector<std::string>{"\"dxgi\"=\"builtin\"", "\"unrelated\"=\"native\""}));
  EXPECT_EQ(registry.lines(other), std::vector<std::string>{"\"winemetal\"=\"native,builtin\""});
  // Overrides that were kept do not hold the manifest; without any file to retain it is deleted.
  EXPECT_FALSE(fs::exists(manifestURL()));
}

TEST_F(LegacyMigration, RowsTheWriterRefusesAreKept) {
  // The name itself holds brackets, the characters that enclose a key path in registry text.
  const std::string bracketed = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game [DX11].exe\\DllOverrides";
  registry.set(bracketed, "\"d3d11\"=\"native,builtin\"");
  registry.set(kAppDefaults, "\"d3d11\"=\"native,builtin\"");
  writeManifest({}, {row("Game [DX11].exe", {"d3d11"}), row("Game.exe", {"d3d11"})});

  Migration::Report expected;
  expected.removedOverrides = {"Game.exe: d3d11"};
  // The refused row is reported as kept, and it does not stop the row of the other executable from
  // being taken back.
  expected.keptOverrides = {"Game [DX11].exe: d3d11"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(registry.lines(bracketed).size(), 1u);
  EXPECT_TRUE(registry.lines(kAppDefaults).empty());
}

TEST_F(LegacyMigration, RegistryFailuresStopBeforeAnyFile) {
  // DXVK's own bytes, so this file would surely be removed if the run got as far as the files.
  writeFile(games / "d3d11.dll", dxvkD3D11);
  writeManifest({"drive_c/Games/d3d11.dll"}, {row("Game.exe", {"d3d11"})});
  registry.set(kAppDefaults, "\"d3d11\"=\"native,builtin\"");
  const std::string before = readFile(manifestURL());

  registry.importStatus = 5;
  try {
    run();
    FAIL() << "no error";
  } catch (const LegacyGraphicsMigrationError& error) {
    // The status of the failed import is carried in the error.
    EXPECT_EQ(error, LegacyGraphicsMigrationError::registryImportFailed(5));
  }
  registry.importStatus = 0;
  // The import now claims success, so the failure can be noticed only by exporting the key again.
  registry.ignoreDeletions = true;
  try {
    run();
    FAIL() << "no error";
  } catch (const LegacyGraphicsMigrationError& error) {
    EXPECT_EQ(error, LegacyGraphicsMigrationError::overrideStillPresent(kAppDefaults));
  }
  // Neither failure has touched the file or the manifest, so the whole migration can simply be run
  // again.
  EXPECT_TRUE(fs::exists(games / "d3d11.dll"));
  EXPECT_EQ(readFile(manifestURL()), before);
}

TEST_F(LegacyMigration, FilesRemovedRestoredKeptAndDropped) {
  const std::string placeholder = [] {
    // Zeros with the placeholder mark in the slot at offset 64, and nothing else that could make
    // it an image.
    std::string bytes(200, '\0');
    const auto& mark = wiring::GraphicsBackendRouting::placeholderMark();
    std::copy(mark.begin(), mark.end(), bytes.begin() + 64);
    return bytes;
  }();
  writeFile(system32 / "d3d10.dll", withByte(wineD3D10, 80, 'x'));                        // restored from the runtime
  writeFile(system32 / "D3D12.dll", std::string(100, 'z') + D3D12Unavailable::marker());  // restored too
  writeFile(system32 / "dxgi.dll", placeholder);                                          // dropped silently
  writeFile(system32 / "winemetal.so", "\xCF\xFA\xED\xFE bridge");                        // proven, no builtin: kept
  writeFile(games / "Sub/d3d11.dll", withByte(dxvkD3D11, 64, 'Q'));                       // deleted
  writeFile(games / "mine/d3d11.dll", withByte(dxvkD3D11, 300, '!'));  // decidable, not ours: kept, unlisted
  // The entries come in the forms a manifest may hold: a bare name or system32/ for the 64-bit
  // folder, syswow64/ for the 32-bit one, and drive_c/ for a path in the bottle.
  writeManifest({"system32/d3d10.dll", "D3D12.dll", "dxgi.dll", "winemetal.so", "drive_c/Games/Sub/d3d11.dll",
                 "drive_c/Games/mine/d3d11.dll", "syswow64/gone.dll"});

  Migration::Report expected;
  // The report repeats the manifest's spelling and order. A restored system DLL is listed as
  // removed, since the managed copy is gone.
  expected.removedFiles = {"system32/d3d10.dll", "D3D12.dll", "drive_c/Games/Sub/d3d11.dll"};
  // The placeholder and the file that is missing from syswow64 are in no list, although both
  // entries leave the manifest.
  expected.keptFiles = {"winemetal.so", "drive_c/Games/mine/d3d11.dll"};
  // The bridge was proven but the runtime has no file to put in its place, so it stays managed.
  // The other kept file was shown not to be managed, and its entry is dropped.
  expected.retainedFiles = {"winemetal.so"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(readFile(system32 / "d3d10.dll"), wineD3D10);
  // The entry says D3D12.dll and the runtime's file is d3d12.dll, so the source is found whatever
  // the letter case.
  EXPECT_EQ(readFile(system32 / "D3D12.dll"), readFile(wineRoot / "lib/wine/x86_64-windows/d3d12.dll"));
  EXPECT_EQ(readFile(system32 / "dxgi.dll"), placeholder);
  EXPECT_TRUE(fs::exists(system32 / "winemetal.so"));
  EXPECT_FALSE(fs::exists(games / "Sub/d3d11.dll"));
  EXPECT_TRUE(fs::exists(games / "mine/d3d11.dll"));
  EXPECT_EQ(registry.exports, 0);

  const auto rewritten = manifest();
  EXPECT_EQ(rewritten.managedFiles, std::vector<std::string>{"winemetal.so"});
  // A rewrite takes entries out and leaves the date and the schema version as they were.
  EXPECT_EQ(rewritten.updatedAt, *Json::parseISO8601("2025-06-01T10:00:00Z"));
  EXPECT_EQ(rewritten.schemaVersion, 3);
}

TEST_F(LegacyMigration, SyswowCopiesRestoredOnlyWithTheI386Build) {
  const fs::path debian32 = "/usr/lib/i386-linux-gnu/wine/i386-windows/d3d10.dll";
  if (!fs::exists(debian32)) GTEST_SKIP() << "Debian's wine32 is not installed";
  const fs::path i386 = wineRoot / "lib/wine/i386-windows";
  fs::create_directories(i386);
  fs::copy_file(debian32, i386 / "d3d10.dll");
  // The source for syswow64 exists but is built for the other processor.
  fs::copy_file(wineRoot / "lib/wine/x86_64-windows/d3d10_1.dll", i386 / "d3d10_1.dll");
  const std::string x64Copy = readFile(wineRoot / "lib/wine/x86_64-windows/d3d10_1.dll");
  writeFile(syswow64 / "d3d10.dll", withByte(readFile(debian32), 80, 'x'));
  // These bytes equal a runtime DLL, so what stops this entry is the lack of a fitting replacement
  // and not the lack of proof.
  writeFile(syswow64 / "d3d10_1.dll", x64Copy);
  writeManifest({"syswow64/d3d10.dll", "SysWOW64/d3d10_1.dll"});

  Migration::Report expected;
  expected.removedFiles = {"syswow64/d3d10.dll"};
  expected.keptFiles = {"SysWOW64/d3d10_1.dll"};
  // SysWOW64 is understood like syswow64 and written back with its own spelling.
  expected.retainedFiles = {"SysWOW64/d3d10_1.dll"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(readFile(syswow64 / "d3d10.dll"), readFile(debian32));
  EXPECT_EQ(readFile(syswow64 / "d3d10_1.dll"), x64Copy);
}

TEST_F(LegacyMigration, ManifestDeletedOnceNothingIsRetained) {
  writeFile(games / "d3d9.dll", dxvkD3D9);
  // An entry whose file no longer exists is dropped without a word and does not keep the manifest
  // alive.
  writeManifest({"drive_c/Games/d3d9.dll", "missing.dll"});
  Migration::Report expected;
  expected.removedFiles = {"drive_c/Games/d3d9.dll"};
  EXPECT_EQ(run(), expected);
  EXPECT_FALSE(fs::exists(manifestURL()));
}

TEST_F(LegacyMigration, ManifestRewrittenOnlyWhenItChanges) {
  dxmt.reset();
  dxvk.reset();
  writeFile(system32 / "d3d11.dll", "MZ someone's");
  writeManifest({"d3d11.dll"});
  // Taken as the writer encodes a manifest without rows; the last check compares the rewritten
  // file with it.
  const auto before = readFile(manifestURL());
  // Written by another encoder: an untouched manifest keeps its bytes.
  const std::string foreign =
      "{\"schemaVersion\":3,\"updatedAt\":\"2025-06-01T10:00:00Z\",\"managedFiles\":[\"d3d11.dll\"],"
      "\"appDefaults\":[]}";
  writeFile(manifestURL(), foreign);
  Migration::Report expected;
  // Neither component is there to decide this file, and the manifest has no rows; the entry is
  // kept and retained, not deferred.
  expected.keptFiles = {"d3d11.dll"};
  expected.retainedFiles = {"d3d11.dll"};
  EXPECT_EQ(run(), expected);
  // Equal bytes show that the file was not written again, since the writer's own layout would have
  // replaced the foreign one.
  EXPECT_EQ(readFile(manifestURL()), foreign);

  // With rows it is rewritten without them; DXMT is installed so nothing is deferred.
  dxmt = DXMTComponent::at(temp / "dxmt", "1.0");
  writeManifest({"d3d11.dll"}, {row("Gone.exe", {"d3d11"})});
  expected = {};
  expected.keptFiles = {"d3d11.dll"};
  expected.retainedFiles = {"d3d11.dll"};
  EXPECT_EQ(run(), expected);
  EXPECT_EQ(readFile(manifestURL()), before);
}

TEST_F(LegacyMigration, EntriesLeavingDriveCAreNeverTouched) {
  const fs::path outside = temp / "outside";
  writeFile(outside / "d3d11.dll", dxvkD3D11);
  writeFile(outside / "d3d9.dll", dxvkD3D9);
  // This file is inside the bottle but beside drive_c, so being in the bottle is not enough for an
  // entry to be acted on.
  writeFile(bottle / "d3d11.dll", dxvkD3D11);
  fs::create_directories(games);
  fs::create_directory_symlink(outside, games / "linked");
  fs::create_symlink(outside / "d3d9.dll", games / "d3d9.dll");
  // The target does not exist. The entry still has to be kept as one that leaves drive_c, and not
  // dropped as a missing file.
  fs::create_symlink(outside / "none.dll", games / "dangling.dll");
  writeFile(games / "Own/d3d11.dll", dxvkD3D11);
  // The four steps up start from system32: windows, drive_c, bottle, then the temporary folder,
  // where outside lies. The files reached hold DXVK's own bytes, so nothing but their place
  // protects them.
  const std::vector<std::string> entries = {"drive_c/../d3d11.dll",           "../../../../outside/d3d11.dll",
                                            (outside / "d3d11.dll").string(), "drive_c/Games/linked/d3d11.dll",
                                            "drive_c/Games/d3d9.dll",         "drive_c/Games/dangling.dll",
                                            "drive_c/Games/Own/d3d11.dll"};
  writeManifest(entries, {row("Game.exe", {"d3d11"})});

  const auto report = run();
  // All entries but the last, which lies inside drive_c and shows that the same bytes are removed
  // there.
  std::vector<std::string> escaping(entries.begin(), entries.end() - 1);
  EXPECT_EQ(report.removedFiles, std::vector<std::string>{"drive_c/Games/Own/d3d11.dll"});
  EXPECT_EQ(report.keptFiles, escaping);
  EXPECT_EQ(report.retainedFiles, escaping);
  EXPECT_EQ(readFile(outside / "d3d11.dll"), dxvkD3D11);
  EXPECT_EQ(readFile(outside / "d3d9.dll"), dxvkD3D9);
  EXPECT_EQ(readFile(bottle / "d3d11.dll"), dxvkD3D11);
  // The link itself has to survive too, not just the file it points to.
  EXPECT_TRUE(fs::is_symlink(games / "d3d9.dll"));
  EXPECT_EQ(manifest().managedFiles, escaping);

  // They never hold back the migration either, even where nothing could decide them.
  dxmt.reset();
  dxvk.reset();
  writeManifest(escaping, {row("Game.exe", {"d3d11"})});
  EXPECT_TRUE(run().deferredFiles.empty());
  EXPECT_EQ(readFile(outside / "d3d11.dll"), dxvkD3D11);
}

// ---- The entry after the launch journal ----

// The journal as the migration sees it: an archive whose intent file is there cannot be
// settled, and a journal file that is there cannot be brought to rest.
struct LegacyMigrationJournalGate : launch::ScopedLaunchJournalGate {
  launch::ScopedLaunchRecordHandoff handoff;
  fs::path intentURL;

  LegacyMigrationJournalGate(launch::ScopedLaunchRecordHandoff h, fs::path intent)
      : handoff(std::move(h)), intentURL(std::move(intent)) {}
  void finishInterruptedArchive(std::chrono::system_clock::time_point) const override {
    // The file's presence is enough here; its content is not looked at.
    if (fs::exists(intentURL)) throw std::runtime_error("an environment journal archive is pending");
  }
  launch::ScopedLaunchPendingState pendingState() const override { return handoff.pendingState(); }
  bool recoverPendingIfNeeded(std::chrono::system_clock::time_point, std::stop_token) const override {
    // Nothing is ever recovered here, so a journal file that a test writes stays pending until the
    // test removes it.
    return false;
  }
};

class LegacyMigrationJournal : public LegacyMigration {
 protected:
  launch::ScopedLaunchRecordHandoff handoff{temp / "compat/launch-transaction.json",
                                            temp / "compat/launch-snapshots.json", temp / "compat/launch-backups"};
  // The gate keeps a copy of the handoff with the same paths, so a journal written through the
  // fixture's handoff is the one the gate sees. It is built from handoff, which must be declared
  // first.
  LegacyMigrationJournalGate journal{handoff, temp / "environment-journal-archive.json"};

  Migration::Report runAfterJournal() {
    return Migration::runAfterRecoveringLaunchJournal(journal, "legacy", bottle, runtime, dxmt, dxvk,
                                                      registry.importer(), registry.exporter());
  }
  void expectUnrecovered() {
    // Expects a manifest and games/d3d11.dll to be there already, since both are compared or
    // looked for after the refusal.
    const auto before = readFile(manifestURL());
    try {
      runAfterJournal();
      ADD_FAILURE() << "no error";
    } catch (const LegacyGraphicsMigrationError& error) {
      // The same error stands for every cause: an archive left pending, an interrupted launch and
      // a damaged journal.
      EXPECT_EQ(error, LegacyGraphicsMigrationError::launchJournalUnrecovered());
    }
    EXPECT_EQ(readFile(manifestURL()), before);
    EXPECT_TRUE(fs::exists(games / "d3d11.dll"));
  }
};

// The extra text goes in just before the closing brace and so has to bring its own leading comma.
// The \/ in the paths is a plain slash once the JSON is decoded.
std::string journalText(const std::string& startedAt = "2026-03-01T18:05:09Z", const std::string& extra = "") {
  return R"({"id":"J1","steamAppID":440,"launchID":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","backend":"dxmt",)"
         R"("startedAt":")" +
         startedAt +
         R"(","previousAppDefaults":[{"executableName":"Game.exe","backend":"dxvk","dllOverrides":["d3d11"],"steamAppID":440}],)"
         R"("previousManagedFiles":["d3d11.dll"],"previousRegistry":[{"keyPath":"HKEY_CURRENT_USER\\Software\\Wine"}],)"
         R"("operations":[{"kind":"copy","destinationPath":"\/b\/d3d11.dll","manifestName":"d3d11.dll"}],)"
         R"("appliedAppDefaults":[],"appliedManagedFiles":["d3d11.dll"],"registryRestored":false)" +
         extra + "}";
}

TEST_F(LegacyMigrationJournal, RunsOnlyOnceTheJournalIsAtRest) {
  writeFile(games / "d3d11.dll", dxvkD3D11);
  writeManifest({"drive_c/Games/d3d11.dll"});

  writeFile(journal.intentURL, R"({"archivePath":"\/x\/.kelmar-launch-journal-archive"})");
  expectUnrecovered();  // an archive the rebuild left unsettled
  fs::remove(journal.intentURL);

  writeFile(handoff.transactionURL, journalText());
  expectUnrecovered();  // an interrupted launch
  writeFile(handoff.transactionURL, "{}");
  expectUnrecovered();  // a damaged journal is not at rest either
  // The damaged journal is left as it was found, neither deleted nor rewritten.
  EXPECT_EQ(readFile(handoff.transactionURL), "{}");
  fs::remove(handoff.transactionURL);

  Migration::Report expected;
  expected.removedFiles = {"drive_c/Games/d3d11.dll"};
  // Once both files are gone the same bottle migrates in full, so the refusals before left nothing
  // behind.
  EXPECT_EQ(runAfterJournal(), expected);
}

TEST_F(LegacyMigrationJournal, LogsWhyItDidNotFinishAndWhatAMigrationChanged) {
  writeFile(games / "d3d11.dll", dxvkD3D11);
  writeManifest({"drive_c/Games/d3d11.dll"});
  {
    kelmar::testing::LogLines log;
    writeFile(handoff.transactionURL, "{}");
    expectUnrecovered();
    // The failure is logged exactly once, even though the error is also thrown to the caller.
    EXPECT_EQ(log.count("Legacy graphics migration did not finish: "), 1u);
    EXPECT_TRUE(log.has("Legacy graphics migration did not finish: " +
                        LegacyGraphicsMigrationError::launchJournalUnrecovered().description()));
    fs::remove(handoff.transactionURL);
  }
  {
    kelmar::testing::LogLines log;
    EXPECT_FALSE(runAfterJournal().isEmpty());
    EXPECT_TRUE(log.has("Legacy graphics migration: removed files: drive_c/Games/d3d11.dll"));
  }
  {
    // Nothing left to migrate: nothing is said.
    kelmar::testing::LogLines log;
    // The run before deleted the manifest, so this one has nothing to read.
    EXPECT_TRUE(runAfterJournal().isEmpty());
    // The shorter prefix covers both kinds of line, the one about a failure and the one about
    // changes.
    EXPECT_EQ(log.count("Legacy graphics migration"), 0u);
  }
}

TEST(LegacyMigrationReport, AReportWithOnlyDeferredFilesCountsAsChange) {
  Migration::Report report;
  EXPECT_EQ(report.description(), "nothing to migrate");
  report.deferredFiles = {"drive_c/windows/system32/d3d11.dll", "drive_c/windows/system32/dxgi.dll"};
  // A deferral changes nothing on disk and must still not pass for an empty report, or it would go
  // unnoticed.
  EXPECT_FALSE(report.isEmpty());
  EXPECT_EQ(report.description(),
            "deferred files: drive_c/windows/system32/d3d11.dll, drive_c/windows/system32/dxgi.dll");
}

TEST(ScopedLaunchJournal, PendingStateFromTheFile) {
  TempDir temp;
  launch::ScopedLaunchRecordHandoff handoff{temp / "launch-transaction.json", temp / "s.json", temp / "b"};
  // A journal that does not exist is a state at rest, unlike one that is there and cannot be read.
  EXPECT_EQ(handoff.pendingState(), launch::ScopedLaunchPendingState::none());

  // The evidence is given in its flat form, key paths beside a flag, and must decode to the
  // confirmed case that holds those paths.
  writeFile(handoff.transactionURL,
            journalText(
                "2026-03-01T18:05:09Z",
                R"(,"resolution":"rolling_back","writeEvidence":{"registryKeyPaths":["K"],"registryConfirmed":true})"));
  const auto state = handoff.pendingState();
  ASSERT_NE(state.transaction(), nullptr);
  const auto& t = *state.transaction();
  EXPECT_EQ(t.id, "J1");
  EXPECT_EQ(t.steamAppID, 440u);
  // The text has the id in small letters; decoding brings it to capitals, so two spellings compare
  // equal.
  EXPECT_EQ(t.launchID, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  EXPECT_EQ(t.backend, GraphicsBackend::dxmt);
  EXPECT_EQ(t.previousAppDefaults.at(0).backend, GraphicsBackend::dxvk);
  EXPECT_EQ(t.operations.at(0).destinationPath, "/b/d3d11.dll");
  EXPECT_EQ(t.resolvedState(), launch::ScopedLaunchResolution::rollingBack);
  ASSERT_TRUE(t.writeEvidence);
  EXPECT_EQ(t.writeEvidence->registry.kase, launch::ScopedRegistryEvidence::Case::confirmed);
  EXPECT_EQ(t.writeEvidence->registry.keyPaths, std::vector<std::string>{"K"});

  // Each text breaks one rule: a fraction of a second, a zone offset in place of Z, an unknown
  // resolution, two evidence cases at once, an unknown operation kind, a negative app id, and no
  // JSON at all.
  const std::string undecodable[] = {
      journalText("2026-03-01T18:05:09.500Z"),
      journalText("2026-03-01T19:05:09+01:00"),
      journalText("2026-03-01T18:05:09Z", R"(,"resolution":"done")"),
      journalText("2026-03-01T18:05:09Z",
                  R"(,"writeEvidence":{"registry":{"uncertain":{"_0":[]},"confirmed":{"_0":[]}}})"),
      journalText("2026-03-01T18:05:09Z", R"(,"inFlight":{"kind":"move","destinationPath":"\/a"})"),
      [] {
        std::string text = journalText();
        // find gives the first 440, which is the journal's own app id; the one in the earlier
        // override row stays valid.
        return text.replace(text.find("440"), 3, "-1");
      }(),
      "not json",
  };
  for (const auto& text : undecodable) {
    writeFile(handoff.transactionURL, text);
    EXPECT_EQ(handoff.pendingState(), launch::ScopedLaunchPendingState::corrupt("undecodable")) << text;
  }
  fs::remove(handoff.transactionURL);
  // A folder in the file's place exists but cannot be read as a file, which gives a different
  // reason from text that was read and did not decode.
  fs::create_directories(handoff.transactionURL);
  EXPECT_EQ(handoff.pendingState(), launch::ScopedLaunchPendingState::corrupt("unreadable"));
}

}  // namespace
}  // namespace kelmar::graphics::prefix
