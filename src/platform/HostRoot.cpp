#include "platform/HostRoot.h"

#include <cstdlib>
#include <mutex>

namespace kelmar::platform::HostRoot {
namespace {
std::mutex gMutex;
std::filesystem::path& current() {
  static std::filesystem::path value = [] {
    const char* env = std::getenv("KELMAR_HOST_ROOT");
    return std::filesystem::path(env && *env ? env : "/");
  }();
  return value;
}
}  // namespace

std::filesystem::path root() {
  std::lock_guard lock(gMutex);
  return current();
}

void setRoot(const std::filesystem::path& newRoot) {
  std::lock_guard lock(gMutex);
  current() = newRoot.empty() ? std::filesystem::path("/") : newRoot;
}

std::filesystem::path resolve(std::string_view absolute) {
  std::filesystem::path base = root();
  std::string_view rel = absolute;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (base == "/") return std::filesystem::path("/") / rel;
  return base / rel;
}

}  // namespace kelmar::platform::HostRoot
