#pragma once
// Whether a file's bytes contain a given byte string, as the runtime checks ask of
// Wine's modules (several MB each, asked by every caller of the locator). An answer
// is remembered per path and needle together with the file's device, inode, size,
// modification and change times, so an unchanged file is not read again while a
// replaced or rewritten one is. The least recently used answers are dropped beyond
// kCapacity, so a long-lived process asking about many runtimes stays bounded.
// Thread-safe.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelmar::baseline::FileContentSearch {

// The most answers remembered (a runtime's checks ask of a handful of modules).
inline constexpr size_t kCapacity = 256;

// False when the file cannot be read whole.
bool contains(const std::filesystem::path& file, std::string_view needle);

// The needle followed by one zero byte: a name stored as a C string.
bool containsCString(const std::filesystem::path& file, std::string_view value);

// Counts the files read (not answered from memory), for tests and benchmarks.
size_t readCount();
// The answers remembered now, for tests.
size_t rememberedCount();

}  // namespace kelmar::baseline::FileContentSearch
