// The Steam launch options of a managed profile, and the refusals of paths Steam's line
// cannot carry.
#include <gtest/gtest.h>

#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"
#include "nwjs/runtime/NWJSBuildErrors.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace options = kelmar::nwjs::NWJSRuntimeLaunchOptions;
using kelmar::testing::buildErrorOf;
using kelmar::testing::TempDir;

// The expected text is compared whole, so the order of the options and the quotes around each path
// count too. A path below drive_c is turned into its Windows form, bottle/drive_c/Games/Tale
// becoming C:\Games\Tale, and the numbers 100 and 200 become nested profile folders in that order.
TEST(NWJSRuntimeLaunchOptions, OfAGameInsideDriveC) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path game = bottle / "drive_c/Games/Tale";
  fs::create_directories(game);
  const nwprofile::Layout layout{bottle};
  EXPECT_EQ(options::launchOptions(nwprofile::PolicyID::nwjsSDK0112(), layout, 100, 200, game),
            "\"C:\\kelmar-managed-nwjs\\nwjs-win-x64-0.112.0-sdk\\nw.exe\" --in-process-gpu "
            "--disable-features=HardwareMediaKeyHandling "
            "--user-data-dir=\"C:\\kelmar-managed-nwjs\\profiles\\100\\200\\nwjs_0_112_0_sdk_rpgmaker_mz_wine\" "
            "--log-file=\"C:\\kelmar-managed-nwjs\\profiles\\100\\200\\nwjs_0_112_0_sdk_rpgmaker_mz_wine\\debug.log\" "
            "--nwapp=\"C:\\Games\\Tale\" %command%");

  // Both names are legal folder names here, and the folders are created so that only the names can
  // be at fault. A double quote would end the quoted --nwapp value early, and a second %command%
  // would be substituted by Steam inside the path. The mixed case shows that the token is matched
  // in any case.
  const fs::path quoted = bottle / "drive_c/Games/Say \"hi\"";
  const fs::path token = bottle / "drive_c/Games/Run %CoMmAnD% now";
  fs::create_directories(quoted);
  fs::create_directories(token);
  EXPECT_EQ(buildErrorOf([&] { options::launchOptions(nwprofile::PolicyID::nwjsSDK0112(), layout, 1, 2, quoted); }),
            nwprofile::BuildError::unquotablePath);
  EXPECT_EQ(buildErrorOf([&] { options::launchOptions(nwprofile::PolicyID::nwjsSDK0112(), layout, 1, 2, token); }),
            nwprofile::BuildError::pathCarriesSubstitutionToken);
  // Outside drive_c and not an installed game of the bottle.
  EXPECT_EQ(buildErrorOf([&] { options::gameRootGuestPath(temp / "elsewhere", 2, bottle); }),
            nwprofile::BuildError::pathOutsideBottle);
}
