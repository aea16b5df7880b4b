#pragma once
// The Library's four orders and two layouts, the ordering rule, and the two choices
// kept in the user defaults across launches.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::ui {

enum class LibrarySortOrder { recentFirst, oldestFirst, nameAscending, nameDescending };
enum class LibraryLayout { grid, list };

namespace LibrarySortOrders {
inline constexpr std::array<LibrarySortOrder, 4> kAll = {LibrarySortOrder::recentFirst, LibrarySortOrder::oldestFirst,
                                                         LibrarySortOrder::nameAscending,
                                                         LibrarySortOrder::nameDescending};
inline constexpr std::string_view kDefaultsKey = "kelmar.library.sortOrder";

std::string_view rawValue(LibrarySortOrder order);
// Exactly one of the four raw values (letter case included); absent for any other text.
std::optional<LibrarySortOrder> fromRawValue(std::string_view text);
// The English title; wherever it is shown it goes through L10n::tr.
std::string_view title(LibrarySortOrder order);

// The summaries in the order's sequence. Names compare in the standard (Finder-like)
// order: case ignored, runs of digits by value; equal names by app ID. Games that
// never ran come last in both date orders, in ascending name order.
std::vector<CompatibilityGameSummary> sorted(LibrarySortOrder order, std::vector<CompatibilityGameSummary> games);

// The stored choice; recentFirst when missing or not a raw value.
LibrarySortOrder stored(const platform::UserDefaults& defaults);
void store(platform::UserDefaults& defaults, LibrarySortOrder order);
}  // namespace LibrarySortOrders

namespace LibraryLayouts {
inline constexpr std::array<LibraryLayout, 2> kAll = {LibraryLayout::grid, LibraryLayout::list};
inline constexpr std::string_view kDefaultsKey = "kelmar.library.layout";

std::string_view rawValue(LibraryLayout layout);
std::optional<LibraryLayout> fromRawValue(std::string_view text);

// The stored choice; grid when missing or not a raw value.
LibraryLayout stored(const platform::UserDefaults& defaults);
void store(platform::UserDefaults& defaults, LibraryLayout layout);
}  // namespace LibraryLayouts

}  // namespace kelmar::ui
