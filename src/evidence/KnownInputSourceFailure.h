#pragma once
// One known failure recognised in the run history: app 1382330's game.exe dying without
// a window on a caught access violation in a user callback. It is not an ordinary
// failed launch, so it starts no graphics recovery.
#include <vector>

#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::evidence::KnownInputSourceFailure {

inline constexpr std::uint64_t kSteamAppID = 1382330;

bool matches(const history::LocalCompatibilityRunSession& session);

// The sessions, in their order, that are due a notice: those that match and that no
// session of the app in the list started after (matching or not). So the app's latest
// session when it matches (several only when they share the latest start), else none.
std::vector<history::LocalCompatibilityRunSession> advisorySessions(
    const std::vector<history::LocalCompatibilityRunSession>& sessions);

}  // namespace kelmar::evidence::KnownInputSourceFailure
