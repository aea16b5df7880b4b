/*
 * Feeds bytes to an OpenSSL digest context and renders the 32-byte result as hexadecimal. A digest
 * runs from construction through ordered updates to a single finish, and the one-shot helpers wrap
 * that sequence. Files pass through in pieces of up to 1 MiB, so memory use does not grow with
 * their size.
 */
#include "base/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "base/CancellationError.h"
#include "base/Error.h"
#include "base/OutsideFile.h"

namespace kelmar {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // Also runs when the constructor throws, since state_ is already built; freeing a null context
  // does nothing.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is unavailable");
  }
}
// Defaulted here because unique_ptr can destroy State only where its definition is visible.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
  return out;
}

std::string Sha256::toHex(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string hex(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: 0x3C gives '3', then 'c'.
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return hex;
}

std::string Sha256::finishHex() {
  auto d = finish();
  return toHex(d.data(), d.size());
}

std::string Sha256::hexOf(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finishHex();
}

std::string Sha256::hexOfFile(const std::filesystem::path& path, std::stop_token stop) {
  // Digests are taken of runtime, bottle and downloaded files alike: a pipe or device at
  // the name is refused at once, and a file cut short while it is read reads short.
  const auto file = OutsideFile::open(path);
  if (!file) throw PosixError(errno, "Cannot read " + path.string());
  Sha256 h;
  std::string piece;
  for (std::uint64_t offset = 0; offset < file->size(); offset += piece.size()) {
    if (stop.stop_requested()) throw CancellationError();
    if (!file->readInto(offset, 1 << 20, piece)) throw PosixError(errno, "Cannot read " + path.string());
    // The file shrank after opening; without this the offset would stop advancing and the loop
    // never end.
    if (piece.empty()) break;
    h.update(piece);
  }
  // Catches a stop during the last piece, or before an empty file, which skips the loop.
  if (stop.stop_requested()) throw CancellationError();
  return h.finishHex();
}

}  // namespace kelmar
