#pragma once
// What kinds of code this host executes. Windows Steam and its setup are 32-bit
// programs, and Wine runs them through its 32-bit loader; some hosts run 64-bit user
// code only (their kernel refuses i386 executables), and there no bottle can hold them.
#include <string>

namespace kelmar::platform::HostArchitecture {

// Whether the kernel executes 32-bit x86 programs: asked once per process by starting
// a minimal i386 program held in memory. A host that refuses its format cannot; a probe
// that cannot be made for any other reason counts as "can", so that the caller's own
// steps report what goes wrong.
bool runs32BitCode();

// The machine name uname reports ("x86_64", "aarch64"); "unknown" when uname fails.
std::string name();

}  // namespace kelmar::platform::HostArchitecture
