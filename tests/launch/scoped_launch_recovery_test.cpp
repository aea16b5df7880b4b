// The recovery of an interrupted scoped launch against a registry kept in a file (so a
// killed child's writes survive it): recovery from each journal state, the steps that
// name places outside the bottle or the journal's backups, the damaged journal set
// aside, the failures that keep the journal, the game's own d3d12.dll, and a kill in the
// middle of a recovery followed by another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/D3D12Unavailable.h"
#include "launch/journal/LaunchSnapshot.h"
#include "launch/ScopedGraphicsLaunchApplier.h"
#include "support/FixedWineRuntime.h"
#include "support/KillRounds.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace kelmar::launch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using launch::LaunchSnapshot;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Outcome = ScopedLaunchRecoveryOutcome;

// Handed to each recovery as the current time, so the end times it writes can be compared exactly.
const auto kRecoveryNow = *Json::parseISO8601("2026-03-02T09:00:00Z");
const std::string kRecoveryKey = "HKEY_CURRENT_USER\\Software\\Kelmar\\LaunchTest";
// Used both as the journal's launchID and as the stored record's id, which ties the two together.
const std::string kRecoveryLaunchID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";

// Splits at line feeds and keeps empty pieces and carriage returns, so "a\r\nb\n" gives "a\r", "b"
// and an empty last line. The caller trims.
std::vector<std::string> recoveryTextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    // The last piece has no line feed; setting end to the size puts start one past it, which ends
    // the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// HKCU keys in a JSON file (lower-case path -> value lines), changed by imported
// REGEDIT4 text and exported as `reg export` writes them.
struct RecoveryFileRegistry {
  // Read again on each call and never cached, so a new process or a new applier sees the writes of
  // the one before.
  fs::path file;
  // When not zero, the importer returns it and changes nothing but the import count.
  std::int32_t importStatus = 0;
  bool ignoreImports = false;  // answers success and changes nothing

  // A missing file is an empty registry, so deleting the file is enough to reset it between cases.
  json load() const { return fs::exists(file) ? Json::parse(readFile(file)) : json::object(); }
  void store(const json& keys) const { AtomicFile::write(file, keys.dump()); }
  void set(const std::string& key, std::vector<std::string> lines) const {
    auto keys = load();
    // Registry paths ignore case, so they are stored and looked up in lower case; exports
    // therefore show them in lower case too.
    keys[Text::lowercased(key)] = lines;
    store(keys);
  }
  // Gives nullopt for an absent key and an empty list for a key that exists without values.
  std::optional<std::vector<std::string>> lines(const std::string& key) const {
    const auto keys = load();
    const auto it = keys.find(Text::lowercased(key));
    if (it == keys.end()) return std::nullopt;
    return it->get<std::vector<std::string>>();
  }
  // The count lies in the same file as the keys, so it also survives a kill. Its name matches no
  // registry path, so exports leave it out.
  int imports() const { return load().value("#imports", 0); }

  ScopedGraphicsLaunchApplier::RegistryImporter importer() const {
    return [this](const std::string& content) {
      auto keys = load();
      // Counted before the failure check, so refused and ignored imports count as well.
      keys["#imports"] = keys.value("#imports", 0) + 1;
      // With ignoreImports and a zero status this reports success without changing a key, which
      // only a read-back can notice.
      if (importStatus != 0 || ignoreImports) {
        store(keys);
        return importStatus;
      }
      std::string key;
      for (const auto& raw : recoveryTextLines(content)) {
        const std::string line = Text::trimmed(raw);
        if (line.empty() || line == "REGEDIT4") continue;
        // Tested before the plain header because both begin with a bracket. In "[-KEY]" the name
        // starts at index 2 and is three characters shorter than the line.
        if (line.starts_with("[-")) {
          const auto gone = Text::lowercased(line.substr(2, line.size() - 3));
          for (auto it = keys.begin(); it != keys.end();) {
            // Removes the key and its subkeys. The added backslash spares siblings: deleting
            // ...\launchtest leaves ...\launchtest2 alone.
            it = (it.key() == gone || it.key().starts_with(gone + "\\")) ? keys.erase(it) : std::next(it);
          }
          // Value lines after a deletion belong to no key and are dropped until the next header.
          key.clear();
        } else if (line.front() == '[') {
          key = Text::lowercased(line.substr(1, line.size() - 2));
          // A header alone creates the key, so an existing key without values can be told from an
          // absent one.
          if (!keys.contains(key)) keys[key] = json::array();
        } else if (auto value = core::WineRegistrySnapshot::valueOfLine(line); value && !key.empty()) {
          auto& values = keys[key];
          // Removes an older value of the same name in any case, so writing "MODE" over "Mode"
          // leaves one line.
          for (auto it = values.begin(); it != values.end();) {
            auto named = core::WineRegistrySnapshot::valueOfLine(it->get<std::string>());
            it = named && Text::lowercased(named->first) == Text::lowercased(value->first) ? values.erase(it)
                                                                                             : std::next(it);
          }
          // A line such as "Mode"=- deletes the value: the old line went in the loop above and
          // nothing is added.
          if (value->second != "-") values.push_back(line);
        }
      }
      // The changes are made in memory and stored once, so a kill before this point leaves the old
      // registry whole.
      store(keys);
      return 0;
    };
  }
  ScopedGraphicsLaunchApplier::RegistryExporter exporter() const {
    return [this](const std::string& key) -> std::optional<std::string> {
      const auto keys = load();
      const std::string wanted = Text::lowercased(key);
      std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
      // The Wine root key counts as present even when nothing is stored under it, so its export is
      // a bare header instead of nullopt.
      bool any = wanted == Text::lowercased(std::string(core::WineRegistrySnapshot::kWineRootKey));
      for (const auto& [path, values] : keys.items()) {
        // Exports the key with its subkeys, using the same backslash rule that keeps siblings
        // apart on deletion.
        if (path != wanted && !path.starts_with(wanted + "\\")) continue;
        any = true;
        text += "[" + path + "]\r\n";
        for (const auto& line : values) text += line.get<std::string>() + "\r\n";
        text += "\r\n";
      }
      if (!any) return std::nullopt;
      return text;
    };
  }
};

