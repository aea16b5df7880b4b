// The plans document cache gives exactly what a fresh encode or parse gives, whatever
// changed between writes, and never answers for bytes it has not seen.
#include <gtest/gtest.h>

#include "PlanFixtures.h"
#include "base/Json.h"
#include "graphics/plans/GraphicsBackendPlansDocumentCache.h"

namespace plans_document_cache_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Cache = GraphicsBackendPlansDocumentCache;
namespace Json = kelmar::Json;

namespace {

// The reference every cached write is measured against: the whole document encoded from nothing.
// These write options must give the same text as the cache's own, or every byte comparison below
// fails.
std::string freshBytes(const GraphicsBackendPlansDocument& document) {
  return Json::write(encode(document), {Json::Style::pretty, true});
}

GraphicsBackendPlansDocument freshDecode(const std::string& bytes) {
  return decodeGraphicsBackendPlansDocument(Json::parse(bytes));
}

GraphicsBackendPlansDocument document(Date updatedAt, std::vector<GraphicsBackendPlan> plans) {
  GraphicsBackendPlansDocument d;
  d.updatedAt = updatedAt;
  d.plans = std::move(plans);
  return d;
}

}  // namespace

// All steps share one path, so each one meets whatever the cache kept from the steps before it.
// Reordering them changes which reuse is being tested.
TEST(GraphicsBackendPlansDocumentCache, WritesAndReadsAsAFreshEncodeAndParseAcrossChanges) {
  const std::filesystem::path url = "/nonexistent/cache-test/backend-plans.json";
  auto one = fullPlan(1, "One");
  auto two = fullPlan(2, "Two");
  auto three = minimalPlan(3, "Three");
  one.updatedAt += std::chrono::milliseconds(250);  // a fraction the file drops
  // Same app as `two` with one nested count raised by one, so a cache that matched plans by app
  // alone would hand back the old text.
  auto twoChanged = two;
  twoChanged.analysis.scannedFileCount += 1;
  auto twoAgain = two;
  // A third plan for app 2. It later stands in one document with `twoChanged`, and its quotes have
  // to be escaped in the JSON.
  twoAgain.gameName = "Two \"quoted\" / slashed";
  const Date t = at("2026-03-14T10:00:00Z");
  const struct {
    const char* what;
    GraphicsBackendPlansDocument document;
  } steps[] = {
      {"first write", document(t + std::chrono::milliseconds(900), {one, two, three})},
      {"unchanged plans", document(t + std::chrono::seconds(1), {one, two, three})},
      {"one plan changed", document(t, {one, twoChanged, three})},
      {"removed and added", document(t, {fullPlan(4, "Four"), twoChanged})},
      {"reordered, one app twice", document(t, {twoChanged, one, twoAgain, one})},
      {"no plans", document(t, {})},
      {"the first plans again", document(t, {one, two, three})},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string bytes = *Cache::encode(url, step.document);
    EXPECT_EQ(bytes, freshBytes(step.document));
    // Expected from the bytes and not from `step.document`, because the 250 ms on plan one are
    // lost in writing and the two would not compare equal.
    const auto expected = freshDecode(bytes);
    EXPECT_EQ(Cache::decode(url, bytes), expected);
    EXPECT_EQ(Cache::decode(url, bytes), expected);  // the second read of the same bytes
  }
}

TEST(GraphicsBackendPlansDocumentCache, BytesItHasNotSeenAreParsed) {
  const std::filesystem::path url = "/nonexistent/cache-test/other/backend-plans.json";
  const auto written = document(at("2026-03-14T10:00:00Z"), {fullPlan(1, "One"), minimalPlan(2, "Two")});
  const std::string bytes = *Cache::encode(url, written);

  // Another writer's document at the same place.
  auto changed = written;
  changed.plans[0].dxmt.attemptCount = 9;
  const std::string theirs = freshBytes(changed);
  // Without this guard, a change that never reached the text would let the checks below pass on
  // the cache's own bytes.
  ASSERT_NE(theirs, bytes);
  EXPECT_EQ(Cache::decode(url, theirs), freshDecode(theirs));
  EXPECT_EQ(Cache::decode(url, theirs).plans[0].dxmt.attemptCount, 9);

  // Damaged bytes fail as a parse fails, and leave the document it knows usable.
  EXPECT_THROW(Cache::decode(url, "{not json"), Json::DecodingError);
  // A strict prefix of the document leaves its outer object unclosed, so it cannot parse.
  EXPECT_THROW(Cache::decode(url, bytes.substr(0, bytes.size() / 2)), Json::DecodingError);
  // Here the JSON is well formed and only the second plan lacks a key, so the failure comes from
  // decoding the plan, yet with the same exception type.
  auto missingKey = Json::parse(bytes);
  missingKey["plans"][1].erase("gameName");
  EXPECT_THROW(Cache::decode(url, Json::write(missingKey, {Json::Style::pretty, true})), Json::DecodingError);
  EXPECT_EQ(Cache::decode(url, bytes), freshDecode(bytes));
}

}  // namespace plans_document_cache_test
