// The Library's four orders, the two layouts and their stored choices.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/presentation/LibraryPresentation.h"

namespace kelmar::ui {
namespace {

using std::chrono::hours;

// A fixed moment, so the run dates built from it don't depend on when the test runs.
const Date kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + hours(12);

// A summary of a game that last ran at `lastRun` (none: never).
CompatibilityGameSummary game(std::uint64_t app, std::string name, std::optional<Date> lastRun = std::nullopt) {
  // The last run isn't passed as a date of its own. It has to come from a session, so a game that
  // never ran is one with an empty list.
  std::vector<history::LocalCompatibilityRunSession> runs;
  if (lastRun) {
    history::LocalCompatibilityRunSession session;
    session.steamAppID = app;
    session.startedAt = *lastRun;
    runs.push_back(session);
  }
  // The texts and optional values stay empty and the status is the same for all, so the app ID,
  // the name and the run date are what an order can go by.
  return {app, std::move(name), CompatibilityStatus::untested, "", "", std::nullopt, std::move(runs),
          std::nullopt, std::nullopt, std::nullopt};
}

// The app ID is added to the name so that games with equal names can still be told apart in the
// expected lists.
std::vector<std::string> names(const std::vector<CompatibilityGameSummary>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.name() + "#" + std::to_string(g.steamAppID()));
  return out;
}

// The two date orders are not mirror images: games that never ran come last in both, and equal
// dates fall back to ascending names in both. Descending names are the full reverse of ascending
// ones, including the app ID that breaks a tie.
TEST(LibrarySortOrder, OrdersByDateAndByStandardNameOrder) {
  const std::vector<CompatibilityGameSummary> three = {game(1, "Never"), game(2, "Yesterday", kNow - hours(24)),
                                                       game(3, "Today", kNow - hours(1))};
  // Listed in the opposite of the expected order, so a sort that left them alone would fail. So
  // would a plain byte comparison, which puts the capital B before the small a.
  const std::vector<CompatibilityGameSummary> neverRan = {game(1, "Beta"), game(2, "alpha")};
  // Compared as text, "10" would come before "2" and "9". The expected order 2, 9, 10 needs runs
  // of digits to be read as numbers.
  const std::vector<CompatibilityGameSummary> numbered = {game(1, "Game 10"), game(2, "Game 2"), game(3, "game 9")};
  const std::vector<CompatibilityGameSummary> sameName = {game(9, "Twin"), game(4, "twin"), game(6, "Twin")};
  // An accent decides only between names that are otherwise equal: Eclair comes before Éclair, yet
  // both come before Ecluse because a precedes u.
  const std::vector<CompatibilityGameSummary> accents = {game(1, "Éclair"), game(2, "Eclair"), game(3, "Ecluse")};
  const std::vector<CompatibilityGameSummary> sameStart = {game(1, "Zulu", kNow), game(2, "Alpha", kNow),
                                                           game(3, "Old", kNow - hours(5))};
  using O = LibrarySortOrder;
  struct Case {
    const char* what;
    O order;
    // A reference to one of the lists above, which live until the test ends. A temporary list must
    // not be put here, as it would be gone before the loop reads it.
    const std::vector<CompatibilityGameSummary>& games;
    std::vector<std::string> expected;
  } cases[] = {
      {"recent first", O::recentFirst, three, {"Today#3", "Yesterday#2", "Never#1"}},
      {"oldest first keeps the never-run last", O::oldestFirst, three, {"Yesterday#2", "Today#3", "Never#1"}},
      {"never run, recent first", O::recentFirst, neverRan, {"alpha#2", "Beta#1"}},
      {"never run, oldest first", O::oldestFirst, neverRan, {"alpha#2", "Beta#1"}},
      {"names ascending ignore case", O::nameAscending, neverRan, {"alpha#2", "Beta#1"}},
      {"names descending", O::nameDescending, neverRan, {"Beta#1", "alpha#2"}},
      {"numbers by value", O::nameAscending, numbered, {"Game 2#2", "game 9#3", "Game 10#1"}},
      {"numbers by value, descending", O::nameDescending, numbered, {"Game 10#1", "game 9#3", "Game 2#2"}},
      {"equal names by app ID", O::nameAscending, sameName, {"twin#4", "Twin#6", "Twin#9"}},
      {"equal names, descending reverses the tie-break", O::nameDescending, sameName, {"Twin#9", "Twin#6", "twin#4"}},
      {"accents count", O::nameAscending, accents, {"Eclair#2", "Éclair#1", "Ecluse#3"}},
      {"equal starts fall back to ascending names", O::recentFirst, sameStart, {"Alpha#2", "Zulu#1", "Old#3"}},
      {"equal starts, oldest first", O::oldestFirst, sameStart, {"Old#3", "Alpha#2", "Zulu#1"}},
  };
  for (const auto& c : cases) {
    // Copied before sorting, so the check below can tell whether the caller's list was changed.
    const auto before = c.games;
    EXPECT_EQ(names(LibrarySortOrders::sorted(c.order, c.games)), c.expected) << c.what;
    EXPECT_EQ(c.games, before) << "the argument stays as it was";
  }
  // No games and a single game are the cases in which nothing is compared; each order must handle
  // both.
  for (const auto order : LibrarySortOrders::kAll) {
    EXPECT_TRUE(LibrarySortOrders::sorted(order, {}).empty());
    EXPECT_EQ(names(LibrarySortOrders::sorted(order, {game(5, "Solo")})), std::vector<std::string>{"Solo#5"});
  }
}

// The raw values are what gets written to the user's settings, so changing one would make choices
// that are already stored unreadable. The titles are display text and can change freely.
TEST(LibrarySortOrder, RawValuesAndTitles) {
  const std::tuple<LibrarySortOrder, const char*, const char*> rows[] = {
      {LibrarySortOrder::recentFirst, "recentFirst", "Recently run"},
      {LibrarySortOrder::oldestFirst, "oldestFirst", "Least recently run"},
      {LibrarySortOrder::nameAscending, "nameAscending", "Name A\u2013Z"},
      {LibrarySortOrder::nameDescending, "nameDescending", "Name Z\u2013A"},
  };
  for (const auto& [order, raw, title] : rows) {
    EXPECT_EQ(LibrarySortOrders::rawValue(order), raw);
    EXPECT_EQ(LibrarySortOrders::fromRawValue(raw), order);
    EXPECT_EQ(LibrarySortOrders::title(order), title);
  }
  // Matching is exact: a different case or an empty text gives no order, and it is left to the
  // caller to choose a default.
  EXPECT_FALSE(LibrarySortOrders::fromRawValue("RecentFirst"));
  EXPECT_FALSE(LibrarySortOrders::fromRawValue(""));
  EXPECT_EQ(LibraryLayouts::fromRawValue("list"), LibraryLayout::list);
  EXPECT_FALSE(LibraryLayouts::fromRawValue("Grid"));
}

TEST(LibrarySortOrder, StoredChoicesReadTheirDefaultsForAnythingUnknown) {
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults(temp / "defaults.json");
  // Nothing has been stored yet, so both reads give their defaults: recently run first, and the
  // grid.
  EXPECT_EQ(LibrarySortOrders::stored(defaults), LibrarySortOrder::recentFirst);
  EXPECT_EQ(LibraryLayouts::stored(defaults), LibraryLayout::grid);
  // A text in the wrong case and a layout that doesn't exist. Both must read as the default and
  // not as an error.
  defaults.set("kelmar.library.sortOrder", "RecentFirst");
  defaults.set("kelmar.library.layout", "tiles");
  EXPECT_EQ(LibrarySortOrders::stored(defaults), LibrarySortOrder::recentFirst);
  EXPECT_EQ(LibraryLayouts::stored(defaults), LibraryLayout::grid);
  // A number where a text belongs must also give the default, as the settings file may hold a
  // value of another type.
  defaults.set("kelmar.library.sortOrder", 3);
  EXPECT_EQ(LibrarySortOrders::stored(defaults), LibrarySortOrder::recentFirst);

  LibrarySortOrders::store(defaults, LibrarySortOrder::nameDescending);
  LibraryLayouts::store(defaults, LibraryLayout::list);
  // A second object on the same file, so the values must have reached the disk and not only the
  // memory of the first. The keys used above are checked as well, since the raw text is read by
  // its key.
  const platform::UserDefaults reread(temp / "defaults.json");
  EXPECT_EQ(reread.string("kelmar.library.sortOrder"), "nameDescending");
  EXPECT_EQ(LibrarySortOrders::stored(reread), LibrarySortOrder::nameDescending);
  EXPECT_EQ(LibraryLayouts::stored(reread), LibraryLayout::list);
}

}  // namespace
}  // namespace kelmar::ui
