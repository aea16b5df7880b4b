#include "base/CancellationError.h"

namespace kelmar {

CancellationError::CancellationError() : Error("Swift.CancellationError", 1, "The operation was cancelled.") {}

}  // namespace kelmar
