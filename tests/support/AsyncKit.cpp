// The async floor's part of the test main: the test's own thread is the main thread, a
// run loop that tests drain (testMainThread()).
#include <cstdlib>
#include <iostream>

#include "async/MainThread.h"
#include "support/TestProcessHooks.h"
#include "support/TestSupport.h"

namespace kelmar::testing {
namespace {

async::RunLoopMainThread*& installed() {
  static async::RunLoopMainThread* main = nullptr;
  return main;
}

[[maybe_unused]] const bool kRegistered = detail::addProcessHooks({[] {
  // Never destroyed: workers or static objects may still post while the process ends.
  installed() = new async::RunLoopMainThread();
  async::setMainThread(installed());
}, nullptr});

}  // namespace

async::RunLoopMainThread& testMainThread() {
  auto* main = installed();
  if (!main) {
    std::cerr << "kelmar test support: testMainThread() used outside the shared test main\n";
    std::abort();
  }
  return *main;
}

}  // namespace kelmar::testing
