#pragma once
// The application bundle: the folder that ships with the program, laid out as on the
// target (<bundle>/Contents/Info.json, Contents/Resources/<lang>.lproj, Contents/Helpers).
// The information file is a flat JSON object standing in for the bundle's property list.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kelmar::platform {

class Bundle {
 public:
  // Opens a bundle folder; absent when it is not a folder.
  static std::optional<Bundle> open(const std::filesystem::path& path);

  // The main bundle: $KELMAR_BUNDLE_DIR (development builds only), else Kelmar.app found beside the executable or
  // in <exe>/../share/kelmar. When none is found, a bundle at a path that does not
  // exist (no information, no resources), as a stripped build would have.
  static const Bundle& main();
  // Tests: replace the main bundle for the rest of the process (absent restores discovery).
  static void setMainForTesting(std::optional<std::filesystem::path> path);

  const std::filesystem::path& path() const { return path_; }
  // Contents/Resources
  std::filesystem::path resourcesPath() const;
  // Contents/Resources/<name>.<type> when it exists.
  std::optional<std::filesystem::path> resourcePath(const std::string& name, const std::string& type) const;
  // A value of the information file, when present and a string.
  std::optional<std::string> infoString(const std::string& key) const;
  const std::map<std::string, std::string>& info() const { return info_; }
  // CFBundleIdentifier
  std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }

 private:
  explicit Bundle(std::filesystem::path path);
  std::filesystem::path path_;
  std::map<std::string, std::string> info_;
};

}  // namespace kelmar::platform
