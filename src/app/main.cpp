// Process entry: an unattended smoke run, a link for a running instance and a second
// start while one runs end here; everything else is the application's start
// (ApplicationEntry).
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

#include "app/ApplicationEntry.h"
#include "core/AppPaths.h"
#include "platform/URLSchemeForwarding.h"
#include "smoke/SteamGatewaySmokeRunner.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

namespace Forwarding = kelmar::platform::URLSchemeForwarding;

int main(int argc, char* argv[]) {
  // An unattended smoke run never reaches the interface: it ends the process itself.
  kelmar::smoke::SteamGatewaySmokeRunner::runIfRequestedAndExit();
  // One Kelmar per home, whatever the runtime folder: the start that holds the home's
  // lock is the application; it takes the lock before anything else touches the home.
  const auto lockFile = kelmar::core::AppPaths::root() / Forwarding::kInstanceLockFileName;
  // A terminal's link goes to the running instance or nowhere, never to a new start.
  if (Forwarding::forwardOnlyRequested(argc, argv)) return Forwarding::forwardOnly(argc, argv, std::cerr, lockFile);
  // A later start (a second click on the entry, a kelmar:// link opened) hands its links,
  // or the reopen that shows the window, to the holder and ends before it touches the
  // home's state, bottle or Steam.
  switch (Forwarding::claimInstance(lockFile, argc, argv, std::cerr)) {
    case Forwarding::InstanceClaim::handedOver:
      return 0;
    case Forwarding::InstanceClaim::unanswered:
      return 1;
    case Forwarding::InstanceClaim::holder:
      break;
  }
  return kelmar::app::ApplicationEntry::run(argc, argv);
}