// Each test lays out by hand what an interrupted launch leaves behind: files in the bottle and in
// the backups, registry lines, the manifest, the journal and sometimes a launch record. It then
// calls recover, which tells how the recovery ended, or recoverPendingIfNeeded, which tells
// whether a launch may go on. State passes between attempts through the disk, so a second call
// behaves like a new process.
class ScopedLaunchRecovery : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path bottle = temp / "bottle";
  fs::path system32 = bottle / "drive_c/windows/system32";
  fs::path game = bottle / "drive_c/Games/Game";
  fs::path compat = temp / "compat";
  // Journal, records and backups all lie under compat, so removing that folder resets the three
  // together.
  ScopedLaunchRecordHandoff handoff{compat / "launch-transaction.json", compat / "launch-snapshots.json",
                                    compat / "launch-backups"};
  // The folder name is the journal's id from journal(). Backups are accepted only from the
  // journal's own folder, so the two must stay equal.
  fs::path backups = compat / "launch-backups/J1";
  RecoveryFileRegistry registry{temp / "registry.json"};
  kelmar::testing::FixedWineRuntime runtime{std::nullopt};

  // Builds a new applier for each call, so nothing is remembered between attempts except what is
  // on disk.
  ScopedGraphicsLaunchApplier applier() const {
    return {"recovery", bottle, runtime, handoff, registry.importer(), registry.exporter()};
  }

  // manifestName is written only when given, so journals here hold copy steps with and without it.
  static json copyStep(const fs::path& destination, const std::string& manifestName = "") {
    json step = {{"kind", "copy"}, {"destinationPath", destination.string()}};
    if (!manifestName.empty()) step["manifestName"] = manifestName;
    return step;
  }
  // Records that the file at destination was moved to backup; undoing the step moves it back.
  static json displaceStep(const fs::path& destination, const fs::path& backup) {
    return {{"kind", "displace"}, {"destinationPath", destination.string()}, {"backupPath", backup.string()}};
  }

  // A complete journal of a launch that moved Game.exe from dxvk to dxmt. It has no resolution
  // key, and recovery treats that like "applying".
  json journal(const json& extra = json::object()) const {
    json value = {{"id", "J1"},
                  {"steamAppID", 440},
                  {"launchID", kRecoveryLaunchID},
                  {"backend", "dxmt"},
                  {"startedAt", "2026-03-01T18:05:09Z"},
                  {"previousAppDefaults",
                   {{{"executableName", "Game.exe"}, {"backend", "dxvk"}, {"dllOverrides", {"d3d11"}}, {"steamAppID", 440}}}},
                  {"previousManagedFiles", {"d3d11.dll"}},
                  {"previousRegistry", {{{"keyPath", kRecoveryKey}, {"valueLines", {"\"Mode\"=\"before\""}}}}},
                  {"operations", json::array()},
                  {"appliedAppDefaults",
                   {{{"executableName", "Game.exe"}, {"backend", "dxmt"}, {"dllOverrides", {"dxgi"}}, {"steamAppID", 440}}}},
                  {"appliedManagedFiles", {"dxgi.dll"}},
                  {"registryWrite", "completed"},
                  {"registryRestored", false}};
    // Replaces whole top-level keys and does not merge them: an operations list in extra takes the
    // place of the default one entirely.
    value.update(extra);
    return value;
  }
  void writeJournal(const json& value) const { writeFile(handoff.transactionURL, value.dump()); }

  // A launch that copied dxgi.dll next to the game and moved the game's own d3d11.dll
  // aside, wrote a registry value and the manifest's rows.
  void applyLaunch(const json& extra = json::object()) const {
    writeFile(game / "dxgi.dll", "copied dxgi");
    // The game's own DLL exists only as a backup now, so losing this file means losing the
    // original.
    writeFile(backups / "d3d11.dll", "game d3d11");
    registry.set(kRecoveryKey, {"\"Mode\"=\"launch\""});
    graphics::plans::ManagedGraphicsManifest manifest;
    manifest.updatedAt = *Json::parseISO8601("2026-03-01T18:05:09Z");
    fs::create_directories(system32);
    // other.dll and the Tool.exe row are not named in the journal, so a rollback must leave both
    // in place.
    manifest.managedFiles = {"dxgi.dll", "other.dll"};
    manifest.appDefaults = {{"Game.exe", graphics::plans::GraphicsBackend::dxmt, {"dxgi"}, 440},
                            {"Tool.exe", graphics::plans::GraphicsBackend::dxvk, {"d3d9"}, 20}};
    graphics::plans::GraphicsBackendInstaller::writeManagedManifest(manifest, system32);
    // Listed in the order the launch performed them. Undo runs from the end, so the copy is
    // removed before the game's DLL returns.
    json steps = {{"operations",
                   {displaceStep(game / "d3d11.dll", backups / "d3d11.dll"), copyStep(game / "dxgi.dll", "dxgi.dll")}}};
    steps.update(extra);
    writeJournal(journal(steps));
  }
  void storeRecord(LaunchSnapshot::Stage stage = LaunchSnapshot::Stage::running) const {
    LaunchSnapshot record;
    record.id = kRecoveryLaunchID;
    record.steamAppID = 440;
    record.startedAt = *Json::parseISO8601("2026-03-01T18:05:09Z");
    record.stage = stage;
    // The attempt has a start and no end; recovery has to close it along with the record.
    record.attempts = {{graphics::plans::GraphicsBackend::dxmt, record.startedAt}};
    ASSERT_TRUE(LaunchSnapshotStore::save({record}, handoff.snapshotsURL, kRecoveryNow));
  }
  // Looks at the first record only, which is enough because storeRecord saves a single one.
  std::optional<LaunchSnapshot> record() const {
    const auto records = LaunchSnapshotStore::load(handoff.snapshotsURL);
    if (!records || records->empty()) return std::nullopt;
    return records->front();
  }
  // Reads through the handoff and not as raw JSON, so tests see the journal as the next attempt
  // would.
  std::optional<ScopedLaunchTransaction> journalOnDisk() const {
    const auto state = handoff.pendingState();
    if (const auto* t = state.transaction()) return *t;
    return std::nullopt;
  }
  // Dereferences without a check, so use it only while a readable manifest is on disk.
  graphics::plans::ManagedGraphicsManifest manifest() const {
    return *graphics::plans::GraphicsBackendInstaller::readManagedManifest(system32);
  }
  void expectRolledBack() const {
    EXPECT_FALSE(fs::exists(game / "dxgi.dll"));
    EXPECT_EQ(readFile(game / "d3d11.dll"), "game d3d11");
    EXPECT_EQ(registry.lines(kRecoveryKey), std::vector<std::string>{"\"Mode\"=\"before\""});
    const auto m = manifest();
    // The launch left dxgi.dll and other.dll. Taking out the applied dxgi.dll and putting back the
    // previous d3d11.dll gives this list.
    EXPECT_EQ(m.managedFiles, (std::vector<std::string>{"d3d11.dll", "other.dll"}));
    // An assertion, because the rows are indexed next. It leaves only this helper, and the calling
    // test runs on.
    ASSERT_EQ(m.appDefaults.size(), 2u);
    EXPECT_EQ(m.appDefaults[0].backend, graphics::plans::GraphicsBackend::dxvk);
    EXPECT_EQ(m.appDefaults[1].executableName, "Tool.exe");
  }
};

