/*
 * Holds an error's domain, code, text and wrapped error, and reduces whatever exception was caught
 * to the same four fields. describe() rethrows the exception to learn its type and fills one
 * ErrorLink; errorChain() repeats that on each link's underlying error. The text of what() is
 * built on the first call and kept in the object, because the returned pointer must outlive the
 * call.
 */
#include "base/Error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/CocoaErrorCodes.h"

namespace kelmar {

Error::Error(std::string domain, long code, std::string description, std::exception_ptr underlying)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)), underlying_(std::move(underlying)) {}

// Written out because a once_flag cannot be copied: the copy starts with a fresh flag and an empty
// what_, and builds its own text when asked.
Error::Error(const Error& other)
    : std::exception(other),
      domain_(other.domain_),
      code_(other.code_),
      description_(other.description_),
      underlying_(other.underlying_) {}

Error& Error::operator=(const Error& other) {
  if (this != &other) {
    domain_ = other.domain_;
    code_ = other.code_;
    description_ = other.description_;
    underlying_ = other.underlying_;
  }
  return *this;
}

std::string Error::description() const {
  if (!description_.empty()) return description_;
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

const char* Error::what() const noexcept {
  // An exception leaving a noexcept function ends the program, so when description() throws, the
  // domain stands in for the text.
  std::call_once(whatOnce_, [this] {
    try {
      what_ = description();
    } catch (...) {
      what_ = domain_;
    }
  });
  return what_.c_str();
}

static std::string posixText(int code) {
  // macOS's text for the one code the system relies on, whose Linux number means
  // something else.
  if (code == 86) return "Bad CPU type in executable";
  return std::strerror(code);
}

// With a context the text reads "context: reason"; without one, the general sentence comes before
// the reason.
PosixError::PosixError(int code, std::string context, std::exception_ptr underlying)
    : Error(std::string(kPosixErrorDomain), code,
            context.empty() ? "The operation couldn't be completed. " + posixText(code)
                            : context + ": " + posixText(code),
            std::move(underlying)) {}

ErrorLink describe(const std::exception_ptr& error) {
  ErrorLink link;
  bool isKelmarError = false;
  // No exception gives an empty link with code 0, so localizedDescription() of null is an empty
  // string.
  if (!error) return link;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    isKelmarError = true;
    link = {e.domain(), e.code(), e.description(), e.underlying()};
  } catch (const std::filesystem::filesystem_error& e) {
    // Caught ahead of std::system_error, its base class, which would otherwise take it; the domain
    // is POSIX whatever the category.
    link = {std::string(kPosixErrorDomain), e.code().value(), e.what(), nullptr};
  } catch (const std::system_error& e) {
    const bool posix = e.code().category() == std::generic_category() || e.code().category() == std::system_category();
    link = {posix ? std::string(kPosixErrorDomain) : std::string(e.code().category().name()), e.code().value(), e.what(),
            nullptr};
  } catch (const std::exception& e) {
    link = {std::string(kGenericErrorDomain), 0, e.what(), nullptr};
  } catch (...) {
    link = {std::string(kGenericErrorDomain), 0, "Unknown error", nullptr};
  }
  // A read-only volume is the platform's file-write-volume-read-only error with the
  // POSIX error beneath, as the platform reports it. Only the standard library's
  // errors: a PosixError(EROFS) is the wrapped link itself.
  if (!isKelmarError && link.domain == kPosixErrorDomain && link.code == EROFS) {
    // The description stays the caught exception's own, and errorChain() then yields two links for
    // it: code 642, then EROFS.
    link.underlying = std::make_exception_ptr(PosixError(EROFS));
    link.domain = std::string(kCocoaErrorDomainName);
    link.code = kCocoaFileWriteVolumeReadOnly;
  }
  return link;
}

// The limit bounds the walk however deep the wrapping goes; a null error or a limit of 0 gives an
// empty chain.
std::vector<ErrorLink> errorChain(const std::exception_ptr& error, size_t limit) {
  std::vector<ErrorLink> chain;
  std::exception_ptr next = error;
  while (next && chain.size() < limit) {
    chain.push_back(describe(next));
    next = chain.back().underlying;
  }
  return chain;
}

std::string localizedDescription(const std::exception_ptr& error) { return describe(error).description; }

}  // namespace kelmar
