// The gates' platform line: the running system's name and version and the machine's
// architecture, as this platform names them, in any interface language.
#include <gtest/gtest.h>

#include "platform/HostRoot.h"
#include "platform/SystemVersion.h"
#include "support/LanguageScope.h"
#include "support/TestSupport.h"
#include "ui/models/ShellGatePresentation.h"

namespace kelmar::testing {
namespace {

TEST(GatePlatformLabel, NamesTheSystemAndTheArchitectureUntranslated) {
  TempDir root;
  platform::HostRoot::setRoot(root.path());
  writeFile(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
#if defined(__x86_64__)
  const std::string architecture = "x86-64";
#else
  const std::string architecture = platform::SystemVersion::architectureLabel();
#endif
  LanguageScope language;
  for (const char* id : {"en", "ja", "de"}) {
    language.choose(id);
    EXPECT_EQ(ui::ShellGatePresentation::platformLabel(), "Debian GNU/Linux 12 \u00b7 " + architecture) << id;
  }
  platform::HostRoot::setRoot({});
}

}  // namespace
}  // namespace kelmar::testing
