#pragma once
// The platform's file-write-no-permission error (NSCocoaErrorDomain 513), which the
// bottle rebuild and the sealed-folder removal report when they refuse to touch a
// location, and its file-write-volume-read-only error (642), which the environment
// rebuild reports for a folder it may not move the bottle into. Header-only so that the lower-level libraries that raise it do not have
// to link the core platform.
#include <exception>
#include <filesystem>
#include <string>

#include "base/CocoaErrorCodes.h"
#include "base/Error.h"
#include "localization/L10n.h"

namespace kelmar::core {

inline constexpr const char* kCocoaErrorDomain = kCocoaErrorDomainName.data();
inline constexpr long kCocoaFileWriteNoPermission = 513;

class FileWriteNoPermissionError : public Error {
 public:
  explicit FileWriteNoPermissionError(std::filesystem::path path, std::exception_ptr underlying = nullptr)
      : Error(kCocoaErrorDomain, kCocoaFileWriteNoPermission, {}, std::move(underlying)), path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  std::string description() const override {
    return localization::L10n::format("You don’t have permission to save the file “%1$@” in the folder “%2$@”.",
                        {path_.filename().string(), path_.parent_path().filename().string()});
  }

 private:
  std::filesystem::path path_;
};

class FileWriteVolumeReadOnlyError : public Error {
 public:
  explicit FileWriteVolumeReadOnlyError(std::filesystem::path path, std::exception_ptr underlying = nullptr)
      : Error(kCocoaErrorDomain, kCocoaFileWriteVolumeReadOnly, {}, std::move(underlying)), path_(std::move(path)) {}

  // The location refused (the user information's file path).
  const std::filesystem::path& path() const { return path_; }

  std::string description() const override {
    return localization::L10n::format("The file “%@” couldn’t be saved because the volume is read only.",
                        {path_.filename().string()});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelmar::core
