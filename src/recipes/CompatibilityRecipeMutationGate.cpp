/*
 * Constructs the mutex on the first call; concurrent first callers wait for that construction.
 */
#include "recipes/CompatibilityRecipeMutationGate.h"

namespace kelmar::recipes::CompatibilityRecipeMutationGate {

std::recursive_mutex& lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace kelmar::recipes::CompatibilityRecipeMutationGate
