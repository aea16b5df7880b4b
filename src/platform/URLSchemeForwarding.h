#pragma once
// One running Kelmar per home: single-instance delivery of kelmar:// links and of the
// reopen. The instance is the start that holds the home's instance lock (an exclusive
// flock on a file of the home's data, for the rest of its process); only it listens on
// the home's link socket, whose path it also records in that file. A desktop that
// honours DBusActivatable hands links over the session bus (app/DesktopLinkService);
// other launchers start the application with the link as its argument, and a start that
// finds the lock held hands the link over the Unix-domain socket (owned by the user,
// mode 0600, peers of other users refused) and exits, whatever its own runtime folder.
// A start without a link hands the holder the reopen (the desktop activating a running
// application) and exits. The running instance delivers both on the main thread: a link
// first to a waiting browser sign-in, otherwise to the application's handler.
//
// A hand-over is one connection: the message and a newline, the holder's answer (taken,
// refused, or quitting), and for a taken one the sender's confirmation. The holder acts
// on a message only once the confirmation came, so a start that gave up waiting (and
// said so) never has its link used later; every wait on the other side is bounded.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelmar::platform {

namespace URLSchemeForwarding {

using LinkHandler = std::function<void(const std::string& url)>;

// The name of the home's instance lock in the application's data folder.
inline constexpr const char* kInstanceLockFileName = "instance.lock";
// The lock of the home this process's data folder names (where the application keeps
// it: <data home>/Kelmar/instance.lock), for callers that were handed none.
std::filesystem::path defaultLockFile();

// The link socket of the home whose lock is `lockFile`: in $XDG_RUNTIME_DIR/kelmar, else
// <temp>/kelmar-<uid>, named by a digest of the lock's path, so that two homes on one
// runtime folder each have their own, and the path stays within sun_path's 108 bytes.
std::filesystem::path socketPath(const std::filesystem::path& lockFile);
// The socket of defaultLockFile()'s home.
std::filesystem::path socketPath();
// The kelmar:// links among the program arguments.
std::vector<std::string> links(int argc, const char* const* argv);

// First call of main(): true when the arguments carry a kelmar:// link and a running
// instance took it; the caller then exits.
bool forwardToRunningInstance(int argc, const char* const* argv);
// Hands one link to the running instance of defaultLockFile()'s home; false when none
// listens, it refused, or it did not answer within kHandOverLimit.
bool forward(const std::string& url);
// Whether a running instance of defaultLockFile()'s home listens for links now (it is
// sent nothing, and acts on nothing).
bool runningInstanceListens();

// How long a start that finds the lock held keeps trying to hand over, all waits on the
// holder included: the holder listens right after it took the lock, and one that is
// ending frees it at its exit.
inline constexpr std::chrono::seconds kHandOverLimit{10};
// How long a start that a quitting holder turned away waits for the lock: the quit's
// settle of the Steam session (60 s at most), then the holder's teardown.
inline constexpr std::chrono::seconds kQuittingHolderLimit = std::chrono::seconds{60} + kHandOverLimit;

// The argument of a start that only hands its links to the running instance, for a
// command run from a terminal: it must never start a second application.
inline constexpr const char* kForwardOnlyArgument = "--forward-only";
bool forwardOnlyRequested(int argc, const char* const* argv);
// That start's whole work: 0 when the running instance took every link; otherwise it
// says why on `errors` and returns 1 (no instance took a link: none listens, the holder
// did not answer within `limit`, or it is quitting) or 2 (no link given). With
// `lockFile`, the instance is the lock's holder, reached at the socket it recorded, else
// at its home's socket (tried again until `limit` while the lock is held); without it,
// the one of defaultLockFile()'s home.
int forwardOnly(int argc, const char* const* argv, std::ostream& errors, const std::filesystem::path& lockFile = {},
                std::chrono::milliseconds limit = kHandOverLimit);

enum class InstanceClaim {
  holder,      // this start holds the lock (or none could be had) and listens: it goes on as the application
  handedOver,  // the holder took this start's links (or its reopen): exit 0
  unanswered,  // the holder took nothing within the limit (said on `errors`): exit 1
};
// First call of main() for an application start: takes the home's instance lock
// (`lockFile`, made when missing) and at once listens on socketPath(lockFile) and records
// it in the file; what reaches the socket before startReceiving waits for it. When
// another process holds the lock, hands it this start's links, else its reopen, retrying
// while the holder comes up, until `limit`; a holder that ends meanwhile frees the lock,
// which this start then takes. A holder that answers that it is quitting is waited for
// (kQuittingHolderLimit): this start then holds the lock, with the links the holder did
// not take. A lock that cannot be opened or taken (said on `errors`) leaves the start to
// hand over to a live socket of the home as above, and only where none listens to go on
// as a holder without the lock.
InstanceClaim claimInstance(const std::filesystem::path& lockFile, int argc, const char* const* argv,
                            std::ostream& errors, std::chrono::milliseconds limit = kHandOverLimit);

// For a process that works on the home without being the application (the smoke mode):
// takes the home's instance lock for the rest of the process. Absent once held;
// otherwise why it could not be (another Kelmar holds it, or the lock's own error).
std::optional<std::string> holdInstanceLock(const std::filesystem::path& lockFile);

// Second call of main(), once the main thread is installed: listens for links from
// later starts (unless claimInstance already does), delivers what reached the socket
// since then, and this start's own links too (those no quitting holder took).
// `otherLinks` receives every link no browser sign-in is waiting for; `reopen` runs for
// each later start that found this instance. `quitting`, asked on the link's own thread
// for each later start (so it reads what any thread may read), turns it away while this
// instance quits: it then takes nothing.
// Returns false when the socket cannot be made (links then reach only this start).
bool startReceiving(int argc, const char* const* argv, LinkHandler otherLinks, std::function<void()> reopen = {},
                    std::function<bool()> quitting = {});
// Delivers one link that reached this instance another way (the desktop's D-Bus
// activation), exactly as a forwarded one: false, and nothing delivered, when it is no
// kelmar:// link.
bool deliver(const std::string& url);
// Stops listening and removes the socket (also done at process exit); a later start
// that reaches it meanwhile is answered as quitting.
void stopReceiving();

}  // namespace URLSchemeForwarding

}  // namespace kelmar::platform
