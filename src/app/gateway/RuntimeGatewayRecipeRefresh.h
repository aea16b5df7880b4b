#pragma once
// The advisory queue of the running Steam session, which the catalog refresh asks
// whose session it is and whether the session's library baseline is known, so that a
// new catalog can have the installed games checked against it. The queue is the
// compatibility session model's.
#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"

namespace kelmar::app::gateway {

using compatibility::CompatibilityRecipeAdvisoryState;

}  // namespace kelmar::app::gateway
