// The managed NW.js policy in force (read from the component lock) and the component
// folder a policy has in a bottle.
#include <gtest/gtest.h>

#include "base/Sha256.h"
#include "components/RuntimeComponentLock.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace profile = kelmar::nwjs::NWJSRuntimeProfile;
namespace components = kelmar::components;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using profile::PolicyID;

namespace {

// The digests use different letters, so a mix-up of tree and executable cannot pass.
const std::string kProfileTree(64, 'a');
const std::string kProfileExe(64, 'b');
const std::string kReleaseRaw = "nwjs-v1~0.113.1~" + kProfileTree + "~" + kProfileExe;

// Everything but the component and its release metadata is plausible filler, so two entries of the
// same component differ only in the metadata that decides the policy.
components::RuntimeComponentLockEntry entry(components::RuntimeComponentID id,
                                            std::optional<components::NWJSRuntimeReleaseMetadata> release) {
  components::RuntimeComponentLockEntry e;
  e.componentID = id;
  e.version = "1";
  e.runtimeSchemaVersion = 1;
  e.artifactKey = id.rawValue() + ".tar.xz";
  e.localPath = "/c/" + id.rawValue() + ".tar.xz";
  e.downloadURL = "https://cdn.example.test/" + id.rawValue() + ".tar.xz";
  e.sizeBytes = 1;
  e.checksumSHA256 = std::string(64, 'c');
  e.nwjsRuntime = std::move(release);
  return e;
}

// Builds the text with the lock's own encoder, so the cases depend on the entries and their order
// and not on hand-written JSON.
std::string lockText(std::vector<components::RuntimeComponentLockEntry> entries) {
  components::RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  lock.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  lock.components = std::move(entries);
  return components::RuntimeComponentLockCoding::encode(lock);
}

}  // namespace

TEST(NWJSRuntimeProfile, RawValuesOfBothForms) {
  EXPECT_EQ(PolicyID::fromRawValue("nwjs_0_112_0_sdk_rpgmaker_mz_wine"), PolicyID::nwjsSDK0112());
  EXPECT_EQ(PolicyID::fromRawValue(kReleaseRaw), PolicyID{kReleaseRaw});
  // One defect each: empty text, a missing executable digest, an unknown form tag, a trailing "~"
  // that opens a fifth field, a version that is no number, and a digest in upper case.
  for (const std::string& bad : {std::string(""), "nwjs-v1~0.113.1~" + kProfileTree, "nwjs-v2~0.113.1~" + kProfileTree + "~" + kProfileExe,
                                "nwjs-v1~0.113.1~" + kProfileTree + "~" + kProfileExe + "~", "nwjs-v1~x~" + kProfileTree + "~" + kProfileExe,
                                "nwjs-v1~0.113.1~" + std::string(64, 'A') + "~" + kProfileExe})
    EXPECT_EQ(PolicyID::fromRawValue(bad), std::nullopt) << bad;
  EXPECT_EQ(PolicyID::fromRelease(std::nullopt), std::nullopt);
  // Together with the next check this is a round trip: metadata gives the raw value, and the raw
  // value gives back equal metadata. The built-in policy has no release form, hence its empty
  // result.
  EXPECT_EQ(PolicyID::fromRelease(components::NWJSRuntimeReleaseMetadata{"0.113.1", kProfileTree, kProfileExe}), PolicyID{kReleaseRaw});
  EXPECT_EQ(PolicyID{kReleaseRaw}.release(), (components::NWJSRuntimeReleaseMetadata{"0.113.1", kProfileTree, kProfileExe}));
  EXPECT_EQ(PolicyID::nwjsSDK0112().release(), std::nullopt);
}

TEST(NWJSRuntimeProfile, ComponentFolderOfEachForm) {
  const profile::Layout layout{"/b/steam"};
  EXPECT_EQ(layout.componentURL(PolicyID::nwjsSDK0112()),
            fs::path("/b/steam/drive_c/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk"));
  const std::string directory = "nwjs-" + kelmar::Sha256::hexOf(kReleaseRaw);
  EXPECT_EQ(directory.size(), 69u);
  EXPECT_EQ(PolicyID{kReleaseRaw}.directoryName(), directory);
  // For the built-in policy this is not the component folder checked above: directoryName()
  // returns the raw value, whereas componentURL() uses "nwjs-win-x64-0.112.0-sdk". Code that needs
  // the component's place must ask the layout.
  EXPECT_EQ(PolicyID::nwjsSDK0112().directoryName(), "nwjs_0_112_0_sdk_rpgmaker_mz_wine");
  EXPECT_EQ(layout.componentURL(PolicyID{kReleaseRaw}), fs::path("/b/steam/drive_c/kelmar-managed-nwjs") / directory);
}

// Whatever keeps the lock from naming a valid release, be it a missing file, broken text or bad
// metadata, leads to the built-in policy instead of an error.
TEST(NWJSRuntimeProfile, CurrentPolicyComesFromTheLocksFirstNWJSEntry) {
  using ID = components::RuntimeComponentID;
  const components::NWJSRuntimeReleaseMetadata good{"0.113.1", kProfileTree, kProfileExe};
  // The version and executable digest are good; the tree digest alone is too short, which is
  // enough to refuse the whole release.
  const components::NWJSRuntimeReleaseMetadata invalid{"0.113.1", "short", kProfileExe};
  struct Case {
    const char* name;
    // Empty means that no lock file is written at all, which differs from a file with unusable
    // text.
    std::optional<std::string> text;
    PolicyID expected;
  };
  // The last two cases fix the search rule. An entry of another component is passed over, so dxmt
  // followed by a good nwjs entry gives the release. The first nwjs entry ends the search even
  // without metadata, so the good one behind it is not used.
  const std::vector<Case> cases = {
      {"no lock", std::nullopt, PolicyID::nwjsSDK0112()},
      {"not JSON", std::string("{"), PolicyID::nwjsSDK0112()},
      {"no nwjs entry", lockText({entry(ID::dxmt, std::nullopt)}), PolicyID::nwjsSDK0112()},
      {"entry without metadata", lockText({entry(ID::nwjs, std::nullopt)}), PolicyID::nwjsSDK0112()},
      {"invalid metadata", lockText({entry(ID::nwjs, invalid)}), PolicyID::nwjsSDK0112()},
      {"release", lockText({entry(ID::dxmt, std::nullopt), entry(ID::nwjs, good)}), PolicyID{kReleaseRaw}},
      {"only the first nwjs entry counts", lockText({entry(ID::nwjs, std::nullopt), entry(ID::nwjs, good)}),
       PolicyID::nwjsSDK0112()},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so no case can read the lock of the one before.
    TempDir dir;
    const fs::path lock = dir / "component-lock.json";
    if (c.text) writeFile(lock, *c.text);
    EXPECT_EQ(PolicyID::current(lock), c.expected) << c.name;
  }
}
