#pragma once
// The Evergreen WebView2 runtime's state in a Wine prefix, read from the prefix's
// registry files and its program folder. Reads files only, never throws; any thread.
#include <filesystem>
#include <optional>
#include <string>

namespace kelmar::webview2 {

struct WebView2RuntimeStatus {
  enum class Kind { installed, broken, missing };
  enum class BrokenReason { registeredFilesMissing, unregisteredFiles, invalidLocation };

  Kind kind = Kind::missing;
  BrokenReason brokenReason = BrokenReason::invalidLocation;  // for `broken`
  std::string version;                 // installed; registeredFilesMissing; unregisteredFiles
  std::filesystem::path executable;    // installed

  static WebView2RuntimeStatus installed(std::string version, std::filesystem::path executable);
  static WebView2RuntimeStatus broken(BrokenReason reason, std::string version = {});
  static WebView2RuntimeStatus missing() { return {}; }

  bool isInstalled() const { return kind == Kind::installed; }
  bool isBroken() const { return kind == Kind::broken; }

  // The program folder that holds the version folders, for `installed`.
  std::optional<std::filesystem::path> applicationDirectory() const;
  // One line for logs and diagnostics ("installed 120.0.2210.91", "missing", ...).
  std::string summary() const;

  bool operator==(const WebView2RuntimeStatus& other) const;

  // `prefixURL` holds system.reg, user.reg and drive_c.
  static WebView2RuntimeStatus detect(const std::filesystem::path& prefixURL);

  // Four runs of digits joined by dots.
  static bool isVersion(const std::string& text);
  // A `C:\...` path inside the prefix's drive_c; absent for another drive, the bare
  // root, or a "." or ".." piece.
  static std::optional<std::filesystem::path> hostURL(const std::string& windowsPath,
                                                      const std::filesystem::path& prefixURL);
};

// The runtime's default program folder below a prefix.
std::filesystem::path defaultWebView2ApplicationDirectory(const std::filesystem::path& prefixURL);

}  // namespace kelmar::webview2
