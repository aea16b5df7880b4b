#include "core/KelmarLog.h"

#include "base/Error.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "platform/Bundle.h"
#include "platform/SystemLog.h"

namespace kelmar::core::KelmarLog {
using platform::SystemLog::Level;

// Never destroyed, like the system log's state: a worker still running while the
// process exits may log after the static destructors have run.
const std::string& subsystem() {
  static const std::string* const value =
      new std::string(platform::Bundle::main().identifier().value_or("app.kelmar.Kelmar"));
  return *value;
}

static constexpr std::string_view kCategory = "fallback";

// Details carry names and texts from outside: their control characters are escaped so
// that none can end the entry and forge another.
static void emit(Level level, std::string_view operation, std::string_view separator, std::string_view detail) {
  if (!platform::SystemLog::isEnabled(level)) return;
  std::string line;
  line.reserve(operation.size() + separator.size() + detail.size());
  line.append(Text::escapingControlCharacters(operation)).append(separator).append(Text::escapingControlCharacters(detail));
  platform::SystemLog::write(level, subsystem(), kCategory, line);
}

void info(std::string_view operation, std::string_view detail) { emit(Level::info, operation, ": ", detail); }
void notice(std::string_view operation, std::string_view detail) { emit(Level::notice, operation, ": ", detail); }

void failure(std::string_view operation, const std::exception& error) {
  if (!platform::SystemLog::isEnabled(Level::error)) return;
  emit(Level::error, operation, " failed: ", error.what());
}

void failure(std::string_view operation, const std::exception_ptr& error) {
  if (!platform::SystemLog::isEnabled(Level::error)) return;
  emit(Level::error, operation, " failed: ", localizedDescription(error));
}

void unreadableFile(std::string_view operation, const std::filesystem::path& path, int error) {
  if (!OutsideFile::isNoRegularFile(error)) return;
  notice(operation, "unreadable, no regular file: " + path.string());
}

}  // namespace kelmar::core::KelmarLog
