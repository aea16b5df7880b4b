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

}  // namespace ApplicationEntry
}  // namespace kelmar::app
