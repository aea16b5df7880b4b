#pragma once
// What one stat tells of a regular file: any write to it or replacement of it changes
// one of these, so a reading kept beside it can be answered again while they stay.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelmar {

struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  bool operator==(const FileState&) const = default;
};

// The state of the regular file at `path`; absent when it cannot be read or is no
// regular file.
std::optional<FileState> regularFileState(const std::filesystem::path& path);

}  // namespace kelmar
