#pragma once
// What the application installs into the subsystems once at start, before any window:
// the sweep of the temporaries no writer holds beside its documents, the Steam bottle probe of the quit fallback and the update gate, the plan rebuild
// behind the refresh queue and the observed-backend store, and the restorer of Wine's
// own DLLs for every Wine run, and the in-prefix launch-prepare host with the offered
// WebView2 version it reads. Free of Qt, so tests install exactly what the application
// does.
namespace kelmar::app::ApplicationServices {

void installAtStart();

}  // namespace kelmar::app::ApplicationServices
