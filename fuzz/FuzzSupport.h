#pragma once
// Helpers shared by the fuzz targets. A target feeds its input to one parser of outside
// input and catches only the errors that parser documents, so anything else (another
// exception, a crash, a leak, a sanitizer report, a broken round trip) stops the run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/AtomicFile.h"

namespace kelmar::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property every input must keep; a broken one aborts, which libFuzzer reports.
#define KELMAR_FUZZ_CHECK(condition)                                                        \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      __builtin_printf("%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);    \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// A private folder for targets whose parser reads files, made once per process and
// removed at exit.
inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmar-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static const std::filesystem::path made = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return folder;
}

// Writes `bytes` to `name` inside the scratch folder and returns its path.
inline std::filesystem::path scratchFile(const std::string& name, std::string_view bytes) {
  const auto path = scratchFolder() / name;
  AtomicFile::writeInPlace(path, bytes);
  return path;
}

}  // namespace kelmar::fuzz
