#include "launch/InputSourceLaunchWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "launch/D3D12On7GuardService.h"

namespace kelmar::launch {

bool InputSourceLaunchWrapper::validNonce(std::string_view nonce) {
  if (nonce.size() != 32) return false;
  for (const char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> D3D12On7GuardService::safeRead(const std::filesystem::path& file,
                                                          std::uint64_t maximum) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;  // missing, unreadable, or a link (ELOOP)
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maximum) return std::nullopt;
  // One byte past the limit tells a file that grew after fstat from one that did not.
  std::string bytes(static_cast<std::size_t>(maximum) + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = readRetrying(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maximum) return std::nullopt;
  bytes.resize(filled);
  if (!Text::isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace kelmar::launch
