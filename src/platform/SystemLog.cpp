/*
 * Sends log entries to syslog, or to an installed sink in its place. One mutex guards the sink and
 * the identity, and write holds it for the whole entry, so entries from several threads go out one
 * at a time. The minimum level is applied in isEnabled alone: write records whatever level it is
 * given.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelmar::platform::SystemLog {
namespace {
// Never destroyed: a worker still running while the process exits may log after the
// static destructors have run, and syslog keeps the identity's pointer.
struct State {
  std::mutex mutex;
  std::function<void(const Entry&)> sink;
  std::string ident;
};
State& state() {
  static State* const instance = new State;
  return *instance;
}

Level minimumLevel() {
  // Read from the environment once, on first use, so later changes to the variable have no effect;
  // an unknown value counts as info.
  static const Level& level = *new Level([] {
    const char* v = std::getenv("KELMAR_LOG_LEVEL");
    if (!v) return Level::info;
    if (!std::strcmp(v, "debug")) return Level::debug;
    if (!std::strcmp(v, "notice")) return Level::notice;
    if (!std::strcmp(v, "error")) return Level::error;
    return Level::info;
  }());
  return level;
}

int priority(Level level) {
  switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
  }
  return LOG_INFO;
}
}  // namespace

bool isEnabled(Level level) {
  {
    std::lock_guard lock(state().mutex);
    // A sink gets every level: even with KELMAR_LOG_LEVEL=error, debug is enabled while one is
    // installed.
    if (state().sink) return true;
  }
  return static_cast<int>(level) >= static_cast<int>(minimumLevel());
}

void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message) {
  std::lock_guard lock(state().mutex);
  if (state().sink) {
    // The sink runs with the mutex held, so it must not call write, isEnabled or setSinkForTesting
    // itself.
    state().sink(Entry{level, std::string(subsystem), std::string(category), std::string(message)});
    return;
  }
  if (state().ident != subsystem) {
    // Assigning can move the string's buffer, so openlog must follow before the next syslog call.
    state().ident = subsystem;  // openlog keeps the pointer
    ::openlog(state().ident.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(priority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
  if (std::getenv("KELMAR_LOG_STDERR")) {
    std::fprintf(stderr, "%.*s[%.*s] %.*s\n", static_cast<int>(subsystem.size()), subsystem.data(),
                 static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()), message.data());
  }
}

void setSinkForTesting(std::function<void(const Entry&)> sink) {
  std::lock_guard lock(state().mutex);
  state().sink = std::move(sink);
}

}  // namespace kelmar::platform::SystemLog
