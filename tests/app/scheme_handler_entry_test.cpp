// The development build's desktop entry: every Exec line starts the build's own
// executable in a form both a full desktop-entry parser and xdg-open's generic opener
// (which takes the first word as it stands) read as that executable.
#include <gtest/gtest.h>

#include <string>

#include "app/KelmarURLSchemeHandlerRegistrar.h"

namespace kelmar::app {
namespace {

TEST(SchemeHandlerEntry, ExecIsQuotedOnlyWhereTheFormatAsks) {
  const std::string entry = "[Desktop Entry]\nName=Kelmar\nExec=kelmar %u\n\n[Desktop Action settings]\nExec=kelmar --settings\n";
  struct Case {
    const char* executable;
    const char* exec;  // the main group's Exec line as written
  };
  for (const Case& c : {Case{"/opt/build/src/app/kelmar", "Exec=/opt/build/src/app/kelmar %u"},
                        Case{"/opt/my build/kelmar", "Exec=\"/opt/my build/kelmar\" %u"},
                        Case{"/opt/a$b/kelmar", "Exec=\"/opt/a\\\\$b/kelmar\" %u"},
                        Case{"/opt/100%/kelmar", "Exec=/opt/100%%/kelmar %u"}}) {
    SCOPED_TRACE(c.executable);
    const std::string written = KelmarURLSchemeHandlerRegistrar::desktopEntryWithExec(entry, c.executable);
    EXPECT_NE(written.find(std::string("\n") + c.exec + "\n"), std::string::npos) << written;
    const std::string action = std::string(c.exec).substr(0, std::string(c.exec).size() - 3) + " --settings";
    EXPECT_NE(written.find("\n" + action + "\n"), std::string::npos) << written;
  }
}

}  // namespace
}  // namespace kelmar::app
