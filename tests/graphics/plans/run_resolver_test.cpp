// Which backend a finished run used: launch records, the legacy bottle manifest with
// its time window, and nothing at all, as one table over a real bottle folder.
#include <gtest/gtest.h>

#include <optional>

#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/plans/GraphicsBackendRunResolver.h"
#include "support/TestSupport.h"

namespace run_resolver_test {

using namespace kelmar::graphics::plans;
using kelmar::history::LocalCompatibilityBackend;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Each table row builds a temporary bottle, writes a manifest into its system32 folder if the row
// asks for one, and asks the resolver which backend a run with a given start time used. The
// question is put twice, once with the bottle folder and once through a ManagedManifestOnce, so
// both overloads are held to one set of answers. Launch records are handed over in memory; only
// the manifest comes from disk. Two further tests cover how long a once object keeps what it first
// read, and how a damaged manifest or a missing bottle is answered.
constexpr std::uint64_t kApp = 620;
// The parse result is dereferenced unchecked, so each literal passed here has to be valid ISO
// 8601.
Date at(const char* iso) { return *kelmar::Json::parseISO8601(iso); }

// The defaults give a prepared-profile record of kApp. A row that passes {} for the kind does not
// get that default: it gets the enumerator whose value is zero.
GraphicsBackendLaunchRecord launch(GraphicsBackend backend, const char* when, std::vector<std::string> names,
                                   GraphicsBackendLaunchRecord::Kind kind = GraphicsBackendLaunchRecord::Kind::preparedProfile,
                                   std::uint64_t app = kApp) {
  GraphicsBackendLaunchRecord r;
  r.steamAppID = app;
  r.gameName = "Portal 2";
  r.executableNames = std::move(names);
  r.backend = backend;
  r.launchedAt = at(when);
  r.kind = kind;
  // The identifier is built from launchedAt, so this must come after that field is set. The names
  // take no part: two records that differ only in their names share an id.
  r.id = GraphicsBackendLaunchRecord::identifier(app, backend, kind, r.launchedAt);
  return r;
}

// The app defaults to kApp, so only the rows about a foreign entry spell out an id, 440.
struct ManifestEntry {
  const char* executable;
  GraphicsBackend backend;
  std::uint64_t app = kApp;
};

struct Row {
  const char* name;
  std::vector<GraphicsBackendLaunchRecord> launches;
  std::optional<const char*> manifestWrittenAt;  // absent: no manifest file
  // Used only when manifestWrittenAt is set; without it no file is written and entries would be
  // ignored.
  std::vector<ManifestEntry> entries;
  const char* executable;
  const char* startedAt;
  LocalCompatibilityBackend expected;
};

const auto D3DMetal = GraphicsBackend::d3DMetal;
const auto DXMT = GraphicsBackend::dxmt;
const auto DXVK = GraphicsBackend::dxvk;
const auto Builtin = GraphicsBackend::wineBuiltin;
const auto Observed = GraphicsBackendLaunchRecord::Kind::observedProcess;

std::vector<Row> rows() {
  // All rows share this start, so the other times read against it: 09:30 lies between a 09:00
  // launch and the run, and 10:00:01 is one second too late.
  const char* run = "2026-03-14T10:00:00Z";
  // For a DXMT or DXVK record the manifest counts only if written after the latest launch that
  // names the executable and not after the run. With a launch at 09:00 and the run at 10:00, a
  // manifest of 09:30 overrides, while 09:00:00 and 10:00:01 do not. In the last row the manifest
  // of 09:30 is later than the 08:00 launch but earlier than the one at 09:40, so DXMT stands; the
  // 09:45 record has no names and does not move the window.
  return {
      {"nothing at all", {}, std::nullopt, {}, "Game.exe", run, LocalCompatibilityBackend::unknown},
      {"record of another app only", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"}, {}, 440)}, std::nullopt, {},
       "Game.exe", run, LocalCompatibilityBackend::unknown},
      {"launch record names the executable", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})}, std::nullopt, {},
       "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"capitals in the record match a lower-case run", {launch(DXVK, "2026-03-14T09:00:00Z", {"GAME.EXE"})},
       std::nullopt, {}, "game.exe", run, LocalCompatibilityBackend::dxvk},
      {"record without names applies to every executable", {launch(D3DMetal, "2026-03-14T09:00:00Z", {})},
       std::nullopt, {}, "Other.exe", run, LocalCompatibilityBackend::d3DMetal},
      {"record launched after the run does not apply", {launch(DXMT, "2026-03-14T10:00:01Z", {"Game.exe"})},
       std::nullopt, {}, "Game.exe", run, LocalCompatibilityBackend::unknown},
      {"observed process wins a tie",
       {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"}), launch(DXVK, "2026-03-14T09:00:00Z", {"Game.exe"}, Observed)},
       std::nullopt, {}, "Game.exe", run, LocalCompatibilityBackend::dxvk},
      {"latest record wins",
       {launch(DXMT, "2026-03-14T08:00:00Z", {"Game.exe"}), launch(D3DMetal, "2026-03-14T09:00:00Z", {"Game.exe"})},
       std::nullopt, {}, "Game.exe", run, LocalCompatibilityBackend::d3DMetal},
      // The legacy manifest when no launch record applies.
      {"legacy entry for the executable", {}, "2026-03-14T09:00:00Z",
       {{"Launcher.exe", Builtin}, {"game.EXE", DXMT}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"legacy app-wide fallback under another name", {}, "2026-03-14T09:00:00Z", {{"Launcher.exe", DXVK}},
       "Game.exe", run, LocalCompatibilityBackend::dxvk},
      {"legacy entry of another app is no answer", {}, "2026-03-14T09:00:00Z", {{"Game.exe", DXMT, 440}}, "Game.exe",
       run, LocalCompatibilityBackend::unknown},
      {"legacy manifest written at the run's start still counts", {}, run, {{"Game.exe", DXMT}}, "Game.exe", run,
       LocalCompatibilityBackend::dxmt},
      {"legacy manifest written a second after the start", {}, "2026-03-14T10:00:01Z", {{"Game.exe", DXMT}},
       "Game.exe", run, LocalCompatibilityBackend::unknown},
      // The manifest overriding a DXMT or DXVK launch record.
      {"manifest between launch and run overrides DXMT", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T09:30:00Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::d3DMetal},
      {"manifest override to builtin says unknown", {launch(DXVK, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T09:30:00Z", {{"Game.exe", Builtin}}, "Game.exe", run, LocalCompatibilityBackend::unknown},
      {"manifest override without an entry says unknown", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T09:30:00Z", {{"Game.exe", D3DMetal, 440}}, "Game.exe", run, LocalCompatibilityBackend::unknown},
      {"manifest older than the launch does not override", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T08:30:00Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"manifest written with the launch does not override", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T09:00:00Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"manifest written after the run does not override", {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T10:00:01Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"D3DMetal launch is never overridden", {launch(D3DMetal, "2026-03-14T09:00:00Z", {"Game.exe"})},
       "2026-03-14T09:30:00Z", {{"Game.exe", DXMT}}, "Game.exe", run, LocalCompatibilityBackend::d3DMetal},
      {"record without names gives no override window", {launch(DXMT, "2026-03-14T09:00:00Z", {})},
       "2026-03-14T09:30:00Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
      {"window opens at the latest named launch",
       {launch(DXMT, "2026-03-14T08:00:00Z", {"Game.exe"}), launch(DXMT, "2026-03-14T09:45:00Z", {}),
        launch(DXMT, "2026-03-14T09:40:00Z", {"game.exe"})},
       "2026-03-14T09:30:00Z", {{"Game.exe", D3DMetal}}, "Game.exe", run, LocalCompatibilityBackend::dxmt},
  };
}

}  // namespace

TEST(GraphicsBackendRunResolver, Table) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so a manifest written for one row cannot answer the next.
    TempDir bottle;
    // A row without a time leaves the bottle with no manifest at all, which is a different case
    // from a manifest that lacks a matching entry.
    if (row.manifestWrittenAt) {
      ManagedGraphicsManifest manifest;
      manifest.updatedAt = at(*row.manifestWrittenAt);
      for (const auto& e : row.entries) manifest.appDefaults.push_back({e.executable, e.backend, {"d3d11"}, e.app});
      writeFile(GraphicsBackendInstaller::managedManifestURL(bottle.path() / "drive_c/windows/system32"),
                kelmar::Json::write(encode(manifest)));
    }
    EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, row.executable, at(row.startedAt), row.launches, bottle.path()),
              row.expected);
    // Created after the manifest is written, because the object keeps its first reading, even if
    // that found no file.
    GraphicsBackendRunResolver::ManagedManifestOnce once(bottle.path());
    EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, row.executable, at(row.startedAt), row.launches, once), row.expected);
  }
}

