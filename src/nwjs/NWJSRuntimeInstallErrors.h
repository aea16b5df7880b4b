#pragma once
// The platform file errors the NW.js runtime installer raises itself (Cocoa domain):
// an archive that cannot be unpacked (256), a permission change that failed (512) and a
// digest that differs (259). The first two carry the cause they wrap, if any.
#include <exception>
#include <filesystem>
#include <string>

#include "base/Error.h"
#include "core/CocoaFileError.h"
#include "localization/L10n.h"

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

class InstallFileError : public Error {
 public:
  enum Code : long { fileReadUnknown = 256, fileReadCorruptFile = 259, fileWriteUnknown = 512 };

  InstallFileError(Code code, std::filesystem::path path, std::exception_ptr underlying = nullptr)
      : Error(core::kCocoaErrorDomain, code, {}, std::move(underlying)), path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  std::string description() const override {
    const std::string name = path_.filename().string();
    switch (code()) {
      case fileReadCorruptFile:
        return localization::L10n::format("The file “%@” couldn’t be opened because it isn’t in the correct format.", {name});
      case fileWriteUnknown: return localization::L10n::format("The file “%@” couldn’t be saved.", {name});
      default: return localization::L10n::format("The file “%@” couldn’t be opened.", {name});
    }
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
