// Process entry: an unattended smoke run, a link for a running instance and a second
// start while one runs end here; everything else is the application's start
// (ApplicationEntry).
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

#include "app/ApplicationEntry.h"
#include "platform/URLSchemeForwarding.h"
#include "smoke/SteamGatewaySmokeRunner.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

int main(int argc, char* argv[]) {
  // An unattended smoke run never reaches the interface: it ends the process itself.
  kelmar::smoke::SteamGatewaySmokeRunner::runIfRequestedAndExit();
  // A terminal's link goes to the running instance or nowhere, never to a new start.
  if (kelmar::platform::URLSchemeForwarding::forwardOnlyRequested(argc, argv))
    return kelmar::platform::URLSchemeForwarding::forwardOnly(argc, argv, std::cerr);
  // A kelmar:// link opened while Kelmar runs goes to the running instance.
  if (kelmar::platform::URLSchemeForwarding::forwardToRunningInstance(argc, argv)) return 0;
  // A plain second start is the running instance's reopen: it shows its window, and this
  // start ends before it touches the home's state, bottle or Steam.
  if (kelmar::platform::URLSchemeForwarding::links(argc, argv).empty() &&
      kelmar::platform::URLSchemeForwarding::reopenRunningInstance())
    return 0;

  return kelmar::app::ApplicationEntry::run(argc, argv);
}
