// The fingerprint the runtime must carry now, from the lock file on disk, the seed the
// environment names and the published Apple graphics overlay.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentStore.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
using kelmar::baseline::SteamBaselineRuntimeFingerprint;
using kelmar::components::RuntimeComponentID;
using kelmar::components::RuntimeComponentLock;
using kelmar::components::RuntimeComponentLockEntry;
using kelmar::components::RuntimeComponentStore;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The digest is one digit repeated 64 times, so a fingerprint field shows which component filled
// it: 64 ones can only be the seed, 64 twos only GStreamer. Every entry carries schema version 4,
// which the lock road hands on as the fingerprint's first field.
RuntimeComponentLockEntry entry(RuntimeComponentID id, std::string version, char digit) {
  RuntimeComponentLockEntry e;
  e.componentID = id;
  e.version = std::move(version);
  e.runtimeSchemaVersion = 4;
  e.artifactKey = id.rawValue() + ".tar.xz";
  e.localPath = "/cache/" + e.artifactKey;
  e.downloadURL = "https://cdn.example.test/" + e.artifactKey;
  e.sizeBytes = 1;
  e.checksumSHA256 = std::string(64, digit);
  return e;
}

// Holds all five components. Taking out DXVK alone is enough to make the lock unusable, as the
// fallback test below shows, so a component that becomes required has to be added here too.
RuntimeComponentLock completeLock() {
  RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  // These seconds are 2025-03-01T09:30:00Z. The fallback test searches the encoded lock for
  // exactly that text, so the two must change together; otherwise find() gives npos and replace()
  // throws.
  lock.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'740'821'400));
  lock.components = {entry(RuntimeComponentID::steamBaselineSeed, "2026.1", '1'),
                     entry(RuntimeComponentID::gstreamer, "1.24", '2'), entry(RuntimeComponentID::dxmt, "0.90", '3'),
                     entry(RuntimeComponentID::dxvk, "2.8", '4'), entry(RuntimeComponentID::nwjs, "0.112.0", '5')};
  return lock;
}

class RequiredFingerprintTest : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process and nameSeed() leaves its one set. Clearing
  // them before each test keeps an earlier test, or the developer's shell, from supplying a seed.
  void SetUp() override {
    ::unsetenv("KELMAR_STEAM_BASELINE_SEED_ROOT");
    ::unsetenv("KELMAR_GSTREAMER_COMPONENT_ARCHIVE");
    // The tests hash this same literal to get the expected script digest, so the bytes here and
    // there must stay identical.
    writeFile(dir_ / "prepare.sh", "#!/bin/bash\nexit 0\n");
  }
  // The variable points at a plain file, so the expected seed digest is simply the SHA-256 of its
  // bytes. It stays set until the next SetUp().
  void nameSeed() {
    writeFile(dir_ / "seed.tar", "seed bytes");
    ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", (dir_ / "seed.tar").c_str(), 1);
  }
  // Writes the two library files in either case. An empty `manifest` leaves manifest.json out,
  // which gives an overlay that is present but describes nothing.
  void publishOverlay(const std::string& manifest) {
    writeFile(runtimeDir() / "gptk-overlay-cache/lib/external/D3DMetal.framework/D3DMetal", "d3dmetal");
    writeFile(runtimeDir() / "gptk-overlay-cache/lib/external/libd3dshared.dylib", "shared");
    if (!manifest.empty()) writeFile(runtimeDir() / "gptk-overlay-cache/manifest.json", manifest);
  }
  // A script path is used as given; nullopt makes the preparer look for the script itself.
  std::optional<SteamBaselineRuntimeFingerprint> required(const std::optional<fs::path>& script) {
    return preparer::currentRequiredFingerprint(script, store_, runtimeDir());
  }
  fs::path runtimeDir() const { return dir_ / "runtime"; }
  // Must stay declared before store_, whose initializer builds its paths from dir_; members are
  // initialized in order of declaration.
  TempDir dir_;
  RuntimeComponentStore store_ = RuntimeComponentStore::standard(dir_ / "cache", dir_ / "component-lock.json");
};

}  // namespace

TEST_F(RequiredFingerprintTest, CompleteLockGivesTheLockedSet) {
  store_.writeLock(completeLock());
  const auto f = required(dir_ / "prepare.sh");
  // From the lock come schema 4, the seed digest (ones), the GStreamer digest (twos) and the DXMT
  // and DXVK versions; the script digest comes from the file. NW.js is locked but adds nothing. No
  // overlay is published, so both Apple graphics fields stay empty.
  EXPECT_EQ(f, (SteamBaselineRuntimeFingerprint{4, std::string(64, '1'),
                                                kelmar::Sha256::hexOf("#!/bin/bash\nexit 0\n"), std::string(64, '2'),
                                                "0.90", "2.8", std::nullopt, std::nullopt}));
  // Asking again with nothing changed on disk must give an equal fingerprint.
  EXPECT_EQ(required(dir_ / "prepare.sh"), f);
}

