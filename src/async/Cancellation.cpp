/*
 * Turns a stop request into a CancellationError and recognises a captured one by rethrowing it.
 */
#include "async/Cancellation.h"

namespace kelmar::async {

void throwIfCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw CancellationError();
}

bool isCancellation(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so no error answers false.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kelmar::async
