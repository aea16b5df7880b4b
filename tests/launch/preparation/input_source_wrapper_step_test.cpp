// The launch preparation's standard step "Install optional Steam launch wrapper" puts
// the bundle's wrapper program into the bottle, and fails (for the step runner to log)
// when the bundle lacks it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launch/InputSourceLaunchWrapper.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "platform/Bundle.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace Wrapper = kelmar::launch::InputSourceLaunchWrapper;
using kelmar::launch::LaunchPreparation;
using kelmar::launch::LaunchPreparationSteps;

// Every test gets a fresh bundle and an empty bottle on disk. The main bundle is replaced through
// a static setter, not per object, so TearDown has to clear it again before a later test asks for
// it.
class InputSourceWrapperStep : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members initialise in
  // declaration order.
  kelmar::testing::TempDir temp;
  fs::path bundle = temp / "Kelmar.app";
  fs::path prefix = temp / "bottles/steam";

  void SetUp() override {
    // The Resources folder exists but stays empty; a test that wants the program present writes it
    // itself.
    fs::create_directories(bundle / "Contents/Resources");
    fs::create_directories(prefix / "drive_c");
    kelmar::platform::Bundle::setMainForTesting(bundle);
  }
  void TearDown() override { kelmar::platform::Bundle::setMainForTesting(std::nullopt); }

  // Calls the one step directly instead of through the sequence, so its exception reaches the
  // test.
  void runStep() {
    LaunchPreparation preparation;
    preparation.bottle = "steam";
    preparation.bottleURL = prefix;
    LaunchPreparationSteps::standard().installInputSourceWrapper(preparation);
  }
};

TEST_F(InputSourceWrapperStep, InstallsTheBundledProgramIntoTheBottle) {
  const std::string program = "MZ stand-in wrapper program";
  kelmar::testing::writeFile(bundle / "Contents/Resources/kelmar-input-source-launch.exe", program);

  runStep();

  const fs::path installed = prefix / "drive_c/kelmar-input-source/kelmar-input-source-launch.exe";
  ASSERT_TRUE(fs::is_regular_file(installed));
  EXPECT_EQ(kelmar::testing::readFile(installed), program);
}

TEST_F(InputSourceWrapperStep, FailsWhenTheBundleLacksTheProgram) {
  // Caught by hand because the failure's case is checked as well as its type.
  try {
    runStep();
    FAIL() << "the step reported success without a program to install";
  } catch (const Wrapper::Failure& failure) {
    EXPECT_EQ(failure.kase(), Wrapper::Failure::Case::unavailable);
  }
  // A failed step must not leave a file at the destination either.
  EXPECT_FALSE(fs::exists(prefix / "drive_c/kelmar-input-source/kelmar-input-source-launch.exe"));
}

}  // namespace
