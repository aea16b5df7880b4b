// A stored DXMT block that names no source session is matched by its reason text,
// whose date was written in the time zone of its day: after a time-zone change it
// must still find its session, so a later look can lift it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "PlanFixtures.h"
#include "graphics/plans/services/GraphicsBackendOutcomeBinding.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::graphics::plans {
namespace {

namespace Store = GraphicsBackendPlanStore;
using history::LocalCompatibilityBackend;
using history::testing::RecordBuilder;
using history::testing::t;

// "yyyy-MM-dd HH:mm" of `date` at `minutes` east of UTC, as a process in that zone wrote it.
std::string zonedReasonDate(Date date, int minutes) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date) + std::time_t(minutes) * 60;
  std::tm shifted{};
  gmtime_r(&seconds, &shifted);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &shifted));
}

TEST(BlockReasonTimeZones, AReasonWrittenInAnotherZoneStillNamesItsSession) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Exit -1 long after start: it shows a failure but no backend failure any more.
  const auto late = RecordBuilder("late", 620, t(0)).backend(LocalCompatibilityBackend::dxmt).ran(400).exit(-1).build();
  const auto end = *history::LocalCompatibilityRunSessionGrouper::session({late}).endedAt;
  struct Case {
    const char* name;
    int offsetMinutes;
    bool lifted;
  };
  const std::vector<Case> cases = {
      {"this zone", 0, true},          {"Tokyo", 9 * 60, true},         {"Kathmandu", 5 * 60 + 45, true},
      {"the westmost offset", -12 * 60, true}, {"the eastmost offset", 14 * 60, true},
      {"past the westmost", -12 * 60 - 15, false}, {"past the eastmost", 14 * 60 + 15, false},
      {"not on a quarter hour", 9 * 60 + 7, false},
  };
  for (const auto& c : cases) {
    auto p = testing::minimalPlan(620, "Game");
    p.dxmt.blocked = true;
    p.dxmt.blockReason = "DXMT failed on " + zonedReasonDate(end, c.offsetMinutes);
    Store::applyOutcomes({late}, p, {}, std::vector<installers::WineMetalGLRecoveryAttempt>{}, std::nullopt);
    EXPECT_EQ(!p.dxmt.blocked, c.lifted) << c.name << ": " << zonedReasonDate(end, c.offsetMinutes);
  }
}

// The zone is the one the process is in when the reason is written, not the one it
// happened to read first.
TEST(BlockReasonTimeZones, AReasonIsWrittenInTheZoneTheProcessIsInNow) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const Date date = t(0);
  const std::string utc = Store::formatDate(date);
  EXPECT_EQ(utc, zonedReasonDate(date, 0));
  // The zone changes under the process, as when the system's zone is changed.
  ::setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(Store::formatDate(date), zonedReasonDate(date, 9 * 60));
  ::setenv("TZ", "America/St_Johns", 1);
  EXPECT_EQ(Store::formatDate(date + std::chrono::hours(24 * 180)), zonedReasonDate(date + std::chrono::hours(24 * 180), -150))
      << "St John's in summer is 2:30 behind UTC";
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace kelmar::graphics::plans
