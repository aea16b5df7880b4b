// The managed runtime's policy records, its bottle layout and the guest-path mappings.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "base/Sha256.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "nwjs/runtime/NWJSBuildErrors.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
using kelmar::testing::buildErrorOf;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Sixty-four characters is the length of a SHA-256 digest in hex. Tree and executable use
// different letters, so a policy record that swapped the two would fail.
const std::string kLayoutTree(64, 'd');
const std::string kLayoutExe(64, 'e');
// The release form has four fields parted by "~": the form's tag, the version, the tree digest and
// the executable digest.
const std::string kLayoutReleaseRaw = "nwjs-v1~0.114.0~" + kLayoutTree + "~" + kLayoutExe;

}  // namespace

TEST(NWJSRuntimeLayout, PolicyRecordsOfBothForms) {
  const auto builtIn = nwprofile::policy(nwprofile::PolicyID::nwjsSDK0112());
  EXPECT_EQ(builtIn.componentDirectoryName, "nwjs-win-x64-0.112.0-sdk");
  EXPECT_EQ(builtIn.executableName, "nw.exe");
  EXPECT_EQ(builtIn.displayName, "NW.js 0.112.0 SDK");
  EXPECT_EQ(builtIn.flags, (std::vector<std::string>{"--in-process-gpu", "--disable-features=HardwareMediaKeyHandling"}));
  EXPECT_EQ(builtIn.componentTreeSHA256.size(), 64u);

  const nwprofile::PolicyID release{kLayoutReleaseRaw};
  const auto record = nwprofile::policy(release);
  EXPECT_EQ(record.componentDirectoryName, "nwjs-" + kelmar::Sha256::hexOf(kLayoutReleaseRaw));
  // Five characters for "nwjs-" and 64 hex digits of the hash over the whole raw value, so the
  // folder name contains no "~" and changes with any of the fields.
  EXPECT_EQ(record.componentDirectoryName.size(), 69u);
  EXPECT_EQ(record.componentDirectoryName, release.directoryName());
  EXPECT_EQ(record.executableName, "nw.exe");
  EXPECT_EQ(record.flags, builtIn.flags);
  EXPECT_EQ(record.displayName, "NW.js 0.114.0 SDK");
  EXPECT_EQ(record.componentTreeSHA256, kLayoutTree);
  EXPECT_EQ(record.executableSHA256, kLayoutExe);

  const nwprofile::Layout layout{"/b"};
  // The built-in policy has two folder names: its raw value names the profile folder, while the
  // component folder carries the name from the policy record. For a release policy the two names
  // are the same.
  EXPECT_EQ(layout.profileURL(7, 9, nwprofile::PolicyID::nwjsSDK0112()),
            fs::path("/b/drive_c/kelmar-managed-nwjs/profiles/7/9/nwjs_0_112_0_sdk_rpgmaker_mz_wine"));
  EXPECT_EQ(layout.componentURL(nwprofile::PolicyID::nwjsSDK0112()),
            fs::path("/b/drive_c/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk"));
  EXPECT_EQ(layout.logFileURL(7, 9, release).filename(), "debug.log");
}

TEST(NWJSRuntimeLayout, DecodingRefusesAnUnknownPolicyAndAllCasesFollowTheLock) {
  EXPECT_EQ(nwprofile::PolicyID::decode("nwjs_0_112_0_sdk_rpgmaker_mz_wine"), nwprofile::PolicyID::nwjsSDK0112());
  try {
    // Has the right number of fields, but the tree digest is in upper case, and only lower-case
    // hex is accepted.
    nwprofile::PolicyID::decode("nwjs-v1~0.1.0~" + std::string(64, 'A') + "~" + kLayoutExe);
    ADD_FAILURE() << "decoded";
  } catch (const kelmar::Json::DecodingError& error) {
    EXPECT_NE(std::string(error.what()).find("Invalid managed runtime policy"), std::string::npos) << error.what();
  }
  TempDir temp;
  // With no lock file to name a release, the built-in policy alone remains.
  EXPECT_EQ(nwprofile::PolicyID::allCases(temp / "missing.json"),
            (std::vector<nwprofile::PolicyID>{nwprofile::PolicyID::nwjsSDK0112()}));
}

