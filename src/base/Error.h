#pragma once
// The error base shared by every subsystem. An error has a domain and a code (the
// case of its typed enumeration), a user-facing description, and optionally the
// underlying error it wraps, so a chain can be walked level by level
// (domain + code at each level).
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kelmar {

// Domains named as on macOS. POSIX codes keep their macOS values where the
// system relies on one (86 "bad CPU type in executable").
inline constexpr std::string_view kPosixErrorDomain = "NSPOSIXErrorDomain";
inline constexpr std::string_view kOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr std::string_view kGenericErrorDomain = "Kelmar.Error";

class Error : public std::exception {
 public:
  Error(std::string domain, long code, std::string description = {}, std::exception_ptr underlying = nullptr);
  Error(std::string_view domain, long code, std::string description = {}, std::exception_ptr underlying = nullptr)
      : Error(std::string(domain), code, std::move(description), std::move(underlying)) {}
  Error(const char* domain, long code, std::string description = {}, std::exception_ptr underlying = nullptr)
      : Error(std::string(domain), code, std::move(description), std::move(underlying)) {}
  ~Error() override = default;
  Error(const Error& other);
  Error& operator=(const Error& other);

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

  // The user-facing sentence. Subclasses that localise their texts override this and
  // look the text up at call time, so a language change shows at once.
  virtual std::string description() const;

  // what() is description(), computed once per object.
  const char* what() const noexcept override;

 private:
  std::string domain_;
  long code_;
  std::string description_;
  std::exception_ptr underlying_;
  mutable std::once_flag whatOnce_;
  mutable std::string what_;
};

// One level of an error chain, whatever the exception type was.
struct ErrorLink {
  std::string domain;
  long code = 0;
  std::string description;
  std::exception_ptr underlying;
};

// Describes any exception: kelmar::Error, std::system_error (POSIX domain for the
// generic and system categories), std::filesystem::filesystem_error, or another
// std::exception (generic domain, code 0).
ErrorLink describe(const std::exception_ptr& error);

// The chain starting at `error`, at most `limit` links.
std::vector<ErrorLink> errorChain(const std::exception_ptr& error, size_t limit);

// The description of any exception (the localized description).
std::string localizedDescription(const std::exception_ptr& error);

// A POSIX error as the platform would report it (domain POSIX, code = errno).
class PosixError : public Error {
 public:
  explicit PosixError(int code, std::string context = {}, std::exception_ptr underlying = nullptr);
};

}  // namespace kelmar
