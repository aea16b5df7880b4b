/*
 * Derives the device identifier by checking and lowercasing the machine ID, then running
 * HMAC-SHA256 over a fixed label with that ID as the key. currentIdentity reads the file and
 * passes its text to deviceIdHash, which keeps no state. A failed read and a malformed ID both
 * surface as DeviceIdentityError.
 */
#include "components/DeviceIdentity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "base/AtomicFile.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "localization/L10n.h"
#include "platform/HostRoot.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::components {

namespace {

// Fixed for the application: another program hashing the same machine ID with its own
// label gets an unrelated value.
constexpr std::string_view kApplicationLabel = "app.kelmar.Kelmar/runtime-components/device-identity/v1";

}  // namespace

DeviceIdentityError::DeviceIdentityError(std::string detail, std::exception_ptr underlying)
    : Error("Kelmar.DeviceIdentityError", 0, {}, std::move(underlying)), detail_(std::move(detail)) {}

// Text for the user; the technical reason stays in detail().
std::string DeviceIdentityError::description() const {
  return L10n::tr("Kelmar couldn’t read this computer’s device identifier.");
}

std::string MachineDeviceIdentityProvider::deviceIdHash(std::string_view machineID) {
  // The file's text normally ends in a newline, which would fail the length test.
  std::string id = Text::trimmed(machineID);
  const bool wellFormed = id.size() == 32 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
                            return std::isxdigit(c) != 0;
                          });
  if (!wellFormed) throw DeviceIdentityError("the machine ID is not 32 hexadecimal digits");
  // Folding case first makes "AB…" and "ab…" give the same hash.
  id = Text::asciiLowercased(id);
  // An all-zero ID is what an uninitialised image carries; it names no machine.
  if (id == std::string(32, '0')) throw DeviceIdentityError("the machine ID is not initialised");

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The key is the 32 characters as text, not the 16 bytes they spell. Changing that, or the
  // label, changes the identifier of each machine.
  if (!HMAC(EVP_sha256(), id.data(), static_cast<int>(id.size()),
            reinterpret_cast<const unsigned char*>(kApplicationLabel.data()), kApplicationLabel.size(), digest,
            &length)) {
    throw DeviceIdentityError("HMAC-SHA256 is unavailable");
  }
  return Sha256::toHex(digest, length);
}

std::filesystem::path MachineDeviceIdentityProvider::machineIDPath() {
  return platform::HostRoot::resolve("/etc/machine-id");
}

DeviceIdentity MachineDeviceIdentityProvider::currentIdentity(std::stop_token) {
  std::string text;
  try {
    text = AtomicFile::read(machineIDPath());
  } catch (...) {
    // The original exception is kept as the underlying error.
    throw DeviceIdentityError("cannot read " + machineIDPath().string(), std::current_exception());
  }
  return {deviceIdHash(text)};
}

}  // namespace kelmar::components
