#pragma once
// A job or thread body has no caller to hand its failure to: it is written to the
// standard error, so it is seen, and the worker goes on.
#include <cstdio>
#include <exception>

namespace kelmar::async {

// Runs `work`; what escapes it is reported as "kelmar: <what> failed[: <message>]".
template <class Work>
void runReportingFailure(const char* what, Work& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelmar: %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "kelmar: %s failed\n", what);
  }
}

}  // namespace kelmar::async
