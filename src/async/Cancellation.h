#pragma once
// Cancellation: a cancelled operation stops at its next check and throws
// CancellationError; it never reports success.
#include <stop_token>

#include "base/CancellationError.h"

namespace kelmar::async {

// Throws CancellationError when `stop` has been requested.
void throwIfCancelled(const std::stop_token& stop);

// True when the exception is (or wraps at its top) a CancellationError.
bool isCancellation(const std::exception_ptr& error);

}  // namespace kelmar::async
