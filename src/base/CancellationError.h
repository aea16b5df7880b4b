#pragma once
// The error a cancelled operation throws. It sits with the other errors so that the
// building blocks here can stop with it; the checks that throw it are in
// async/Cancellation.h.
#include "base/Error.h"

namespace kelmar {

class CancellationError : public Error {
 public:
  CancellationError();
};

}  // namespace kelmar
