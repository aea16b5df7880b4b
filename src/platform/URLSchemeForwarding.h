#pragma once
// One running Kelmar per home: single-instance delivery of kelmar:// links and of the
// reopen. The instance is the start that holds the home's instance lock (an exclusive
// flock on a file of the home's data, for the rest of its process); only it listens on
// the link socket, whose path it records in that file. A desktop that honours
// DBusActivatable hands links over the session bus (app/DesktopLinkService); other
// launchers start the application with the link as its argument, and a start that finds
// the lock held hands the link over the recorded Unix-domain socket (owned by the user,
// mode 0600, peers of other users refused) and exits, whatever its own runtime folder.
// A start without a link hands the holder the reopen (the desktop activating a running
// application) and exits. The running instance delivers both on the main thread: a link
// first to a waiting browser sign-in, otherwise to the application's handler.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kelmar::platform {

namespace URLSchemeForwarding {

using LinkHandler = std::function<void(const std::string& url)>;

// $XDG_RUNTIME_DIR/kelmar/url-scheme.socket, else <temp>/kelmar-<uid>/url-scheme.socket.
std::filesystem::path socketPath();
// The kelmar:// links among the program arguments.
std::vector<std::string> links(int argc, const char* const* argv);

// First call of main(): true when the arguments carry a kelmar:// link and a running
// instance took it; the caller then exits.
bool forwardToRunningInstance(int argc, const char* const* argv);
// Hands one link to the running instance; false when none listens or it refused.
bool forward(const std::string& url);
// Whether a running instance listens for links now (it is sent nothing).
bool runningInstanceListens();

// How long a start that finds the lock held keeps trying to hand over: the holder
// listens right after it took the lock, and one that is ending frees it at its exit.
inline constexpr std::chrono::seconds kHandOverLimit{10};

// The argument of a start that only hands its links to the running instance, for a
// command run from a terminal: it must never start a second application.
inline constexpr const char* kForwardOnlyArgument = "--forward-only";
bool forwardOnlyRequested(int argc, const char* const* argv);
// That start's whole work: 0 when the running instance took every link; otherwise it
// says why on `errors` and returns 1 (no instance took a link) or 2 (no link given).
// With `lockFile`, the instance is the lock's holder, reached at the socket it recorded
// (tried again until `limit` while the lock is held); where none is recorded, and
// without `lockFile`, the one at socketPath().
int forwardOnly(int argc, const char* const* argv, std::ostream& errors, const std::filesystem::path& lockFile = {},
                std::chrono::milliseconds limit = kHandOverLimit);

enum class InstanceClaim {
  holder,      // this start holds the lock and listens: it goes on as the application
  handedOver,  // the holder took this start's links (or its reopen): exit 0
  unanswered,  // the holder took nothing within the limit (said on `errors`): exit 1
};
// First call of main() for an application start: takes the home's instance lock
// (`lockFile`, made when missing) and at once listens on socketPath() and records it in
// the file; what reaches the socket before startReceiving waits for it. When another
// process holds the lock, hands it this start's links, else its reopen, retrying while
// the holder comes up, until `limit`; a holder that ends meanwhile frees the lock, which
// this start then takes. A lock file that cannot be opened leaves the start a holder
// (said on `errors`): the start goes on as it would without the lock.
InstanceClaim claimInstance(const std::filesystem::path& lockFile, int argc, const char* const* argv,
                            std::ostream& errors, std::chrono::milliseconds limit = kHandOverLimit);

// Second call of main(), once the main thread is installed: listens for links from
// later starts (unless claimInstance already does), delivers what reached the socket
// since then, and this start's own links too. `otherLinks` receives every
// link no browser sign-in is waiting for; `reopen` runs for each later start that found
// this instance. Returns false when the socket cannot be made
// (links then reach only this start).
bool startReceiving(int argc, const char* const* argv, LinkHandler otherLinks, std::function<void()> reopen = {});
// Delivers one link that reached this instance another way (the desktop's D-Bus
// activation), exactly as a forwarded one: false, and nothing delivered, when it is no
// kelmar:// link.
bool deliver(const std::string& url);
// Stops listening and removes the socket (also done at process exit).
void stopReceiving();

}  // namespace URLSchemeForwarding

}  // namespace kelmar::platform
