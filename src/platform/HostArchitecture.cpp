#include "platform/HostArchitecture.h"

#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/FileDescriptor.h"

namespace kelmar::platform::HostArchitecture {

namespace {

// A static i386 ELF executable of one loadable segment whose code is exit(0) through
// the 32-bit system call gate: mov eax, 1; xor ebx, ebx; int 0x80.
constexpr uint8_t kProbe[] = {
    // ELF header: 32-bit, little-endian, version 1, executable for the 386, entry at
    // 0x08048054, program headers at 52, one of 32 bytes.
    0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
    0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,           //
    0x54, 0x80, 0x04, 0x08, 0x34, 0x00, 0x00, 0x00,           //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,           //
    0x34, 0x00, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00,           //
    0x00, 0x00, 0x00, 0x00,                                   //
    // Program header: the whole file loaded at 0x08048000, readable and executable.
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x00, 0x80, 0x04, 0x08, 0x00, 0x80, 0x04, 0x08,  //
    0x5D, 0x00, 0x00, 0x00, 0x5D, 0x00, 0x00, 0x00,  //
    0x05, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,  //
    // Code.
    0xB8, 0x01, 0x00, 0x00, 0x00, 0x31, 0xDB, 0xCD, 0x80};
static_assert(sizeof kProbe == 0x5D);

bool probe() {
  // In memory, so that no temporary folder mounted without execution rights can
  // spoil the answer. The child reaches the descriptor through its own /proc/self.
  FileDescriptor memory(::memfd_create("kelmar-i386-probe", 0));
  if (!memory) return true;
  if (::write(memory.get(), kProbe, sizeof kProbe) != static_cast<ssize_t>(sizeof kProbe)) return true;
  ChildProcess::Options options;
  options.executable = "/proc/self/fd/" + std::to_string(memory.get());
  try {
    ChildProcess child = ChildProcess::start(options);
    const auto exit = child.waitFor(std::chrono::seconds(10));
    if (!exit) {
      child.terminate(std::chrono::milliseconds(100));
      return true;
    }
    return !exit->signalled && exit->code == 0;
  } catch (const Error& error) {
    // "Exec format error": the kernel does not know i386 executables.
    return error.code() != ENOEXEC;
  } catch (...) {
    return true;
  }
}

std::mutex gMachineMutex;
std::string& machineForTesting() {
  static std::string& machine = *new std::string();
  return machine;
}

}  // namespace

bool runs32BitCode() {
  static const bool answer = probe();
  return answer;
}

std::string name() {
  {
    std::lock_guard lock(gMachineMutex);
    if (!machineForTesting().empty()) return machineForTesting();
  }
  struct utsname host {};
  if (uname(&host) != 0 || host.machine[0] == '\0') return "unknown";
  return host.machine;
}

bool runsX86_64Code() { return name() == "x86_64"; }

void setMachineForTesting(std::string machine) {
  std::lock_guard lock(gMachineMutex);
  machineForTesting() = std::move(machine);
}

}  // namespace kelmar::platform::HostArchitecture
