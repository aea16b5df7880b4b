#pragma once
// What kinds of code this host executes. Windows Steam and its setup are 32-bit
// programs, and Wine runs them through its 32-bit loader; some hosts run 64-bit user
// code only (their kernel refuses i386 executables), and there no bottle can hold them.
// The Wine runtime itself is x86-64 code, which an x86-64 processor runs with no
// translator in between.
#include <string>

namespace kelmar::platform::HostArchitecture {

// Whether the kernel executes 32-bit x86 programs: asked once per process by starting
// a minimal i386 program held in memory. A host that refuses its format cannot; a probe
// that cannot be made for any other reason counts as "can", so that the caller's own
// steps report what goes wrong.
bool runs32BitCode();

// The machine name uname reports ("x86_64", "aarch64"); "unknown" when uname fails.
std::string name();

// Whether the processor executes x86-64 code itself: the machine is x86_64.
bool runsX86_64Code();

// Tests: the machine name that name() and runsX86_64Code() answer from instead of
// uname's (a host of another architecture); empty restores uname's.
void setMachineForTesting(std::string machine);

}  // namespace kelmar::platform::HostArchitecture
