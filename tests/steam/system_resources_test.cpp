#include <gtest/gtest.h>

#include <chrono>

#include "base/Json.h"
#include "platform/HostRoot.h"
#include "steam/SystemResources.h"
#include "support/TestSupport.h"

using namespace kelmar::steam;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using std::chrono::seconds;

namespace {
const Date sampleT0 = Date(seconds(1'800'000'000));
}

TEST(SystemMemorySnapshot, JSONKeysAndTheOptionalPressureLevel) {
  SystemMemorySnapshot s{16, 4, 2, 1, std::nullopt};
  EXPECT_EQ(kelmar::Json::write(s.toJSON()),
            R"({"compressedBytes":2,"freeBytes":4,"physicalBytes":16,"swapUsedBytes":1})");
  s.pressureLevel = 4;
  EXPECT_EQ(s.toJSON()["pressureLevel"], 4);
  EXPECT_EQ(SystemMemorySnapshot::fromJSON(s.toJSON()), s);
  EXPECT_THROW(SystemMemorySnapshot::fromJSON(nlohmann::json::parse(R"({"physicalBytes":1})")),
               kelmar::Json::DecodingError);

  const SystemResourceSample sample{sampleT0, s, 2};
  const auto iso = sample.toJSON(DateEncoding::iso8601);
  EXPECT_EQ(iso["sampledAt"], "2027-01-15T08:00:00Z");
  EXPECT_EQ(iso["thermalState"], 2);
  EXPECT_EQ(SystemResourceSample::fromJSON(iso, DateEncoding::iso8601), sample);
  const auto reference = sample.toJSON(DateEncoding::referenceSeconds);
  EXPECT_DOUBLE_EQ(reference["sampledAt"].get<double>(), 1'800'000'000.0 - 978'307'200.0);
  EXPECT_EQ(SystemResourceSample::fromJSON(reference, DateEncoding::referenceSeconds), sample);
}

TEST(SystemMemorySnapshot, CurrentFromTheHost) {
  const auto real = SystemMemorySnapshot::current();
  ASSERT_TRUE(real);
  EXPECT_GT(real->physicalBytes, real->freeBytes);

  TempDir root;
  kelmar::platform::HostRoot::setRoot(root.path());
  EXPECT_FALSE(SystemMemorySnapshot::current());
  SystemResourceLog::record(sampleT0);  // nothing to record
  EXPECT_TRUE(SystemResourceLog::samples(sampleT0, sampleT0, 10).empty());

  writeFile(root / "proc/meminfo", "MemTotal: 8 kB\nMemFree: 2 kB\n");
  const auto snapshot = SystemMemorySnapshot::current();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (SystemMemorySnapshot{8192, 2048, 0, 0, std::nullopt}));
  EXPECT_FALSE(snapshot->toJSON().contains("pressureLevel"));
  kelmar::platform::HostRoot::setRoot({});
}

TEST(SystemResourceLog, KeepsTheNewest240AndReadsAWindow) {
  // Samples 0..240 one second apart: 241 recordings.
  for (int i = 0; i <= 240; ++i) SystemResourceLog::record(sampleT0 + seconds(i));
  auto all = SystemResourceLog::samples(sampleT0, sampleT0 + seconds(1000), 1000);
  ASSERT_EQ(all.size(), 240u);
  EXPECT_EQ(all.front().sampledAt, sampleT0 + seconds(1));
  EXPECT_EQ(all.back().sampledAt, sampleT0 + seconds(240));

  struct Case {
    int from, to;
    size_t limit;
    std::vector<int> stamps;
  };
  const std::vector<Case> cases = {
      {10, 12, 10, {10, 11, 12}},                                       // both bounds included
      {1, 20, 12, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},    // the newest 12 of 20
      {1, 20, 0, {}},
      {500, 600, 5, {}},
      {0, 0, 5, {}},  // the first sample is gone
  };
  for (const auto& c : cases) {
    std::vector<int> stamps;
    for (const auto& s : SystemResourceLog::samples(sampleT0 + seconds(c.from), sampleT0 + seconds(c.to), c.limit))
      stamps.push_back(static_cast<int>(std::chrono::duration_cast<seconds>(s.sampledAt - sampleT0).count()));
    EXPECT_EQ(stamps, c.stamps) << c.from << ".." << c.to << " limit " << c.limit;
  }
}

TEST(SystemResourceLog, OutOfOrderDatesStayInRecordedOrder) {
  const Date base = sampleT0 + seconds(100'000);
  for (int i : {5, 1, 3, 9}) SystemResourceLog::record(base + seconds(i));
  std::vector<int> stamps;
  for (const auto& s : SystemResourceLog::samples(base + seconds(1), base + seconds(5), 10))
    stamps.push_back(static_cast<int>(std::chrono::duration_cast<seconds>(s.sampledAt - base).count()));
  EXPECT_EQ(stamps, (std::vector<int>{5, 1, 3}));
}
