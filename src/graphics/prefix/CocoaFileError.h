#pragma once
// The platform's file-not-found and corrupt-file errors (core::kCocoaErrorDomain, codes
// 4 and 259), each carrying the offending path, as the restorer of Wine's builtin DLLs
// reports them.
#include <filesystem>
#include <string>

#include "core/CocoaFileError.h"
#include "base/Error.h"

namespace kelmar::graphics::prefix {

class CocoaFileError : public Error {
 public:
  enum class Code : long { fileNoSuchFile = 4, fileReadCorruptFile = 259 };

  static CocoaFileError fileNoSuchFile(std::filesystem::path path);
  static CocoaFileError fileReadCorruptFile(std::filesystem::path path);

  Code fileCode() const { return code_; }
  // The file path the error names (NSFilePathErrorKey).
  const std::filesystem::path& path() const { return path_; }

  std::string description() const override;
  bool operator==(const CocoaFileError& other) const { return code_ == other.code_ && path_ == other.path_; }

 private:
  CocoaFileError(Code code, std::filesystem::path path);
  Code code_;
  std::filesystem::path path_;
};

}  // namespace kelmar::graphics::prefix