TEST_F(ScopedLaunchRecovery, FromEachState) {
  struct Case {
    const char* name;
    json extra;
    // False for journals whose rollback or commit was already decided: only the record is left to
    // close, and the bottle stays as it is.
    bool rolledBack;
    LaunchSnapshot::Cleanup cleanup;
    // Imports made by the recovery alone; the fixture sets keys directly and does not raise the
    // count.
    int imports;
  } cases[] = {
      {"no state: applying", json::object(), true, LaunchSnapshot::Cleanup::restored, 1},
      {"applying", {{"resolution", "applying"}}, true, LaunchSnapshot::Cleanup::restored, 1},
      {"an earlier rollback got past the registry",
       {{"resolution", "rolling_back"}, {"registryRestored", true}},
       true,
       LaunchSnapshot::Cleanup::restored,
       0},
      {"restored, record open", {{"resolution", "restored_awaiting_record"}}, false, LaunchSnapshot::Cleanup::restored, 0},
      {"committed", {{"resolution", "committed_awaiting_record"}}, false, LaunchSnapshot::Cleanup::committed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry file lies outside both folders, so it is removed separately.
    fs::remove_all(temp / "bottle");
    fs::remove_all(compat);
    fs::remove(registry.file);
    applyLaunch(c.extra);
    if (c.extra.value("registryRestored", false)) {
      // What that earlier attempt had done before it stopped.
      registry.set(kRecoveryKey, {"\"Mode\"=\"before\""});
      // The manifest is put back as well, because it is restored before the journal notes
      // registryRestored. The two file steps are still open in this case.
      auto m = manifest();
      m.managedFiles = {"d3d11.dll", "other.dll"};
      m.appDefaults = {{"Game.exe", graphics::plans::GraphicsBackend::dxvk, {"d3d11"}, 440},
                       {"Tool.exe", graphics::plans::GraphicsBackend::dxvk, {"d3d9"}, 20}};
      graphics::plans::GraphicsBackendInstaller::writeManagedManifest(m, system32);
    }
    storeRecord();

    EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::recovered);
    EXPECT_FALSE(fs::exists(handoff.transactionURL));
    EXPECT_FALSE(fs::exists(backups));
    // Zero in the third case shows that the registryRestored flag keeps a second attempt from
    // importing again.
    EXPECT_EQ(registry.imports(), c.imports);
    if (c.rolledBack) {
      expectRolledBack();
    } else {
      EXPECT_TRUE(fs::exists(game / "dxgi.dll"));  // nothing in the bottle is touched
      EXPECT_EQ(registry.lines(kRecoveryKey), std::vector<std::string>{"\"Mode\"=\"launch\""});
    }
    const auto closed = record();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->cleanup, c.cleanup);
    // The stage is the same in all five cases; what became of the bottle is told by cleanup.
    EXPECT_EQ(closed->stage, LaunchSnapshot::Stage::interrupted);
    EXPECT_EQ(closed->endedAt, kRecoveryNow);
    EXPECT_EQ(closed->attempts.at(0).endedAt, kRecoveryNow);
    // The stored record had neither this list nor the registry keys; both are filled in from the
    // journal when it is closed.
    EXPECT_EQ(closed->managedFiles, std::vector<std::string>{"dxgi.dll"});
    EXPECT_EQ(closed->registryOverrideKeys, std::vector<std::string>{kRecoveryKey});
  }
  // Nothing left: nothing to do.
  EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::nothingPending);
  // With no journal there is nothing in the way, so a launch may go on.
  EXPECT_TRUE(applier().recoverPendingIfNeeded(kRecoveryNow));
}

