#pragma once
// The system's one SHA-256: streaming over OpenSSL's EVP interface.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelmar {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the digest; the object may not be updated afterwards.
  std::array<uint8_t, 32> finish();
  std::string finishHex();

  // Lower-case hexadecimal digest of a whole file, read in large blocks. Throws
  // PosixError when the file cannot be read, CancellationError when `stop` fires.
  static std::string hexOfFile(const std::filesystem::path& path, std::stop_token stop = {});
  static std::string hexOf(std::string_view bytes);
  static std::string toHex(const uint8_t* bytes, size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelmar
