#include "platform/SystemLog.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kelmar::platform::SystemLog {
namespace {
std::mutex gMutex;
std::function<void(const Entry&)> gSink;
std::string gIdent;

Level minimumLevel() {
  static const Level level = [] {
    const char* v = std::getenv("KELMAR_LOG_LEVEL");
    if (!v) return Level::info;
    if (!std::strcmp(v, "debug")) return Level::debug;
    if (!std::strcmp(v, "notice")) return Level::notice;
    if (!std::strcmp(v, "error")) return Level::error;
    return Level::info;
  }();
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
    std::lock_guard lock(gMutex);
    if (gSink) return true;
  }
  return static_cast<int>(level) >= static_cast<int>(minimumLevel());
}

void write(Level level, std::string_view subsystem, std::string_view category, std::string_view message) {
  std::lock_guard lock(gMutex);
  if (gSink) {
    gSink(Entry{level, std::string(subsystem), std::string(category), std::string(message)});
    return;
  }
  if (gIdent != subsystem) {
    gIdent = subsystem;  // openlog keeps the pointer
    ::openlog(gIdent.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(priority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
           static_cast<int>(message.size()), message.data());
  if (std::getenv("KELMAR_LOG_STDERR")) {
    std::fprintf(stderr, "%.*s[%.*s] %.*s\n", static_cast<int>(subsystem.size()), subsystem.data(),
                 static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()), message.data());
  }
}

void setSinkForTesting(std::function<void(const Entry&)> sink) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}

}  // namespace kelmar::platform::SystemLog
