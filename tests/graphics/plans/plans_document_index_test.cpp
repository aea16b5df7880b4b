// The index beside the plans document lets a new process read the plans one at a time
// and write the unchanged ones from the texts it read; an index that does not describe
// the bytes on disk is never believed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "PlanFixtures.h"
#include "support/TestSupport.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/GraphicsBackendPlansDocumentCache.h"

namespace kelmar::graphics::plans {

namespace GraphicsBackendPlansDocumentCache {
void PrintTo(const Statistics& statistics, std::ostream* out) {
  *out << "{wholeParses " << statistics.wholeParses << ", indexedReads " << statistics.indexedReads
       << ", plansEncoded " << statistics.plansEncoded << "}";
}
}  // namespace GraphicsBackendPlansDocumentCache

namespace {

namespace Cache = GraphicsBackendPlansDocumentCache;
namespace Store = GraphicsBackendPlanStore;
using testing::at;
using testing::fullPlan;
using testing::minimalPlan;

std::vector<GraphicsBackendPlan> indexTestPlans() {
  auto one = fullPlan(1, "One");
  one.updatedAt += std::chrono::milliseconds(250);  // a fraction the file drops
  auto quoted = fullPlan(2, "Two \"quoted\" / slashed \\ back");
  return {one, quoted, minimalPlan(3, "Three"), fullPlan(4, "Four")};
}

GraphicsBackendPlansDocument indexTestParse(const std::string& bytes) {
  return decodeGraphicsBackendPlansDocument(Json::parse(bytes));
}

std::string indexTestFreshBytes(const GraphicsBackendPlansDocument& document) {
  return Json::write(encode(document), {Json::Style::pretty, true});
}

void indexTestWrite(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The index rewritten through `change`, its digest made to match `bytes` again.
void indexTestRewrite(const std::filesystem::path& url, const std::string& bytes,
                      const std::function<void(nlohmann::json&)>& change) {
  auto index = Json::parse(AtomicFile::read(Cache::indexURL(url)));
  index["sha256"] = Sha256::hexOf(bytes);
  change(index);
  indexTestWrite(Cache::indexURL(url), Json::write(index));
}

TEST(PlansDocumentIndex, ANewProcessReadsThePlansThroughTheIndexAndRewritesNoUnchangedOne) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "compatibility/backend-plans.json";
  const Date now = at("2026-03-14T10:00:00Z");
  const auto plans = indexTestPlans();
  Store::save(plans, url, now);
  const std::string bytes = AtomicFile::read(url);

  // The index lies beside the document, written whole: no temporary is left behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(url.parent_path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"backend-plans.json", "backend-plans.json.index"}));

  Cache::forgetForTesting();  // as a new process starts
  const auto expected = indexTestParse(bytes);
  EXPECT_EQ(Cache::decode(url, bytes), expected);
  EXPECT_EQ(Cache::statistics(), (Cache::Statistics{0, 1, 0}));

  // Loaded and saved again unchanged: every plan's text is the one read, and the bytes
  // are what a fresh encode writes.
  const auto loaded = Store::load(url);
  Store::save(loaded, url, now + std::chrono::seconds(5));
  EXPECT_EQ(Cache::statistics().plansEncoded, 0u);
  const std::string again = AtomicFile::read(url);
  GraphicsBackendPlansDocument rewritten{3, now + std::chrono::seconds(5), expected.plans};
  EXPECT_EQ(again, indexTestFreshBytes(rewritten));

  // One plan changed: only its text is written afresh, and the next process reads the
  // new document through the new index.
  auto changed = loaded;
  changed[1].dxmt.attemptCount = 7;
  Store::save(changed, url, now + std::chrono::seconds(9));
  EXPECT_EQ(Cache::statistics().plansEncoded, 1u);
  const std::string third = AtomicFile::read(url);
  Cache::forgetForTesting();
  EXPECT_EQ(Cache::decode(url, third), indexTestParse(third));
  EXPECT_EQ(Cache::statistics(), (Cache::Statistics{0, 1, 0}));
}

TEST(PlansDocumentIndex, AnIndexThatDoesNotDescribeTheBytesIsIgnored) {
  struct Case {
    const char* name;
    // Changes the files after a save; returns the bytes the document then holds.
    std::function<std::string(const std::filesystem::path& url, std::string bytes)> spoil;
  };
  const auto indexOf = [](const std::filesystem::path& url) { return Cache::indexURL(url); };
  const std::vector<Case> cases = {
      {"no index", [&](auto& url, std::string bytes) {
         std::filesystem::remove(indexOf(url));
         return bytes;
       }},
      {"an empty index", [&](auto& url, std::string bytes) {
         indexTestWrite(indexOf(url), "");
         return bytes;
       }},
      {"an index that is not JSON", [&](auto& url, std::string bytes) {
         indexTestWrite(indexOf(url), "{\"version\":1,\"size\":");
         return bytes;
       }},
      {"an index that is a folder", [&](auto& url, std::string bytes) {
         std::filesystem::remove(indexOf(url));
         std::filesystem::create_directory(indexOf(url));
         return bytes;
       }},
      {"the document edited in place, same size", [&](auto& url, std::string bytes) {
         const auto at = bytes.find("\"attemptCount\" : 0");
         bytes.replace(at, 18, "\"attemptCount\" : 5");
         indexTestWrite(url, bytes);
         return bytes;
       }},
      {"the document of another writer", [&](auto& url, std::string) {
         auto plans = indexTestPlans();
         plans.erase(plans.begin());
         const std::string theirs = indexTestFreshBytes({3, at("2026-03-14T11:00:00Z"), plans});
         indexTestWrite(url, theirs);
         return theirs;
       }},
      {"another version", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) { index["version"] = 2; });
         return bytes;
       }},
      {"another size", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) { index["size"] = index["size"].template get<std::size_t>() + 1; });
         return bytes;
       }},
      {"spans out of order", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) { std::swap(index["plans"][0], index["plans"][2]); });
         return bytes;
       }},
      {"a span past the end", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [&](auto& index) { index["plans"].back() = bytes.size() + 1; });
         return bytes;
       }},
      {"a span inside a plan", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) { index["plans"][1] = index["plans"][1].template get<std::size_t>() - 1; });
         return bytes;
       }},
      {"a plan left out", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) {
           index["plans"].erase(2);
           index["plans"].erase(2);
         });
         return bytes;
       }},
      {"two plans taken as one", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) {
           index["plans"].erase(1);
           index["plans"].erase(1);
         });
         return bytes;
       }},
      {"negative and mistyped numbers", [&](auto& url, std::string bytes) {
         indexTestRewrite(url, bytes, [](auto& index) {
           index["plans"][0] = -1;
           index["plans"][1] = "12";
         });
         return bytes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelmar::testing::TempDir dir;
    const auto url = dir / "backend-plans.json";
    Store::save(indexTestPlans(), url, at("2026-03-14T10:00:00Z"));
    const std::string bytes = c.spoil(url, AtomicFile::read(url));
    Cache::forgetForTesting();
    EXPECT_EQ(Cache::decode(url, bytes), indexTestParse(bytes));
    EXPECT_EQ(Cache::statistics(), (Cache::Statistics{1, 0, 0}));
  }
}

