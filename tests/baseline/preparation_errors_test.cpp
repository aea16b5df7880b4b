// Texts and equality of the preparation errors and of a runtime's refusal of a
// component it does not manage.
#include <gtest/gtest.h>

#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "host/ExternalSteamRuntimeError.h"

using kelmar::baseline::SteamBaselineRuntimePreparationError;
using kelmar::baseline::SteamBaselineRuntimePreparationProgress;
using kelmar::host::ExternalSteamRuntimeError;
using Error = SteamBaselineRuntimePreparationError;

// Compares whole texts, so punctuation, the order of the payload and the separator between paths
// are all part of what is checked.
TEST(PreparationError, DescriptionsCarryTheirPayloads) {
  EXPECT_EQ(Error::prepareScriptMissing({"/a/prepare.sh", "/b/prepare.sh"}).description(),
            "Windows Steam setup helper is missing. Searched: /a/prepare.sh, /b/prepare.sh");
  // A negative exit code keeps its sign in the text.
  EXPECT_EQ(Error::prepareFailed(-9, "/logs/prepare.log").description(),
            "Windows Steam setup failed with exit code -9. Log: /logs/prepare.log");
  // Seven digits show that the number is written without any grouping: 1234567, not 1,234,567.
  EXPECT_EQ(Error::prepareFailed(1234567, "/l").description(),
            "Windows Steam setup failed with exit code 1234567. Log: /l");
  EXPECT_EQ(Error::preparedRuntimeNotFound({"/r/wine/bin/wine", "/r/bin/wine"}, "/logs/p.log").description(),
            "Windows Steam setup finished, but no valid setup was found. Searched: /r/wine/bin/wine, /r/bin/wine. "
            "Log: /logs/p.log");
  // This text leaves out the runtime root, which callers can read only through runtimeRoot().
  EXPECT_EQ(Error::runtimeUpdateRequiresStoppedSteam("/runtime/steam-baseline").description(),
            "Steam is still running. Stop Steam before updating the Windows Steam setup.");
}

TEST(PreparationError, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(Error::prepareFailed(1, "/l"), Error::prepareFailed(1, "/l"));
  EXPECT_NE(Error::prepareFailed(1, "/l"), Error::prepareFailed(2, "/l"));
  EXPECT_NE(Error::prepareFailed(1, "/l"), Error::prepareFailed(1, "/m"));
  // The searched paths compare as an ordered list, so the same two paths in another order make a
  // different error.
  EXPECT_NE(Error::prepareScriptMissing({"/a", "/b"}), Error::prepareScriptMissing({"/b", "/a"}));
  // Both payloads are empty here, which leaves the case itself as the difference.
  EXPECT_NE(Error::prepareScriptMissing({}), Error::preparedRuntimeNotFound({}, ""));
  const auto one = Error::runtimeUpdateRequiresStoppedSteam("/one");
  const auto two = Error::runtimeUpdateRequiresStoppedSteam("/two");
  EXPECT_NE(one, two);
  // Unequal errors can share one description, so comparing texts is no substitute for comparing
  // the errors.
  EXPECT_EQ(one.description(), two.description());
  EXPECT_EQ(one.runtimeRoot(), "/one");
}

// Step 7 of 5 is neither clamped nor refused: the type keeps the numbers it is given.
TEST(PreparationProgress, PassesNumbersOnAsWritten) {
  const SteamBaselineRuntimePreparationProgress p{7, 5, "Copying"};
  EXPECT_EQ(p, (SteamBaselineRuntimePreparationProgress{7, 5, "Copying"}));
  // A single trailing space makes two values differ. Trimming belongs to the log parser, not to
  // this type.
  EXPECT_NE(p, (SteamBaselineRuntimePreparationProgress{7, 5, "Copying "}));
}

TEST(ExternalRuntimeError, NamesTheRuntimeThatLacksTheComponent) {
  EXPECT_EQ(ExternalSteamRuntimeError::moltenVKUnsupported("CrossOver").description(),
            "MoltenVK is not managed by external Steam runtime: CrossOver");
  EXPECT_EQ(ExternalSteamRuntimeError::dxvkUnsupported("Game Porting Toolkit").description(),
            "DXVK is not managed by external Steam runtime: Game Porting Toolkit");
  EXPECT_EQ(ExternalSteamRuntimeError::dxvkUnsupported("A"), ExternalSteamRuntimeError::dxvkUnsupported("A"));
  EXPECT_NE(ExternalSteamRuntimeError::dxvkUnsupported("A"), ExternalSteamRuntimeError::dxvkUnsupported("B"));
  // Same runtime name but another component: the kind of error counts in the comparison as well as
  // the name.
  EXPECT_NE(ExternalSteamRuntimeError::dxvkUnsupported("A"), ExternalSteamRuntimeError::moltenVKUnsupported("A"));
}
