/*
 * Runs a tool as a child process and returns its output only when the whole answer arrived and is
 * usable. Each failure, an exception included, ends as the same absent result, so callers cannot
 * tell the causes apart.
 */
#include "platform/ToolOutput.h"

#include <algorithm>
#include <cstdint>

#include "base/ChildProcess.h"
#include "base/Text.h"

namespace kelmar::platform::ToolOutput {

namespace {

// Debian has no en_US.UTF-8 unless it was generated; C.UTF-8 is always there.
ChildProcess::Environment toolEnvironment() {
  ChildProcess::Environment entries = ChildProcess::currentEnvironment();
  // LC_ALL outranks LANG and the other LC_ variables, so this one entry settles the locale.
  entries["LC_ALL"] = "C.UTF-8";
  return entries;
}

std::optional<std::string> runOnce(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds timeLimit, std::size_t outputByteLimit) {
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
  // A negative limit is treated as zero.
  const std::optional<ChildProcess::Exit> exit = child.waitFor(std::max(timeLimit, std::chrono::milliseconds(0)));
  if (!exit) {
    // The second of grace comes on top of timeLimit, so the call can return later than that.
    child.terminate(std::chrono::seconds(1));
    return std::nullopt;
  }
  if (exit->signalled || exit->code != 0) return std::nullopt;
  // With a limit of 100, 101 bytes are captured: an answer of 100 passes, a longer one is dropped
  // whole. SIZE_MAX is passed on unchanged because adding one would wrap to 0.
  if (child.standardOutput().size() > outputByteLimit) return std::nullopt;
  if (!Text::isValidUTF8(child.standardOutput())) return std::nullopt;
  return child.standardOutput();
}

}  // namespace

std::optional<std::string> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds timeLimit, std::size_t outputByteLimit) {
  try {
    return runOnce(executable, arguments, timeLimit, outputByteLimit);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kelmar::platform::ToolOutput
