#pragma once
// The BuildError a body throws, for the tests of the guest paths and the launch options.
#include <gtest/gtest.h>

#include <functional>

#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::testing {

inline nwjs::NWJSRuntimeProfile::BuildError buildErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const nwjs::NWJSRuntimeProfile::BuildFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no BuildFailure";
  return nwjs::NWJSRuntimeProfile::BuildError::pathOutsideBottle;
}

}  // namespace kelmar::testing
