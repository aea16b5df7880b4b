#pragma once
// One known failure recognised in the run history: app 1382330's game.exe dying without
// a window on a caught access violation in a user callback. It is not an ordinary
// failed launch, so it starts no graphics recovery.
#include "history/LocalCompatibilityRunRecord.h"

namespace kelmar::evidence::KnownInputSourceFailure {

inline constexpr std::uint64_t kSteamAppID = 1382330;

bool matches(const history::LocalCompatibilityRunSession& session);

}  // namespace kelmar::evidence::KnownInputSourceFailure
