// The runtime fingerprint, its JSON form, the manifest, the currentness test and the
// seed fingerprint with its cache, over real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/Json.h"
#include "base/Sha256.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace currentness = kelmar::baseline::SteamBaselineRuntimeCurrentness;
using kelmar::baseline::SteamBaselineRuntimeFingerprint;
using kelmar::baseline::SteamBaselineRuntimeManifest;
using kelmar::baseline::AppleGraphicsOverlayIdentity;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using nlohmann::json;

namespace {

// The match and JSON tests start from one fingerprint with all eight fields set and change a field
// at a time, so a different outcome can be traced to that field. The manifest tests build the same
// fingerprint from differently named JSON keys, first in memory and then through a file in a
// runtime root. The seed tests steer currentFingerprint through environment variables of the
// process, which stay set when a test ends, so each test sets or clears the ones its result
// depends on. File sizes and times matter there too, as they form the key under which a computed
// fingerprint is cached.
SteamBaselineRuntimeFingerprint prepared() {
  return {2, "seed", "script", "gst", "0.80", "2.7.1", "1.0", std::string(64, 'e')};
}

// Access and modification time both become whole seconds, so cache keys can be written out in
// full. ASSERT_EQ needs a void function and leaves only this helper when it fails; the calling
// test goes on.
void setTimes(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// The overlay is what makes the rule one-sided: a runtime may carry an overlay nobody asked for,
// but a required one must be there with the same digest. GStreamer is compared both ways, so a
// digest present on one side alone is a mismatch. The script digest and the overlay version never
// decide.
TEST(RuntimeFingerprint, MatchRuleIsAsymmetric) {
  struct Case {
    const char* what;
    // Both sides are passed in because the result depends on which of them changes: dropping the
    // overlay digest from the prepared side fails, while dropping it from the required side
    // passes.
    std::function<void(SteamBaselineRuntimeFingerprint& prepared, SteamBaselineRuntimeFingerprint& required)> change;
    bool current;
  };
  const Case cases[] = {
      {"identical", [](auto&, auto&) {}, true},
      {"script digest differs", [](auto& p, auto&) { p.prepareScriptSHA256 = "other"; }, true},
      {"script digest absent on one side", [](auto&, auto& r) { r.prepareScriptSHA256.reset(); }, true},
      {"overlay version differs", [](auto& p, auto&) { p.appleGraphicsVersion = "2.0"; }, true},
      {"schema differs", [](auto& p, auto&) { p.runtimeSchemaVersion = 3; }, false},
      {"seed differs", [](auto&, auto& r) { r.seedSHA256 = "other"; }, false},
      {"DXMT differs", [](auto&, auto& r) { r.dxmtVersion = "0.81"; }, false},
      {"DXVK differs", [](auto&, auto& r) { r.dxvkVersion = "2.7"; }, false},
      {"GStreamer differs", [](auto&, auto& r) { r.gstreamerArchiveSHA256 = "other"; }, false},
      {"prepared records GStreamer, requirement has none",
       [](auto&, auto& r) { r.gstreamerArchiveSHA256.reset(); }, false},
      {"requirement has GStreamer, prepared none", [](auto& p, auto&) { p.gstreamerArchiveSHA256.reset(); }, false},
      {"requirement wants an overlay the runtime lacks",
       [](auto& p, auto&) { p.appleGraphicsFingerprintSHA256.reset(); }, false},
      {"requirement wants another overlay",
       [](auto&, auto& r) { r.appleGraphicsFingerprintSHA256 = std::string(64, 'f'); }, false},
      {"runtime records an overlay, requirement none",
       [](auto&, auto& r) {
         // With the digest gone the requirement asks for no overlay, and the one the runtime
         // records is then ignored.
         r.appleGraphicsFingerprintSHA256.reset();
         r.appleGraphicsVersion.reset();
       },
       true},
  };
  for (const auto& c : cases) {
    // Both sides are built anew for each row, so a change cannot carry over into the next.
    auto p = prepared(), r = prepared();
    c.change(p, r);
    EXPECT_EQ(p.matchesRuntimeComponentSet(r), c.current) << c.what;
  }
}

// Without an identity the result equals the original, overlay fields included. With one, both
// overlay fields are taken from it.
TEST(RuntimeFingerprint, RequiringAppleGraphicsReplacesBothFieldsOrNothing) {
  const auto base = prepared();
  EXPECT_EQ(base.requiringAppleGraphics(std::nullopt), base);
  // The identity has no version on purpose: the old "1.0" must be cleared, or it would stand
  // beside a digest it does not belong to.
  const AppleGraphicsOverlayIdentity identity{std::nullopt, std::string(64, '1')};
  const auto required = base.requiringAppleGraphics(identity);
  EXPECT_EQ(required.appleGraphicsVersion, std::nullopt);
  EXPECT_EQ(required.appleGraphicsFingerprintSHA256, std::string(64, '1'));
  EXPECT_EQ(required.seedSHA256, base.seedSHA256);
}

TEST(RuntimeFingerprint, JsonFormLeavesOutAbsentFieldsAndReadsBackEqual) {
  SteamBaselineRuntimeFingerprint sparse{2, "seed", std::nullopt, std::nullopt, "0.80", "2.7.1", std::nullopt,
                                         std::nullopt};
  // Absent fields are left out, not written as null, so four keys remain of eight.
  const json encoded = sparse;
  EXPECT_EQ(encoded, json::parse(R"({"runtimeSchemaVersion":2,"seedSHA256":"seed","dxmtVersion":"0.80","dxvkVersion":"2.7.1"})"));
  EXPECT_EQ(encoded.get<SteamBaselineRuntimeFingerprint>(), sparse);
  const json full = prepared();
  // Eight keys means one for each field; a field forgotten by the writer shows up here even if the
  // reader forgets it as well.
  EXPECT_EQ(full.size(), 8u);
  EXPECT_EQ(full.get<SteamBaselineRuntimeFingerprint>(), prepared());
}

// Optional fields may be null and unknown keys are ignored, so extra data does not stop a read.
// The four required keys must be present.
TEST(RuntimeFingerprint, JsonReadingRejectsMissingAndMistypedFields) {
  const json good = prepared();
  EXPECT_EQ(json::parse(R"({"runtimeSchemaVersion":2,"seedSHA256":"s","dxmtVersion":"d","dxvkVersion":"v",
                            "prepareScriptSHA256":null,"extra":[1]})")
                .get<SteamBaselineRuntimeFingerprint>()
                .prepareScriptSHA256,
            std::nullopt);
  for (const char* key : {"runtimeSchemaVersion", "seedSHA256", "dxmtVersion", "dxvkVersion"}) {
    json missing = good;
    missing.erase(key);
    EXPECT_THROW(missing.get<SteamBaselineRuntimeFingerprint>(), kelmar::Json::DecodingError) << key;
  }
  // The third pair shows that an optional field is still type-checked: null counts as absent, but
  // true is an error.
  for (auto [key, value] : {std::pair{"runtimeSchemaVersion", json("2")}, std::pair{"seedSHA256", json(7)},
                            std::pair{"appleGraphicsVersion", json(true)}}) {
    json mistyped = good;
    mistyped[key] = value;
    EXPECT_THROW(mistyped.get<SteamBaselineRuntimeFingerprint>(), kelmar::Json::DecodingError) << key;
  }
}

// Decoding and fingerprinting fail at different points. A key that is missing or null still
// decodes and only leaves the fingerprint empty, while a value of the wrong type makes decode
// itself throw. The seed digest comes from preparedFromSeedSHA256, and the two overlay fields come
// from the nested appleGraphics object.
TEST(RuntimeManifest, FingerprintNeedsItsFourKeysAndTypesAreStrict) {
  const json full = {{"id", "steam-baseline"},
                     {"runtimeSchemaVersion", 2},
                     {"preparedFromSeedSHA256", "seed"},
                     {"prepareScriptSHA256", "script"},
                     {"gstreamerArchiveSHA256", "gst"},
                     {"dxmtVersion", "0.80"},
                     {"dxvkVersion", "2.7.1"},
                     {"appleGraphics", {{"version", "1.0"}, {"sourceFingerprintSHA256", std::string(64, 'e')}}},
                     {"graphicsBackendRouting", true},
                     {"winePatchSet", {{"id", "msync"}}},
                     {"somethingNew", {1, 2}}};
  const auto manifest = SteamBaselineRuntimeManifest::decode(full.dump());
  EXPECT_EQ(manifest.fingerprint(), prepared());
  EXPECT_EQ(manifest.graphicsBackendRouting, true);

  for (const char* key : {"runtimeSchemaVersion", "preparedFromSeedSHA256", "dxmtVersion", "dxvkVersion"}) {
    json without = full;
    without.erase(key);
    EXPECT_EQ(SteamBaselineRuntimeManifest::decode(without.dump()).fingerprint(), std::nullopt) << key;
    // Starting again from the full manifest brings the erased key back, so the second check sees
    // an explicit null.
    without = full;
    without[key] = nullptr;
    EXPECT_EQ(SteamBaselineRuntimeManifest::decode(without.dump()).fingerprint(), std::nullopt) << key;
  }
  json noOverlay = full;
  noOverlay.erase("appleGraphics");
  // The overlay is not among the four needed keys: the fingerprint is still there, and only its
  // overlay digest is empty.
  EXPECT_EQ(SteamBaselineRuntimeManifest::decode(noOverlay.dump()).fingerprint()->appleGraphicsFingerprintSHA256,
            std::nullopt);

  // Types are checked beyond the fingerprint as well: createdAt and graphicsBackendRouting are not
  // part of it, yet a wrong type in either refuses the whole manifest.
  for (auto [key, value] : {std::pair{"runtimeSchemaVersion", json("2")}, std::pair{"createdAt", json(5)},
                            std::pair{"graphicsBackendRouting", json("yes")}, std::pair{"appleGraphics", json("x")}}) {
    json mistyped = full;
    mistyped[key] = value;
    EXPECT_THROW(SteamBaselineRuntimeManifest::decode(mistyped.dump()), kelmar::Json::DecodingError) << key;
  }
  // Valid JSON whose top level is not an object is refused with the same error type.
  EXPECT_THROW(SteamBaselineRuntimeManifest::decode("[1]"), kelmar::Json::DecodingError);
}

// No failure to read the manifest reaches the caller as an exception: a missing, mistyped or
// unparsable file makes the runtime not current.
TEST(RuntimeCurrentness, ReadsTheRootsManifestFromDisk) {
  TempDir dir;
  const auto required = prepared();
  EXPECT_FALSE(currentness::isCurrent(dir.path(), required)) << "no manifest";

  // The script digest and the overlay version are left out here although the requirement has both.
  // The runtime still counts as current, since the match rule ignores them.
  writeFile(dir / "manifest.json", json{{"runtimeSchemaVersion", 2},
                                        {"preparedFromSeedSHA256", "seed"},
                                        {"gstreamerArchiveSHA256", "gst"},
                                        {"dxmtVersion", "0.80"},
                                        {"dxvkVersion", "2.7.1"},
                                        {"appleGraphics", {{"sourceFingerprintSHA256", std::string(64, 'e')}}}}
                                           .dump());
  EXPECT_TRUE(currentness::isCurrent(dir.path(), required));
  EXPECT_TRUE(currentness::manifest(dir.path()).has_value());

  // The schema version is a string here, which makes decode throw; manifest() turns that into an
  // empty result.
  writeFile(dir / "manifest.json", R"({"runtimeSchemaVersion":"2","preparedFromSeedSHA256":"seed",
                                       "dxmtVersion":"0.80","dxvkVersion":"2.7.1"})");
  EXPECT_FALSE(currentness::manifest(dir.path()).has_value());
  EXPECT_FALSE(currentness::isCurrent(dir.path(), required));

