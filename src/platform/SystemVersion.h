#pragma once
// The running system's name and version, as the gate screens show it: the
// distribution's NAME and VERSION_ID from /etc/os-release (under the host root), else
// the kernel release. Stateless; callable from any thread.
#include <string>
#include <string_view>

namespace kelmar::platform::SystemVersion {

// "Debian GNU/Linux 12"; "Debian GNU/Linux" without VERSION_ID; the kernel release when
// os-release is missing or names no system.
std::string displayName();

// The NAME and VERSION_ID of an os-release text joined by a space; empty without NAME.
// Values may be quoted with single or double quotes; a backslash escapes the next
// character inside double quotes.
std::string displayName(std::string_view osRelease);

// uname's release ("6.1.0-18-amd64"); empty when uname fails.
std::string kernelRelease();

// The processor architecture as people name it: "x86-64" for uname's "x86_64",
// "ARM64" for "aarch64" and "arm64", any other machine name as uname gives it.
std::string architectureLabel(std::string_view machine);

// architectureLabel of the running machine; empty when uname fails.
std::string architectureLabel();

}  // namespace kelmar::platform::SystemVersion
