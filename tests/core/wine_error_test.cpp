/*
 * Pins the texts that Wine errors show, how two errors compare, and how an exception from a failed
 * launch becomes a WineError. That mapping searches the chain of underlying errors before it falls
 * back to a general start failure.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/Error.h"
#include "core/WineError.h"

using namespace kelmar;
using core::WineError;

TEST(WineError, Descriptions) {
  EXPECT_EQ(WineError::bottleNotFound("steam").description(), "Bottle not found: \"steam\"");
  EXPECT_EQ(WineError::prefixUpdateFailed(-1).description(), "Wine prefix update failed, exit code: -1");
  EXPECT_EQ(WineError::processFailedToStart("boom").description(), "Failed to start wine process: boom");
  EXPECT_EQ(WineError::registryExportFailed("HKEY_CURRENT_USER\\Software\\Wine", 1).description(),
            "Failed to read registry key HKEY_CURRENT_USER\\Software\\Wine, exit code: 1");
  EXPECT_EQ(WineError::rosettaMissing().description(), "Kelmar needs Apple Rosetta to run Windows Steam.");
  EXPECT_EQ(WineError::serverStopFailed(3).description(),
            "Kelmar couldn't close the previous Wine session, so Steam didn't start. Try again. If this keeps happening, "
            "restart your computer.");
  // The step's name is kept out of this text; it names just the limit.
  EXPECT_EQ(WineError::timedOut("wine reg import", 120).description(), "A Wine step did not finish within 120 seconds.");
  // 0.3 becomes 1, because cutting off the fraction would report a limit of 0 seconds.
  EXPECT_EQ(WineError::timedOut("wine reg import", 0.3).status(), 1);  // whole seconds, rounded up
  EXPECT_EQ(WineError::serverStopFailed(3), WineError::serverStopFailed(3));
  // The status takes part in equality, so two errors of the same case can still differ.
  EXPECT_FALSE(WineError::serverStopFailed(3) == WineError::serverStopFailed(4));
}

TEST(WineError, LaunchFailureMapping) {
  // A bad-CPU-type error wrapped below another error still means Rosetta is missing.
  auto badCPU = std::make_exception_ptr(PosixError(86));
  auto wrapped = std::make_exception_ptr(Error("NSCocoaErrorDomain", 4, "wrapper", badCPU));
  // The wrapper's own domain and code must not decide the result.
  EXPECT_EQ(WineError::launchFailure(wrapped).kase(), WineError::Case::rosettaMissing);

  auto missing = std::make_exception_ptr(PosixError(ENOENT, "/x/wine"));
  const WineError e = WineError::launchFailure(missing);
  EXPECT_EQ(e.kase(), WineError::Case::processFailedToStart);
  // The text comes from the original exception, so the reason for the failure isn't lost in the
  // mapping.
  EXPECT_EQ(e.text(), localizedDescription(missing));
}
