#pragma once
// Who this installation is to the service: an opaque text sent with ticket requests
// and ticketed downloads. It never is the machine's raw identifier.
#include <filesystem>
#include <stop_token>
#include <string>

#include "base/Error.h"

namespace kelmar::components {

struct DeviceIdentity {
  std::string deviceIdHash;
  bool operator==(const DeviceIdentity&) const = default;
};

class DeviceIdentityProviding {
 public:
  virtual ~DeviceIdentityProviding() = default;
  // Throws when no identity can be given.
  virtual DeviceIdentity currentIdentity(std::stop_token stop = {}) = 0;
};

// The machine's identifier cannot be had or is not one.
class DeviceIdentityError : public Error {
 public:
  explicit DeviceIdentityError(std::string detail, std::exception_ptr underlying = nullptr);
  // Technical detail for logs.
  const std::string& detail() const { return detail_; }
  std::string description() const override;
  bool operator==(const DeviceIdentityError& other) const { return detail_ == other.detail_; }

 private:
  std::string detail_;
};

// The identity of this host: an application-specific HMAC-SHA256 of the machine ID in
// /etc/machine-id (under the host root), keyed with that ID, so the service can tell
// installations apart without learning the identifier other programs see. The same
// machine always gives the same text; it is read anew on every call.
class MachineDeviceIdentityProvider final : public DeviceIdentityProviding {
 public:
  DeviceIdentity currentIdentity(std::stop_token stop = {}) override;

  // The hash for one machine ID (32 hexadecimal digits, any case); throws
  // DeviceIdentityError for anything else.
  static std::string deviceIdHash(std::string_view machineID);
  // The machine-id file, resolved through the host root.
  static std::filesystem::path machineIDPath();
};

}  // namespace kelmar::components
