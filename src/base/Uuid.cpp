#include "base/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace kelmar::Uuid {

namespace {

// Fills `bytes` from the kernel's generator: a UUID takes no library's generator, whose
// first use on each thread seeds a generator of that thread's own (about a millisecond,
// on the window's thread when a model first names a request).
bool systemRandom(unsigned char* bytes, size_t count) {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += size_t(got);
  }
  return true;
}

}  // namespace

std::string random() {
  unsigned char bytes[16];
  if (!systemRandom(bytes, sizeof bytes)) {
    // Names only need to differ; the process generator still serves for that.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string randomPrefix8() { return random().substr(0, 8); }

}  // namespace kelmar::Uuid