TEST_F(ScopedLaunchRecovery, ARoutedLaunchOnlyPassesThroughTheStates) {
  // The journal still lists two steps and a registry key to restore, but with routedInstallRoot
  // set none of them is undone.
  applyLaunch({{"routedInstallRoot", (game).string()}});
  // Its record was never stored: closing counts as done.
  EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::recovered);
  EXPECT_EQ(registry.imports(), 0);
  EXPECT_TRUE(fs::exists(game / "dxgi.dll"));
  EXPECT_FALSE(fs::exists(handoff.transactionURL));
}

TEST_F(ScopedLaunchRecovery, StepsOutsideTheBottleOrItsBackupsLeaveOutsideFilesUntouched) {
  // A sibling of the bottle, so the step through bottle/../home ends up here once its path is
  // resolved.
  const fs::path outside = temp / "home";
  const fs::path drive = temp / "games-drive";
  writeFile(outside / "notes.txt", "the user's notes");
  writeFile(outside / "photo.jpg", "the user's photo");
  writeFile(outside / "backup.dll", "some file named as a backup");
  writeFile(outside / "in-the-way.dll", "the user's dll");
  // A real backup that belongs to journal J2, so J1 may not use it even though it lies in the
  // shared backups folder.
  writeFile(compat / "launch-backups/J2/d3d11.dll", "another journal's backup");
  // A game in a Steam library on a drive of its own, reached through the bottle's drive
  // link; a folder beside the library on that drive is no place of the bottle's.
  writeFile(drive / "Library/steamapps/common/Game2/dxgi.dll", "copied onto the drive");
  writeFile(drive / "Other/dxgi.dll", "the user's dll on the drive");
  fs::create_directories(bottle / "dosdevices");
  fs::create_symlink(drive, bottle / "dosdevices/d:");
  // Makes D:\Library a Steam library of this bottle, which is what separates Library from Other on
  // the linked drive. The backslash is doubled once for C++ and once for the VDF format.
  writeFile(bottle / "drive_c/Program Files (x86)/Steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\Library\"\n\t}\n}\n");
  // Links Wine makes in every prefix: z: to the host's root, and the user's shell
  // folders to the same folders of the home.
  writeFile(outside / "Documents/thesis.odt", "the user's thesis");
  writeFile(outside / "Documents/report.odt", "the user's report");
  // This backup lies in the right folder, so only the destination behind the Documents link can be
  // the reason to skip its step.
  writeFile(backups / "report.odt", "an older report");
  fs::create_symlink("/", bottle / "dosdevices/z:");
  fs::create_directories(bottle / "drive_c/users/tester");
  fs::create_symlink(outside / "Documents", bottle / "drive_c/users/tester/Documents");
  writeFile(game / "dxgi.dll", "copied dxgi");
  writeFile(backups / "d3d11.dll", "game d3d11");
  storeRecord();
  // Of these thirteen steps three are undone: the displaced d3d11.dll, the copy in the D: library
  // and the copied dxgi.dll. The other ten are skipped, seven for a destination outside the
  // bottle's places, one for a relative path and two for a backup outside J1's folder.
  writeJournal(journal({{"previousRegistry", json::array()},
                        {"operations",
                         {displaceStep(game / "d3d11.dll", backups / "d3d11.dll"),
                          copyStep(outside / "notes.txt"),
                          copyStep(bottle / "../home/photo.jpg"),
                          copyStep("relative/notes.txt"),
                          displaceStep(outside / "in-the-way.dll", backups / "x.dll"),
                          displaceStep(game / "d3d9.dll", outside / "backup.dll"),
                          displaceStep(game / "d3d10.dll", backups / "../J2/d3d11.dll"),
                          copyStep(bottle / "dosdevices/d:/Library/steamapps/common/Game2/dxgi.dll"),
                          copyStep(bottle / "dosdevices/d:/Other/dxgi.dll"),
                          copyStep(bottle / "dosdevices/z:" / (outside / "notes.txt").relative_path()),
                          copyStep(bottle / "drive_c/users/tester/Documents/thesis.odt"),
                          displaceStep(bottle / "drive_c/users/tester/Documents/report.odt", backups / "report.odt"),
                          copyStep(game / "dxgi.dll", "dxgi.dll")}}}));

  kelmar::testing::LogLines log;
  // Skipped steps make the outcome partial and not failed, so the journal is removed and the same
  // steps are not met again at the next launch.
  EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::partial);
  EXPECT_TRUE(applier().recoverPendingIfNeeded(kRecoveryNow));  // nothing is left for later launches

  EXPECT_EQ(readFile(outside / "notes.txt"), "the user's notes");
  EXPECT_EQ(readFile(outside / "photo.jpg"), "the user's photo");
  EXPECT_EQ(readFile(outside / "backup.dll"), "some file named as a backup");
  EXPECT_EQ(readFile(outside / "in-the-way.dll"), "the user's dll");
  EXPECT_EQ(readFile(compat / "launch-backups/J2/d3d11.dll"), "another journal's backup");
  EXPECT_EQ(readFile(outside / "Documents/thesis.odt"), "the user's thesis");
  EXPECT_EQ(readFile(outside / "Documents/report.odt"), "the user's report");
  EXPECT_EQ(readFile(drive / "Other/dxgi.dll"), "the user's dll on the drive");
  // A refused backup must not be brought in either: the file outside stays, and nothing appears in
  // the game folder.
  EXPECT_FALSE(fs::exists(game / "d3d9.dll"));
  EXPECT_FALSE(fs::exists(game / "d3d10.dll"));
  // The steps inside went ahead.
  EXPECT_FALSE(fs::exists(game / "dxgi.dll"));
  // Reached through the d: link, yet removed, because the resolved path lies within a listed
  // library.
  EXPECT_FALSE(fs::exists(drive / "Library/steamapps/common/Game2/dxgi.dll"));
  EXPECT_EQ(readFile(game / "d3d11.dll"), "game d3d11");
  EXPECT_FALSE(fs::exists(handoff.transactionURL));
  EXPECT_EQ(log.count("Skip scoped launch undo step: "), 10u);
  EXPECT_EQ(log.count("Recover interrupted scoped launch partially: 440: skipped 10 step(s)"), 1u);
  // The record says failed although the three steps inside went through, so a partial cleanup is
  // not shown as restored.
  EXPECT_EQ(record()->cleanup, LaunchSnapshot::Cleanup::failed);
}

