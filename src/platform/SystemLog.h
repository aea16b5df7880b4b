#pragma once
// The operating system's log (the place of the unified log): syslog on this host,
// with the subsystem as identity. Also echoed to standard error when
// KELMAR_LOG_STDERR is set. Tests can install a sink that sees every entry.
#include <functional>
#include <string>
#include <string_view>

namespace kelmar::platform::SystemLog {

enum class Level { debug, info, notice, error };

struct Entry {
  Level level;
  std::string subsystem;
  std::string category;
  std::string message;
};

// Whether entries of `level` are recorded (KELMAR_LOG_LEVEL=debug|info|notice|error
// sets the minimum; info by default).
bool isEnabled(Level level);
void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message);

// Tests: receives every entry written while installed (nullptr removes it).
void setSinkForTesting(std::function<void(const Entry&)> sink);

}  // namespace kelmar::platform::SystemLog
