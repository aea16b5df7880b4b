#pragma once
// The one process-wide recursive lock over every read-change-write of the recipe files:
// the managed manifest, the transaction journal, the backups and the accounts'
// localconfig.vdf. An operation holding it may take it again.
#include <mutex>

namespace kelmar::recipes::CompatibilityRecipeMutationGate {

std::recursive_mutex& lock();

}  // namespace kelmar::recipes::CompatibilityRecipeMutationGate
