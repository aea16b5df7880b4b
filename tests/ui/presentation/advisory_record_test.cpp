/*
 * Checks the two text forms of a recipe advisory: the id, joined from kind and app id, and the raw
 * values, which must turn back into the kind they came from.
 */
#include <gtest/gtest.h>

#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::ui {
namespace {

using Kind = CompatibilityRecipeAdvisory::Kind;

TEST(CompatibilityRecipeAdvisory, IdIsTheRawValueAndTheDecimalAppID) {
  CompatibilityRecipeAdvisory a;
  a.kind = Kind::graphicsBackendChanged;
  a.appID = 440;
  a.gameName = "TF2";
  EXPECT_EQ(a.id(), "graphicsBackendChanged-440");
  CompatibilityRecipeAdvisory big;
  big.appID = UINT64_MAX;
  // A fresh advisory is of kind installDetected, so appID alone is set; the largest 64-bit value
  // must print unsigned, not as -1.
  EXPECT_EQ(big.id(), "installDetected-18446744073709551615");

  // The id names kind and game only.
  CompatibilityRecipeAdvisory other = a;
  other.gameName = "Other";
  other.takesEffectAtNextStart = true;
  EXPECT_EQ(other.id(), a.id());
  // Equality is stricter than the id: same id, different record.
  EXPECT_NE(other, a);
}

TEST(CompatibilityRecipeAdvisory, RawValuesRoundTripAndUnknownTextHasNoKind) {
  // Relies on kinds numbered from 0 without gaps and webView2InstallRequired being last.
  for (int i = 0; i <= static_cast<int>(Kind::webView2InstallRequired); ++i) {
    const auto kind = static_cast<Kind>(i);
    ASSERT_FALSE(rawValue(kind).empty());
    EXPECT_EQ(advisoryKind(rawValue(kind)), kind);
  }
  for (const char* text : {"", "InstallDetected", "installDetected ", "unknown"}) {
    EXPECT_FALSE(advisoryKind(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace kelmar::ui