  writeFile(dir / "manifest.json", "{ not json");
  EXPECT_FALSE(currentness::isCurrent(dir.path(), required));
}

// An unset variable, an empty one and a path with nothing behind it all give no fingerprint.
TEST(SeedFingerprint, NeedsASeedNamedInTheEnvironment) {
  TempDir dir;
  ::unsetenv("KELMAR_STEAM_BASELINE_SEED_ROOT");
  EXPECT_EQ(currentness::currentFingerprint(nullptr, std::nullopt), std::nullopt);
  ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", "", 1);
  EXPECT_EQ(currentness::currentFingerprint(nullptr, std::nullopt), std::nullopt);
  ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", (dir / "missing").c_str(), 1);
  EXPECT_EQ(currentness::currentFingerprint(nullptr, std::nullopt), std::nullopt);
}

// The seed is a folder here, so its digest is the tree digest, while the script and the archive
// are hashed as single files.
TEST(SeedFingerprint, HashesSeedScriptAndArchive) {
  TempDir dir;
  writeFile(dir / "seed/wine/bin/wine", "seed contents");
  // A hidden file does not enter the lenient tree digest, so a .DS_Store left in the seed does not
  // change the fingerprint.
  writeFile(dir / "seed/.DS_Store", "ignored");
  writeFile(dir / "gstreamer.tar.xz", "archive");
  writeFile(dir / "prepare.sh", "#!/bin/bash\n");
  ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", (dir / "seed").c_str(), 1);
  ::setenv("KELMAR_GSTREAMER_COMPONENT_ARCHIVE", (dir / "gstreamer.tar.xz").c_str(), 1);

  const auto f = currentness::currentFingerprint(nullptr, dir / "prepare.sh");
  ASSERT_TRUE(f);
  // The schema number and the DXMT and DXVK versions come from no input of this test, and the
  // overlay fields stay absent until requiringAppleGraphics fills them.
  EXPECT_EQ(*f, (SteamBaselineRuntimeFingerprint{2, currentness::sha256Hex(dir / "seed"),
                                                 kelmar::Sha256::hexOf("#!/bin/bash\n"), kelmar::Sha256::hexOf("archive"),
                                                 "0.80", "2.7.1", std::nullopt, std::nullopt}));

  // A script that cannot be hashed and a missing archive leave their fields absent.
  ::setenv("KELMAR_GSTREAMER_COMPONENT_ARCHIVE", (dir / "gone.tar.xz").c_str(), 1);
  const auto sparse = currentness::currentFingerprint(nullptr, dir / "no-such-script.sh");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->prepareScriptSHA256, std::nullopt);
  EXPECT_EQ(sparse->gstreamerArchiveSHA256, std::nullopt);
  // Losing the optional inputs must not disturb the seed digest, which depends on the seed alone.
  EXPECT_EQ(sparse->seedSHA256, f->seedSHA256);
}

