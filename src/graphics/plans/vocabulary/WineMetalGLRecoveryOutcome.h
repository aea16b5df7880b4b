/*
 * Converts the recovery state to and from its stored text; the reverse lookup searches the forward
 * switch, so each spelling is written once.
 */
#pragma once
// The state of a game's one-retry WineMetalGL recovery, as a plan stores it.
#include <optional>
#include <string_view>

namespace kelmar::graphics::plans {

enum class WineMetalGLRecoveryOutcome { pending, succeeded, failed, inconclusive, abandoned };

inline std::string_view rawValue(WineMetalGLRecoveryOutcome outcome) {
  switch (outcome) {
    case WineMetalGLRecoveryOutcome::pending: return "pending";
    case WineMetalGLRecoveryOutcome::succeeded: return "succeeded";
    case WineMetalGLRecoveryOutcome::failed: return "failed";
    case WineMetalGLRecoveryOutcome::inconclusive: return "inconclusive";
    case WineMetalGLRecoveryOutcome::abandoned: return "abandoned";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return {};
}

// The match is exact, so "Pending" gives nothing. A new state needs a case above and an entry in
// this list.
inline std::optional<WineMetalGLRecoveryOutcome> wineMetalGLRecoveryOutcomeFromRaw(std::string_view text) {
  for (auto outcome : {WineMetalGLRecoveryOutcome::pending, WineMetalGLRecoveryOutcome::succeeded,
                       WineMetalGLRecoveryOutcome::failed, WineMetalGLRecoveryOutcome::inconclusive,
                       WineMetalGLRecoveryOutcome::abandoned})
    if (rawValue(outcome) == text) return outcome;
  return std::nullopt;
}

}  // namespace kelmar::graphics::plans
