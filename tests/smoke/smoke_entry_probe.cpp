// A program whose main() begins as the application's does, with the smoke entry; it
// says so when the entry returned, so that the switch's exact values can be tested
// without starting the application's interface.
#include <cstdio>

#include "smoke/SteamGatewaySmokeRunner.h"

int main() {
  kelmar::smoke::SteamGatewaySmokeRunner::runIfRequestedAndExit();
  std::fputs("started normally\n", stdout);
  return 0;
}
