// The font preparation record and its tracker: byte accounting with the per-archive
// high-water mark, the half-second publication limit, clearing rules, closing, JSON.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "async/Clock.h"
#include "base/Json.h"
#include "host/FontPreparationEvidence.h"

namespace kelmar::host {
namespace {

using Stage = FontPreparationEvidence::Stage;
using Source = FontPreparationEvidence::Source;
using namespace std::chrono_literals;

// The callback stores published copies in order of arrival, while snapshot() reads the current
// state whether or not it was published, so tests can compare the two. The manual clock stands
// still unless a test advances it, which keeps startedAt equal to t0 and makes end times exact.
class Tracker : public ::testing::Test {
 protected:
  async::ManualClock clock;
  std::mutex publishedMutex;  // copies arrive from any thread
  std::vector<FontPreparationEvidence> published;
  // Members are built in declaration order, so the clock, mutex and vector that the tracker refers
  // to exist before it and are destroyed after it.
  FontPreparationTracker tracker{[this](const FontPreparationEvidence& e) {
                                   std::lock_guard lock(publishedMutex);
                                   published.push_back(e);
                                 },
                                 clock};
  async::WallTime t0 = clock.now();

  void downloading() { tracker.update(Stage::downloading, Source::mirror); }
  int64_t bytes() { return tracker.snapshot().receivedBytes; }
};

TEST_F(Tracker, NewRecordHasOnlyTheRequiredKeys) {
  const auto e = tracker.snapshot();
  EXPECT_EQ(e.stage, Stage::starting);
  EXPECT_EQ(e.sequence, 0);
  EXPECT_EQ(e.receivedBytes, 0);
  EXPECT_EQ(e.startedAt, t0);
  EXPECT_FALSE(e.endedAt);
  EXPECT_TRUE(published.empty());
  std::vector<std::string> keys;
  // Kept in a variable because items() refers to the object it iterates. The object is ordered by
  // key, hence the alphabetical list below.
  const auto encoded = e.toJSON();
  for (const auto& [key, value] : encoded.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"receivedBytes", "sequence", "stage", "startedAt"}));
}

TEST_F(Tracker, BytesCountOnlyWhileDownloadingWithASuccessStatus) {
  tracker.update(Stage::verifying, Source::cache);
  tracker.received(10, t0, 200);
  EXPECT_EQ(bytes(), 0);
  downloading();
  struct Case {
    std::optional<int> status;
    bool counted;
  };
  int64_t mark = 0;
  for (const Case& c : {Case{304, false}, Case{404, false}, Case{std::nullopt, false}, Case{200, true},
                        Case{299, true}, Case{300, false}, Case{199, false}}) {
    const int64_t before = bytes();
    // The total grows by 100 before the call and falls back when the status is refused, so it
    // stays at the highest counted value: 304, 404 and no status leave it at 0, 200 takes it to
    // 100 and 299 to 200, then 300 and 199 add nothing.
    mark += 100;
    tracker.received(mark, t0, c.status);
    EXPECT_EQ(bytes() > before, c.counted) << (c.status ? *c.status : -1);
    if (!c.counted) mark -= 100;
  }
}

TEST_F(Tracker, HighWaterMarkSpansAttemptsAndResetsPerArchive) {
  downloading();
  // received() takes a running total, not an increment: 100 adds 100, the repeated 100 adds
  // nothing, 250 adds 150.
  for (int64_t n : {100, 100, 250}) tracker.received(n, t0, 200);
  EXPECT_EQ(bytes(), 250);

  // A failed first attempt reached 400; the second counts only past it.
  tracker.beginArchive(1);
  // The mark restarts at 0 for the new archive while the sum goes on: 250 + 400 = 650. The retry's
  // 300 lies under the mark of 400 and adds nothing; its 500 adds 100, giving 750.
  tracker.received(400, t0, 200);
  EXPECT_EQ(bytes(), 650);
  downloading();
  tracker.received(300, t0, 200);
  EXPECT_EQ(bytes(), 650);
  tracker.received(500, t0, 200);
  EXPECT_EQ(bytes(), 750);

  // The next archive starts again from 0.
  tracker.beginArchive(2);
  tracker.received(50, t0, 200);
  tracker.received(80, t0, 200);
  EXPECT_EQ(bytes(), 830);
  EXPECT_EQ(tracker.snapshot().archiveIndex, 2);
}

TEST_F(Tracker, ReceivedPublishesAtMostTwiceASecond) {
  downloading();
  // The stage change published a copy of its own; dropping it leaves just the byte copies to
  // count.
  published.clear();
  tracker.received(10, t0, 200);
  tracker.received(20, t0 + 200ms, 200);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].receivedBytes, 10);
  EXPECT_EQ(tracker.snapshot().lastByteAt, t0 + 200ms) << "counted even when not published";
  // 600 ms after the last published copy, so the limit has passed; this copy also carries the
  // bytes held back at 200 ms.
  tracker.received(30, t0 + 600ms, 200);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].receivedBytes, 30);
  EXPECT_EQ(published[1].lastByteAt, t0 + 600ms);
}

