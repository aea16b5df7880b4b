// The tool runner of the process watch (SteamProcessMonitor::processOutput), in a
// library of its own so that the open-file reader below the core platform can use it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ChildProcess.h"
#include "steam/ProcessText.h"
#include "steam/SteamProcessMonitor.h"


namespace kelmar::steam::SteamProcessMonitor {

namespace {

// This process's environment with LC_ALL=C.UTF-8: under another locale, or none, ps
// and lsof escape the bytes of non-ASCII paths and names. Debian has no en_US.UTF-8
// unless it was generated; C.UTF-8 is always there.
ChildProcess::Environment toolEnvironment() {
  ChildProcess::Environment entries = ChildProcess::currentEnvironment();
  entries["LC_ALL"] = "C.UTF-8";
  return entries;
}

std::optional<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               double timeLimitSeconds, std::size_t outputByteLimit) {
  ChildProcess::Options options;
  options.executable = executable;
  options.arguments = arguments;
  options.environment = toolEnvironment();
  options.ownProcessGroup = true;
  options.standardInput = ChildProcess::Stream::null();
  // One byte past the limit is kept, to tell an answer that fits from one cut short.
  options.standardOutput = ChildProcess::Stream::capture(outputByteLimit == SIZE_MAX ? SIZE_MAX : outputByteLimit + 1);
  options.standardError = ChildProcess::Stream::null();
  ChildProcess child = ChildProcess::start(options);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(std::max(timeLimitSeconds, 0.0)));
  const std::optional<ChildProcess::Exit> exit = child.waitFor(limit);
  if (!exit) {
    child.terminate(std::chrono::seconds(1));
    return std::nullopt;
  }
  if (exit->signalled || exit->code != 0) return std::nullopt;
  if (child.standardOutput().size() > outputByteLimit) return std::nullopt;
  if (!ProcessText::isValidUTF8(child.standardOutput())) return std::nullopt;
  return child.standardOutput();
}

}  // namespace

std::optional<std::string> processOutput(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, double timeLimitSeconds,
                                         std::size_t outputByteLimit) {
  try {
    return run(executable, arguments, timeLimitSeconds, outputByteLimit);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kelmar::steam::SteamProcessMonitor
