/*
 * Sorts game summaries for the Library and keeps the chosen order and layout in the user defaults
 * as text. Each choice is written through rawValue and read back through fromRawValue, so the two
 * must stay inverses; text that no longer matches falls back to a default. sorted() wraps the
 * games in light entries, sorts those with one of two comparison rules, then copies the games out
 * in the new sequence.
 */
#include "ui/presentation/LibraryPresentation.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "library/SteamLibraryInventory.h"
#include "platform/UserDefaults.h"

namespace kelmar::ui {

namespace LibrarySortOrders {

// These texts are what store() writes: changing one makes choices saved under it read as
// recentFirst.
std::string_view rawValue(LibrarySortOrder order) {
  switch (order) {
    case LibrarySortOrder::recentFirst: return "recentFirst";
    case LibrarySortOrder::oldestFirst: return "oldestFirst";
    case LibrarySortOrder::nameAscending: return "nameAscending";
    case LibrarySortOrder::nameDescending: return "nameDescending";
  }
  return {};
}

std::optional<LibrarySortOrder> fromRawValue(std::string_view text) {
  for (auto order : kAll) {
    if (rawValue(order) == text) return order;
  }
  return std::nullopt;
}

// Separate from the raw values, so a title can be reworded without losing a stored choice.
std::string_view title(LibrarySortOrder order) {
  switch (order) {
    case LibrarySortOrder::recentFirst: return "Recently run";
    case LibrarySortOrder::oldestFirst: return "Least recently run";
    case LibrarySortOrder::nameAscending: return "Name A\u2013Z";
    case LibrarySortOrder::nameDescending: return "Name Z\u2013A";
  }
  return {};
}

namespace {

// One game as the sort sees it: its name's collation key is made once, and only when
// the order needs it (a date order compares names only between games run at the same
// moment or never run).
struct SortEntry {
  // Not owned: points into the vector sorted() holds, which must not grow or shrink while entries
  // exist.
  const CompatibilityGameSummary* game;
  std::optional<Date> lastRun;
  // Mutable because the comparisons see entries as const, yet may be the first to need the key.
  mutable std::optional<std::string> nameKey;

  const std::string& key() const {
    if (!nameKey) nameKey = library::localizedStandardSortKey(game->name());
    return *nameKey;
  }
};

// Name order, a total one since app IDs are unique.
bool nameOrder(const SortEntry& a, const SortEntry& b) {
  // The keys are built so that plain string comparison gives the collation order.
  const int byName = a.key().compare(b.key());
  if (byName != 0) return byName < 0;
  return a.game->steamAppID() < b.game->steamAppID();
}

// laterFirst turns round only the comparison of two different dates. With A run on Monday, B on
// Friday and C never, later first gives B, A, C and earlier first A, B, C.
bool dateOrder(const SortEntry& a, const SortEntry& b, bool laterFirst) {
  const auto& aRun = a.lastRun;
  const auto& bRun = b.lastRun;
  if (aRun && bRun && *aRun != *bRun) return laterFirst ? *aRun > *bRun : *aRun < *bRun;
  if (aRun && !bRun) return true;
  if (bRun && !aRun) return false;
  // Both ran at the same moment or neither ever ran; the name decides, ascending in both date
  // orders.
  return nameOrder(a, b);
}

}  // namespace

std::vector<CompatibilityGameSummary> sorted(LibrarySortOrder order, std::vector<CompatibilityGameSummary> games) {
  std::vector<SortEntry> entries;
  entries.reserve(games.size());
  for (const auto& game : games) entries.push_back({&game, game.lastRunAt(), std::nullopt});
  const bool names = order == LibrarySortOrder::nameAscending || order == LibrarySortOrder::nameDescending;
  // A name order needs every key, so all are made before sorting; a date order leaves them to the
  // ties that ask.
  if (names) {
    for (const auto& entry : entries) (void)entry.key();
  }
  switch (order) {
    case LibrarySortOrder::nameAscending: std::sort(entries.begin(), entries.end(), nameOrder); break;
    case LibrarySortOrder::nameDescending:
      // Swapping the arguments gives the exact reverse, app IDs included: of two equal names, ID
      // 20 comes before 10. Negating nameOrder instead would call an entry less than itself, which
      // std::sort doesn't allow.
      std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) { return nameOrder(b, a); });
      break;
    case LibrarySortOrder::recentFirst:
      std::sort(entries.begin(), entries.end(),
                [](const SortEntry& a, const SortEntry& b) { return dateOrder(a, b, true); });
      break;
    case LibrarySortOrder::oldestFirst:
      std::sort(entries.begin(), entries.end(),
                [](const SortEntry& a, const SortEntry& b) { return dateOrder(a, b, false); });
      break;
  }
  std::vector<CompatibilityGameSummary> out;
  out.reserve(games.size());
  for (const auto& entry : entries) out.push_back(*entry.game);
  return out;
}

LibrarySortOrder stored(const platform::UserDefaults& defaults) {
  const auto text = defaults.string(std::string(kDefaultsKey));
  // Two fallbacks: one for text that names no order, one for a missing entry.
  return text ? fromRawValue(*text).value_or(LibrarySortOrder::recentFirst) : LibrarySortOrder::recentFirst;
}

void store(platform::UserDefaults& defaults, LibrarySortOrder order) {
  defaults.set(std::string(kDefaultsKey), std::string(rawValue(order)));
}

}  // namespace LibrarySortOrders

namespace LibraryLayouts {

// Any layout but grid gives "list", so a third layout would need a text of its own here.
std::string_view rawValue(LibraryLayout layout) { return layout == LibraryLayout::grid ? "grid" : "list"; }

std::optional<LibraryLayout> fromRawValue(std::string_view text) {
  for (auto layout : kAll) {
    if (rawValue(layout) == text) return layout;
  }
  return std::nullopt;
}

// Reading never writes: an unknown text stays in the defaults until the next store().
LibraryLayout stored(const platform::UserDefaults& defaults) {
  const auto text = defaults.string(std::string(kDefaultsKey));
  return text ? fromRawValue(*text).value_or(LibraryLayout::grid) : LibraryLayout::grid;
}

void store(platform::UserDefaults& defaults, LibraryLayout layout) {
  defaults.set(std::string(kDefaultsKey), std::string(rawValue(layout)));
}

}  // namespace LibraryLayouts

}  // namespace kelmar::ui
