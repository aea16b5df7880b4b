#pragma once
// The application's start after the process-level checks of main(): the Qt application
// on the main thread, the start-up services, the composition root, the one main window
// and the event loop. main() runs it; the window's end-to-end test runs it in-process.
#include <functional>

namespace kelmar::app {

class ApplicationShell;
class ShellCompositionRoot;

namespace ApplicationEntry {

// Called once the window is shown, just before the event loop starts.
using BeforeEventLoop = std::function<void(ApplicationShell&, ShellCompositionRoot&)>;

// Runs until the application quits; returns the process's exit status. The caller has
// imported the Kelmar.UI module's plugin.
int run(int argc, char* argv[], const BeforeEventLoop& beforeEventLoop = {});

// What run() does once its event loop has ended, before the process exits: a waiting
// browser sign-in ends as cancelled, the link socket goes, and work on task threads (a
// launch whose model is gone, a Play flow of a dropped coordinator) gets at most 2 s to
// end before it is let go, so a quit never waits for Steam to end. Uninstalls the main
// thread last.
void teardown();

}  // namespace ApplicationEntry
}  // namespace kelmar::app