TEST_F(Tracker, NewDownloadClearsStatusAndErrorButKeepsTheSource) {
  downloading();
  tracker.update(Stage::failed, std::nullopt, 503, -1004);
  // For a new download, the absent status and code wipe the 503 and -1004. An absent source is
  // different: it leaves the earlier one standing, as the verifying update below shows.
  tracker.update(Stage::downloading, Source::upstream, std::nullopt, std::nullopt);
  auto e = tracker.snapshot();
  EXPECT_EQ(e.source, Source::upstream);
  EXPECT_FALSE(e.httpStatus);
  EXPECT_FALSE(e.errorCode);
  tracker.update(Stage::verifying, std::nullopt, 200);
  e = tracker.snapshot();
  EXPECT_EQ(e.source, Source::upstream);
  EXPECT_EQ(e.httpStatus, 200);
  // beginArchive clears both too, without publishing.
  tracker.update(Stage::failed, std::nullopt, 500, 7);
  const size_t count = published.size();
  tracker.beginArchive(3);
  EXPECT_EQ(published.size(), count);
  EXPECT_FALSE(tracker.snapshot().httpStatus);
  EXPECT_FALSE(tracker.snapshot().errorCode);
}

TEST_F(Tracker, FinishClosesOnceAndSequencesRiseByOne) {
  downloading();
  tracker.received(5, t0, 200);
  clock.advance(async::Seconds(3));
  tracker.finish(Stage::completed);
  const auto ended = tracker.snapshot().endedAt;
  EXPECT_EQ(ended, t0 + 3s);
  const size_t count = published.size();
  // If finish() took effect twice, this advance would move endedAt to t0 + 6 s.
  clock.advance(async::Seconds(3));
  tracker.finish(Stage::failed);
  tracker.received(500, t0 + 10s, 200);
  EXPECT_EQ(published.size(), count);
  EXPECT_EQ(tracker.snapshot().stage, Stage::completed);
  EXPECT_EQ(tracker.snapshot().endedAt, ended);
  EXPECT_EQ(tracker.snapshot().receivedBytes, 5);
  // update still applies after the end.
  tracker.update(Stage::registering);
  EXPECT_EQ(published.back().stage, Stage::registering);
  // The four copies are downloading, the bytes, completed and registering, numbered 1 to 4; the
  // refused calls use up no number.
  for (size_t i = 0; i < published.size(); ++i) EXPECT_EQ(published[i].sequence, static_cast<int>(i + 1));
}

TEST_F(Tracker, CopiesFromTwoThreadsKeepRisingSequences) {
  downloading();
  std::thread bytesThread([&] {
    for (int i = 1; i <= 2000; ++i) tracker.received(i, t0 + std::chrono::milliseconds(i), 200);
  });
  for (int i = 0; i < 200; ++i) tracker.update(Stage::downloading);
  bytesThread.join();
  // Published from two threads: every number appears exactly once.
  std::vector<int> sequences;
  for (const auto& e : published) sequences.push_back(e.sequence);
  // Copies may reach the callback out of order, so the numbers are sorted first; a gap or a
  // duplicate then shows at the first index where the number is not i + 1.
  std::sort(sequences.begin(), sequences.end());
  for (size_t i = 0; i < sequences.size(); ++i) ASSERT_EQ(sequences[i], static_cast<int>(i + 1));
}

TEST(FontPreparationEvidenceJSON, RoundTripsAndRefusesUnknownTexts) {
  FontPreparationEvidence e;
  e.startedAt = Json::fromUnixSeconds(1'750'000'000);
  e.endedAt = e.startedAt + 5s;
  e.cancellationRequestedAt = e.startedAt + 4s;
  e.stage = Stage::cancelled;
  e.source = Source::upstream;
  e.archiveIndex = 1;
  // Above the 32-bit range, so a narrowed count would not survive the round trip.
  e.receivedBytes = 5'000'000'000;
  e.lastByteAt = e.startedAt + 3s;
  e.httpStatus = 206;
  e.errorCode = -1001;
  e.sequence = 42;
  for (auto form : {FontPreparationEvidence::DateForm::iso8601, FontPreparationEvidence::DateForm::referenceSeconds})
    EXPECT_EQ(FontPreparationEvidence::fromJSON(e.toJSON(form), form), e);
  EXPECT_EQ(e.toJSON()["stage"], "cancelled");
  EXPECT_EQ(e.toJSON()["source"], "upstream");

  const auto good = e.toJSON();
  // A null here means that the key is removed, not set to null. Each case starts from a fresh copy
  // and so has one fault.
  for (const auto& [key, value] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"receivedBytes", nullptr}, {"stage", "paused"}, {"source", "disk"}, {"sequence", nullptr}}) {
    auto broken = good;
    if (value.is_null())
      broken.erase(key);
    else
      broken[key] = value;
    EXPECT_THROW(FontPreparationEvidence::fromJSON(broken), Json::DecodingError) << key;
  }
  auto minimal = good;
  for (const char* key : {"endedAt", "cancellationRequestedAt", "source", "archiveIndex", "lastByteAt", "httpStatus",
                          "errorCode"})
    minimal.erase(key);
  EXPECT_FALSE(FontPreparationEvidence::fromJSON(minimal).source);
}

}  // namespace
}  // namespace kelmar::host