// An import resolves every run against the manifest as it was first read.
TEST(GraphicsBackendRunResolver, ManifestReadOnceServesEveryLaterRun) {
  TempDir bottle;
  ManagedGraphicsManifest manifest;
  manifest.updatedAt = at("2026-03-14T09:00:00Z");
  manifest.appDefaults.push_back({"Game.exe", GraphicsBackend::dxmt, {"d3d11"}, kApp});
  const auto url = GraphicsBackendInstaller::managedManifestURL(bottle.path() / "drive_c/windows/system32");
  writeFile(url, kelmar::Json::write(encode(manifest)));
  const Date run = at("2026-03-14T10:00:00Z");

  GraphicsBackendRunResolver::ManagedManifestOnce once(bottle.path());
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, once), LocalCompatibilityBackend::dxmt);
  // From here on only the object's own copy can answer. The next query also changes the case of
  // the name, so what is kept is the manifest and not just the earlier answer.
  std::filesystem::remove(url);
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "game.exe", run, {}, once), LocalCompatibilityBackend::dxmt);
  // The overload that takes a folder reads the disk again, which proves that the file is really
  // gone.
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, bottle.path()), LocalCompatibilityBackend::unknown);

  // Absence is kept as well: the first query finds no file, and the same object still answers
  // unknown after the manifest is written back.
  GraphicsBackendRunResolver::ManagedManifestOnce absent(bottle.path());
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, absent), LocalCompatibilityBackend::unknown);
  writeFile(url, kelmar::Json::write(encode(manifest)));
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, absent), LocalCompatibilityBackend::unknown);
}

TEST(GraphicsBackendRunResolver, DamagedOrMissingBottleGivesUnknownOrTheRecord) {
  TempDir bottle;
  writeFile(GraphicsBackendInstaller::managedManifestURL(bottle.path() / "drive_c/windows/system32"), "{not json");
  const Date run = at("2026-03-14T10:00:00Z");
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, bottle.path()), LocalCompatibilityBackend::unknown);
  // A readable manifest without an entry would turn a DXMT record into unknown if it fell in the
  // window. A damaged one is treated as no manifest, so the record stands.
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {launch(DXMT, "2026-03-14T09:00:00Z", {"Game.exe"})},
                                                bottle.path()),
            LocalCompatibilityBackend::dxmt);
  // The folder itself does not exist here, and the answer is still unknown rather than an
  // exception.
  EXPECT_EQ(GraphicsBackendRunResolver::backend(kApp, "Game.exe", run, {}, bottle.path() / "missing"),
            LocalCompatibilityBackend::unknown);
}

}  // namespace run_resolver_test
