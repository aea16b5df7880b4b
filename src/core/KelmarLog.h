#pragma once
// The only way the system writes to the operating system's log: one line per entry,
// "<operation>: <detail>" or "<operation> failed: <error>".
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelmar::core::KelmarLog {

void info(std::string_view operation, std::string_view detail);
void notice(std::string_view operation, std::string_view detail);
void failure(std::string_view operation, const std::exception& error);
void failure(std::string_view operation, const std::exception_ptr& error);

// Says that a reader that looked for a file by name found a pipe, socket or device there
// (the errno of a failed OutsideFile::open tells), which it then reads as unreadable;
// nothing for any other failure. A scan calls it once, for the first such file it meets.
void unreadableFile(std::string_view operation, const std::filesystem::path& path, int error);

// The logger's subsystem: the main bundle's identifier, or "app.kelmar.Kelmar".
const std::string& subsystem();

}  // namespace kelmar::core::KelmarLog