TEST(NWJSRuntimeLayout, GuestPathsOfHostLocations) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  fs::create_directories(bottle / "drive_c/a/b");
  fs::create_directories(temp / "outside");
  // Shares its first letters with drive_c, so a containment check by text prefix would wrongly
  // take it for a part of the drive.
  fs::create_directories(temp / "bottle/drive_cx");
  // Lies inside drive_c by its text but leads out of the bottle, so the path has to be resolved
  // before it is compared.
  fs::create_directory_symlink(temp / "outside", bottle / "drive_c/escape");
  EXPECT_EQ(nwprofile::guestPath(bottle / "drive_c", bottle), "C:");
  EXPECT_EQ(nwprofile::guestPath(bottle / "drive_c/a/b", bottle), "C:\\a\\b");
  // The folder and the file need not exist yet: the missing tail is carried over by name, as a log
  // path needs before the first launch.
  EXPECT_EQ(nwprofile::guestPath(bottle / "drive_c/a/not-yet/x.log", bottle), "C:\\a\\not-yet\\x.log");
  EXPECT_EQ(buildErrorOf([&] { nwprofile::guestPath(bottle / "drive_c/escape/f", bottle); }),
            nwprofile::BuildError::pathOutsideBottle);
  EXPECT_EQ(buildErrorOf([&] { nwprofile::guestPath(bottle / "drive_cx/f", bottle); }),
            nwprofile::BuildError::pathOutsideBottle);

  const fs::path c = bottle / "drive_c";
  // A lower-case drive letter, forward slashes, a doubled separator and a trailing one all lead to
  // the same host path as the plain form.
  EXPECT_EQ(nwprofile::hostURL("c:/a//b/", bottle), c / "a" / "b");
  EXPECT_EQ(nwprofile::hostURL("C:\\a\\b", bottle), c / "a" / "b");
  // Refused are the bare drive, which names nothing inside it, any drive other than C:, and paths
  // with "." or ".." parts, which are not resolved but turned down.
  for (const char* refused : {"C:", "C:\\", "D:\\a", "C:\\a\\..\\b", "C:\\.\\b"})
    EXPECT_EQ(nwprofile::hostURL(refused, bottle), std::nullopt) << refused;
}

TEST(NWJSRuntimeLayout, DoctorContainmentIncludesTheFolderAndResolvesOnlyWhatExists) {
  TempDir temp;
  fs::create_directories(temp / "x/y");
  fs::create_directories(temp / "b");
  fs::create_directories(temp / "bc");
  using kelmar::nwjs::NWJSRuntimeProfileDoctor::isContained;
  using kelmar::nwjs::NWJSRuntimeProfileDoctor::mentionsSteamApps;
  EXPECT_TRUE(isContained(temp / "b", temp / "b"));
  EXPECT_FALSE(isContained(temp / "bc", temp / "b"));
  // The ".." is resolved first, giving x/z, which lies in x although z does not exist.
  EXPECT_TRUE(isContained(temp / "x/y/../z", temp / "x"));
  EXPECT_TRUE(isContained(temp / "x/missing/deeper", temp / "x"));
  fs::create_directory_symlink(temp / "b", temp / "x/link");
  // The link exists and is followed, so the path becomes b/not-yet, outside x; only the missing
  // last part is taken as written.
  EXPECT_FALSE(isContained(temp / "x/link/not-yet", temp / "x"));
  // The folder name is matched whole and without regard to case: "SteamApps" counts, "steamappsx"
  // does not.
  EXPECT_TRUE(mentionsSteamApps(temp / "x/SteamApps/common"));
  EXPECT_FALSE(mentionsSteamApps(temp / "x/steamappsx"));
}

TEST(NWJSRuntimeLayout, ConflictingLaunchOptions) {
  EXPECT_FALSE(nwprofile::conflictsWithExisting(std::nullopt));
  // Blank options count as none, so a field holding only spaces or line ends does not block a
  // managed launch.
  EXPECT_FALSE(nwprofile::conflictsWithExisting(std::string(" \t\r\n ")));
  EXPECT_TRUE(nwprofile::conflictsWithExisting(std::string("  -windowed ")));
}
