// EdDSA signatures of update packages, and the installer step that checks them again.
#include "selfupdate/SelfUpdate.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelmar::selfupdate::SelfUpdate {
namespace fs = std::filesystem;

namespace {

// Strict base64 (padding required, white space ignored); absent when not base64.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact.push_back(c);
  }
  if (compact.empty() || compact.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(compact.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return std::nullopt;
  size_t padding = 0;
  if (compact.back() == '=') ++padding;
  if (compact.size() >= 2 && compact[compact.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// The file's bytes, mapped read-only.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw SelfUpdateError::packageUnreadable(path.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw SelfUpdateError::packageUnreadable(path.string() + ": not a regular file");
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) {
        ::close(fd_);
        throw SelfUpdateError::packageUnreadable(path.string() + ": " + std::strerror(errno));
      }
      data_ = static_cast<const unsigned char*>(p);
    }
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const unsigned char* data() const { return data_ ? data_ : reinterpret_cast<const unsigned char*>(""); }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

std::vector<unsigned char> decodePublicKey(std::string_view base64) {
  auto key = decodeBase64(base64);
  if (!key || key->size() != 32) throw SelfUpdateError::invalidPublicKey();
  return *key;
}

bool verifySignature(const fs::path& file, std::string_view signatureBase64, std::string_view publicKeyBase64) {
  const auto key = decodePublicKey(publicKeyBase64);
  const auto signature = decodeBase64(signatureBase64);
  if (!signature || signature->size() != 64) return false;
  MappedFile bytes(file);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) throw SelfUpdateError::invalidPublicKey();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  if (ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1) {
    ok = EVP_DigestVerify(ctx, signature->data(), signature->size(), bytes.data(), bytes.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

void installUpdate(const ReadyUpdate& update, std::string_view publicKeyBase64) {
  if (!update.item.edSignature) throw SelfUpdateError::missingSignature();
  if (!verifySignature(update.package, *update.item.edSignature, publicKeyBase64)) {
    throw SelfUpdateError::signatureInvalid();
  }
  // Replacing and relaunching an application bundle is the target system's business;
  // this host has no such installer.
  throw SelfUpdateError::installUnsupported();
}

}  // namespace kelmar::selfupdate::SelfUpdate
