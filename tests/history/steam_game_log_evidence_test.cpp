// The log evidence value a run record carries: its keys and its strict decoding.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "history/SteamGameLogEvidence.h"

namespace kelmar::history {
namespace {

using json = nlohmann::json;

TEST(SteamGameLogEvidenceForm, OptionalKeysAndStrictCounts) {
  SteamGameLogEvidence bare;
  bare.excerpt = {"0024:err:seh:x"};
  // Whole-object equality also proves absence: unset optional fields leave no key, not even null,
  // while both counts are written even at zero.
  EXPECT_EQ(json(bare), (json{{"hardErrorCount", 0}, {"softErrorCount", 0}, {"excerpt", {"0024:err:seh:x"}}}));

  SteamGameLogEvidence full = bare;
  full.hardErrorCount = 3;
  full.showedWindow = false;
  full.backendInitializationFailed = true;
  full.scannerVersion = 11;
  full.wineD3DFeatureLevelUnsupported = true;
  full.openGLLegacyContextOnly = true;
  full.rosettaHardwareBreakpointsUnsupported = true;
  full.rosettaCpuFidelityInvalidatedBySystemUpdate = true;
  // Three required keys plus the seven optional ones set above; showedWindow counts although it is
  // false, because set and true are different things.
  EXPECT_EQ(json(full).size(), 10u);
  EXPECT_EQ(json(full).get<SteamGameLogEvidence>(), full);
  EXPECT_EQ(full.replacingShowedWindow(true).showedWindow, true);

  json extra = full;
  extra["laterKey"] = 1;  // ignored
  EXPECT_EQ(extra.get<SteamGameLogEvidence>(), full);
  // Each pass erases one key from a fresh copy, so the throw can only come from that key.
  // softErrorCount is 0 here and still may not be left out.
  for (const char* key : {"hardErrorCount", "softErrorCount", "excerpt"}) {
    json missing = full;
    missing.erase(key);
    EXPECT_THROW(missing.get<SteamGameLogEvidence>(), Json::DecodingError) << key;
  }
  // An optional key may be absent, but a present one of the wrong type throws instead of reading
  // as unset.
  json mistyped = full;
  mistyped["showedWindow"] = "no";
  EXPECT_THROW(mistyped.get<SteamGameLogEvidence>(), Json::DecodingError);
}

}  // namespace
}  // namespace kelmar::history
