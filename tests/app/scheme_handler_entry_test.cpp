// The development build's desktop entry: every Exec line starts the build's own
// executable in a form both a full desktop-entry parser and xdg-open's generic opener
// (which takes the first word as it stands) read as that executable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/KelmarURLSchemeHandlerRegistrar.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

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

// Each start installs the entry before the window is made: one already as it should be
// keeps its file (no replacement, no sync), one that differs, or is missing, is written.
TEST(SchemeHandlerEntry, TheEntryIsWrittenOnlyWhenItsContentChanges) {
  testing::TempDir temp;
  const std::filesystem::path source = temp.path() / "app.kelmar.Kelmar.desktop";
  testing::writeFile(source, "[Desktop Entry]\nName=Kelmar\nExec=kelmar %u\n");
  const std::filesystem::path dataHome = temp.path() / "data";
  const auto first = KelmarURLSchemeHandlerRegistrar::installDevelopmentDesktopEntry(source, "/opt/one/kelmar", dataHome);
  ASSERT_TRUE(first);
  {
    // Held open, so a replacement cannot take the file's inode number.
    const int held = ::open(first->c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    EXPECT_EQ(KelmarURLSchemeHandlerRegistrar::installDevelopmentDesktopEntry(source, "/opt/one/kelmar", dataHome),
              first);
    struct stat open {}, named {};
    ASSERT_EQ(::fstat(held, &open), 0);
    ASSERT_EQ(::stat(first->c_str(), &named), 0);
    ::close(held);
    EXPECT_TRUE(open.st_dev == named.st_dev && open.st_ino == named.st_ino) << "an unchanged entry was written again";
  }

  struct Case {
    const char* what;
    const char* executable;
    bool removeFirst;
    const char* editedBefore;  // the installed file's content before the start, or null
  };
  for (const Case& c : {Case{"another executable", "/opt/two/kelmar", false, nullptr},
                        Case{"an entry edited since", "/opt/two/kelmar", false, "[Desktop Entry]\nExec=other\n"},
                        Case{"an entry removed since", "/opt/two/kelmar", true, nullptr}}) {
    SCOPED_TRACE(c.what);
    if (c.removeFirst) std::filesystem::remove(*first);
    if (c.editedBefore) testing::writeFile(*first, c.editedBefore);
    ASSERT_EQ(KelmarURLSchemeHandlerRegistrar::installDevelopmentDesktopEntry(source, c.executable, dataHome), first);
    EXPECT_EQ(testing::readFile(*first), "[Desktop Entry]\nName=Kelmar\nExec=" + std::string(c.executable) + " %u\n");
  }
}

// The launch goes on while xdg-mime runs: the call returns with it still waiting, and
// its failing status reaches the log once it ends.
TEST(SchemeHandlerEntry, TheLaunchDoesNotWaitForXdgMimeWhoseFailureIsLoggedWhenItEnds) {
  testing::TempDir temp;
  const std::filesystem::path bin = temp.path() / "bin";
  const std::filesystem::path release = temp.path() / "release";
  const std::filesystem::path arguments = temp.path() / "arguments";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  testing::writeFile(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" > '" + arguments.string() + "'\nread line < '" +
                                           release.string() + "'\nexit 3\n");
  std::filesystem::permissions(bin / "xdg-mime", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  std::mutex mutex;
  std::vector<std::string> logged;
  platform::SystemLog::setSinkForTesting([&](const platform::SystemLog::Entry& entry) {
    std::lock_guard lock(mutex);
    logged.push_back(entry.message);
  });

  auto waiting = KelmarURLSchemeHandlerRegistrar::startDefaultHandlerWithXdgMime("kelmar", "app.kelmar.Kelmar");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(waiting.joinable());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(logged.empty()) << "returned while xdg-mime still runs";
  }
  // Opening the pipe waits for xdg-mime to read it.
  std::ofstream(release) << "go\n";
  waiting.join();
  platform::SystemLog::setSinkForTesting(nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{"Kelmar failed to register kelmar:// URL handler: 3"});
  EXPECT_EQ(testing::readFile(arguments), "default app.kelmar.Kelmar.desktop x-scheme-handler/kelmar\n");
}

}  // namespace
}  // namespace kelmar::app