TEST_F(ScopedLaunchRecovery, ABottleNamedThroughALinkStillHoldsItsFiles) {
  writeFile(game / "dxgi.dll", "copied dxgi");
  fs::create_symlink(bottle, temp / "bottle-link");
  // The step names the file through the link while the applier is given the real path. Without
  // resolving links it would count as outside and the outcome would be partial. The null launchID
  // leaves no record to close.
  writeJournal(journal({{"previousRegistry", json::array()}, {"launchID", nullptr},
                        {"operations", {copyStep(temp / "bottle-link/drive_c/Games/Game/dxgi.dll", "dxgi.dll")}}}));
  EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::recovered);
  EXPECT_FALSE(fs::exists(game / "dxgi.dll"));
}

TEST_F(ScopedLaunchRecovery, AnUnusableJournalIsSetAsideOnce) {
  // The first is not valid JSON; the second is, but lacks the journal's fields. Both count as
  // undecodable, with 1 and 2 bytes in the log.
  for (const std::string bytes : {"{", "{}"}) {
    SCOPED_TRACE(bytes);
    writeFile(handoff.transactionURL, bytes);
    writeFile(backups / "d3d11.dll", "game d3d11");
    kelmar::testing::LogLines log;
    // False this one time only: the journal has been set aside, so the next call finds nothing
    // pending.
    EXPECT_FALSE(applier().recoverPendingIfNeeded(kRecoveryNow));
    EXPECT_TRUE(log.contains("Interrupted scoped launch journal is unusable: undecodable (" +
                             std::to_string(bytes.size()) + " bytes); set aside as "));
    EXPECT_FALSE(fs::exists(handoff.transactionURL));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(compat)) {
      if (entry.path().filename().string().starts_with("launch-transaction.json.unreadable-")) kept.push_back(entry);
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(kept[0]), bytes);
    // The backups stay, because the unreadable journal can no longer say where they belong and
    // they may be the only copies.
    EXPECT_EQ(readFile(backups / "d3d11.dll"), "game d3d11");
    // Later launches go on.
    EXPECT_TRUE(applier().recoverPendingIfNeeded(kRecoveryNow));
    // Cleared so that the next round again finds exactly one kept file.
    fs::remove(kept[0]);
  }
}

