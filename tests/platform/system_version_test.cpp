/*
 * Checks the labels SystemVersion makes from os-release text, the kernel release and machine
 * names. Parsing runs on literal strings, while the file lookup runs against a temporary folder
 * set as the host root.
 */
#include <gtest/gtest.h>


#include "platform/HostRoot.h"
#include "platform/SystemVersion.h"
#include "support/TestSupport.h"

namespace kelmar::platform {
namespace {

struct OsReleaseCase {
  const char* text;
  const char* expected;
};

TEST(SystemVersion, NamesTheSystemFromOsRelease) {
  // A space joins NAME and VERSION_ID, so Fedora and 39 give "Fedora 39"; an empty version adds no
  // trailing space, and a version without NAME gives an empty string.
  const OsReleaseCase cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
       "Debian GNU/Linux 12"},
      {"NAME=Fedora\nVERSION_ID=39\n", "Fedora 39"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"# a comment\n  NAME=\"Say \\\"Hi\\\"\"  \r\nVERSION_ID=\"\"\n", "Say \"Hi\""},
      {"VERSION_ID=12\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemVersion::displayName(c.text), c.expected) << c.text;
}

TEST(SystemVersion, ReadsOsReleaseUnderTheHostRootElseTheKernelRelease) {
  testing::TempDir root;
  HostRoot::setRoot(root.path());
  // The new root holds no etc/os-release yet, so the kernel release is expected.
  EXPECT_EQ(SystemVersion::displayName(), SystemVersion::kernelRelease());
  EXPECT_FALSE(SystemVersion::kernelRelease().empty());

  testing::writeFile(root / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  EXPECT_EQ(SystemVersion::displayName(), "Debian GNU/Linux 12");
  // Cleared because the static setting would outlive the temporary folder.
  HostRoot::setRoot({});
}

}  // namespace
TEST(SystemVersion, NamesTheArchitectureAsPeopleDo) {
  // A machine name without a friendlier label, such as riscv64, comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x86-64"}, {"amd64", "x86-64"}, {"aarch64", "ARM64"}, {"arm64", "ARM64"}, {"riscv64", "riscv64"}};
  for (const auto& [machine, label] : cases) EXPECT_EQ(SystemVersion::architectureLabel(machine), label) << machine;
  EXPECT_FALSE(SystemVersion::architectureLabel().empty());
}

}  // namespace kelmar::platform