TEST_F(RequiredFingerprintTest, ScriptThatCannotBeFoundLeavesItsDigestOut) {
  store_.writeLock(completeLock());
  // A bundle without the script, so that nothing else can be found.
  fs::create_directories(dir_ / "Empty.app/Contents/Resources");
  kelmar::platform::Bundle::setMainForTesting(dir_ / "Empty.app");
  // Bundle, current folder and environment are all process-wide. The folder is remembered here and
  // restored at the end, before dir_ is deleted with the test.
  const fs::path previousFolder = fs::current_path();
  fs::current_path(dir_.path());  // no development copy below the current folder either
  ::setenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT", (dir_ / "no-such.sh").c_str(), 1);
  auto f = required(std::nullopt);
  ASSERT_TRUE(f);
  // A missing script costs only its own field; the locked seed digest is still there.
  EXPECT_EQ(f->prepareScriptSHA256, std::nullopt);
  EXPECT_EQ(f->seedSHA256, std::string(64, '1'));

  // The bundle lookup honours the environment's script.
  ::setenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT", (dir_ / "prepare.sh").c_str(), 1);
  EXPECT_EQ(required(std::nullopt)->prepareScriptSHA256, kelmar::Sha256::hexOf("#!/bin/bash\nexit 0\n"));
  ::unsetenv("KELMAR_STEAM_BASELINE_PREPARE_SCRIPT");
  kelmar::platform::Bundle::setMainForTesting(std::nullopt);
  fs::current_path(previousFolder);
}

TEST_F(RequiredFingerprintTest, UnusableLocksFallBackToTheSeedSilently) {
  nameSeed();
  // Schema 2, DXMT 0.80 and DXVK 2.7.1 all differ from the lock's 4, 0.90 and 2.8, so a result
  // that kept anything from the rejected lock cannot compare equal. missing.sh does not exist,
  // hence no script digest.
  const SteamBaselineRuntimeFingerprint seedFingerprint{
      2, kelmar::Sha256::hexOf("seed bytes"), std::nullopt, std::nullopt, "0.80", "2.7.1", std::nullopt, std::nullopt};

  auto incomplete = completeLock();
  std::erase_if(incomplete.components, [](const auto& e) { return e.componentID == RuntimeComponentID::dxvk; });
  store_.writeLock(incomplete);
  EXPECT_EQ(required(dir_ / "missing.sh"), seedFingerprint) << "incomplete lock";

  // The same path store_ reads, so this overwrites the lock written just above.
  writeFile(dir_ / "component-lock.json", "{ not json");
  EXPECT_EQ(required(dir_ / "missing.sh"), seedFingerprint) << "malformed lock";

  auto text = kelmar::components::RuntimeComponentLockCoding::encode(completeLock());
  // 20 is the length of the timestamp. Only the date is spoiled; the rest of the lock stays well
  // formed and complete.
  text.replace(text.find("2025-03-01T09:30:00Z"), 20, "1 March 2025");
  writeFile(dir_ / "component-lock.json", text);
  EXPECT_EQ(required(dir_ / "missing.sh"), seedFingerprint) << "date not ISO 8601";

  fs::remove(dir_ / "component-lock.json");
  EXPECT_EQ(required(dir_ / "missing.sh"), seedFingerprint) << "no lock";
}

TEST_F(RequiredFingerprintTest, NoLockAndNoSeedGiveNone) {
  EXPECT_EQ(required(dir_ / "prepare.sh"), std::nullopt);
  // An overlay alone is not enough: without a lock or a seed there is still no fingerprint.
  publishOverlay("");
  EXPECT_EQ(required(dir_ / "prepare.sh"), std::nullopt);
}

TEST_F(RequiredFingerprintTest, PublishedOverlayFillsTheAppleGraphicsFieldsOnBothRoads) {
  // 64 digits are well-formed lower-case hex, so the recorded value is taken over as it stands.
  const std::string recorded(64, '9');
  publishOverlay(nlohmann::json{{"id", "gptk-overlay-cache"},
                                {"schemaVersion", 3},
                                {"source", "/Volumes/Toolkit"},
                                {"sourceKind", "mounted-evaluation-environment"},
                                {"d3dMetalVersion", "2.1"},
                                {"sourceFingerprintSHA256", recorded},
                                {"importedAt", "2026-01-02T03:04:05Z"}}
                     .dump());
  store_.writeLock(completeLock());
  auto fromLock = required(dir_ / "prepare.sh");
  ASSERT_TRUE(fromLock);
  EXPECT_EQ(fromLock->appleGraphicsVersion, "2.1");
  EXPECT_EQ(fromLock->appleGraphicsFingerprintSHA256, recorded);

  // Removing the lock switches to the seed road while the overlay stays in place.
  fs::remove(dir_ / "component-lock.json");
  nameSeed();
  auto fromSeed = required(dir_ / "prepare.sh");
  ASSERT_TRUE(fromSeed);
  // The hash of the seed file, not 64 ones, proves that this result came from the seed.
  EXPECT_EQ(fromSeed->seedSHA256, kelmar::Sha256::hexOf("seed bytes"));
  EXPECT_EQ(fromSeed->appleGraphicsFingerprintSHA256, recorded);
}

TEST_F(RequiredFingerprintTest, UntrustedOverlayManifestIsReplacedByTheFolderDigest) {
  // An upper-case letter makes the recorded fingerprint untrusted.
  publishOverlay(nlohmann::json{{"id", "gptk-overlay-cache"},
                                {"schemaVersion", 3},
                                {"source", "/Users/me/Toolkit"},
                                {"sourceKind", "local-install"},
                                {"sourceFingerprintSHA256", std::string(63, '9') + "A"},
                                {"importedAt", "2026-01-02T03:04:05Z"}}
                     .dump());
  store_.writeLock(completeLock());
  auto f = required(dir_ / "prepare.sh");
  ASSERT_TRUE(f);
  // The length is right at 63 + 1 = 64, so the letter case alone decides. The expected value comes
  // from the production digest function, so this pins where the value comes from, not how it is
  // calculated.
  EXPECT_EQ(f->appleGraphicsFingerprintSHA256,
            kelmar::baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(runtimeDir() /
                                                                                         "gptk-overlay-cache"));
  // This manifest has no d3dMetalVersion, and the folder digest supplies no version in its place.
  EXPECT_EQ(f->appleGraphicsVersion, std::nullopt);
}
