// The run history as a reader that must go on without it reads it (the launch
// preparation): a damaged document is set aside and read as empty so Steam can still
// start; a file that cannot be read still fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/Json.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> setAsideSiblings(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunHistorySetAside, ADocumentThatDoesNotDecodeIsSetAsideAndReadsAsEmpty) {
  const std::vector<std::string> damaged = {"not json at all", R"({"schemaVersion":2})", "[]"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    kelmar::testing::TempDir temp;
    const auto url = temp / "local-results.json";
    kelmar::testing::writeFile(url, text);
    // Without the mend the store's error ends every preparation.
    EXPECT_THROW(kelmar::history::LocalCompatibilityStore::load(url), kelmar::Json::DecodingError);
    kelmar::testing::LogLines log;
    EXPECT_TRUE(kelmar::history::LocalCompatibilityStore::loadSettingAsideUndecodable(url).empty());
    EXPECT_FALSE(fs::exists(url));
    const auto siblings = setAsideSiblings(temp.path());
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_TRUE(siblings.front().string().starts_with("local-results.json.unreadable-")) << siblings.front();
    EXPECT_EQ(kelmar::testing::readFile(temp.path() / siblings.front()), text);
    EXPECT_EQ(log.count("Set aside unreadable document: "), 1u);
  }
}

TEST(RunHistorySetAside, AGoodOrMissingDocumentIsReadAsTheStoreReadsIt) {
  kelmar::testing::TempDir temp;
  const auto url = temp / "local-results.json";
  EXPECT_TRUE(kelmar::history::LocalCompatibilityStore::loadSettingAsideUndecodable(url).empty());
  kelmar::history::LocalCompatibilityStore::save({}, url, std::chrono::system_clock::now());
  const auto before = kelmar::testing::readFile(url);
  EXPECT_TRUE(kelmar::history::LocalCompatibilityStore::loadSettingAsideUndecodable(url).empty());
  EXPECT_EQ(kelmar::testing::readFile(url), before);
  EXPECT_EQ(setAsideSiblings(temp.path()).size(), 1u);
}

TEST(RunHistorySetAside, AFileThatCannotBeReadStillFails) {
  kelmar::testing::TempDir temp;
  const auto url = temp / "local-results.json";
  fs::create_directories(url);  // a folder in the document's place cannot be read
  EXPECT_ANY_THROW(kelmar::history::LocalCompatibilityStore::loadSettingAsideUndecodable(url));
  EXPECT_TRUE(fs::is_directory(url));
}

}  // namespace
