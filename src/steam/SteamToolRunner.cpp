// The tool runner of the process watch (SteamProcessMonitor::processOutput), in a
// library of its own so that the process watch's helpers can use it; the bounded run
// itself is the platform's, which the open-file reader uses too.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ToolOutput.h"
#include "steam/ProcessText.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::steam::SteamProcessMonitor {

std::optional<std::string> processOutput(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments, double timeLimitSeconds,
                                         std::size_t outputByteLimit) {
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(std::max(timeLimitSeconds, 0.0)));
  auto output = platform::ToolOutput::run(executable, arguments, limit, outputByteLimit);
  if (output && !ProcessText::isValidUTF8(*output)) return std::nullopt;
  return output;
}

}  // namespace kelmar::steam::SteamProcessMonitor