TEST(PlansDocumentIndex, ADocumentThatDoesNotDecodeFailsAsAWholeParseFailsWhateverItsIndexSays) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "backend-plans.json";
  Store::save(indexTestPlans(), url, at("2026-03-14T10:00:00Z"));
  // A key renamed in place: every span still holds an object, the digest is made to
  // match, yet the plan lacks a required key.
  std::string bytes = AtomicFile::read(url);
  bytes.replace(bytes.find("\"gameName\""), 10, "\"gameNamX\"");
  indexTestWrite(url, bytes);
  indexTestRewrite(url, bytes, [](auto&) {});
  Cache::forgetForTesting();
  EXPECT_THROW(Cache::decode(url, bytes), Json::DecodingError);
}

// A library large enough that its plans are decoded in two parts reads as the whole
// parse does, in order, and a plan of the later part that does not decode fails the read.
TEST(PlansDocumentIndex, ALargeDocumentReadThroughTheIndexIsTheWholeParse) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "backend-plans.json";
  std::vector<GraphicsBackendPlan> plans;
  for (std::uint64_t id = 1; id <= 41; ++id) {
    const std::string name = "Game " + std::to_string(100 + id);
    plans.push_back(id % 3 ? fullPlan(id, name) : minimalPlan(id, name));
  }
  Store::save(plans, url, at("2026-03-14T10:00:00Z"));
  std::string bytes = AtomicFile::read(url);
  Cache::forgetForTesting();
  EXPECT_EQ(Cache::decode(url, bytes), indexTestParse(bytes));
  EXPECT_EQ(Cache::statistics(), (Cache::Statistics{0, 1, 0}));

  const auto last = bytes.rfind("\"gameName\"");
  bytes.replace(last, 10, "\"gameNamX\"");
  indexTestWrite(url, bytes);
  indexTestRewrite(url, bytes, [](auto&) {});
  Cache::forgetForTesting();
  EXPECT_THROW(Cache::decode(url, bytes), Json::DecodingError);
}

TEST(PlansDocumentIndex, ADocumentWithoutPlansLeavesNoIndex) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "backend-plans.json";
  Store::save(indexTestPlans(), url, at("2026-03-14T10:00:00Z"));
  ASSERT_TRUE(std::filesystem::exists(Cache::indexURL(url)));
  Store::save({}, url, at("2026-03-14T10:01:00Z"));
  EXPECT_FALSE(std::filesystem::exists(Cache::indexURL(url)));
  Cache::forgetForTesting();
  EXPECT_TRUE(Store::load(url).empty());
}

// What the index rests on: a plan's text, read and written again, is the same text.
TEST(PlansDocumentIndex, APlanTextReadAndWrittenAgainIsTheSameText) {
  for (const auto& plan : indexTestPlans()) {
    SCOPED_TRACE(plan.gameName);
    const Json::WriteOptions options{Json::Style::pretty, true};
    const std::string text = Json::write(encode(plan), options, 2);
    EXPECT_EQ(Json::write(encode(decodeGraphicsBackendPlan(Json::parse(text))), options, 2), text);
  }
}

}  // namespace
}  // namespace kelmar::graphics::plans