// The cache is keyed by path, size and modification time, not by contents. That spares reading a
// large seed again, at the price that a change keeping all three goes unseen.
TEST(SeedFingerprint, UnchangedInputsComeFromTheCacheAndATouchHashesAgain) {
  TempDir dir;
  writeFile(dir / "seed.tar", "first-contents");
  // A fixed time is needed because a second write would otherwise bring its own time, and with it
  // a new key.
  setTimes(dir / "seed.tar", 1'700'000'000);
  ::setenv("KELMAR_STEAM_BASELINE_SEED_ROOT", (dir / "seed.tar").c_str(), 1);
  ::unsetenv("KELMAR_GSTREAMER_COMPONENT_ARCHIVE");
  const auto first = currentness::currentFingerprint(nullptr, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seedSHA256, kelmar::Sha256::hexOf("first-contents"));

  // Same size and time: the key is the same, so the seed is not read again.
  writeFile(dir / "seed.tar", "other-contents");
  // Both texts are 14 bytes long, so with the time put back the key repeats and the digest of the
  // first contents is returned.
  setTimes(dir / "seed.tar", 1'700'000'000);
  EXPECT_EQ(currentness::currentFingerprint(nullptr, std::nullopt), first);

  // One second more is enough to change the key, and now the new contents are read.
  setTimes(dir / "seed.tar", 1'700'000'001);
  EXPECT_EQ(currentness::currentFingerprint(nullptr, std::nullopt)->seedSHA256, kelmar::Sha256::hexOf("other-contents"));
}

// A file input appears as path, size and modification time: the seed "12345" gives
// ":5:1700000000.0". An input without a file appears as "none".
TEST(SeedFingerprint, CacheKeyNamesEveryInput) {
  TempDir dir;
  writeFile(dir / "seed", "12345");
  writeFile(dir / "script.sh", "abc");
  setTimes(dir / "seed", 1'700'000'000);
  setTimes(dir / "script.sh", 1'700'000'002);
  const std::string seedPath = (dir / "seed").string();
  EXPECT_EQ(currentness::fingerprintCacheKey(dir / "seed", std::nullopt, std::nullopt),
            "schema:2|seed:" + seedPath + ":5:1700000000.0|script:none|gstreamer:none|dxmt:0.80|dxvk:2.7.1");
  // The path is normalized, so "./seed" and "seed" share a key. A script that exists appears by
  // its path without the "script:" label, and a missing archive reads like one that was never
  // named.
  EXPECT_EQ(currentness::fingerprintCacheKey(dir / "./seed", dir / "script.sh", dir / "missing"),
            "schema:2|seed:" + seedPath + ":5:1700000000.0|" + (dir / "script.sh").string() +
                ":3:1700000002.0|gstreamer:none|dxmt:0.80|dxvk:2.7.1");
  // Without a seed there is no key at all, whereas a missing archive still leaves one.
  EXPECT_EQ(currentness::fingerprintCacheKey(dir / "missing", std::nullopt, std::nullopt), std::nullopt);
}
