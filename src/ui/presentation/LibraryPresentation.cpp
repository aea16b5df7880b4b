#include "ui/presentation/LibraryPresentation.h"

#include <algorithm>

#include "library/SteamLibraryInventory.h"
#include "platform/UserDefaults.h"

namespace kelmar::ui {

namespace LibrarySortOrders {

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

// Name order, a total one since app IDs are unique.
bool nameOrder(const CompatibilityGameSummary& a, const CompatibilityGameSummary& b) {
  const int byName = library::localizedStandardCompare(a.name(), b.name());
  if (byName != 0) return byName < 0;
  return a.steamAppID() < b.steamAppID();
}

bool dateOrder(const CompatibilityGameSummary& a, const CompatibilityGameSummary& b, bool laterFirst) {
  const auto aRun = a.lastRunAt();
  const auto bRun = b.lastRunAt();
  if (aRun && bRun && *aRun != *bRun) return laterFirst ? *aRun > *bRun : *aRun < *bRun;
  if (aRun && !bRun) return true;
  if (bRun && !aRun) return false;
  return nameOrder(a, b);
}

}  // namespace

std::vector<CompatibilityGameSummary> sorted(LibrarySortOrder order, std::vector<CompatibilityGameSummary> games) {
  using Game = CompatibilityGameSummary;
  switch (order) {
    case LibrarySortOrder::nameAscending: std::sort(games.begin(), games.end(), nameOrder); break;
    case LibrarySortOrder::nameDescending:
      std::sort(games.begin(), games.end(), [](const Game& a, const Game& b) { return nameOrder(b, a); });
      break;
    case LibrarySortOrder::recentFirst:
      std::sort(games.begin(), games.end(), [](const Game& a, const Game& b) { return dateOrder(a, b, true); });
      break;
    case LibrarySortOrder::oldestFirst:
      std::sort(games.begin(), games.end(), [](const Game& a, const Game& b) { return dateOrder(a, b, false); });
      break;
  }
  return games;
}

LibrarySortOrder stored(const platform::UserDefaults& defaults) {
  const auto text = defaults.string(std::string(kDefaultsKey));
  return text ? fromRawValue(*text).value_or(LibrarySortOrder::recentFirst) : LibrarySortOrder::recentFirst;
}

void store(platform::UserDefaults& defaults, LibrarySortOrder order) {
  defaults.set(std::string(kDefaultsKey), std::string(rawValue(order)));
}

}  // namespace LibrarySortOrders

namespace LibraryLayouts {

std::string_view rawValue(LibraryLayout layout) { return layout == LibraryLayout::grid ? "grid" : "list"; }

std::optional<LibraryLayout> fromRawValue(std::string_view text) {
  for (auto layout : kAll) {
    if (rawValue(layout) == text) return layout;
  }
  return std::nullopt;
}

LibraryLayout stored(const platform::UserDefaults& defaults) {
  const auto text = defaults.string(std::string(kDefaultsKey));
  return text ? fromRawValue(*text).value_or(LibraryLayout::grid) : LibraryLayout::grid;
}

void store(platform::UserDefaults& defaults, LibraryLayout layout) {
  defaults.set(std::string(kDefaultsKey), std::string(rawValue(layout)));
}

}  // namespace LibraryLayouts

}  // namespace kelmar::ui
