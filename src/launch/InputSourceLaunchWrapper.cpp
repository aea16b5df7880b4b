/*
 * Installs the launch helper in a Windows prefix, builds the launch options that start it, and
 * checks and parses the requests it leaves. The path checks guard folder use: requireContainedPath
 * can run before a folder exists, while requireLocalDirectory needs it in place. Request parsing
 * works on one small text body whose token and nonce must match what the caller expects.
 */
#include "launch/InputSourceLaunchWrapper.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "base/AtomicFile.h"
#include "base/DecimalParsing.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "launch/D3D12On7GuardService.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::launch {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInputSourceWrapperFailureDomain = "Kelmar.InputSourceLaunchWrapper.Failure";

// Every link resolved, `.` and `..` removed; what does not exist yet is taken as written.
fs::path resolvedRequestPath(const fs::path& path) {
  return fs::weakly_canonical(fs::absolute(path)).lexically_normal();
}

// Lets paths be compared as text: /a/b/ becomes /a/b, while / alone is kept.
std::string withoutTrailingSeparator(fs::path path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

namespace InputSourceLaunchWrapper {

Failure::Failure(Case c) : Error(kInputSourceWrapperFailureDomain, static_cast<long>(c)), case_(c) {}

std::string Failure::description() const {
  switch (case_) {
    case Case::unavailable:
      return L10n::tr("Kelmar's game launch helper is missing from this copy of Kelmar. Reinstall Kelmar.");
    case Case::unsafePath:
      return L10n::tr(
          "A folder Kelmar uses inside the Windows Steam environment is not where it should be, so Kelmar left it "
          "alone.");
    case Case::invalidArguments:
      return L10n::tr("These launch options can't be used with Kelmar's game launch helper.");
  }
  return {};
}

fs::path directory(const fs::path& prefix) { return prefix / "drive_c" / std::string(kRootName); }

void requireContainedPath(const fs::path& folder, const fs::path& prefix) {
  // Only the prefix has its links resolved; the names below it are appended as plain text. A link
  // above the prefix thus resolves alike on both sides, but if drive_c in /p links to /mnt/x, the
  // folder resolves under /mnt/x, no longer equals the root under /p/drive_c, and is refused.
  const std::string root = withoutTrailingSeparator(resolvedRequestPath(prefix)) + "/drive_c/" + std::string(kRootName);
  const std::string resolved = withoutTrailingSeparator(resolvedRequestPath(folder));
  if (resolved != root && resolved != root + "/" + std::string(kRequestsFolder)) throw Failure::unsafePath();
}

void requireLocalDirectory(const fs::path& folder, const fs::path& prefix) {
  requireContainedPath(folder, prefix);
  const fs::file_status status = fs::symlink_status(folder);  // a missing folder throws, unchanged
  if (status.type() == fs::file_type::not_found) {
    // symlink_status reports a missing file through its type instead of throwing, so the error is
    // raised by hand. It stays distinct from unsafePath, which means that something unsuitable is
    // there.
    throw fs::filesystem_error("requireLocalDirectory", folder, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (fs::is_symlink(status) || !fs::is_directory(status)) throw Failure::unsafePath();
}

void install(const fs::path& prefix) {
  const fs::path root = directory(prefix);
  // Checked before the folders are made, so that none are created through a link, and again
  // afterwards, when the result must be a real directory.
  requireContainedPath(root, prefix);
  fs::create_directories(root);
  requireLocalDirectory(root, prefix);

  const auto resource = platform::Bundle::main().resourcePath("kelmar-input-source-launch", "exe");
  if (!resource) throw Failure::unavailable();
  const std::string program = AtomicFile::read(*resource);

  const fs::path target = root / std::string(kProgramName);
  const fs::file_status present = fs::symlink_status(target);  // errors other than "missing" throw
  // A link in the program's place is refused, not followed or replaced.
  if (fs::is_symlink(present)) throw Failure::unsafePath();
  if (fs::exists(present)) {
    // Any failure to read the bottle's copy counts as a missing copy, which the write
    // below replaces.
    const auto installed = readOutsideFile(target, program.size(), OutsideFile::Links::refuse);
    // An identical copy is left untouched, so repeated installs write nothing.
    if (installed && *installed == program) return;
  }
  AtomicFile::write(target, program);
}

std::string launchOptions(std::uint64_t appID, const std::optional<std::string>& arguments) {
  if (appID == 0) throw Failure::invalidArguments();
  const std::string trimmed = Text::trimmed(arguments.value_or(std::string()));
  // These characters would alter the finished line: a percent sign could form another placeholder,
  // a quote could shift the quoting, and a line break would split it.
  if (trimmed.find_first_of("%\"\n\r") != std::string::npos ||
      trimmed.find("--kelmar-input-source=abc") != std::string::npos) {
    throw Failure::invalidArguments();
  }
  // For app 620 and the arguments " -novid ", the quoted executable is followed by --appid 620 --
  // %command% -novid.
  std::string line = "\"" + std::string(kWindowsExecutable) + "\" --appid " + std::to_string(appID) + " -- %command%";
  if (!trimmed.empty()) line += " " + trimmed;
  return line;
}

// The nonce becomes part of the reply's file name, so allowing just 32 lower-case hex digits also
// keeps out dots and separators.
bool validNonce(std::string_view nonce) {
  if (nonce.size() != 32) return false;
  for (const char c : nonce) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The parts are views, so the body must outlive them. The result is never empty: "a\nb\n" gives
// "a", "b" and "", and an empty body gives one empty part.
std::vector<std::string_view> bodyLines(std::string_view body) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) {
      parts.push_back(body.substr(start));
      return parts;
    }
    parts.push_back(body.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<std::uint64_t> requestAppID(std::string_view body, std::string_view nonce, std::string_view token) {
  if (!validNonce(nonce) || body.size() > kMaximumRequestBytes) return std::nullopt;
  const auto parts = bodyLines(body);
  // Four parts with an empty last one mean exactly three lines, each ended by a newline: token,
  // appID, nonce. A body cut off before its final newline has only three parts and is refused.
  if (parts.size() != 4 || !parts[3].empty()) return std::nullopt;
  if (parts[0] != token || parts[2] != nonce) return std::nullopt;
  const auto appID = parseUnsignedDecimal(parts[1], DecimalSigns{.leadingPlus = true});
  // Zero is refused here just as launchOptions refuses it, so a parsed request names a nonzero
  // app.
  if (!appID || *appID == 0) return std::nullopt;
  return appID;
}

// A request that is already gone counts as removed. Other errors throw, which keeps the service's
// answer from treating the request as replied to.
void removeAnsweredRequest(const fs::path& request) {
  std::error_code error;
  fs::remove(request, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    throw fs::filesystem_error("removeAnsweredRequest", request, error);
  }
}

}  // namespace InputSourceLaunchWrapper

// Defined here, in the exchange's common layer, so that every host of a requests
// folder reads its files the same way without linking the guard's service.
std::optional<std::string> D3D12On7GuardService::safeRead(const fs::path& file, std::uint64_t maximum) {
  auto bytes = readOutsideFile(file, maximum, OutsideFile::Links::refuse);
  // Text that is not valid UTF-8 gives the same empty result as a file that can't be read.
  if (!bytes || !Text::isValidUTF8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace kelmar::launch
