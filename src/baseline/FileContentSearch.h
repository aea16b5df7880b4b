#pragma once
// Whether a file's bytes contain a given byte string, as the runtime checks ask of
// Wine's modules (several MB each, asked by every caller of the locator). An answer
// is remembered per path and needle together with the file's device, inode, size and
// modification time, so an unchanged file is not read again while a replaced or
// rewritten one is. Thread-safe.
#include <filesystem>
#include <string_view>

namespace kelmar::baseline::FileContentSearch {

// False when the file cannot be read whole.
bool contains(const std::filesystem::path& file, std::string_view needle);

// The needle followed by one zero byte: a name stored as a C string.
bool containsCString(const std::filesystem::path& file, std::string_view value);

// Counts the files read (not answered from memory), for tests and benchmarks.
size_t readCount();

}  // namespace kelmar::baseline::FileContentSearch
