#include "platform/HostRoot.h"

#include "base/BuildConfiguration.h"

#include <cstdlib>
#include <mutex>

namespace kelmar::platform::HostRoot {
namespace {
std::mutex gMutex;
std::filesystem::path& current() {
  // A release always works on the real root; only development builds take a stand-in
  // root from the environment.
  static std::filesystem::path& value = *new std::filesystem::path([] {
    const char* env = BuildConfiguration::developmentBuild ? std::getenv("KELMAR_HOST_ROOT") : nullptr;
    return std::filesystem::path(env && *env ? env : "/");
  }());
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