TEST_F(ScopedLaunchRecovery, FailuresKeepTheJournalForTheNextAttempt) {
  struct Case {
    const char* name;
    // Runs after the launch and its record are laid out, and breaks one thing in them.
    std::function<void()> arrange;
    std::string logged;
    bool registryRestored;
    // Steps still in the journal, of two. Undo starts with the copy and drops each step once done:
    // with the backup lost, the copy is already undone and one step remains.
    size_t stepsLeft;
  } cases[] = {
      {"the import fails",
       [this] { registry.importStatus = 1; },
       "Recover interrupted scoped launch failed: registry import failed with status 1", false, 2},
      {"the key does not read back",
       [this] { registry.ignoreImports = true; },
       "Recover interrupted scoped launch failed: restore incomplete: " + kRecoveryKey, false, 2},
      {"the backup is lost",
       [this] { fs::remove(backups / "d3d11.dll"); },
       "Recover interrupted scoped launch failed: backup lost: " + (game / "d3d11.dll").string(), true, 1},
      // The registry is back before the first undo step fails: the journal says so, and
      // the next attempt does not import the old registry over a newer one again.
      {"the copied file cannot be removed",
       [this] {
         // A folder with a file inside stands where the copied DLL was, so removing the copy
         // cannot succeed.
         fs::remove(game / "dxgi.dll");
         writeFile(game / "dxgi.dll" / "inside", "a folder in its place");
       },
       "Recover interrupted scoped launch failed: restore incomplete: " + (game / "dxgi.dll").string(), true, 2},
      {"the manifest is damaged",
       [this] { writeFile(system32 / ".kelmar-managed-graphics.json", "{"); },
       "Recover interrupted scoped launch failed: managed graphics manifest unreadable", false, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp / "bottle");
    fs::remove_all(compat);
    fs::remove(registry.file);
    // The two switches live in the fixture and not on disk, so clearing the folders does not reset
    // them.
    registry.importStatus = 0;
    registry.ignoreImports = false;
    applyLaunch();
    storeRecord();
    c.arrange();
    kelmar::testing::LogLines log;
    EXPECT_FALSE(applier().recoverPendingIfNeeded(kRecoveryNow));
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.has(c.logged));
    }
    EXPECT_EQ(log.count("Recover interrupted scoped launch failed: "), 1u);
    const auto kept = journalOnDisk();
    ASSERT_TRUE(kept);
    // The journal was written without a state, so this one comes from the recovery, and the next
    // attempt continues as a rollback.
    EXPECT_EQ(kept->resolvedState(), ScopedLaunchResolution::rollingBack);
    EXPECT_TRUE(kept->writeEvidence);
    // True only where the failure came in the file steps, after the manifest and the registry were
    // done.
    EXPECT_EQ(kept->registryRestored, c.registryRestored);
    EXPECT_EQ(kept->operations.size(), c.stepsLeft);
    EXPECT_EQ(record()->cleanup, LaunchSnapshot::Cleanup::failed);
  }
}

