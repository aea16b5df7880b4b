#pragma once
// Keeps the display from sleeping for lack of user activity, through the session's
// screen saver service (org.freedesktop.ScreenSaver on the session bus). One private
// bus connection serves an inhibitor for its whole life: the service drops an inhibit
// request when the connection that made it closes, so the connection is opened on the
// first request, kept, and closed only when the inhibitor goes away (which releases
// whatever it still holds). Not thread-safe; one owner uses it.
#include <cstdint>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kelmar::platform {

class IdleInhibitor {
 public:
  IdleInhibitor() = default;
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // The service's cookie for a new request; absent where no session bus or no screen
  // saver service answers (a later call tries again, over a new connection when the
  // old one was lost).
  std::optional<std::uint32_t> inhibit(const std::string& application, const std::string& reason);
  // Withdraws a request; false when the service could not be told (a lost connection
  // has withdrawn it already).
  bool uninhibit(std::uint32_t cookie);

 private:
  GDBusConnection* connection();
  GDBusConnection* connection_ = nullptr;
};

}  // namespace kelmar::platform
