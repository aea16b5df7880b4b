#pragma once
// Generic-password items in the user's secret store: the Keychain's place, served on
// this host by the Secret Service (libsecret). An item is named by a service and an
// account, as a Keychain generic password is. Results are Keychain status codes so the
// code above keeps the Keychain's rules.
//
// No call ever shows a prompt. An item in a locked collection is reported as
// `interactionNotAllowed`; when there is no Secret Service, or it has no default
// collection to write into (creating one would ask the user for a password), the
// result is `notAvailable`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::platform {

class SecretStore {
 public:
  using Status = int32_t;
  static constexpr Status success = 0;
  static constexpr Status userCanceled = -128;
  static constexpr Status notAvailable = -25291;
  static constexpr Status authFailed = -25293;
  static constexpr Status duplicateItem = -25299;
  static constexpr Status itemNotFound = -25300;
  static constexpr Status interactionNotAllowed = -25308;
  static constexpr Status missingEntitlement = -34018;
  static constexpr Status ioError = -36;

  struct Identity {
    std::string service;
    std::string account;
  };

  struct ReadResult {
    Status status = itemNotFound;
    std::optional<std::string> data;  // set on success
  };

  virtual ~SecretStore() = default;

  // The item's data. Not found when no item matches; interaction not allowed when only
  // locked items match.
  virtual ReadResult copyMatching(const Identity& identity) = 0;
  // Replaces the data of the existing item(s). Not found when there is none.
  virtual Status update(const Identity& identity, std::string_view data) = 0;
  // Creates the item in the default collection; duplicate item when one exists.
  virtual Status add(const Identity& identity, std::string_view data) = 0;
  // Removes every matching item it may remove. Interaction not allowed when a locked
  // item matches (it stays); not found when nothing matched.
  virtual Status remove(const Identity& identity) = 0;

  // The user's Secret Service.
  static SecretStore& system();
  // Opens system()'s session with the Secret Service now, where it keeps none, so the
  // first read or write finds it open; nothing when there is no service to reach (that
  // read then tries again). Safe from any thread: a start calls it on a thread of its own
  // while the rest of the application starts.
  static void openSystemSession();
  // How many sessions with the Secret Service system() has opened since the process
  // started (for tests).
  static int systemSessionsOpened();
};

}  // namespace kelmar::platform
