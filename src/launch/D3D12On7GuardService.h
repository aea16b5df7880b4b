#pragma once
// The host of the Direct3D 12 on 7 guard's request folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelmar::launch {

class D3D12On7GuardService {
 public:
  // The text of a request or receipt file written by the wrapper: absent unless the path
  // is a regular file (a link is never followed) of at most `maximum` bytes whose bytes
  // are valid UTF-8. Opened without blocking, so a pipe planted under the name cannot
  // stall a host. The launch-prepare host reads its files with it too.
  static std::optional<std::string> safeRead(const std::filesystem::path& file, std::uint64_t maximum);
};

}  // namespace kelmar::launch
