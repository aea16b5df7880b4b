// Which NW.js runtime a launch used: its JSON form, the observed selection of a finished
// launch and the same-runtime comparison.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/RuntimeSelection.h"

using kelmar::nwjs::RuntimeSelection;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;

namespace {

// The managed root and the game folder lie on different drives, so a path can fall under at most
// one of them.
const std::string kSelectionRoot = "C:\\kelmar-managed-nwjs";
const std::string kSelectionGame = "D:\\Steam\\steamapps\\common\\Game";

// Fixes the game folder and the managed root, so the tests vary only the observed path, its digest
// and the retained policies.
std::optional<RuntimeSelection> observe(const std::string& path, std::optional<std::string> digest,
                                        std::vector<nwprofile::PolicyID> retained = {}) {
  return RuntimeSelection::observed(path, kSelectionGame, digest, retained, kSelectionRoot);
}

}  // namespace

TEST(RuntimeSelectionCoding, OnlyTheTwoCaseKeysCount) {
  // The unknown key "note" is ignored, and the missing profileID decodes to an empty value instead
  // of an error.
  const auto managed = kelmar::nwjs::decodeRuntimeSelection(nlohmann::json::parse(
      R"({"managed":{"policyID":"p","componentDirectoryName":"c","executablePath":"x","executableSHA256":"d"},"note":1})"));
  EXPECT_EQ(managed, (RuntimeSelection{RuntimeSelection::Managed{"p", "c", std::nullopt, "x", "d"}}));
  // No key at all, only an unknown key, and both case keys at once: each breaks the rule that
  // exactly one known case is present.
  for (const char* bad : {R"({})", R"({"note":1})",
                          R"({"gameBundled":{"executablePath":"x","executableSHA256":"d"},)"
                          R"("managed":{"policyID":"p","componentDirectoryName":"c","executablePath":"x","executableSHA256":"d"}})"}) {
    try {
      kelmar::nwjs::decodeRuntimeSelection(nlohmann::json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const kelmar::Json::DecodingError& error) {
      EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
    }
  }
  const RuntimeSelection noProfile{RuntimeSelection::Managed{"p", "c", std::nullopt, "x", "d"}};
  // An empty profileID is left out of the JSON altogether, not written as null.
  EXPECT_FALSE(kelmar::nwjs::encode(noProfile)["managed"].contains("profileID"));
  EXPECT_EQ(kelmar::nwjs::decodeRuntimeSelection(kelmar::nwjs::encode(noProfile)), noProfile);
}

TEST(RuntimeSelectionObserved, ManagedComponentsAndTheGamesOwnRuntime) {
  const auto builtIn = nwprofile::policy(nwprofile::PolicyID::nwjsSDK0112());
  const std::string digest = builtIn.executableSHA256;
  std::string upper = digest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can have.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // Forward slashes, an upper-case file name and an upper-case digest must all still match. The
  // result keeps the path as observed but gives the digest in lower case.
  const auto managed = observe("C:/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk/NW.EXE", upper);
  ASSERT_TRUE(managed);
  const auto& m = std::get<RuntimeSelection::Managed>(managed->value);
  EXPECT_EQ(m.policyID, "nwjs_0_112_0_sdk_rpgmaker_mz_wine");
  EXPECT_EQ(m.componentDirectoryName, "nwjs-win-x64-0.112.0-sdk");
  EXPECT_EQ(m.executablePath, "C:/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk/NW.EXE");
  EXPECT_EQ(m.executableSHA256, digest);
  EXPECT_EQ(m.profileID, std::nullopt);

  // The first three digests are malformed: 63 characters, 65 characters, and 64 with a "g", which
  // is no hex digit. The next two paths have the executable directly in the root and one folder
  // too deep. The last digest is well formed but belongs to no known policy for that folder.
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\nw.exe", digest.substr(1)), std::nullopt);
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\nw.exe", digest + "0"), std::nullopt);
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\nw.exe", "g" + digest.substr(1)), std::nullopt);
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nw.exe", digest), std::nullopt);
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\x\\nw.exe", digest), std::nullopt);
  EXPECT_EQ(observe("C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\nw.exe", std::string(64, 'f')), std::nullopt);

  // A retained release policy still classifies its component.
  const std::string exe(64, '7');
  const nwprofile::PolicyID retained{"nwjs-v1~0.120.0~" + std::string(64, '6') + "~" + exe};
  // The component folder is found through the retained policy, since the built-in one has another
  // name and digest. Passing the policy twice shows that duplicates do no harm.
  const auto old = observe(kSelectionRoot + "\\" + retained.directoryName() + "\\nw.exe", exe, {retained, retained});
  ASSERT_TRUE(old);
  EXPECT_EQ(std::get<RuntimeSelection::Managed>(old->value).policyID, retained.rawValue);

  // Matches no policy, which does not matter here: inside the game folder the executable is
  // recorded with whatever valid digest it has.
  const std::string other(64, 'a');
  EXPECT_EQ(observe(kSelectionGame + "\\nw.exe", other),
            (RuntimeSelection{RuntimeSelection::GameBundled{kSelectionGame + "\\nw.exe", other}}));
  // The game folder is compared without regard to case, and the executable may lie in a subfolder.
  EXPECT_TRUE(observe("d:\\steam\\STEAMAPPS\\common\\game\\bin\\nw.exe", other));
  // None of these is a file inside the game folder: the folder itself, a sibling that only shares
  // its prefix, a path that leaves it through "..", a network share, a bare name, and a path
  // relative to the current folder of drive C:.
  for (const std::string& none : {kSelectionGame, std::string("D:\\Steam\\steamapps\\common\\Game2\\nw.exe"),
                                  kSelectionGame + "\\..\\x\\nw.exe", std::string("\\\\server\\share\\nw.exe"),
                                  std::string("nw.exe"), std::string("C:nw.exe")})
    EXPECT_EQ(observe(none, other), std::nullopt) << none;
}

TEST(RuntimeSelectionObserved, SameManagedRuntimeIgnoresProfileAndCaseOfPathAndDigest) {
  // Against this value, b changes the profile and the case of path and digest, and still counts as
  // the same runtime. The other one changes nothing but the profile and the case of the component
  // folder name, which is compared exactly, so it does not.
  const RuntimeSelection a{RuntimeSelection::Managed{"p", "Comp", std::string("p"), "C:\\M\\nw.exe", "abcd"}};
  const RuntimeSelection b{RuntimeSelection::Managed{"p", "Comp", std::nullopt, "c:\\m\\NW.EXE", "ABCD"}};
  const RuntimeSelection c{RuntimeSelection::Managed{"p", "comp", std::nullopt, "C:\\M\\nw.exe", "abcd"}};
  const RuntimeSelection bundled{RuntimeSelection::GameBundled{"C:\\M\\nw.exe", "abcd"}};
  EXPECT_TRUE(a.isSameManagedRuntime(b));
  EXPECT_TRUE(b.isSameManagedRuntime(a));
  EXPECT_FALSE(a.isSameManagedRuntime(c));
  EXPECT_FALSE(a.isSameManagedRuntime(bundled));
  // Not even equal to itself here: the comparison holds only between two managed runtimes, so it
  // is not a replacement for ==.
  EXPECT_FALSE(bundled.isSameManagedRuntime(bundled));
}
