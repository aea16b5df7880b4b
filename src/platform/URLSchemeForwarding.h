#pragma once
// One running Kelmar per user: single-instance delivery of kelmar:// links and of the
// reopen. A desktop that honours DBusActivatable hands links over the session bus
// (app/DesktopLinkService); other launchers start the application with the link as its
// argument, and a start that finds a running instance hands the link over a Unix-domain
// socket (owned by the user, mode 0600, peers of other users refused) and exits. A start
// without a link that finds one hands it the reopen (the desktop activating a running
// application) and exits. The running instance delivers both on the main thread: a link
// first to a waiting browser sign-in, otherwise to the application's handler.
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

// The argument of a start that only hands its links to the running instance, for a
// command run from a terminal: it must never start a second application.
inline constexpr const char* kForwardOnlyArgument = "--forward-only";
bool forwardOnlyRequested(int argc, const char* const* argv);
// That start's whole work: 0 when the running instance took every link; otherwise it
// says why on `errors` and returns 1 (no instance took a link) or 2 (no link given).
int forwardOnly(int argc, const char* const* argv, std::ostream& errors);

// First call of main() for a start without links: true when a running instance took the
// reopen; the caller then exits without touching any state. False when none listens
// (a socket left by an instance that died included): the start goes on.
bool reopenRunningInstance();

// Second call of main(), once the main thread is installed: listens for links from
// later starts and delivers this start's own links too. `otherLinks` receives every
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