TEST_F(ScopedLaunchRecovery, TheGamesOwnD3D12StaysAndCopyUndoLeavesADisplacedPath) {
  namespace D3D12 = graphics::prefix::D3D12Unavailable;
  // Small and ending in the marker, which is how the placeholder is told from a game's own
  // d3d12.dll.
  const std::string stub = std::string(4096, 'x') + D3D12::marker();
  struct Case {
    const char* name;
    std::string content;
    // Both conditions are needed for removal. The 2 MiB file is kept although it holds the marker,
    // and the 100 KiB file is kept because it lacks it.
    bool kept;
  } cases[] = {
      {"2 MiB, whatever it holds", std::string(2 * 1048576, 'g') + D3D12::marker(), true},
      {"the stub", stub, false},
      {"a small file without the marker", std::string(100 * 1024, 'g'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(game / "D3D12.dll", c.content);
    writeFile(game / "dxgi.dll", "the copy");
    writeFile(backups / "dxgi.dll", "the game's dxgi");
    // The first two steps name the same path, so the game's dxgi.dll has to be what is there at
    // the end and not the copy. The third step's manifest name differs in case from the file on
    // disk.
    writeJournal(journal({{"previousRegistry", json::array()}, {"launchID", nullptr},
                          {"operations",
                           {displaceStep(game / "dxgi.dll", backups / "dxgi.dll"), copyStep(game / "dxgi.dll", "dxgi.dll"),
                            copyStep(game / "D3D12.dll", "d3d12.dll")}}}));
    // Keeping the game's own file is a normal result: it makes the recovery neither partial nor
    // failed.
    EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::recovered);
    EXPECT_EQ(fs::exists(game / "D3D12.dll"), c.kept);
    EXPECT_EQ(readFile(game / "dxgi.dll"), "the game's dxgi");
  }
}

TEST(ScopedLaunchRegistryReadBack, ComparesWhatWasCaptured) {
  using Lines = std::optional<std::vector<std::string>>;
  // Without a list of names the whole key was captured, so an extra value counts as a difference.
  const core::RegistryKeySnapshot whole{"K", std::vector<std::string>{"\"A\"=\"1\""}, std::nullopt};
  // No value lines means the key did not exist, so even an existing key without values is not a
  // match.
  const core::RegistryKeySnapshot missing{"K", std::nullopt, std::nullopt};
  // Only the named value was captured. It is compared without regard to case in its name, and
  // other values in the key are ignored.
  const core::RegistryKeySnapshot named{"K", std::vector<std::string>{"\"Mode\"=\"x\""},
                                        std::vector<std::string>{"mode"}};
  // A hex value broken over two lines. Joined, it reads 01,02,03,04 and equals the one-line form
  // in the last case.
  const core::RegistryKeySnapshot hex{"K", std::vector<std::string>{"\"B\"=hex:01,02,\\", "  03,04"}, std::nullopt};
  struct Case {
    const char* name;
    core::RegistryKeySnapshot captured;
    Lines readBack;
    bool restored;
  } cases[] = {
      {"same values", whole, Lines{{"\"A\"=\"1\""}}, true},
      {"a value changed", whole, Lines{{"\"A\"=\"2\""}}, false},
      {"an extra value", whole, Lines{{"\"A\"=\"1\"", "\"C\"=\"3\""}}, false},
      {"the key is gone", whole, std::nullopt, false},
      {"a key that should not exist", missing, Lines{std::vector<std::string>{}}, false},
      {"still absent", missing, std::nullopt, true},
      {"named value in other case, others around", named, Lines{{"\"MODE\"=\"x\"", "\"Other\"=\"y\""}}, true},
      {"named value differs", named, Lines{{"\"mode\"=\"y\""}}, false},
      {"named value gone with its key", named, std::nullopt, false},
      {"continuation lines", hex, Lines{{"\"B\"=hex:01,02,03,04"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScopedGraphicsLaunchApplier::restored(c.captured, c.readBack), c.restored) << c.name;
  }
}

TEST_F(ScopedLaunchRecovery, TheManifestLosesTheLaunchsRowsAndGoesWhenEmpty) {
  graphics::plans::ManagedGraphicsManifest m;
  // The journal lists dxgi.dll and zz.dll only. The entry under dxgi.dll.d has to go with
  // dxgi.dll, or the manifest would not be empty.
  m.managedFiles = {"dxgi.dll", "dxgi.dll.d/inner.dll", "zz.dll"};
  m.appDefaults = {{"Game.exe", graphics::plans::GraphicsBackend::dxmt, {"dxgi"}, 440}};
  fs::create_directories(system32);
  graphics::plans::GraphicsBackendInstaller::writeManagedManifest(m, system32);
  // The previous lists are empty, so nothing is put back for what is taken out. The Game.exe row
  // goes through the journal's default appliedAppDefaults.
  writeJournal(journal({{"previousRegistry", json::array()}, {"launchID", nullptr}, {"previousAppDefaults", json::array()},
                        {"previousManagedFiles", json::array()}, {"appliedManagedFiles", {"dxgi.dll", "zz.dll"}}}));
  EXPECT_EQ(applier().recover(kRecoveryNow), Outcome::recovered);
  // A manifest left without files and rows is deleted, not written out empty.
  EXPECT_FALSE(fs::exists(system32 / ".kelmar-managed-graphics.json"));
}

// A recovery killed at a random moment and then run again ends where one uninterrupted
// recovery ends.
TEST_F(ScopedLaunchRecovery, AKilledRecoveryFinishesTheSameOnTheNextAttempt) {
  // Lays out the same interrupted launch for each round, including the registry file outside the
  // two folders.
  const auto arrange = [&] {
    fs::remove_all(temp / "bottle");
    fs::remove_all(compat);
    fs::remove(registry.file);
    applyLaunch();
    storeRecord();
  };
  // Every file under the test folder but the writers' temporaries and the import count.
  const auto state = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
      // A killed writer can leave its temporary file behind, and that is not part of the result
      // being compared.
      if (!entry.is_regular_file() || entry.path().filename().string().find(".tmp-") != std::string::npos) continue;
      std::string bytes = readFile(entry.path());
      if (entry.path() == registry.file) {
        auto keys = Json::parse(bytes);
        // An attempt killed after its import may import again, so the count can differ while the
        // keys agree.
        keys.erase("#imports");
        bytes = keys.dump();
      }
      files[fs::relative(entry.path(), temp.path()).string()] = bytes;
    }
    return files;
  };
  arrange();
  kelmar::testing::WriteTimer timer;
  // Does two jobs: it measures an uninterrupted recovery, for choosing the kill moments, and it
  // leaves the result that each round is compared with.
  timer.time([&] { ASSERT_EQ(applier().recover(kRecoveryNow), Outcome::recovered); });
  const auto expected = state();
  // Makes sure the reference is a finished recovery; with the journal still there the rounds would
  // compare against a half-done state.
  ASSERT_FALSE(expected.contains("compat/launch-transaction.json"));
  arrange();

  kelmar::testing::killRounds(
      20, [&] { return timer.span(1); },
      [&](const std::function<void()>& started) {
        // Called before the recovery begins, so that the kill can fall inside it.
        started();
        (void)applier().recover(kRecoveryNow);
        // The child waits here to be killed, so it never returns into the test when its recovery
        // finishes early.
        for (;;) ::pause();
      },
      [&](int round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Holds wherever the kill fell: a journal still on disk is finished now, and one already
        // closed leaves nothing pending.
        EXPECT_TRUE(applier().recoverPendingIfNeeded(kRecoveryNow));
        EXPECT_EQ(state(), expected);
        arrange();
      });
}

}  // namespace
}  // namespace kelmar::launch
