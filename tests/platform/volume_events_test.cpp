// The mount table's mount points, and the real watch over /proc/self/mountinfo: a
// mount in a private mount namespace is not something a test can make here, so the
// watch is checked to start, to stay quiet while nothing changes and to end cleanly.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/VolumeEvents.h"

namespace kelmar::platform {
namespace {

TEST(VolumeEvents, MountPointsAreEachLinesFifthField) {
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:26 / /media/user/GPTK\\040Disk rw,nosuid shared:9 - vfat /dev/sdb1 rw\n"
      "\n"
      "31 22 0:27 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "short line\n";
  EXPECT_EQ(mountPointsFromMountInfo(text),
            (std::set<std::string>{"/", "/media/user/GPTK\\040Disk", "/run/user/1000"}));
  EXPECT_TRUE(mountPointsFromMountInfo("").empty());
}

TEST(VolumeEvents, TheSystemWatchStartsAndEndsWithItsToken) {
  int events = 0;
  {
    NotificationCenter::Token token = VolumeEvents::system().observe([&](VolumeEvent) { ++events; });
  }
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace kelmar::platform
