/*
 * Builds the two file errors and their localized texts.
 */
#include "graphics/prefix/CocoaFileError.h"

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::graphics::prefix {

// The enumerator's number, 4 or 259, becomes the base error's code.
CocoaFileError::CocoaFileError(Code code, std::filesystem::path path)
    : Error(core::kCocoaErrorDomain, static_cast<long>(code)), code_(code), path_(std::move(path)) {}

CocoaFileError CocoaFileError::fileNoSuchFile(std::filesystem::path path) {
  return {Code::fileNoSuchFile, std::move(path)};
}

CocoaFileError CocoaFileError::fileReadCorruptFile(std::filesystem::path path) {
  return {Code::fileReadCorruptFile, std::move(path)};
}

// Shows only the last path component: "/a/b/x.dll" reads as "x.dll". With just two factories,
// whatever is not fileNoSuchFile is the corrupt-file case.
std::string CocoaFileError::description() const {
  const std::string name = path_.filename().string();
  if (code_ == Code::fileNoSuchFile) {
    return L10n::format("The file “%@” couldn’t be opened because there is no such file.", {name});
  }
  return L10n::format("The file “%@” couldn’t be opened because it isn’t in the correct format.", {name});
}

}  // namespace kelmar::graphics::prefix
