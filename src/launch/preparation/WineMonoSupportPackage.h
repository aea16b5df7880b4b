#pragma once
// The Windows Installer package a Wine Mono release carries (support/winemono-support.msi),
// installed into a bottle with Wine's msiexec when the bottle's system.reg shows it
// missing or older. Each bottle gets at most one attempt per run of the application:
// a failed or timed-out installation is not repeated until the application runs again
// or the bottle is rebuilt (a rebuilt bottle has another instance identity); only a
// cancelled attempt is forgotten, so the next call tries again.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}  // namespace kelmar::baseline

namespace kelmar::launch::WineMonoSupportPackage {

// The support package's upgrade code in Windows Installer's packed form.
inline constexpr std::string_view kUpgradeCode = "906426ED5B6CA6842947FEB058F4B65C";
inline constexpr double kInstallTimeoutSeconds = 120;
inline constexpr const char* kPackageSubpath = "support/winemono-support.msi";

struct Package {
  std::string windowsPath;  // the package file as Wine sees it
  std::string version;      // the Wine Mono release version
  bool operator==(const Package&) const = default;
};

// The installer ended with a status other than 0 or 3010. Carries no text of its own:
// the caller reports it.
class Failure : public Error {
 public:
  enum class Case { exitCode = 1 };
  static Failure exitCode(int32_t status);
  Case kase() const { return Case::exitCode; }
  int32_t status() const { return status_; }

 private:
  explicit Failure(int32_t status);
  int32_t status_;
};

// Runs the argument list as a Wine command in the bottle within the time limit (seconds)
// and gives the installer's exit status; throws CancellationError when cancelled.
using Run = std::function<int32_t(const std::vector<std::string>& arguments, double timeoutSeconds)>;

// The package for the bottle and the runtime; absent without a runtime, without an
// installed release, when the runtime's mscoree.dll asks for another version (or none),
// or when the package file is missing. A Mono folder with a dotted path component is
// reached through the bottle's link (a C: path), otherwise through the runtime (Z:).
std::optional<Package> package(const std::filesystem::path& prefix, const baseline::SteamBaselineRuntime* runtime);

// The DisplayVersion of the installed support package in the text of a system.reg;
// absent when the upgrade code's section, its first value or a quoted version is missing.
std::optional<std::string> installedVersion(std::string_view systemRegistry);

// True when nothing is installed or the installed version sorts before the expected one
// (runs of digits compare by value: 9.3.0 comes before 10.4.1).
bool needsInstall(const std::optional<std::string>& installed, std::string_view expected);

// Installs the package when it is missing or older and this bottle has had no attempt
// yet in this run: true when this call installed it, false when nothing was done.
// Throws Failure for an unsuccessful status, CancellationError when `run` was cancelled,
// and any other error of `run` unchanged.
bool ensure(const std::filesystem::path& prefix, const baseline::SteamBaselineRuntime* runtime, const Run& run);


}  // namespace kelmar::launch::WineMonoSupportPackage
